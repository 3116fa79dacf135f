#include "toolkit/text/TextBuffer.h"

#include "platform/HugePages.h"
#include "platform/TooLong.h"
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
        ThrowTooLong();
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
        ThrowTooLong();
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

std::string_view TextBuffer::Span(std::size_t index) const
{
    if (index == 0)
        return {data, static_cast<std::size_t>(gapStart)};
    return {data + gapStart + GapLength(), static_cast<std::size_t>(length - gapStart)};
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
            ThrowTooLong();
        // On failure the old block stays as it was, and the storage's.
        char* bigger = Allocate(storage.get(), grown);
        (void)storage.release();
        storage.reset(bigger);
    } else {
        // The text moves out of the string: both are held for a moment.
        if (grown >= kWeighedFrom && !FitsInMemory(static_cast<std::size_t>(grown), kGrowthPeak))
            ThrowTooLong();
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

void TextBuffer::Remove(qint64 pos, qint64 count)
{
    if (count <= 0)
        return;
    Removed(pos, count);
    MoveGap(pos);
    length -= count;
}
