#include "text/core/TextBuffer.h"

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
std::int64_t SpareFor(std::int64_t size)
{
    return std::max<std::int64_t>(64 * 1024, size / 64);
}

// Growths from this size on are weighed against the memory room first:
// below it, too little to matter, and typing should not read /proc.
constexpr std::int64_t kWeighedFrom = 1 << 20;

// What growing takes for each byte of the new block: the block, and the
// line index of what is to fill it.
constexpr double kGrowthPeak = 1.25;

// A block of `size` bytes, or `old` grown to it (its contents kept).
char* Allocate(char* old, std::int64_t size)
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
    this->shape.linesPerBlock = std::max<std::int64_t>(shape.linesPerBlock, 1);
    this->shape.blockSpan = std::max<std::int64_t>(shape.blockSpan, 1);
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

void TextBuffer::CheckLength(std::int64_t more) const
{
    if (more > maxLength - length)
        ThrowTooLong();
}

// The empty text, holding next to no memory.
void TextBuffer::Drop()
{
    std::vector<LineBlock>().swap(blocks);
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
        length = static_cast<std::int64_t>(adopted.size());
        // Within the string's spare capacity, if it has any, only the gap is
        // touched.
        adopted.resize(static_cast<std::size_t>(length + SpareFor(length)));
        data = adopted.data();
        capacity = static_cast<std::int64_t>(adopted.size());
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

void TextBuffer::SetText(EditorText text)
{
    if (text.length > static_cast<std::size_t>(maxLength))
        ThrowTooLong();
    Drop();
    try {
        length = static_cast<std::int64_t>(text.length);
        const std::int64_t room = length + SpareFor(length);
        if (static_cast<std::int64_t>(text.capacity) < room) {
            text.bytes.reset(Allocate(text.bytes.release(), room));
            text.capacity = static_cast<std::size_t>(room);
        }
        storage.reset(text.bytes.release());
        data = storage.get();
        capacity = static_cast<std::int64_t>(text.capacity);
        if (text.lines.GetShape() == StartsShape()) {
            ResetIndex();
            Adopt(std::move(text.lines));
        } else if (!Index()) {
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
    if (static_cast<std::int64_t>(text.size()) != length)
        return false;
    const std::size_t front = static_cast<std::size_t>(gapStart);
    return std::memcmp(data, text.data(), front) == 0 &&
           std::memcmp(data + gapStart + GapLength(), text.data() + front, text.size() - front) == 0;
}

void TextBuffer::Copy(std::int64_t pos, std::int64_t count, char* out) const
{
    if (count <= 0)
        return;
    const std::int64_t end = pos + count;
    if (pos < gapStart) {
        const std::int64_t n = std::min(end, gapStart) - pos;
        std::memcpy(out, data + pos, static_cast<std::size_t>(n));
        out += n;
        pos += n;
    }
    if (pos < end)
        std::memcpy(out, data + pos + GapLength(), static_cast<std::size_t>(end - pos));
}

std::string TextBuffer::Slice(std::int64_t pos, std::int64_t count) const
{
    std::string s(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), '\0');
    Copy(pos, count, s.data());
    return s;
}

std::int64_t TextBuffer::Find(char c, std::int64_t from, std::int64_t to) const
{
    if (from < gapStart) {
        const std::int64_t end = std::min(to, gapStart);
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

char* TextBuffer::Gap(std::int64_t pos, std::int64_t count)
{
    CheckLength(count);
    Reserve(count);
    MoveGap(pos);
    return data + pos;
}

std::string_view TextBuffer::Piece(std::int64_t pos, std::int64_t count) const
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

void TextBuffer::MoveGap(std::int64_t pos)
{
    const std::int64_t gap = GapLength();
    if (pos < gapStart) {
        std::memmove(data + pos + gap, data + pos, static_cast<std::size_t>(gapStart - pos));
    } else if (pos > gapStart) {
        std::memmove(data + gapStart, data + gapStart + gap, static_cast<std::size_t>(pos - gapStart));
    }
    gapStart = pos;
}

void TextBuffer::Reserve(std::int64_t more)
{
    if (GapLength() >= more)
        return;
    // Grow with the gap at the end, then put it back where it was.
    const std::int64_t at = gapStart;
    MoveGap(length);
    const std::int64_t grown = length + more + SpareFor(length);
    if (!storage && static_cast<std::int64_t>(adopted.capacity()) >= grown) {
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

void TextBuffer::Insert(std::int64_t pos, std::string_view bytes)
{
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    if (n == 0)
        return;
    CheckLength(n);
    const std::int64_t line = LineOf(pos);
    Reserve(n);
    MoveGap(pos);
    if (bytes.data() != data + pos)   // else written into the gap already
        std::memcpy(data + pos, bytes.data(), bytes.size());
    gapStart += n;
    length += n;
    // Nothing fails from here on.
    Inserted(line, bytes);
}

void TextBuffer::Remove(std::int64_t pos, std::int64_t count)
{
    if (count <= 0)
        return;
    const std::int64_t first = LineOf(pos);
    const std::int64_t last = LineOf(pos + count);
    // The gap takes the removed bytes in from the side it stands on, so
    // only what lies between it and them moves (nothing, where it touches
    // them): a cut of the whole text moves no byte.
    if (gapStart >= pos + count)
        MoveGap(pos + count);
    else if (gapStart < pos)
        MoveGap(pos);
    gapStart = pos;
    length -= count;
    Removed(first, last, count);
}
