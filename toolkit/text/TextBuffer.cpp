#include "toolkit/text/TextBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <cstring>

namespace {

// Room left for typing after a whole text is placed, so that the first
// keystrokes never move the whole text.
qint64 SpareFor(qint64 size)
{
    return std::max<qint64>(64 * 1024, size / 64);
}

// Large blocks are first offered huge pages: faulting in fifty megabytes
// page by page costs more than everything else an open does.
void HugePages(const void* data, std::size_t size)
{
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    if (size < 2 * kHuge)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t to = (begin + size) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint; refusal changes nothing
}

char* Allocate(qint64 size)
{
    char* p = new char[static_cast<std::size_t>(size)];
    HugePages(p, static_cast<std::size_t>(size));
    return p;
}

}  // namespace

TextBuffer::TextBuffer()
{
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

void TextBuffer::SetText(std::string text)
{
    if (text.size() > static_cast<std::size_t>(kMaxLength))
        throw std::length_error("The text is too long");
    std::vector<Start>().swap(starts);
    storage.reset();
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
}

// Indexes the lines of a text just placed, the gap at its end. Tells
// whether every LF was after a CR.
bool TextBuffer::Index()
{
    gapStart = length;
    stepLine = 0;
    stepLength = 0;
    // Room for the most lines the text can have: only the part used is
    // ever touched, and the index is never copied while it fills.
    starts.reserve(static_cast<std::size_t>(length / 2 + 2));
    HugePages(starts.data(), starts.capacity() * sizeof(Start));
    starts.push_back(0);
    const char* p = data;
    const char* end = data + length;
    bool normal = true;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        if (p == data || p[-1] != '\r')
            normal = false;
        ++p;
        starts.push_back(static_cast<Start>(p - data));
    }
    return normal;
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
    std::unique_ptr<char[]> bigger(Allocate(grown));
    if (length)
        std::memcpy(bigger.get(), data, static_cast<std::size_t>(length));
    storage = std::move(bigger);
    std::string().swap(adopted);
    data = storage.get();
    capacity = grown;
    gapStart = length;
    MoveGap(at);
}

// Makes `line` the step line, so that the lines after it can move together.
void TextBuffer::MoveStep(qint64 line)
{
    if (stepLength == 0) {
        stepLine = line;
        return;
    }
    if (line > stepLine) {
        for (qint64 i = stepLine + 1; i <= line; ++i)
            starts[static_cast<std::size_t>(i)] += static_cast<Start>(stepLength);
    } else {
        for (qint64 i = line + 1; i <= stepLine; ++i)
            starts[static_cast<std::size_t>(i)] -= static_cast<Start>(stepLength);
    }
    stepLine = line;
}

void TextBuffer::Insert(qint64 pos, std::string_view bytes)
{
    const qint64 n = static_cast<qint64>(bytes.size());
    if (n == 0)
        return;
    if (n > kMaxLength - length)
        throw std::length_error("The text is too long");
    const qint64 line = LineOf(pos);
    // Everything that may fail is done before the text changes.
    std::vector<Start> added;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            added.push_back(0);
    if (starts.capacity() - starts.size() < added.size())
        starts.reserve(std::max(starts.size() + added.size(), 2 * starts.capacity()));
    Reserve(n);
    MoveGap(pos);
    std::memcpy(data + pos, bytes.data(), bytes.size());
    gapStart += n;
    length += n;

    MoveStep(line);
    stepLength += n;
    std::size_t k = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n')
            added[k++] = static_cast<Start>(pos + static_cast<qint64>(i) + 1 - stepLength);
    if (!added.empty())
        starts.insert(starts.begin() + line + 1, added.begin(), added.end());
    if (stepLine >= LineCount() - 1)
        stepLength = 0;
}

void TextBuffer::Remove(qint64 pos, qint64 count)
{
    if (count <= 0)
        return;
    const qint64 first = LineOf(pos);
    const qint64 last = LineOf(pos + count);
    MoveStep(first);
    if (last > first)
        starts.erase(starts.begin() + first + 1, starts.begin() + last + 1);
    stepLength -= count;
    MoveGap(pos);
    length -= count;
    if (stepLine >= LineCount() - 1)
        stepLength = 0;
}

qint64 TextBuffer::LineOf(qint64 pos) const
{
    // The last line whose start is at or before `pos`.
    qint64 lo = 0;
    qint64 hi = LineCount() - 1;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo + 1) / 2;
        if (LineStart(mid) <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

qint64 TextBuffer::PositionOfCharOffset(qint64 offset) const
{
    // LineStart(line) - line grows with every line: search on it.
    qint64 lo = 0;
    qint64 hi = LineCount() - 1;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo + 1) / 2;
        if (LineStart(mid) - mid <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    return std::min(LineStart(lo) + (offset - (LineStart(lo) - lo)), LineEnd(lo));
}
