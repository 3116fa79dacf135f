#pragma once
// An editor text as a reader hands it over, for the text area to take
// whole: its bytes in a block from malloc, with room after them that was
// never written (a string would clear it first), and where its lines start.

#include "platform/LineStarts.h"

#include <cstddef>
#include <cstdlib>
#include <memory>

struct EditorText {
    struct FreeBytes {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<char, FreeBytes> bytes;
    std::size_t length = 0;    // bytes of text
    std::size_t capacity = 0;  // bytes of the block
    LineStarts lines;
};
