// The line index of the text buffer (TextBuffer.h has its shape): laid
// whole when a text is placed, looked up by line, by position and by the
// offsets screen readers count, and mended block by block at each edit.

#include "text/core/TextBuffer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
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
    arena.reset();
    arenaBytes = 0;
    lineCount = 1;
    placedWidest = 0;
}

// Indexes the lines of a text just placed. Tells whether every LF was
// after a CR.
bool TextBuffer::Index()
{
    ResetIndex();
    LineStarts starts(static_cast<std::size_t>(length / 32),
                      {static_cast<std::size_t>(shape.linesPerBlock), static_cast<std::uint64_t>(shape.blockSpan)});
    bool normal = true;
    const char* p = data;
    const char* const end = data + length;
    for (; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p) {
        if (p == data || p[-1] != '\r')
            normal = false;
        starts.Add(static_cast<std::uint64_t>(p + 1 - data));
    }
    starts.End(static_cast<std::uint64_t>(length));
    Adopt(std::move(starts));
    return normal;
}

// The line starts become the index, their arena kept as it is.
void TextBuffer::Adopt(LineStarts&& starts)
{
    const std::vector<LineStarts::Block>& made = starts.Blocks();
    blocks.reserve(made.size());
    arenaBytes = starts.ArenaBytes();
    lineCount = static_cast<std::int64_t>(starts.Lines());
    placedWidest = static_cast<std::int64_t>(starts.Widest());
    arena = starts.TakeArena();
    for (const LineStarts::Block& b : made)
        blocks.push_back(Block{static_cast<std::int64_t>(b.first), static_cast<std::int64_t>(b.base), Offsets(arena.get() + b.at, b.count)});
}

std::size_t TextBuffer::IndexBytes() const
{
    std::size_t bytes = arenaBytes + blocks.capacity() * sizeof(Block);
    for (const Block& block : blocks)
        bytes += block.offsets.capacity() * sizeof(Offset);
    return bytes;
}

std::size_t TextBuffer::BlockOfLine(std::int64_t line) const
{
    return LastAtMost(blocks.size(), line, lineHint, [this](std::size_t b) { return First(b); });
}

std::size_t TextBuffer::BlockOfPosition(std::int64_t pos) const
{
    return LastAtMost(blocks.size(), pos, positionHint, [this](std::size_t b) { return Base(b); });
}

std::int64_t TextBuffer::FarLineStart(std::int64_t line) const
{
    const std::size_t b = BlockOfLine(line);
    return Base(b) + blocks[b].offsets[static_cast<std::size_t>(line - First(b))];
}

std::int64_t TextBuffer::LineOf(std::int64_t pos) const
{
    // The last line whose start is at or before `pos`.
    const std::size_t b = BlockOfPosition(pos);
    const Offsets& offsets = blocks[b].offsets;
    const std::int64_t within = pos - Base(b);
    const auto after = std::upper_bound(offsets.begin(), offsets.end(), within,
                                        [](std::int64_t v, Offset o) { return v < static_cast<std::int64_t>(o); });
    return First(b) + (after - offsets.begin()) - 1;
}

std::int64_t TextBuffer::PositionOfCharOffset(std::int64_t offset) const
{
    // LineStart(line) - line grows with every line: search on it, first
    // over the blocks, then within one.
    const std::size_t b = LastAtMost(blocks.size(), offset, [this](std::size_t k) { return Base(k) - First(k); });
    const Offsets& offsets = blocks[b].offsets;
    const std::size_t i = LastAtMost(offsets.size(), offset - (Base(b) - First(b)), [&](std::size_t k) {
        return static_cast<std::int64_t>(offsets[k]) - static_cast<std::int64_t>(k);
    });
    const std::int64_t line = First(b) + static_cast<std::int64_t>(i);
    return std::min(LineStart(line) + (offset - (LineStart(line) - line)), LineEnd(line));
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

// The starts of lines [from, to) of `block`, plus `shift`, onto `out`.
void TextBuffer::AppendStarts(std::size_t block, std::size_t from, std::size_t to, std::int64_t shift,
                              std::vector<std::int64_t>& out) const
{
    const std::int64_t base = Base(block) + shift;
    const Offsets& offsets = blocks[block].offsets;
    for (std::size_t i = from; i < to; ++i)
        out.push_back(base + offsets[i]);
}

// Lines after line `from` of `block` move by `bytes`, within the block.
void TextBuffer::Shift(std::size_t block, std::size_t from, std::int64_t bytes)
{
    Offsets& offsets = blocks[block].offsets;
    for (std::size_t i = from; i < offsets.size(); ++i)
        offsets[i] = static_cast<Offset>(offsets[i] + bytes);
}

// Replaces blocks [from, to] by blocks of the line starts given, the first
// of them line `firstLine`. The step block, exact up to `to` before, is the
// last new block after.
void TextBuffer::Rechunk(std::size_t from, std::size_t to, std::int64_t firstLine,
                         const std::vector<std::int64_t>& starts)
{
    Rechunk(from, to, firstLine, starts.size(), [&starts, i = std::size_t(0)]() mutable { return starts[i++]; });
}

// The same with the `count` starts taken one at a time from `next`, so that
// a paste of millions of lines never holds them all at eight bytes each.
template <typename Next>
void TextBuffer::Rechunk(std::size_t from, std::size_t to, std::int64_t firstLine, std::size_t count, Next next)
{
    // Evenly filled blocks, so that the lines typed next do not split one
    // again at once.
    const auto perBlock = static_cast<std::size_t>(shape.linesPerBlock);
    const std::size_t pieces = (count + perBlock - 1) / perBlock;
    const std::size_t each = (count + pieces - 1) / pieces;
    std::vector<Block> made;
    made.reserve(pieces);
    std::size_t i = 0;
    std::int64_t start = count > 0 ? next() : 0;
    while (i < count) {
        Block block{firstLine + static_cast<std::int64_t>(i), start, {}};
        block.offsets.reserve(std::min(each, count - i));
        std::size_t j = i;
        while (j < count && j - i < each && start - block.base <= shape.blockSpan) {
            block.offsets.push_back(static_cast<Offset>(start - block.base));
            if (++j < count)
                start = next();
        }
        // A block its span cut short gives back what it was given.
        block.offsets.shrink_to_fit();
        made.push_back(std::move(block));
        i = j;
    }
    // Room first, so that nothing after the erase can fail.
    blocks.reserve(blocks.size() + made.size());
    const auto at = blocks.begin() + static_cast<std::ptrdiff_t>(from);
    blocks.erase(at, at + static_cast<std::ptrdiff_t>(to - from) + 1);
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(from), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    stepBlock = from + made.size() - 1;
    lineHint = positionHint = from;
}

// The index after `bytes` went in at `pos`, in `line`: the lines they
// break start after their LFs, the later lines of the block move by their
// length, and the blocks after it are left to the step.
void TextBuffer::Inserted(std::int64_t line, std::int64_t pos, std::string_view bytes)
{
    const auto n = static_cast<std::int64_t>(bytes.size());
    const std::size_t b = BlockOfLine(line);
    MoveStep(b);
    const auto at = static_cast<std::size_t>(line - First(b));
    const Offsets& offsets = blocks[b].offsets;
    // The lines the bytes add are counted first and their starts taken one
    // at a time below: a large paste holds no list of them.
    const char* const begin = bytes.data();
    const char* const end = begin + n;
    std::size_t more = 0;
    std::int64_t lastAdded = -1;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
        ++more;
        lastAdded = pos + (++p - begin);
    }
    // The block's last start must stay within its span.
    std::int64_t highest = at + 1 < offsets.size() ? offsets.back() + n : 0;
    if (more > 0)
        highest = std::max(highest, lastAdded - Base(b));
    const bool fits = highest <= shape.blockSpan;
    if (more == 0 && fits) {
        Shift(b, at + 1, n);
    } else {
        // The block's starts up to the line, the added ones, the rest moved.
        const std::size_t total = offsets.size() + more;
        const std::int64_t base = Base(b);
        std::size_t k = 0;
        const char* scan = begin;
        auto next = [&]() -> std::int64_t {
            if (k <= at)
                return base + offsets[k++];
            if (scan) {
                if (const char* lf = static_cast<const char*>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)))) {
                    scan = lf + 1;
                    return pos + (scan - begin);
                }
                scan = nullptr;
            }
            return base + offsets[k++] + n;
        };
        if (fits && total <= 2 * static_cast<std::size_t>(shape.linesPerBlock)) {
            std::vector<std::int64_t> starts(total);
            for (std::int64_t& s : starts)
                s = next();
            Offsets& own = blocks[b].offsets;
            own.resize(starts.size());
            for (std::size_t i = 0; i < starts.size(); ++i)
                own[i] = static_cast<Offset>(starts[i] - blocks[b].base);
        } else {
            Rechunk(b, b, First(b), total, next);
        }
    }
    const auto added = static_cast<std::int64_t>(more);
    lineCount += added;
    stepLines += added;
    stepBytes += n;
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
}

// The index after [pos, pos + count) is taken away, the text still there:
// the lines it joins go, and the ones after them move back.
void TextBuffer::Removed(std::int64_t pos, std::int64_t count)
{
    const std::int64_t first = LineOf(pos);
    const std::int64_t last = LineOf(pos + count);
    const std::size_t fb = BlockOfLine(first);
    const std::size_t lb = BlockOfLine(last);
    MoveStep(lb);
    if (first == last) {
        Shift(fb, static_cast<std::size_t>(first - First(fb)) + 1, -count);
    } else {
        // The lines [first + 1, last] go; the ones after them move back.
        std::vector<std::int64_t> starts;
        AppendStarts(fb, 0, static_cast<std::size_t>(first - First(fb)) + 1, 0, starts);
        AppendStarts(lb, static_cast<std::size_t>(last - First(lb)) + 1, blocks[lb].offsets.size(), -count, starts);
        Rechunk(fb, lb, First(fb), starts);
    }
    lineCount -= last - first;
    stepLines -= last - first;
    stepBytes -= count;
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
}
