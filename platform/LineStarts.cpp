/*
 * Builds the block index of line starts as a text is scanned. Each start goes to Add, which keeps
 * the last block, cuts it when a line ends past blockSpan, or opens a new one once it holds
 * linesPerBlock lines; blockBase and held track that last block. IndexText and AddStarts find LFs,
 * and in IndexText tabs, sixteen bytes at a time with SSE2 masks where available and byte by byte
 * for the rest. CountBreaks and NthBreak find LFs again inside a block. End follows the last Add.
 */
#include "platform/LineStarts.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

LineStarts::LineStarts(Shape shape, std::int64_t first, std::int64_t base)
    : shape(shape), blockBase(static_cast<std::uint64_t>(base)), first(static_cast<std::uint64_t>(first)),
      last(static_cast<std::uint64_t>(base)), previous(static_cast<std::uint64_t>(base))
{
    // Line `first` opens block 0 at `base`; last and previous start at base, so the first Add
    // measures from there.
    blocks.push_back(LineBlock{first, base});
}

// A new block for the line starting at `start`.
void LineStarts::Open(std::uint64_t start)
{
    // Called before Add counts the new line, so first + lines is the number of the line at
    // `start`.
    blocks.push_back(LineBlock{static_cast<std::int64_t>(first + lines), static_cast<std::int64_t>(start)});
    blockBase = start;
    held = 1;
}

// The last line ends too far from its block's start: it begins a block of
// its own, and where it is long by itself the line at `start` begins the
// next.
void LineStarts::Cut(std::uint64_t start)
{
    if (held > 1) {
        blocks.push_back(LineBlock{static_cast<std::int64_t>(first + lines - 1), static_cast<std::int64_t>(last)});
        blockBase = last;
        held = 1;
    }
    if (start - blockBase > shape.blockSpan)
        Open(start);
    else
        ++held;
}

void LineStarts::DropLast()
{
    if (lines <= 1)
        return;
    // The dropped line opened a block only if that block's first number is its own; the first
    // block is never popped.
    if (blocks.size() > 1 && blocks.back().first == static_cast<std::int64_t>(first + lines - 1))
        blocks.pop_back();
    --lines;
    last = previous;
    extra = 0;
    blockBase = static_cast<std::uint64_t>(blocks.back().base);
    held = static_cast<std::size_t>(static_cast<std::int64_t>(first + lines) - blocks.back().first);
}

void LineStarts::End(std::uint64_t length)
{
    // The last line has no break after it, so its width is length - last without the 2 that Add
    // subtracts.
    if (length - last + extra > widest)
        widest = length - last + extra;
    // The same split as in Cut: a long final line that shares its block gets a block of its own.
    if (length - blockBase > shape.blockSpan && held > 1)
        blocks.push_back(LineBlock{static_cast<std::int64_t>(first + lines - 1), static_cast<std::int64_t>(last)});
}

namespace {

#if defined(__SSE2__)
// Which of the sixteen bytes at `p` are `c`, a bit each.
unsigned Matches(const char* p, __m128i c)
{
    // Unaligned load; bit i of the result is set where byte i equals c.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, c)));
}
#endif

}  // namespace

bool IndexText(const char* text, std::size_t length, LineStarts& lines)
{
    bool normal = true;
    const char* p = text;
    const char* const end = text + length;
    auto seen = [&](const char* q) {
        if (*q == '\n') {
            // An LF at the very start, or one without a CR before it, marks the text as not purely
            // CR LF.
            if (q == text || q[-1] != '\r')
                normal = false;
            lines.Add(static_cast<std::uint64_t>(q + 1 - text));
        } else {
            lines.Tab(static_cast<std::uint64_t>(q - text));
        }
    };
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; end - p >= 16; p += 16) {
        // The LF and tab masks are merged and their bits taken lowest first (m &= m - 1 clears the
        // lowest), so starts and tabs reach LineStarts in text order, which Tab's column count
        // needs.
        for (unsigned m = Matches(p, lf) | Matches(p, tab); m; m &= m - 1)
            seen(p + std::countr_zero(m));
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' || *p == '\t')
            seen(p);
    lines.End(length);
    return normal;
}

// Only LFs are looked for: no tabs are reported and End is not called here.
void AddStarts(const char* p, std::size_t n, std::uint64_t at, LineStarts& lines)
{
    const char* const begin = p;
    const char* const end = p + n;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16)
        for (unsigned m = Matches(p, lf); m; m &= m - 1)
            lines.Add(at + static_cast<std::uint64_t>(p - begin + std::countr_zero(m) + 1));
#endif
    for (; p < end; ++p)
        if (*p == '\n')
            lines.Add(at + static_cast<std::uint64_t>(p - begin + 1));
}

std::size_t CountBreaks(const char* p, std::size_t n)
{
    std::size_t count = 0;
    const char* const end = p + n;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16)
        count += static_cast<std::size_t>(std::popcount(Matches(p, lf)));
#endif
    for (; p < end; ++p)
        count += *p == '\n';
    return count;
}

const char* NthBreak(const char* p, std::size_t n, std::size_t& k)
{
    const char* const end = p + n;
    // The next one alone: the C library looks for it fastest.
    if (k == 1) {
        // On a hit k drops to 0; on a miss k stays 1, since no LF was passed.
        if (const void* hit = std::memchr(p, '\n', n)) {
            k = 0;
            return static_cast<const char*>(hit);
        }
        return nullptr;
    }
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        unsigned m = Matches(p, lf);
        const auto here = static_cast<std::size_t>(std::popcount(m));
        // A chunk with fewer than k LFs is skipped, with k lowered by its count.
        if (here < k) {
            k -= here;
            continue;
        }
        // Clears the k - 1 lowest set bits; e.g. k = 3 with LFs at bits 2, 5 and 9 leaves 9
        // lowest.
        for (; k > 1; --k)
            m &= m - 1;
        k = 0;
        return p + std::countr_zero(m);
    }
#endif
    for (; p < end; ++p)
        if (*p == '\n' && --k == 0)
            return p;
    return nullptr;
}
