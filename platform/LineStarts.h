#pragma once
// Where the lines of a text start, in the form the text area's line index
// keeps them, so that a reader that finds every break anyway hands them
// over and the text is not indexed a second time. Lines are grouped in
// blocks of at most `linesPerBlock` lines, and no start lies more than
// `blockSpan` bytes after its block's first (a line longer than that ends
// its block): each start is kept as a 16-bit offset from its block's first
// one. The offsets of all blocks lie in one arena from malloc, written as
// they are found and never cleared first.
//
// The text's line breaks are CR LF: a line starts after each LF, and a
// line's length is the distance to the next start less two.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class LineStarts {
public:
    struct Shape {
        std::size_t linesPerBlock = 4096;
        std::uint64_t blockSpan = 0xFFFF;
        bool operator==(const Shape&) const = default;
    };
    struct Block {
        std::uint64_t first;  // number of its first line
        std::uint64_t base;   // start of its first line
        std::size_t at;       // its offsets are the arena's [at, at + count)
        std::size_t count;
        bool operator==(const Block&) const = default;
    };
    struct FreeArena {
        void operator()(std::uint16_t* p) const noexcept { std::free(p); }
    };
    using Arena = std::unique_ptr<std::uint16_t[], FreeArena>;

    // The first line, at 0; room for about `expected` lines before the
    // arena grows.
    explicit LineStarts(std::size_t expected = 0);
    LineStarts(std::size_t expected, Shape shape);

    // A line starts at `start`, after every start before it.
    void Add(std::uint64_t start)
    {
        if (held == shape.linesPerBlock || start - blockBase > shape.blockSpan)
            Open(start);
        if (used == capacity)
            Grow();
        arena[used++] = static_cast<std::uint16_t>(start - blockBase);
        ++held;
        if (start - last - 2 > widest)
            widest = start - last - 2;
        last = start;
        ++lines;
    }
    // The last start taken back, when the break before it proves to open no line.
    void DropLast();
    // All starts are in; `length` is the text's. The arena is cut to them.
    void End(std::uint64_t length);

    Shape GetShape() const { return shape; }
    std::uint64_t Lines() const { return lines; }
    // The longest line's bytes, known once the starts are all in.
    std::uint64_t Widest() const { return widest; }
    const std::vector<Block>& Blocks() const { return blocks; }
    const std::uint16_t* Offsets() const { return arena.get(); }
    std::size_t ArenaBytes() const { return capacity * sizeof(std::uint16_t); }
    // The arena, for an index to keep; the blocks point into it.
    Arena TakeArena() { return std::move(arena); }

    // The same lines in the same blocks.
    bool operator==(const LineStarts& other) const;

private:
    void Open(std::uint64_t start);
    void Grow();

    Shape shape;
    Arena arena;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::vector<Block> blocks;
    std::uint64_t blockBase = 0;
    std::size_t held = 0;
    std::uint64_t last = 0;
    std::uint64_t widest = 0;
    std::uint64_t lines = 0;
};
