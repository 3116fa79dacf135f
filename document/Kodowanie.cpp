/*
 * Recodes text between the file's and the editor's codes for the six letters, using the 256-entry
 * tables from the header. Every public function goes through Przekoduj, either in place or into a
 * separate buffer. With SSE2, whole 16-byte blocks are handled with vector operations, and the
 * remaining bytes go through the table.
 */
#include "document/Kodowanie.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using Table = std::array<unsigned char, 256>;

void Przekoduj(const Table& table, const char* from, std::size_t size, char* to)
{
    const auto* in = reinterpret_cast<const unsigned char*>(from);
    auto* out = reinterpret_cast<unsigned char*>(to);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: each byte is XORed with the difference to its
    // partner where it equals one of the six letters. Blocks of plain ASCII,
    // the most of any text, are only copied.
    __m128i letters[6];
    __m128i differences[6];
    for (std::size_t k = 0; k < 6; ++k) {
        // std::array's == compares contents: encoding looks for editor bytes, decoding for file
        // bytes.
        const unsigned char letter = table == kDoPliku ? kodowanie_detail::kLitery[k].edytor : kodowanie_detail::kLitery[k].plik;
        letters[k] = _mm_set1_epi8(static_cast<char>(letter));
        // Decoding 0xA1: 0xA1 ^ 0xA5 = 0x04, and XOR with 0x04 turns 0xA1 into 0xA5.
        differences[k] = _mm_set1_epi8(static_cast<char>(letter ^ table[letter]));
    }
    for (; i + 16 <= size; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // All six letters are at or above 0x80, so a block with no high bit set needs no change.
        if (_mm_movemask_epi8(v) != 0) {
            __m128i flip = _mm_setzero_si128();
            for (std::size_t k = 0; k < 6; ++k)
                flip = _mm_or_si128(flip, _mm_and_si128(_mm_cmpeq_epi8(v, letters[k]), differences[k]));
            v = _mm_xor_si128(v, flip);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    // Takes the last bytes short of a block, or every byte without SSE2; in-place use works
    // because each block is loaded before it is stored.
    for (; i < size; ++i)
        out[i] = table[in[i]];
}

}  // namespace

void DekodujZPliku(char* data, std::size_t size)
{
    Przekoduj(kZPliku, data, size, data);
}

void KodujDoPliku(char* data, std::size_t size)
{
    Przekoduj(kDoPliku, data, size, data);
}

void KodujDoPliku(const char* from, std::size_t size, char* to)
{
    Przekoduj(kDoPliku, from, size, to);
}

std::string DekodujZPliku(std::string line)
{
    // The string is taken by value, recoded in its own buffer and returned.
    DekodujZPliku(line.data(), line.size());
    return line;
}

std::string KodujDoPliku(std::string line)
{
    KodujDoPliku(line.data(), line.size());
    return line;
}
