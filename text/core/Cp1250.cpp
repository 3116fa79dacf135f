/*
 * Converts between the Windows-1250 bytes of the editor text and UTF-16 or UTF-8, turning every
 * line break on the way in into CR LF and each CR LF on the way out into one LF. Byte to character
 * goes through the header's 256-entry table. Character to byte uses the header's table below
 * U+0180 and, above it, a sorted table built here at compile time and searched by Cp1250FromOther.
 * Each encoder has a sizing pass and a writing pass that must agree byte for byte, because callers
 * allocate exactly what the sizing pass returns and the writer takes only a start pointer.
 */
#include "text/core/Cp1250.h"

#include <algorithm>

namespace {

struct Other {
    char16_t c;
    unsigned char byte;
};

// Counts the high bytes whose characters lie at or above kFirstOther, which fixes the size of the
// sorted table at compile time.
constexpr std::size_t CountOthers()
{
    std::size_t n = 0;
    for (char16_t c : cp1250_detail::kHigh)
        if (c >= cp1250_detail::kFirstOther)
            ++n;
    return n;
}

// The characters at U+0180 and above (modifier letters, punctuation, the
// euro and trade mark signs), sorted for a binary search.
constexpr std::array<Other, CountOthers()> OthersTable()
{
    std::array<Other, CountOthers()> t{};
    std::size_t n = 0;
    // Walks the bytes rather than the characters so that each entry keeps the byte it came from
    // once sorting reorders them by character.
    for (std::size_t b = 0x80; b < 0x100; ++b) {
        const char16_t c = cp1250_detail::kHigh[b - 0x80];
        if (c >= cp1250_detail::kFirstOther)
            t[n++] = Other{c, static_cast<unsigned char>(b)};
    }
    std::sort(t.begin(), t.end(), [](const Other& a, const Other& b) { return a.c < b.c; });
    return t;
}

constexpr auto kOthers = OthersTable();

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

// Binary search of kOthers; any character not in it, surrogates included, gives -1.
int Cp1250FromOther(char16_t c)
{
    const auto it = std::lower_bound(kOthers.begin(), kOthers.end(), c,
                                     [](const Other& o, char16_t v) { return o.c < v; });
    if (it == kOthers.end() || it->c != c)
        return -1;
    return it->byte;
}

// A CR directly followed by LF yields one LF and skips that LF. Every other byte, a lone CR or LF
// included, maps through the table, so at most bytes.size() units are written and the count
// returned can be smaller.
std::size_t Cp1250Decode(std::string_view bytes, char16_t* out)
{
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out[k++] = u'\n';
            ++i;
        } else {
            out[k++] = Cp1250ToUnicode(b);
        }
    }
    return k;
}

// One line break, of one or two units, at `p[i]`: how many units it takes.
inline std::size_t BreakAt(const char16_t* p, std::size_t i, std::size_t n)
{
    const char16_t c = p[i];
    if (c == u'\r')
        return i + 1 < n && p[i + 1] == u'\n' ? 2 : 1;
    return c == u'\n' || c == 0x2028 || c == 0x2029 ? 1 : 0;
}

std::size_t Cp1250EncodedSize(std::u16string_view text)
{
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t units = BreakAt(p, i, n)) {
            // Steps past the second unit of a CR LF; the loop's ++i covers the first.
            i += units - 1;
            size += 2;
            continue;
        }
        // A pair becomes a single '?' in Cp1250EncodeTo, so its low half must not be counted
        // again; a lone surrogate counts one.
        if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]))
            ++i;
        ++size;
    }
    return size;
}

char* Cp1250EncodeTo(std::u16string_view text, char* out)
{
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (const std::size_t units = BreakAt(p, i, n)) {
            i += units - 1;
            *out++ = '\r';
            *out++ = '\n';
            continue;
        }
        // A surrogate never has a byte, so pairs fall through to the '?' below.
        const int b = Cp1250FromUnicode(c);
        if (b >= 0) {
            *out++ = static_cast<char>(b);
            continue;
        }
        // Mirrors the skip in Cp1250EncodedSize so that the size and the bytes written agree.
        if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1]))
            ++i;
        *out++ = '?';
    }
    return out;
}

// Sized exactly first: growing the string on the way would hold a large
// text twice for a moment.
std::string Cp1250Encode(std::u16string_view text)
{
    std::string out(Cp1250EncodedSize(text), '\0');
    Cp1250EncodeTo(text, out.data());
    return out;
}

Cp1250Size Cp1250Measure(std::u16string_view text)
{
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (const std::size_t units = BreakAt(p, i, n)) {
            i += units - 1;
            ++breaks;
        }
    // The size comes from a second pass through Cp1250EncodedSize; the breaks counted here are the
    // same ones it counts as two bytes each.
    return {Cp1250EncodedSize(text), breaks};
}

namespace {

// One character of UTF-8 at `p[i]`: the code point and the bytes it takes;
// an ill-formed sequence gives U+FFFD for its first byte alone.
struct Utf8Char {
    char32_t c;
    std::size_t length;
};

inline bool Continues(unsigned char b) { return (b & 0xC0) == 0x80; }

// Checks the lead byte's range, then the second byte against the narrowed low and high bounds,
// then that every following byte is a continuation, and only then returns the code point. Example:
// C5 A0 gives c = 0x05, then (0x05 << 6) | 0x20 = 0x160, length 2. E0 80 fails because 0x80 is
// below 0xA0, giving U+FFFD of length 1, so the next byte is read again on its own.
inline Utf8Char Utf8At(const unsigned char* p, std::size_t i, std::size_t n)
{
    const unsigned char b = p[i];
    if (b < 0x80)
        return {b, 1};
    constexpr Utf8Char bad{0xFFFD, 1};
    std::size_t length = 0;
    char32_t c = 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return bad;
    }
    // Testing i + length against n first keeps a sequence cut short at the end of the text from
    // being read past it.
    if (i + length > n || p[i + 1] < low || p[i + 1] > high)
        return bad;
    for (std::size_t k = 1; k < length; ++k) {
        if (!Continues(p[i + k]))
            return bad;
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    return {c, length};
}

// A line break at `p[i]`: how many bytes it takes (CR LF two), else 0.
inline std::size_t Utf8BreakAt(const unsigned char* p, std::size_t i, std::size_t n)
{
    // A lone CR counts as a break of one byte and is still written as CR LF.
    if (p[i] == '\r')
        return i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
    if (p[i] == '\n')
        return 1;
    // U+2028 and U+2029: E2 80 A8, E2 80 A9.
    if (p[i] == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))
        return 3;
    return 0;
}

}  // namespace

// Follows Cp1250EncodeUtf8To step for step. An ASCII byte other than CR or LF counts one byte and
// a break counts two. Any other sequence counts one, whether it is well formed or a single
// ill-formed byte. Example: "a\nb" measures 4 bytes and 1 break.
Cp1250Size Cp1250MeasureUtf8(std::string_view utf8)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    Cp1250Size size;
    for (std::size_t i = 0; i < n;) {
        // Only CR, LF and non-ASCII lead bytes need the slower break and UTF-8 checks.
        if (p[i] >= 0x80 || p[i] == '\r' || p[i] == '\n') {
            if (const std::size_t length = Utf8BreakAt(p, i, n)) {
                i += length;
                size.bytes += 2;
                ++size.breaks;
                continue;
            }
            i += Utf8At(p, i, n).length;
        } else {
            ++i;
        }
        ++size.bytes;
    }
    return size;
}

char* Cp1250EncodeUtf8To(std::string_view utf8, char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80 && p[i] != '\r' && p[i] != '\n') {
            *out++ = static_cast<char>(p[i++]);
            continue;
        }
        if (const std::size_t length = Utf8BreakAt(p, i, n)) {
            i += length;
            *out++ = '\r';
            *out++ = '\n';
            continue;
        }
        const Utf8Char u = Utf8At(p, i, n);
        i += u.length;
        // Code points from U+10000 on are kept from the 16-bit cast, which would cut them, and
        // become '?'.
        const int b = u.c < 0x10000 ? Cp1250FromUnicode(static_cast<char16_t>(u.c)) : -1;
        *out++ = b >= 0 ? static_cast<char>(b) : '?';
    }
    return out;
}

namespace {

inline std::size_t Utf8Length(char16_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

}  // namespace

// Counts what Cp1250DecodeUtf8To writes. A CR LF counts only its LF, one byte, and every other
// byte counts the UTF-8 length of its character, one to three since the table holds only 16-bit
// characters.
std::size_t Cp1250Utf8Size(std::string_view bytes)
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        size += Utf8Length(Cp1250ToUnicode(static_cast<unsigned char>(bytes[i])));
    }
    return size;
}

char* Cp1250DecodeUtf8To(std::string_view bytes, char* out)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            *out++ = '\n';
            ++i;
            continue;
        }
        const char16_t c = Cp1250ToUnicode(b);
        // Every character of the table is below U+10000, so three bytes always suffice. Example:
        // 0x160 gives 0xC0 | 5 = 0xC5 and 0x80 | 0x20 = 0xA0.
        if (c < 0x80) {
            *out++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<char>(0xC0 | (c >> 6));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<char>(0xE0 | (c >> 12));
            *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
