/*
 * Converts between Windows-1250 bytes and UTF-16. Decoding turns CR LF into one line feed.
 * Encoding turns every line break back into CR LF and writes '?' for characters outside the code
 * page. Encoding first counts the exact output size and then fills it. A table sorted at compile
 * time maps the code page's characters from kFirstOther up back to their bytes.
 */
#include "toolkit/text/Cp1250.h"

#include <algorithm>

namespace {

struct Other {
    char16_t c;
    unsigned char byte;
};

// Counts the high bytes whose characters go into the search table, so its size is known at compile
// time.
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
    for (std::size_t b = 0x80; b < 0x100; ++b) {
        const char16_t c = cp1250_detail::kHigh[b - 0x80];
        if (c >= cp1250_detail::kFirstOther)
            t[n++] = Other{c, static_cast<unsigned char>(b)};
    }
    // Sorted by character so Cp1250FromOther can binary-search it.
    std::sort(t.begin(), t.end(), [](const Other& a, const Other& b) { return a.c < b.c; });
    return t;
}

constexpr auto kOthers = OthersTable();

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

int Cp1250FromOther(char16_t c)
{
    const auto it = std::lower_bound(kOthers.begin(), kOthers.end(), c,
                                     [](const Other& o, char16_t v) { return o.c < v; });
    // A character absent from the table gives -1.
    if (it == kOthers.end() || it->c != c)
        return -1;
    return it->byte;
}

std::size_t Cp1250Decode(std::string_view bytes, char16_t* out)
{
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // Only a CR directly followed by LF collapses to one unit, so out needs at most
        // bytes.size() units.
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
    // CR, LF, CR LF, U+2028 and U+2029 each count as one break.
    return c == u'\n' || c == 0x2028 || c == 0x2029 ? 1 : 0;
}

std::size_t Cp1250EncodedSize(std::u16string_view text)
{
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t size = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t units = BreakAt(p, i, n)) {
            i += units - 1;
            // Every break encodes to two bytes: "a\r\nb" and "a\rb" both give 4.
            size += 2;
            continue;
        }
        // A valid surrogate pair will be written as a single '?', so it counts one byte, as the
        // encoder writes.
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
        const int b = Cp1250FromUnicode(c);
        if (b >= 0) {
            *out++ = static_cast<char>(b);
            continue;
        }
        // A valid surrogate pair is consumed whole, giving one '?' rather than two.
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
