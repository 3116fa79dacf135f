#pragma once
// What the machine does with the same bytes and nothing else: the floors the
// program's open and saves are measured against.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

// What the bare open produces: the editor's text, each LF a CR LF.
struct FloorText {
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes;
    std::size_t length = 0;
    std::size_t lines = 0;   // LFs
};

// Produces what the program's open produces, in one pass and one buffer:
// the file read in blocks, each block's lines found by memchr and copied
// into the final buffer (with the program's huge-page request) with CR LF
// after each, a break at the very end taken off again. The recoding of
// the six letters is left out: it rides along with the program's copy.
FloorText FloorOpen(const std::string& path);

// Writes `bytes` to a new temporary file beside `path`, syncs it, renames it
// over `path` and syncs the folder: the replacing save, bare. Each write
// goes a block at a time, the medium started on it as it goes, as the
// program's writer does.
void FloorReplace(const std::string& path, const std::string& bytes);

// Copies the old bytes of `path` to a file beside it (the kernel copying)
// and syncs that, writes `bytes` over `path` and syncs it, then removes the
// copy: the save in place, bare.
void FloorInPlace(const std::string& path, const std::string& bytes);
