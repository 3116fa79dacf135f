#pragma once
// The bytes of a document file as they go to the system: the editor text
// with every CR LF written as a LF and the six letters recoded for the file;
// a last CR LF, which opens no line of the text area's, not at all.

#include "platform/TextSpans.h"

#include <cstddef>

// Writes the text at the descriptor's position; returns how many bytes that was.
std::size_t WriteText(int fd, const TextSpans& text);

// How many bytes WriteText would write.
std::size_t LengthOf(const TextSpans& text);
