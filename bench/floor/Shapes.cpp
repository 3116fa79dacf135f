/*
 * Builds the floor benchmark's texts: Shapes lists each line length and size, and MakeFile fills a
 * string with lines from a pseudo-random sequence with a fixed seed, so each run writes the same
 * bytes.
 */
#include "bench/floor/Shapes.h"

#include <cstdint>

namespace {

constexpr std::size_t kMb = 1'000'000;
constexpr std::size_t kGiB = std::size_t(1) << 30;

// Mostly small letters and spaces, now and then one of the six letters in
// its file code, so that the recoding has work.
char Character(std::uint32_t& seed)
{
    // A linear congruential step wrapping modulo 2^32; the lowest eight bits, the least random,
    // are dropped.
    seed = seed * 1664525u + 1013904223u;
    const std::uint32_t r = seed >> 8;
    // For example r = 58 gives 58 % 29 = 0, and then six[58 / 29 % 6] = six[2].
    if (r % 29 == 0) {
        static const unsigned char six[] = {0xA1, 0xA6, 0xAC, 0xB1, 0xB6, 0xBC};
        return static_cast<char>(six[r / 29 % 6]);
    }
    if (r % 7 == 0)
        return ' ';
    return static_cast<char>('a' + r / 7 % 26);
}

}  // namespace

std::vector<Shape> Shapes(bool large)
{
    std::vector<Shape> shapes = {
        {"80-char lines, 50 MB", 80, 50 * kMb},
        {"8-char lines, 50 MB", 8, 50 * kMb},
        {"1-char lines, 50 MB", 1, 50 * kMb},
        {"empty lines, 50 MB", 0, 50 * kMb},
        {"1 M-char lines, 50 MB", 1'000'000, 50 * kMb},
        {"80-char lines, 200 MB", 80, 200 * kMb},
        {"8-char lines, 200 MB", 8, 200 * kMb},
        {"1-char lines, 200 MB", 1, 200 * kMb},
        {"empty lines, 200 MB", 0, 200 * kMb},
        {"1 M-char lines, 200 MB", 1'000'000, 200 * kMb},
    };
    if (large) {
        shapes.push_back({"80-char lines, 1 GiB", 80, kGiB});
        shapes.push_back({"8-char lines, 1 GiB", 8, kGiB});
    }
    return shapes;
}

std::string MakeFile(const Shape& shape)
{
    std::string file;
    file.reserve(shape.bytes + shape.lineLength + 1);
    std::uint32_t seed = 1;
    // A break goes before each line but the first; the loop stops once the target size is reached,
    // so it may run past by up to one line, which the reserve covers.
    for (bool first = true; file.size() < shape.bytes; first = false) {
        if (!first)
            file += '\n';
        for (std::size_t i = 0; i < shape.lineLength; ++i)
            file += Character(seed);
    }
    return file;
}
