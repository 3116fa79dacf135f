#pragma once
// The shapes of text the floor benchmark opens and saves, made as file
// bytes: ISO-8859-2 with the six letters among the others, LF breaks,
// nothing after the last line.

#include <cstddef>
#include <string>
#include <vector>

struct Shape {
    const char* name;
    std::size_t lineLength;  // characters a line, breaks not counted
    std::size_t bytes;       // about this much file
};

// Every shape, smallest first; the 1 GiB ones only when `large`.
std::vector<Shape> Shapes(bool large);

std::string MakeFile(const Shape& shape);
