#pragma once
// The bytes of a document file as they go to the system: lines recoded for
// the file, one LF between them, nothing after the last.

#include "document/Linie.h"

#include <cstddef>

// Writes the lines at the descriptor's position; returns how many bytes that was.
std::size_t WriteLines(int fd, const Linie& lines);

// How many bytes WriteLines would write.
std::size_t LengthOf(const Linie& lines);
