#include "toolkit/Cp1250.h"

#include <algorithm>

namespace {

struct Other {
    char16_t c;
    unsigned char byte;
};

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
    if (it == kOthers.end() || it->c != c)
        return -1;
    return it->byte;
}

std::u16string Cp1250Decode(std::string_view bytes)
{
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = Cp1250ToUnicode(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string Cp1250Encode(std::u16string_view text, char replacement)
{
    std::string bytes(text.size(), '\0');
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int b = Cp1250FromUnicode(text[i]);
        if (b >= 0) {
            bytes[n++] = static_cast<char>(b);
            continue;
        }
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            ++i;
        bytes[n++] = replacement;
    }
    bytes.resize(n);
    return bytes;
}
