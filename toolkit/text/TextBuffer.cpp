#include "toolkit/text/TextBuffer.h"

#include "document/HugePages.h"
#include "platform/MemoryRoom.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Room left for typing after a whole text is placed, so that the first
// keystrokes never move the whole text.
qint64 SpareFor(qint64 size)
{
    return std::max<qint64>(64 * 1024, size / 64);
}

// Growths from this size on are weighed against the memory room first:
// below it, too little to matter, and typing should not read /proc.
constexpr qint64 kWeighedFrom = 1 << 20;

// What growing takes for each byte of the new block: the block, and the
// line index of what is to fill it.
constexpr double kGrowthPeak = 1.25;

[[noreturn]] void TooLong()
{
    throw std::length_error("The text is too long");
}

// A block of `size` bytes, or `old` grown to it (its contents kept).
char* Allocate(char* old, qint64 size)
{
    void* p = std::realloc(old, static_cast<std::size_t>(size));
    if (!p)
        throw std::bad_alloc();
    AdviseHugePages(p, static_cast<std::size_t>(size));
    return static_cast<char*>(p);
}

}  // namespace

void TextBuffer::Free::operator()(char* p) const noexcept
{
    std::free(p);
}

TextBuffer::TextBuffer() : TextBuffer(IndexShape{}) {}

TextBuffer::TextBuffer(IndexShape shape) : shape(shape)
{
    this->shape.linesPerBlock = std::max<qint64>(shape.linesPerBlock, 1);
    this->shape.blockSpan = std::clamp<qint64>(shape.blockSpan, 1, std::numeric_limits<Offset>::max());
    SetText(std::string());
}

bool TextBuffer::IsNormal(std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        if (p == text.data() || p[-1] != '\r')
            return false;
        ++p;
    }
    return true;
}

std::string TextBuffer::Normalise(std::string_view text)
{
    if (IsNormal(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

void TextBuffer::CheckLength(qint64 more) const
{
    if (more > maxLength - length)
        TooLong();
}

// The empty text, holding next to no memory.
void TextBuffer::Drop()
{
    std::vector<Block>().swap(blocks);
    storage.reset();
    std::string().swap(adopted);
    data = adopted.data();
    capacity = length = 0;
    Index();
}

void TextBuffer::SetText(std::string text)
{
    if (text.size() > static_cast<std::size_t>(maxLength))
        TooLong();
    Drop();
    try {
        adopted = std::move(text);
        length = static_cast<qint64>(adopted.size());
        // Within the string's spare capacity, if it has any, only the gap is
        // touched.
        adopted.resize(static_cast<std::size_t>(length + SpareFor(length)));
        data = adopted.data();
        capacity = static_cast<qint64>(adopted.size());
        // Indexing finds out, in the same pass, whether a LF lacks its CR.
        if (!Index()) {
            std::string normal = Normalise(std::string_view(data, static_cast<std::size_t>(length)));
            SetText(std::move(normal));
        }
    } catch (...) {
        Drop();
        throw;
    }
}

// Indexes the lines of a text just placed, the gap at its end. Tells
// whether every LF was after a CR.
bool TextBuffer::Index()
{
    gapStart = length;
    stepBlock = 0;
    stepLines = 0;
    stepBytes = 0;
    lineHint = positionHint = 0;
    blocks.clear();
    lineCount = 1;
    if (length == 0) {
        blocks.push_back(Block{0, 0, {0}});
        return true;
    }
    // Each block is filled through a plain pointer into room for a whole
    // block, then cut to what it holds.
    const auto perBlock = static_cast<std::size_t>(shape.linesPerBlock);
    Block block{0, 0, std::vector<Offset>(perBlock)};
    Offset* offsets = block.offsets.data();
    std::size_t held = 1;
    const auto close = [&] {
        block.offsets.resize(held);
        block.offsets.shrink_to_fit();
        blocks.push_back(std::move(block));
    };
    bool normal = true;
    const auto lineAfter = [&](const char* lf) {
        if (lf == data || lf[-1] != '\r')
            normal = false;
        const qint64 start = lf + 1 - data;
        if (held == perBlock || start - block.base > shape.blockSpan) {
            close();
            block = Block{lineCount, start, std::vector<Offset>(perBlock)};
            offsets = block.offsets.data();
            held = 0;
        }
        offsets[held++] = static_cast<Offset>(start - block.base);
        ++lineCount;
    };
    const char* p = data;
    const char* const end = data + length;
    for (; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
        lineAfter(p);
    close();
    return normal;
}

std::size_t TextBuffer::IndexBytes() const
{
    std::size_t bytes = blocks.capacity() * sizeof(Block);
    for (const Block& block : blocks)
        bytes += block.offsets.capacity() * sizeof(Offset);
    return bytes;
}

std::string TextBuffer::Text() const
{
    return Slice(0, length);
}

bool TextBuffer::Equals(std::string_view text) const
{
    if (static_cast<qint64>(text.size()) != length)
        return false;
    const std::size_t front = static_cast<std::size_t>(gapStart);
    return std::memcmp(data, text.data(), front) == 0 &&
           std::memcmp(data + gapStart + GapLength(), text.data() + front, text.size() - front) == 0;
}

void TextBuffer::Copy(qint64 pos, qint64 count, char* out) const
{
    if (count <= 0)
        return;
    const qint64 end = pos + count;
    if (pos < gapStart) {
        const qint64 n = std::min(end, gapStart) - pos;
        std::memcpy(out, data + pos, static_cast<std::size_t>(n));
        out += n;
        pos += n;
    }
    if (pos < end)
        std::memcpy(out, data + pos + GapLength(), static_cast<std::size_t>(end - pos));
}

std::string TextBuffer::Slice(qint64 pos, qint64 count) const
{
    std::string s(static_cast<std::size_t>(std::max<qint64>(count, 0)), '\0');
    Copy(pos, count, s.data());
    return s;
}

qint64 TextBuffer::Find(char c, qint64 from, qint64 to) const
{
    if (from < gapStart) {
        const qint64 end = std::min(to, gapStart);
        if (from < end) {
            const void* hit = std::memchr(data + from, c, static_cast<std::size_t>(end - from));
            if (hit)
                return static_cast<const char*>(hit) - data;
        }
        from = std::max(from, gapStart);
    }
    if (from < to) {
        const char* base = data + GapLength();
        const void* hit = std::memchr(base + from, c, static_cast<std::size_t>(to - from));
        if (hit)
            return static_cast<const char*>(hit) - base;
    }
    return -1;
}

char* TextBuffer::Gap(qint64 pos, qint64 count)
{
    CheckLength(count);
    Reserve(count);
    MoveGap(pos);
    return data + pos;
}

std::string_view TextBuffer::Piece(qint64 pos, qint64 count) const
{
    const auto n = static_cast<std::size_t>(count);
    if (pos + count <= gapStart)
        return {data + pos, n};
    if (pos >= gapStart)
        return {data + pos + GapLength(), n};
    return {};
}

void TextBuffer::MoveGap(qint64 pos)
{
    const qint64 gap = GapLength();
    if (pos < gapStart) {
        std::memmove(data + pos + gap, data + pos, static_cast<std::size_t>(gapStart - pos));
    } else if (pos > gapStart) {
        std::memmove(data + gapStart, data + gapStart + gap, static_cast<std::size_t>(pos - gapStart));
    }
    gapStart = pos;
}

void TextBuffer::Reserve(qint64 more)
{
    if (GapLength() >= more)
        return;
    // Grow with the gap at the end, then put it back where it was.
    const qint64 at = gapStart;
    MoveGap(length);
    const qint64 grown = length + more + SpareFor(length);
    if (!storage && static_cast<qint64>(adopted.capacity()) >= grown) {
        // A string taken over may still have room it never touched.
        adopted.resize(static_cast<std::size_t>(grown));
    } else if (storage) {
        if (grown - capacity >= kWeighedFrom && !FitsInMemory(static_cast<std::size_t>(grown - capacity), kGrowthPeak))
            TooLong();
        // On failure the old block stays as it was, and the storage's.
        char* bigger = Allocate(storage.get(), grown);
        (void)storage.release();
        storage.reset(bigger);
    } else {
        // The text moves out of the string: both are held for a moment.
        if (grown >= kWeighedFrom && !FitsInMemory(static_cast<std::size_t>(grown), kGrowthPeak))
            TooLong();
        std::unique_ptr<char, Free> bigger(Allocate(nullptr, grown));
        if (length)
            std::memcpy(bigger.get(), data, static_cast<std::size_t>(length));
        storage = std::move(bigger);
        std::string().swap(adopted);
    }
    data = storage ? storage.get() : adopted.data();
    capacity = grown;
    gapStart = length;
    MoveGap(at);
}

// ---------------------------------------------------------------------------
// The line index

std::size_t TextBuffer::BlockOfLine(qint64 line) const
{
    const std::size_t n = blocks.size();
    const std::size_t hint = lineHint;
    if (hint < n && First(hint) <= line && (hint + 1 == n || First(hint + 1) > line))
        return hint;
    // The last block whose first line is at or before `line`.
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (First(mid) <= line)
            lo = mid;
        else
            hi = mid - 1;
    }
    lineHint = lo;
    return lo;
}

std::size_t TextBuffer::BlockOfPosition(qint64 pos) const
{
    const std::size_t n = blocks.size();
    const std::size_t hint = positionHint;
    if (hint < n && Base(hint) <= pos && (hint + 1 == n || Base(hint + 1) > pos))
        return hint;
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (Base(mid) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    positionHint = lo;
    return lo;
}

qint64 TextBuffer::FarLineStart(qint64 line) const
{
    const std::size_t b = BlockOfLine(line);
    return Base(b) + blocks[b].offsets[static_cast<std::size_t>(line - First(b))];
}

qint64 TextBuffer::LineOf(qint64 pos) const
{
    // The last line whose start is at or before `pos`.
    const std::size_t b = BlockOfPosition(pos);
    const std::vector<Offset>& offsets = blocks[b].offsets;
    const qint64 within = pos - Base(b);
    const auto after = std::upper_bound(offsets.begin(), offsets.end(), within,
                                        [](qint64 v, Offset o) { return v < static_cast<qint64>(o); });
    return First(b) + (after - offsets.begin()) - 1;
}

qint64 TextBuffer::PositionOfCharOffset(qint64 offset) const
{
    // LineStart(line) - line grows with every line: search on it, first
    // over the blocks, then within one.
    std::size_t lo = 0;
    std::size_t hi = blocks.size() - 1;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (Base(mid) - First(mid) <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    const std::vector<Offset>& offsets = blocks[lo].offsets;
    const qint64 within = offset - (Base(lo) - First(lo));
    std::size_t i = 0;
    std::size_t j = offsets.size() - 1;
    while (i < j) {
        const std::size_t mid = i + (j - i + 1) / 2;
        if (static_cast<qint64>(offsets[mid]) - static_cast<qint64>(mid) <= within)
            i = mid;
        else
            j = mid - 1;
    }
    const qint64 line = First(lo) + static_cast<qint64>(i);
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
void TextBuffer::AppendStarts(std::size_t block, std::size_t from, std::size_t to, qint64 shift,
                              std::vector<qint64>& out) const
{
    const qint64 base = Base(block) + shift;
    const std::vector<Offset>& offsets = blocks[block].offsets;
    for (std::size_t i = from; i < to; ++i)
        out.push_back(base + offsets[i]);
}

// Lines after line `from` of `block` move by `bytes`, within the block.
void TextBuffer::Shift(std::size_t block, std::size_t from, qint64 bytes)
{
    std::vector<Offset>& offsets = blocks[block].offsets;
    for (std::size_t i = from; i < offsets.size(); ++i)
        offsets[i] = static_cast<Offset>(offsets[i] + bytes);
}

// Replaces blocks [from, to] by blocks of the line starts given, the first
// of them line `firstLine`. The step block, exact up to `to` before, is the
// last new block after.
void TextBuffer::Rechunk(std::size_t from, std::size_t to, qint64 firstLine, const std::vector<qint64>& starts)
{
    Rechunk(from, to, firstLine, starts.size(), [&starts, i = std::size_t(0)]() mutable { return starts[i++]; });
}

// The same with the `count` starts taken one at a time from `next`, so that
// a paste of millions of lines never holds them all at eight bytes each.
template <typename Next>
void TextBuffer::Rechunk(std::size_t from, std::size_t to, qint64 firstLine, std::size_t count, Next next)
{
    // Evenly filled blocks, so that the lines typed next do not split one
    // again at once.
    const auto perBlock = static_cast<std::size_t>(shape.linesPerBlock);
    const std::size_t pieces = (count + perBlock - 1) / perBlock;
    const std::size_t each = (count + pieces - 1) / pieces;
    std::vector<Block> made;
    made.reserve(pieces);
    std::size_t i = 0;
    qint64 start = count > 0 ? next() : 0;
    while (i < count) {
        Block block{firstLine + static_cast<qint64>(i), start, {}};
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

void TextBuffer::Insert(qint64 pos, std::string_view bytes)
{
    const qint64 n = static_cast<qint64>(bytes.size());
    if (n == 0)
        return;
    CheckLength(n);
    const qint64 line = LineOf(pos);
    Reserve(n);
    MoveGap(pos);
    if (bytes.data() != data + pos)   // else written into the gap already
        std::memcpy(data + pos, bytes.data(), bytes.size());
    gapStart += n;
    length += n;
    try {
        Inserted(line, pos, bytes);
    } catch (...) {
        // The index changes nothing before its allocations have succeeded.
        gapStart -= n;
        length -= n;
        throw;
    }
}

// The index after `bytes` went in at `pos`, in `line`: the lines they
// break start after their LFs, the later lines of the block move by their
// length, and the blocks after it are left to the step.
void TextBuffer::Inserted(qint64 line, qint64 pos, std::string_view bytes)
{
    const auto n = static_cast<qint64>(bytes.size());
    const std::size_t b = BlockOfLine(line);
    MoveStep(b);
    const auto at = static_cast<std::size_t>(line - First(b));
    const std::vector<Offset>& offsets = blocks[b].offsets;
    // The lines the bytes add are counted first and their starts taken one
    // at a time below: a large paste holds no list of them.
    const char* const begin = bytes.data();
    const char* const end = begin + n;
    std::size_t more = 0;
    qint64 lastAdded = -1;
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));) {
        ++more;
        lastAdded = pos + (++p - begin);
    }
    // The block's last start must stay within its span.
    qint64 highest = at + 1 < offsets.size() ? offsets.back() + n : 0;
    if (more > 0)
        highest = std::max(highest, lastAdded - Base(b));
    const bool fits = highest <= shape.blockSpan;
    if (more == 0 && fits) {
        Shift(b, at + 1, n);
    } else {
        // The block's starts up to the line, the added ones, the rest moved.
        const std::size_t total = offsets.size() + more;
        const qint64 base = Base(b);
        std::size_t k = 0;
        const char* scan = begin;
        auto next = [&]() -> qint64 {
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
            std::vector<qint64> starts(total);
            for (qint64& s : starts)
                s = next();
            std::vector<Offset>& own = blocks[b].offsets;
            own.resize(starts.size());
            for (std::size_t i = 0; i < starts.size(); ++i)
                own[i] = static_cast<Offset>(starts[i] - blocks[b].base);
        } else {
            Rechunk(b, b, First(b), total, next);
        }
    }
    const auto added = static_cast<qint64>(more);
    lineCount += added;
    stepLines += added;
    stepBytes += n;
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
}

void TextBuffer::Remove(qint64 pos, qint64 count)
{
    if (count <= 0)
        return;
    const qint64 first = LineOf(pos);
    const qint64 last = LineOf(pos + count);
    const std::size_t fb = BlockOfLine(first);
    const std::size_t lb = BlockOfLine(last);
    MoveStep(lb);
    if (first == last) {
        Shift(fb, static_cast<std::size_t>(first - First(fb)) + 1, -count);
    } else {
        // The lines [first + 1, last] go; the ones after them move back.
        std::vector<qint64> starts;
        AppendStarts(fb, 0, static_cast<std::size_t>(first - First(fb)) + 1, 0, starts);
        AppendStarts(lb, static_cast<std::size_t>(last - First(lb)) + 1, blocks[lb].offsets.size(), -count, starts);
        Rechunk(fb, lb, First(fb), starts);
    }
    lineCount -= last - first;
    stepLines -= last - first;
    stepBytes -= count;
    if (stepBlock + 1 >= blocks.size())
        stepLines = stepBytes = 0;
    MoveGap(pos);
    length -= count;
}
