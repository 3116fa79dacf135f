#pragma once
// Where the lines of a text start, in the form the text area's line index
// keeps them, so that a reader that finds every break anyway hands them
// over and the text is not indexed a second time.
//
// Only one start is kept for a block of lines: its first line's number
// and start. The lines within a block are found again, when asked for, by
// looking for their LFs in the text, so a block is kept short: at most
// `linesPerBlock` lines, and its lines end within `blockSpan` bytes of its
// start. A line that ends further from its block's start than that begins
// a block of its own, and the next line begins the next, so a long line
// is a block alone. The index so costs a few bytes for each `blockSpan`
// bytes of text or `linesPerBlock` lines, whichever comes first, whatever
// the number of lines.
//
// As the starts go in, the widest line is measured in columns (a tab runs
// to the next tab stop), for the reader sees every tab as it goes too.
//
// The text's line breaks are CR LF: a line starts after each LF, and a
// line's length is the distance to the next start less two.

#include <cstddef>
#include <cstdint>
#include <vector>

// A tab runs to the next multiple of eight columns.
inline constexpr std::int64_t kTabColumns = 8;

constexpr std::int64_t NextTabStop(std::int64_t column)
{
    return (column / kTabColumns + 1) * kTabColumns;
}

// A block of lines: the number of its first line and where that starts.
struct LineBlock {
    std::int64_t first;
    std::int64_t base;
    bool operator==(const LineBlock&) const = default;
};

class LineStarts {
public:
    struct Shape {
        std::size_t linesPerBlock = 256;
        std::uint64_t blockSpan = 8192;
        bool operator==(const Shape&) const = default;
    };

    // The first line, at 0.
    LineStarts() : LineStarts(Shape{}) {}
    explicit LineStarts(Shape shape) : LineStarts(shape, 0, 0) {}
    // The same for a stretch of a text whose first line is line `first`,
    // starting at `base`.
    LineStarts(Shape shape, std::int64_t first, std::int64_t base);

    // A line starts at `start`, after every start before it.
    void Add(std::uint64_t start)
    {
        const std::uint64_t columns = start - last - 2 + extra;
        if (columns > widest)
            widest = columns;
        extra = 0;
        if (start - blockBase > shape.blockSpan)
            Cut(start);
        else if (held == shape.linesPerBlock)
            Open(start);
        else
            ++held;
        previous = last;
        last = start;
        ++lines;
    }
    // Room for the blocks of a text of up to `bytes` bytes, taken from the
    // system but not touched: the blocks never grow by copying.
    void Reserve(std::size_t bytes)
    {
        blocks.reserve(bytes / 2 / shape.linesPerBlock + 2 * bytes / shape.blockSpan + 2);
    }
    // A tab at `at`, in the last line.
    void Tab(std::uint64_t at)
    {
        const std::uint64_t column = at - last + extra;
        extra += static_cast<std::uint64_t>(NextTabStop(static_cast<std::int64_t>(column))) - column - 1;
    }
    // The last start taken back, when the break before it proves to open no
    // line. Only the last.
    void DropLast();
    // All starts are in; the text (or the stretch) ends at `length`.
    void End(std::uint64_t length);

    Shape GetShape() const { return shape; }
    std::uint64_t Lines() const { return lines; }
    // The widest line's columns, known once the starts are all in.
    std::uint64_t Widest() const { return widest; }
    const std::vector<LineBlock>& Blocks() const { return blocks; }
    // The blocks, for an index to keep.
    std::vector<LineBlock> TakeBlocks() { return std::move(blocks); }

    // The same lines in the same blocks.
    bool operator==(const LineStarts& other) const
    {
        return shape == other.shape && lines == other.lines && widest == other.widest && blocks == other.blocks;
    }

private:
    void Open(std::uint64_t start);
    void Cut(std::uint64_t start);

    Shape shape;
    std::vector<LineBlock> blocks;
    std::uint64_t blockBase = 0;
    std::size_t held = 1;          // lines of the last block
    std::uint64_t first = 0;       // number of the first line
    std::uint64_t last = 0;        // start of the last line
    std::uint64_t previous = 0;    // and of the one before it
    std::uint64_t extra = 0;       // the last line's columns beyond its bytes
    std::uint64_t widest = 0;
    std::uint64_t lines = 1;
};

// Adds the start after each LF of a whole text of `length` bytes, and each
// tab, and ends the starts. Tells whether every LF was after a CR.
bool IndexText(const char* text, std::size_t length, LineStarts& lines);

// Adds the start after each LF of the `n` bytes at `p`, the first of which
// is at `at` in the text.
void AddStarts(const char* p, std::size_t n, std::uint64_t at, LineStarts& lines);

// The LFs of the `n` bytes at `p`: how many there are; and the `k`-th of
// them (k >= 1), or null where there are fewer, `k` then less those there
// are.
std::size_t CountBreaks(const char* p, std::size_t n);
const char* NthBreak(const char* p, std::size_t n, std::size_t& k);
