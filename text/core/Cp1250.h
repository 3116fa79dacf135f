#pragma once
// Windows-1250, the editor's 8-bit character set, as a complete table of
// its 256 bytes. The five bytes the code page leaves undefined (0x81, 0x83,
// 0x88, 0x90, 0x98) stand for the C1 control characters of the same number,
// so every byte has a character of its own and survives a round trip.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace cp1250_detail {

// Bytes 0x80 to 0xFF; below 0x80 a byte is its own character.
inline constexpr char16_t kHigh[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

constexpr std::array<char16_t, 256> ToUnicodeTable()
{
    std::array<char16_t, 256> t{};
    for (std::size_t b = 0; b < 0x80; ++b)
        t[b] = static_cast<char16_t>(b);
    for (std::size_t b = 0x80; b < 0x100; ++b)
        t[b] = kHigh[b - 0x80];
    return t;
}

// Every character of the code page lies below U+0180 except these few.
inline constexpr char16_t kFirstOther = 0x0180;

// Characters U+0080 to U+017F: the byte, or -1 where the code page has none.
constexpr std::array<short, kFirstOther - 0x80> FromLatinTable()
{
    std::array<short, kFirstOther - 0x80> t{};
    for (short& v : t)
        v = -1;
    for (std::size_t b = 0x80; b < 0x100; ++b)
        if (kHigh[b - 0x80] < kFirstOther)
            t[kHigh[b - 0x80] - 0x80] = static_cast<short>(b);
    return t;
}

}  // namespace cp1250_detail

inline constexpr std::array<char16_t, 256> kCp1250ToUnicode = cp1250_detail::ToUnicodeTable();
inline constexpr std::array<short, cp1250_detail::kFirstOther - 0x80> kCp1250FromLatin =
    cp1250_detail::FromLatinTable();

// The character of a byte.
inline char16_t Cp1250ToUnicode(unsigned char byte)
{
    return kCp1250ToUnicode[byte];
}

int Cp1250FromOther(char16_t c);

// The byte of a UTF-16 code unit, or -1 when Windows-1250 has no such
// character (a surrogate never has one).
inline int Cp1250FromUnicode(char16_t c)
{
    if (c < 0x80)
        return c;
    if (c < cp1250_detail::kFirstOther)
        return kCp1250FromLatin[c - 0x80];
    return Cp1250FromOther(c);
}

// The one decoder and the one encoder between the editor text (CR LF
// between lines) and the Unicode of the clipboard, drag and drop, input
// methods and screen readers, where a line break is one "\n".

// Bytes to UTF-16 at `out`, which has room for `bytes.size()` units: CR LF
// becomes "\n", every other byte its character. Returns the units written.
std::size_t Cp1250Decode(std::string_view bytes, char16_t* out);

// UTF-16 to bytes: every line break (CR LF, CR, LF, U+2028, U+2029)
// becomes CR LF, and each character the code page lacks "?", a surrogate
// pair counting as one.
std::string Cp1250Encode(std::u16string_view text);

// The same in two steps, for a text encoded where it is to stay: the bytes
// it takes, then the bytes written at `out` (returns their end).
std::size_t Cp1250EncodedSize(std::u16string_view text);
char* Cp1250EncodeTo(std::u16string_view text, char* out);

// What a text from outside comes to in bytes: how many, and how many line
// breaks among them, by which the line index it needs is weighed.
struct Cp1250Size {
    std::size_t bytes = 0;
    std::size_t breaks = 0;
};
Cp1250Size Cp1250Measure(std::u16string_view text);

// UTF-8, the form the clipboard and drops hand text over in, to bytes, as
// Cp1250EncodeTo does for UTF-16: line breaks become CR LF, and each
// character the code page lacks, and each byte of an ill-formed sequence,
// "?". The size first, then the bytes written at `out` (returns their end).
Cp1250Size Cp1250MeasureUtf8(std::string_view utf8);
char* Cp1250EncodeUtf8To(std::string_view utf8, char* out);

// Bytes to UTF-8, CR LF as "\n": the size, then the UTF-8 written at `out`
// (returns its end).
std::size_t Cp1250Utf8Size(std::string_view bytes);
char* Cp1250DecodeUtf8To(std::string_view bytes, char* out);
