#pragma once
// Recoding of lines between the file and the editor. The file holds six
// Polish letters (A, S, Z with ogonek or acute, capital and small) in their
// ISO-8859-2 codes; the editor holds Windows-1250. Every other byte passes
// unchanged, in both directions, and a line keeps its length. The one
// recoder is a table for a byte and Przekoduj16 for sixteen of them at once,
// which the reader's and the writer's loops over large buffers share.

#include "platform/SixLetters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace kodowanie_detail {

constexpr std::array<unsigned char, 256> Tablica(bool doPliku)
{
    std::array<unsigned char, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<unsigned char>(i);
    for (const LetterCodes& l : kSixLetters) {
        if (doPliku)
            t[l.editor] = l.file;
        else
            t[l.file] = l.editor;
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

// Sixteen bytes at a time.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// One direction of the recoding, as vectors of each letter's two codes.
struct Recoding {
    Bytes16 from[std::size(kSixLetters)];
    Bytes16 to[std::size(kSixLetters)];
    unsigned char lowest;   // no byte below it changes
};

extern const Recoding kZPliku16;
extern const Recoding kDoPliku16;

// Sixteen bytes recoded; mostly none of them is high enough to change.
// A caller's loop does best with its own copy of the recoding.
inline Bytes16 Przekoduj16(Bytes16 x, const Recoding& r)
{
    const auto high = reinterpret_cast<Bytes16>(x >= r.lowest);
    std::uint64_t halves[2];
    std::memcpy(halves, &high, sizeof halves);
    if ((halves[0] | halves[1]) == 0)
        return x;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < std::size(r.from); ++i) {
        const auto hit = reinterpret_cast<Bytes16>(x == r.from[i]);
        x = (x & ~hit) | (hit & r.to[i]);
    }
    return x;
}
