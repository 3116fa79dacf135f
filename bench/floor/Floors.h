#pragma once
// What the machine does with the same bytes and nothing else: the floors the
// program's open and saves are measured against.

#include <string>

// Reads the file into a fresh buffer with the program's huge-page request
// and counts its LFs; returns the count, so that nothing is optimised away.
std::size_t FloorOpen(const std::string& path);

// Writes `bytes` to a new temporary file beside `path`, syncs it, renames it
// over `path` and syncs the folder: the replacing save, bare.
void FloorReplace(const std::string& path, const std::string& bytes);

// Copies the old bytes of `path` to a file beside it and syncs that, writes
// `bytes` over `path` and syncs it, then removes the copy: the save in
// place, bare.
void FloorInPlace(const std::string& path, const std::string& bytes);
