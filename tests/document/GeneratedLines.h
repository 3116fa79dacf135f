#pragma once
// The lines of a large generated document, the same in the saver and the test.

#include <cstddef>
#include <string>

inline std::string GeneratedLine(std::size_t index)
{
    return "line " + std::to_string(index) + std::string(90, 'x');
}
