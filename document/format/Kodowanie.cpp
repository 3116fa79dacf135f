/*
 * Recodes the six letters between their file and editor codes. Two Recoding values are built once
 * from kSixLetters, one for each direction. Przekoduj runs either of them over sixteen bytes at a
 * time with Przekoduj16 and finishes the rest byte by byte through the matching 256-entry table.
 * The in-place, copying and string forms all go through it.
 */
#include "document/Kodowanie.h"

#include <algorithm>

namespace {

Recoding MakeRecoding(bool doPliku)
{
    Recoding r{};
    // Starts at the highest code so that the first letter's source code always lowers it.
    r.lowest = 0xFF;
    for (std::size_t i = 0; i < std::size(kSixLetters); ++i) {
        const LetterCodes& l = kSixLetters[i];
        const unsigned char from = doPliku ? l.editor : l.file;
        r.from[i] = Bytes16{} + from;
        const unsigned char to = doPliku ? l.file : l.editor;
        r.to[i] = Bytes16{} + to;
        r.lowest = std::min(r.lowest, from);
    }
    return r;
}

void Przekoduj(const Recoding& recoding, const std::array<unsigned char, 256>& table, const char* from,
               std::size_t size, char* to)
{
    const Recoding r = recoding;
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        Bytes16 x;
        std::memcpy(&x, from + i, sizeof x);
        x = Przekoduj16(x, r);
        std::memcpy(to + i, &x, sizeof x);
    }
    // The tail is fewer than sixteen bytes: for 37 bytes, the loop above takes 32 and the table
    // takes 5.
    for (; i < size; ++i)
        to[i] = static_cast<char>(table[static_cast<unsigned char>(from[i])]);
}

}  // namespace

const Recoding kZPliku16 = MakeRecoding(false);
const Recoding kDoPliku16 = MakeRecoding(true);

void DekodujZPliku(char* data, std::size_t size)
{
    // Recoding in place is sound because each piece is read whole before its result is stored at
    // the same offset.
    Przekoduj(kZPliku16, kZPliku, data, size, data);
}

void KodujDoPliku(char* data, std::size_t size)
{
    Przekoduj(kDoPliku16, kDoPliku, data, size, data);
}

void KodujDoPliku(const char* from, std::size_t size, char* to)
{
    Przekoduj(kDoPliku16, kDoPliku, from, size, to);
}

std::string DekodujZPliku(std::string line)
{
    // The string arrives by value, so the caller's copy is untouched.
    DekodujZPliku(line.data(), line.size());
    return line;
}

std::string KodujDoPliku(std::string line)
{
    KodujDoPliku(line.data(), line.size());
    return line;
}
