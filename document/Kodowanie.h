#pragma once
// Recoding of lines between the file and the editor. The file holds six
// Polish letters (A, S, Z with ogonek or acute, capital and small) in their
// ISO-8859-2 codes; the editor holds Windows-1250. Every other byte passes
// unchanged, in both directions, and a line keeps its length.

#include <array>
#include <cstddef>
#include <string>

namespace kodowanie_detail {

struct Para {
    unsigned char plik;
    unsigned char edytor;
};

// Ą Ś Ź ą ś ź
inline constexpr Para kLitery[] = {
    {0xA1, 0xA5}, {0xA6, 0x8C}, {0xAC, 0x8F}, {0xB1, 0xB9}, {0xB6, 0x9C}, {0xBC, 0x9F},
};

constexpr std::array<unsigned char, 256> Tablica(bool doPliku)
{
    std::array<unsigned char, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<unsigned char>(i);
    for (const Para& p : kLitery) {
        if (doPliku)
            t[p.edytor] = p.plik;
        else
            t[p.plik] = p.edytor;
    }
    return t;
}

}  // namespace kodowanie_detail

// File byte -> editor byte, and editor byte -> file byte.
inline constexpr std::array<unsigned char, 256> kZPliku = kodowanie_detail::Tablica(false);
inline constexpr std::array<unsigned char, 256> kDoPliku = kodowanie_detail::Tablica(true);

std::string DekodujZPliku(std::string line);  // file -> editor
std::string KodujDoPliku(std::string line);   // editor -> file

// The same over buffers, in place.
void DekodujZPliku(char* data, std::size_t size);
void KodujDoPliku(char* data, std::size_t size);

// Editor bytes from `from` recoded into `to` (which may not overlap it).
void KodujDoPliku(const char* from, std::size_t size, char* to);
