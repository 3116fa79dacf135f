#pragma once
// The text of the view: Windows-1250 bytes in a gap buffer, with an index of
// where each line starts. CR LF ends a line; every LF is the end of such a
// pair (the text is normalised when it comes in), so a line starts after
// each LF. A CR of its own is a character of its line.
//
// Positions are 64-bit byte offsets: memory is the only ceiling. The line
// index stays at about two bytes a line: lines are grouped in blocks of at
// most a few thousand lines and 64 KiB, each block holding its first line's
// number and start in 64 bits and its lines' starts as 16-bit offsets from
// that start. A line longer than a block's span ends its block; the next
// line starts the next.
//
// Edits near one another cost little: the gap sits where the last edit was,
// an edit rewrites at most the blocks it touches, and the blocks after it
// are shifted lazily, so typing never touches the millions of lines further
// down.

#include "platform/EditorText.h"
#include "platform/LineStarts.h"
#include "platform/TextSpans.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
    // each (twice that before it is split), and no offset within a block
    // above `blockSpan` (which the offsets' 16 bits bound). Only the default
    // suits the editor; smaller shapes bring the index's seams within reach
    // of small texts.
    struct IndexShape {
        std::int64_t linesPerBlock = 4096;
        std::int64_t blockSpan = 0xFFFF;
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
        // Mostly in the block of the last look-up.
        const std::size_t b = lineHint;
        const std::int64_t within = line - First(b);
        const Offsets& offsets = blocks[b].offsets;
        if (within >= 0 && within < static_cast<std::int64_t>(offsets.size()))
            return Base(b) + offsets[static_cast<std::size_t>(within)];
        return FarLineStart(line);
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

    // The longest line's bytes as the text was placed; edits since then are
    // not counted.
    std::int64_t PlacedWidest() const { return placedWidest; }

    // The memory the line index holds, in bytes.
    std::size_t IndexBytes() const;

    // Any LF not after a CR becomes CR LF.
    static std::string Normalise(std::string_view text);
    static bool IsNormal(std::string_view text);

private:
    using Offset = std::uint16_t;
    // A block's line starts: a run of the arena the index was placed in, or
    // a vector of their own once an edit changes their number.
    class Offsets {
    public:
        Offsets() = default;
        Offsets(std::initializer_list<Offset> starts) : own(starts) { Sync(); }
        Offsets(Offset* run, std::size_t count) : owned(false), p(run), n(count) {}
        Offsets(Offsets&&) noexcept = default;
        Offsets& operator=(Offsets&&) noexcept = default;

        std::size_t size() const { return n; }
        Offset& operator[](std::size_t i) { return p[i]; }
        Offset operator[](std::size_t i) const { return p[i]; }
        Offset back() const { return p[n - 1]; }
        const Offset* begin() const { return p; }
        const Offset* end() const { return p + n; }
        // What it holds apart from the arena.
        std::size_t capacity() const { return own.capacity(); }

        void resize(std::size_t count) { Own(); own.resize(count); Sync(); }
        void reserve(std::size_t count) { Own(); own.reserve(count); Sync(); }
        void push_back(Offset start) { Own(); own.push_back(start); Sync(); }
        void shrink_to_fit() { if (owned) { own.shrink_to_fit(); Sync(); } }

    private:
        void Own()
        {
            if (!owned) {
                own.assign(p, p + n);
                owned = true;
            }
        }
        void Sync() { p = own.data(); n = own.size(); }

        std::vector<Offset> own;
        bool owned = true;
        Offset* p = nullptr;
        std::size_t n = 0;
    };
    struct Block {
        std::int64_t first = 0;   // number of its first line
        std::int64_t base = 0;    // start of its first line
        Offsets offsets;    // its lines' starts less `base`; the first is 0
    };

    std::int64_t GapLength() const { return capacity - length; }
    void MoveGap(std::int64_t pos);
    void Reserve(std::int64_t more);
    void CheckLength(std::int64_t more) const;
    void Drop();

    void ResetIndex();
    bool Index();
    void Adopt(LineStarts&& starts);
    std::int64_t First(std::size_t block) const { return blocks[block].first + (block > stepBlock ? stepLines : 0); }
    std::int64_t Base(std::size_t block) const { return blocks[block].base + (block > stepBlock ? stepBytes : 0); }
    std::size_t BlockOfLine(std::int64_t line) const;
    std::int64_t FarLineStart(std::int64_t line) const;
    std::size_t BlockOfPosition(std::int64_t pos) const;
    void MoveStep(std::size_t block);
    void Inserted(std::int64_t line, std::int64_t pos, std::string_view bytes);
    void Removed(std::int64_t pos, std::int64_t count);
    void Shift(std::size_t block, std::size_t from, std::int64_t bytes);
    void Rechunk(std::size_t from, std::size_t to, std::int64_t firstLine, const std::vector<std::int64_t>& starts);
    template <typename Next>
    void Rechunk(std::size_t from, std::size_t to, std::int64_t firstLine, std::size_t count, Next next);
    void AppendStarts(std::size_t block, std::size_t from, std::size_t to, std::int64_t shift,
                      std::vector<std::int64_t>& out) const;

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
    LineStarts::Arena arena;   // where the blocks' offsets were placed
    std::size_t arenaBytes = 0;
    std::vector<Block> blocks;
    std::int64_t lineCount = 0;
    std::int64_t placedWidest = 0;
    std::size_t stepBlock = 0;
    std::int64_t stepLines = 0;
    std::int64_t stepBytes = 0;
    // Where the last look-ups ended: the next is mostly in the same block.
    // Always a block's index.
    mutable std::size_t lineHint = 0;
    mutable std::size_t positionHint = 0;
};
