#pragma once
// The text of the view: Windows-1250 bytes in a gap buffer, with an index of
// where each line starts. CR LF ends a line; every LF is the end of such a
// pair (the text is normalised when it comes in), so a line starts after
// each LF. A CR of its own is a character of its line.
//
// Positions are 64-bit byte offsets: memory is the only ceiling. The line
// index keeps one entry for each block of lines (LineStarts.h): its first
// line's number and start. A block holds at most a few hundred lines within
// a few KiB, or one line alone, however long; the lines within a block are
// found by looking for their LFs from its start, or from a line found
// lately. So the index costs next to nothing for short lines, and any look-up
// reads at most a block of the text.
//
// Edits near one another cost little: the gap sits where the last edit was,
// an edit changes the blocks it touches (cut again where they grow past
// twice their size), and the blocks after it are shifted lazily, so typing
// never touches the millions of lines further down.

#include "platform/EditorText.h"
#include "platform/LineStarts.h"
#include "platform/TextSpans.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TextBuffer : public TextSpans {
public:
    // No ceiling but memory, unless a smaller one is set.
    static constexpr std::int64_t kMaxLength = std::numeric_limits<std::int64_t>::max() / 4;

    // How the line index is cut into blocks: at most `linesPerBlock` lines
    // each, their lines within `blockSpan` bytes of its start (edits let a
    // block grow to twice either before it is cut again). Only the default
    // suits the editor; smaller shapes bring the index's seams within reach
    // of small texts.
    struct IndexShape {
        std::int64_t linesPerBlock = 256;
        std::int64_t blockSpan = 8192;
    };

    TextBuffer();
    explicit TextBuffer(IndexShape shape);

    // Texts longer than the maximum are refused with std::length_error.
    std::int64_t MaxLength() const { return maxLength; }
    void SetMaxLength(std::int64_t bytes) { maxLength = bytes; }

    std::int64_t Length() const { return length; }
    char At(std::int64_t pos) const { return pos < gapStart ? data[pos] : data[pos + GapLength()]; }

    // Replaces the whole text; a LF not after a CR becomes CR LF. The
    // string's memory is taken over, not copied; within its spare capacity
    // the gap is made without moving it. A text that cannot be placed
    // leaves the empty text.
    void SetText(std::string text);
    // The same for a text a reader hands over, normalised already: its
    // block is taken over, and its line starts, when they are cut as this
    // index cuts them, become the index without another look at the text.
    void SetText(EditorText text);
    std::string Text() const;
    bool Equals(std::string_view text) const;

    // `bytes` must be normalised already (see Normalise), and neither edit
    // may split a CR LF. A failed insert (std::length_error, std::bad_alloc)
    // leaves the buffer as it was. Growing the buffer past the memory this
    // process may take is refused with std::length_error before it is
    // tried; the buffer grows in place where it can, without a second copy
    // of the text.
    void Insert(std::int64_t pos, std::string_view bytes);
    // Room for `count` bytes at `pos`, the text unchanged: they can be
    // written there and then inserted from there, without a copy.
    char* Gap(std::int64_t pos, std::int64_t count);
    // The bytes [pos, pos + count) where they lie on one side of the gap, as
    // an edit's bytes do right after it; else empty.
    std::string_view Piece(std::int64_t pos, std::int64_t count) const;
    void Remove(std::int64_t pos, std::int64_t count);

    std::string Slice(std::int64_t pos, std::int64_t count) const;
    void Copy(std::int64_t pos, std::int64_t count, char* out) const;
    // The first `c` in [from, to), or -1.
    std::int64_t Find(char c, std::int64_t from, std::int64_t to) const;

    // Lines of the view: one more than there are line breaks.
    std::int64_t LineCount() const { return lineCount; }
    std::int64_t LineStart(std::int64_t line) const
    {
        // Mostly one of the lines found lately.
        for (const Known& k : known)
            if (k.line == line)
                return k.start;
        return FindLineStart(line);
    }
    // Where the line's text ends: at its CR LF, or at the end of the text.
    std::int64_t LineEnd(std::int64_t line) const { return line + 1 < LineCount() ? LineStart(line + 1) - 2 : length; }
    std::int64_t LineLength(std::int64_t line) const { return LineEnd(line) - LineStart(line); }
    std::int64_t LineOf(std::int64_t pos) const;
    std::string Line(std::int64_t line) const { return Slice(LineStart(line), LineLength(line)); }

    // The lines of the editor text: a last empty line is none.
    std::int64_t TextLineCount() const { return LineLength(LineCount() - 1) == 0 ? LineCount() - 1 : LineCount(); }

    // Offsets of a text whose line breaks count one character each, as
    // screen readers and input methods see it.
    std::int64_t CharOffset(std::int64_t pos) const { return pos - LineOf(pos); }
    std::int64_t PositionOfCharOffset(std::int64_t offset) const;
    std::int64_t CharCount() const { return length - (LineCount() - 1); }

    // The text as the writer takes it: the bytes before the gap, then those
    // after it.
    std::size_t SpanCount() const override { return 2; }
    std::string_view Span(std::size_t index) const override;
    std::size_t Size() const override { return static_cast<std::size_t>(length); }
    std::size_t Breaks() const override { return static_cast<std::size_t>(lineCount - 1); }
    bool EndsWithBreak() const override { return lineCount > 1 && LineStart(lineCount - 1) == length; }

    // The widest line's columns as the text was placed (a tab to the next
    // tab stop); edits since then are not counted.
    std::int64_t PlacedWidest() const { return placedWidest; }

    // The memory the line index holds, in bytes: what its blocks use of the
    // room taken for them.
    std::size_t IndexBytes() const;

    // Any LF not after a CR becomes CR LF.
    static std::string Normalise(std::string_view text);
    static bool IsNormal(std::string_view text);

private:
    std::int64_t GapLength() const { return capacity - length; }
    void MoveGap(std::int64_t pos);
    void Reserve(std::int64_t more);
    void CheckLength(std::int64_t more) const;
    void Drop();

    void ResetIndex();
    bool Index();
    void Adopt(LineStarts&& starts);
    LineStarts::Shape StartsShape() const;
    std::int64_t First(std::size_t block) const { return blocks[block].first + (block > stepBlock ? stepLines : 0); }
    std::int64_t Base(std::size_t block) const { return blocks[block].base + (block > stepBlock ? stepBytes : 0); }
    // Where the block's lines end: the next block's start, or the text's end.
    std::int64_t BlockEnd(std::size_t block) const { return block + 1 < blocks.size() ? Base(block + 1) : length; }
    std::int64_t BlockLines(std::size_t block) const
    {
        return (block + 1 < blocks.size() ? First(block + 1) : lineCount) - First(block);
    }
    bool Oversized(std::size_t block) const;
    std::size_t BlockOfLine(std::int64_t line) const;
    std::size_t BlockOfPosition(std::int64_t pos) const;
    std::int64_t FindLineStart(std::int64_t line) const;
    // The line found lately nearest before `line` within its block, or the
    // block's first.
    struct Known {
        std::int64_t line = -1;
        std::int64_t start = 0;
    };
    Known From(std::size_t block, std::int64_t line) const;
    Known FromPosition(std::size_t block, std::int64_t pos) const;
    void Remember(std::int64_t line, std::int64_t start) const;
    void Forget();
    // The position after the `k`-th LF from `pos` on; the LFs in
    // [from, to), and the start after the last of them.
    std::int64_t AfterBreaks(std::int64_t pos, std::int64_t k) const;
    std::int64_t BreaksIn(std::int64_t from, std::int64_t to) const;
    std::int64_t LastStartIn(std::int64_t from, std::int64_t to) const;
    void MoveStep(std::size_t block);
    void Inserted(std::int64_t line, std::string_view bytes);
    void Removed(std::int64_t first, std::int64_t last, std::int64_t count);
    void Recut(std::size_t block);

    IndexShape shape;
    std::int64_t maxLength = kMaxLength;

    // Not a vector: a fresh text of 50 MB would be cleared before it is
    // copied in, and every page touched twice. From malloc, so that it can
    // grow by realloc, which moves a large block's pages instead of copying.
    struct Free {
        void operator()(char* p) const noexcept;
    };
    std::unique_ptr<char, Free> storage;
    std::string adopted;   // or the memory of a string taken over
    char* data = nullptr;
    std::int64_t capacity = 0;
    std::int64_t length = 0;
    std::int64_t gapStart = 0;

    // Blocks after `stepBlock` still lack `stepLines` in their first line
    // and `stepBytes` in their start.
    std::vector<LineBlock> blocks;
    std::int64_t lineCount = 0;
    std::int64_t placedWidest = 0;
    std::size_t stepBlock = 0;
    std::int64_t stepLines = 0;
    std::int64_t stepBytes = 0;
    // Where the last look-ups ended: the next is mostly in the same block,
    // and mostly one of the lines found lately or the next. Always a
    // block's index; the lines forgotten at each edit.
    mutable std::size_t lineHint = 0;
    mutable std::size_t positionHint = 0;
    mutable Known known[4];
    mutable std::size_t nextKnown = 0;
};
