// The line index of the text buffer (TextBuffer.h has its shape): laid
// whole when a text is placed, looked up by line, by position and by the
// offsets screen readers count, and mended block by block at each edit.

#include "text/core/TextBuffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

namespace {

// The last of `n` entries whose key is at most `value`, the keys growing
// with the index; the first entry when none is.
template <typename Key>
std::size_t LastAtMost(std::size_t n, std::int64_t value, Key key)
{
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (key(mid) <= value)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The same, looked for first where the last search ended, which it then
// keeps: the next look-up is mostly in the same entry.
template <typename Key>
std::size_t LastAtMost(std::size_t n, std::int64_t value, std::size_t& hint, Key key)
{
    if (hint < n && key(hint) <= value && (hint + 1 == n || key(hint + 1) > value))
        return hint;
    hint = LastAtMost(n, value, key);
    return hint;
}

}  // namespace

// The index of a text just placed, the gap at its end, before its lines are known.
void TextBuffer::ResetIndex()
{
    gapStart = length;
    stepBlock = 0;
    stepLines = 0;
    stepBytes = 0;
    lineHint = positionHint = 0;
    blocks.clear();
    lineCount = 1;
    placedWidest = 0;
    Forget();
}

LineStarts::Shape TextBuffer::StartsShape() const
{
    return {static_cast<std::size_t>(shape.linesPerBlock), static_cast<std::uint64_t>(shape.blockSpan)};
}

// Indexes the lines of a text just placed. Tells whether every LF was
// after a CR.
bool TextBuffer::Index()
{
    ResetIndex();
    LineStarts starts(StartsShape());
    const bool normal = IndexText(data, static_cast<std::size_t>(length), starts);
    Adopt(std::move(starts));
    return normal;
}

// The line starts become the index.
void TextBuffer::Adopt(LineStarts&& starts)
{
    lineCount = static_cast<std::int64_t>(starts.Lines());
    placedWidest = static_cast<std::int64_t>(starts.Widest());
    blocks = starts.TakeBlocks();
}

std::size_t TextBuffer::IndexBytes() const
{
    return blocks.size() * sizeof(LineBlock);
}

std::size_t TextBuffer::BlockOfLine(std::int64_t line) const
{
    return LastAtMost(blocks.size(), line, lineHint, [this](std::size_t b) { return First(b); });
}

std::size_t TextBuffer::BlockOfPosition(std::int64_t pos) const
{
    return LastAtMost(blocks.size(), pos, positionHint, [this](std::size_t b) { return Base(b); });
}

void TextBuffer::Remember(std::int64_t line, std::int64_t start) const
{
    known[nextKnown] = {line, start};
    nextKnown = (nextKnown + 1) % std::size(known);
}

void TextBuffer::Forget()
{
    for (Known& k : known)
        k.line = -1;
}

TextBuffer::Known TextBuffer::From(std::size_t block, std::int64_t line) const
{
    Known best{First(block), Base(block)};
    for (const Known& k : known)
        if (k.line > best.line && k.line <= line)
            best = k;
    return best;
}

TextBuffer::Known TextBuffer::FromPosition(std::size_t block, std::int64_t pos) const
{
    // A line of a later block starts after `pos`.
    Known best{First(block), Base(block)};
    for (const Known& k : known)
        if (k.line > best.line && k.start <= pos)
            best = k;
    return best;
}

std::int64_t TextBuffer::AfterBreaks(std::int64_t pos, std::int64_t k) const
{
    auto left = static_cast<std::size_t>(k);
    if (pos < gapStart) {
        if (const char* lf = NthBreak(data + pos, static_cast<std::size_t>(gapStart - pos), left))
            return lf + 1 - data;
        pos = gapStart;
    }
    const char* const after = data + GapLength();
    const char* lf = NthBreak(after + pos, static_cast<std::size_t>(length - pos), left);
    return lf ? lf + 1 - after : length;
}

std::int64_t TextBuffer::BreaksIn(std::int64_t from, std::int64_t to) const
{
    std::int64_t n = 0;
    if (from < gapStart) {
        const std::int64_t end = std::min(to, gapStart);
        if (from < end)
            n += static_cast<std::int64_t>(CountBreaks(data + from, static_cast<std::size_t>(end - from)));
        from = gapStart;
    }
    if (from < to)
        n += static_cast<std::int64_t>(CountBreaks(data + GapLength() + from, static_cast<std::size_t>(to - from)));
    return n;
}

std::int64_t TextBuffer::LastStartIn(std::int64_t from, std::int64_t to) const
{
    if (to > gapStart) {
        const std::int64_t low = std::max(from, gapStart);
        const char* const after = data + GapLength();
        if (low < to)
            if (const void* lf = ::memrchr(after + low, '\n', static_cast<std::size_t>(to - low)))
                return static_cast<const char*>(lf) + 1 - after;
        to = gapStart;
    }
    if (from < to)
        if (const void* lf = ::memrchr(data + from, '\n', static_cast<std::size_t>(to - from)))
            return static_cast<const char*>(lf) + 1 - data;
    return from;
}

std::int64_t TextBuffer::FindLineStart(std::int64_t line) const
{
    const Known from = From(BlockOfLine(line), line);
    const std::int64_t start = line == from.line ? from.start : AfterBreaks(from.start, line - from.line);
    Remember(line, start);
    return start;
}

std::int64_t TextBuffer::LineOf(std::int64_t pos) const
{
    // The last line whose start is at or before `pos`.
    const std::size_t b = BlockOfPosition(pos);
    if (BlockLines(b) == 1)
        return First(b);
    const Known from = FromPosition(b, pos);
    const std::int64_t breaks = BreaksIn(from.start, pos);
    if (breaks == 0)
        return from.line;
    const std::int64_t line = from.line + breaks;
    Remember(line, LastStartIn(from.start, pos));
    return line;
}

std::int64_t TextBuffer::PositionOfCharOffset(std::int64_t offset) const
{
    // LineStart(line) - line grows with every line: search on it, first
    // over the blocks, then from line to line within one.
    const std::size_t b = LastAtMost(blocks.size(), offset, [this](std::size_t k) { return Base(k) - First(k); });
    std::int64_t line = First(b);
    std::int64_t start = Base(b);
    for (const std::int64_t last = line + BlockLines(b) - 1; line < last;) {
        const std::int64_t next = AfterBreaks(start, 1);
        if (next - (line + 1) > offset)
            break;
        ++line;
        start = next;
    }
    Remember(line, start);
    return std::min(start + (offset - (start - line)), LineEnd(line));
}

// Makes `block` the step block: the blocks up to it are then exact, and an
// edit in it can shift the ones after it together.
void TextBuffer::MoveStep(std::size_t block)
{
    if (stepLines != 0 || stepBytes != 0) {
        if (block > stepBlock) {
            for (std::size_t i = stepBlock + 1; i <= block; ++i) {
                blocks[i].first += stepLines;
                blocks[i].base += stepBytes;
            }
        } else {
            for (std::size_t i = block + 1; i <= stepBlock; ++i) {
                blocks[i].first -= stepLines;
                blocks[i].base -= stepBytes;
            }
        }
    }
    stepBlock = block;
}

// A block that edits have grown past twice its shape, and that more than
// one line shares: its look-ups would read too much of the text.
bool TextBuffer::Oversized(std::size_t block) const
{
    const std::int64_t lines = BlockLines(block);
    return lines > 1 && (lines > 2 * shape.linesPerBlock || BlockEnd(block) - Base(block) > 2 * shape.blockSpan);
}

// Cuts the step block `block` again as a text just placed is cut, its
// lines found in the text. Where the memory for the new blocks cannot be
// had, the block stays whole: right, only slower to look in.
void TextBuffer::Recut(std::size_t block)
{
    const std::int64_t base = Base(block);
    const std::int64_t end = BlockEnd(block);
    // The LF before the next block's start is not this block's.
    const std::int64_t scanned = block + 1 < blocks.size() ? end - 1 : end;
    try {
        LineStarts cut(StartsShape(), First(block), base);
        if (base < gapStart)
            AddStarts(data + base, static_cast<std::size_t>(std::min(scanned, gapStart) - base),
                      static_cast<std::uint64_t>(base), cut);
        if (scanned > gapStart) {
            const std::int64_t low = std::max(base, gapStart);
            AddStarts(data + GapLength() + low, static_cast<std::size_t>(scanned - low), static_cast<std::uint64_t>(low),
                      cut);
        }
        cut.End(static_cast<std::uint64_t>(end));
        const std::vector<LineBlock>& made = cut.Blocks();
        blocks.reserve(blocks.size() + made.size() - 1);
        blocks[block] = made.front();
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(block) + 1, made.begin() + 1, made.end());
        stepBlock = block + made.size() - 1;
        lineHint = positionHint = block;
    } catch (const std::bad_alloc&) {
    }
}

// The index after `bytes` went in, in `line`: the lines they break go to
// its block, and the blocks after it are left to the step.
void TextBuffer::Inserted(std::int64_t line, std::string_view bytes)
{
    Forget();
    const std::size_t b = BlockOfLine(line);
    MoveStep(b);
    const auto added = static_cast<std::int64_t>(CountBreaks(bytes.data(), bytes.size()));
    lineCount += added;
    stepLines += added;
    stepBytes += static_cast<std::int64_t>(bytes.size());
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
    if (Oversized(b))
        Recut(b);
}

// The index after `count` bytes went, from line `first` to line `last`:
// the blocks of the lines joined go, what is left of them is the first
// one's, and the blocks after it move back.
void TextBuffer::Removed(std::int64_t first, std::int64_t last, std::int64_t count)
{
    Forget();
    const std::size_t fb = BlockOfLine(first);
    const std::size_t lb = BlockOfLine(last);
    MoveStep(lb);
    const auto from = blocks.begin() + static_cast<std::ptrdiff_t>(fb);
    blocks.erase(from + 1, blocks.begin() + static_cast<std::ptrdiff_t>(lb) + 1);
    stepBlock = fb;
    lineHint = positionHint = fb;
    lineCount -= last - first;
    stepLines -= last - first;
    stepBytes -= count;
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
    if (Oversized(fb))
        Recut(fb);
}
