#include "document/Kodowanie.h"

namespace {

void Przekoduj(const std::array<unsigned char, 256>& table, const char* from, std::size_t size, char* to)
{
    const auto* in = reinterpret_cast<const unsigned char*>(from);
    auto* out = reinterpret_cast<unsigned char*>(to);
    for (std::size_t i = 0; i < size; ++i)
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
    DekodujZPliku(line.data(), line.size());
    return line;
}

std::string KodujDoPliku(std::string line)
{
    KodujDoPliku(line.data(), line.size());
    return line;
}
