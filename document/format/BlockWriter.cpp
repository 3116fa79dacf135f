#include "format/BlockWriter.h"

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "platform/Kernel.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = 1024 * 1024;

// Start the medium on what is written every this much, so that the closing
// fsync of a large file finds little left to do.
constexpr std::size_t kWriteBehind = 8 * 1024 * 1024;

// Eight editor bytes less those flagged in `drop` (a whole 0xFF byte each),
// packed towards the low end; the bytes freed at the top mean nothing.
inline std::uint64_t Pack(std::uint64_t w, std::uint64_t drop)
{
    while (drop) {
        const int bit = 63 - std::countl_zero(drop);   // the highest flagged byte first
        const int at = bit & ~7;
        const std::uint64_t below = at ? (~std::uint64_t(0) >> (64 - at)) : 0;
        w = (w & below) | ((w >> 8) & ~below);
        drop &= below;
    }
    return w;
}

// How many bytes `drop` flags: one multiplication sums their low bits into
// the top byte, where no popcount instruction is to be assumed.
inline std::size_t Dropped(std::uint64_t drop)
{
    return static_cast<std::size_t>(((drop & 0x0101010101010101u) * 0x0101010101010101u) >> 56);
}

#if defined(__x86_64__)
// For each set of bytes dropped from eight (a bit each), where the kept ones
// come from, in order, as a byte shuffle takes it; the rest 0x80.
struct KeptOrder {
    std::uint64_t from[256];
    unsigned char kept[256];
};

constexpr KeptOrder MakeKeptOrder()
{
    KeptOrder t{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t order = 0;
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (!(m & (1u << i)))
                order |= std::uint64_t(i) << (8 * n++);
        for (unsigned j = n; j < 8; ++j)
            order |= std::uint64_t(0x80) << (8 * j);
        t.from[m] = order;
        t.kept[m] = static_cast<unsigned char>(n);
    }
    return t;
}

constexpr KeptOrder kKeptOrder = MakeKeptOrder();

// Sixteen file bytes less the dropped ones (a bit each in `drop`) stored at
// `out`, by one byte shuffle; returns how many were kept. Up to sixteen
// bytes are written.
__attribute__((target("ssse3"))) std::size_t PackShuffled(Bytes16 x, unsigned drop, char* out)
{
    const unsigned low = drop & 0xFF;
    const unsigned high = drop >> 8;
    const __m128i order = _mm_set_epi64x(static_cast<long long>(kKeptOrder.from[high] + 0x0808080808080808u),
                                         static_cast<long long>(kKeptOrder.from[low]));
    const __m128i packed = _mm_shuffle_epi8(reinterpret_cast<__m128i>(x), order);
    const std::size_t keptLow = kKeptOrder.kept[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + keptLow), _mm_unpackhi_epi64(packed, packed));
    return keptLow + kKeptOrder.kept[high];
}

const bool kShuffles = __builtin_cpu_supports("ssse3");
const bool kWide = __builtin_cpu_supports("avx2");
#endif

// Gathers the file's bytes and hands them to the system a block at a time.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd(fd), block(std::make_unique_for_overwrite<char[]>(kBlock + 64)) {}

    // Editor bytes as file bytes: every CR before an LF gone, the six
    // letters recoded. A CR at the run's end waits for the next run's first
    // byte.
    void Run(std::string_view run)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(run.data());
        const auto* end = p + run.size();
        if (heldCr) {
            heldCr = false;
            if (*p != '\n')
                Put('\r');
        }
#if defined(__x86_64__)
        if (kWide)
            RunWide(p, end);
#endif
        const Recoding r = kDoPliku16;
        while (end - p > 16) {
            if (used + 16 > kBlock)
                Flush();
            Bytes16 x, next;
            std::memcpy(&x, p, 16);
            std::memcpy(&next, p + 1, 16);
            const auto crlf = reinterpret_cast<Bytes16>((x == '\r') & (next == '\n'));
            x = Przekoduj16(x, r);
            std::uint64_t drops[2], halves[2];
            std::memcpy(drops, &crlf, 16);
            char* out = block.get() + used;
            if ((drops[0] | drops[1]) == 0) {
                std::memcpy(out, &x, 16);
                used += 16;
            }
#if defined(__x86_64__)
            else if (kShuffles) {
                const auto drop = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(crlf)));
                used += PackShuffled(x, drop, out);
            }
#endif
            else {
                std::memcpy(halves, &x, 16);
                const std::uint64_t low = Pack(halves[0], drops[0]);
                const std::size_t kept = 8 - Dropped(drops[0]);
                const std::uint64_t high = Pack(halves[1], drops[1]);
                std::memcpy(out, &low, 8);
                std::memcpy(out + kept, &high, 8);
                used += kept + 8 - Dropped(drops[1]);
            }
            p += 16;
        }
        for (; p != end; ++p) {
            if (*p == '\r') {
                if (p + 1 == end) {
                    heldCr = true;
                    break;
                }
                if (p[1] == '\n')
                    continue;
            }
            Put(static_cast<char>(kDoPliku[*p]));
        }
    }

#if defined(__x86_64__)
    // The same sixty-four bytes at a time, where the processor has AVX2,
    // as long as sixty-five are left (the last one tells whether a CR ends
    // its line). Every piece is recoded, letter or not: a branch on it
    // would be guessed wrong as often as not; the CRs before a LF are left
    // out piece by piece, each piece stored whole and as much of it kept as
    // it holds.
    __attribute__((target("avx2"))) void RunWide(const unsigned char*& p, const unsigned char* end)
    {
        // The six letters' editor codes lie in rows 0x80 to 0xB0: what each
        // code of a row changes by is looked up by its low four bits.
        static_assert(std::all_of(std::begin(kSixLetters), std::end(kSixLetters),
                                  [](LetterCodes l) { return l.editor >= 0x80 && l.editor < 0xC0; }));
        alignas(16) char changes[4][16] = {};
        for (const LetterCodes& l : kSixLetters)
            changes[(l.editor >> 4) - 8][l.editor & 15] = static_cast<char>(l.file - l.editor);
        __m256i rows[4];
        for (int i = 0; i < 4; ++i)
            rows[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(changes[i])));
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i low4 = _mm256_set1_epi8(0x0F);
        const __m256i high4 = _mm256_set1_epi8(static_cast<char>(0xF0));
        auto recode = [&](__m256i x) __attribute__((target("avx2"))) {
            const __m256i low = _mm256_and_si256(x, low4);
            const __m256i row = _mm256_and_si256(x, high4);
            __m256i change = _mm256_setzero_si256();
            for (int i = 0; i < 4; ++i) {
                const __m256i in = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(0x80 + 16 * i)));
                change = _mm256_or_si256(change, _mm256_and_si256(in, _mm256_shuffle_epi8(rows[i], low)));
            }
            return _mm256_add_epi8(x, change);
        };
        auto crlf = [&](const unsigned char* at) __attribute__((target("avx2"))) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
            return static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(next, lf))));
        };
        alignas(32) char recoded[128];
        while (end - p > 64) {
            if (used + 64 > kBlock)
                Flush();
            std::uint64_t drop = crlf(p) | static_cast<std::uint64_t>(crlf(p + 32)) << 32;
            const __m256i y0 = recode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
            const __m256i y1 = recode(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
            char* out = block.get() + used;
            if (drop == 0) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), y0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), y1);
                used += 64;
                p += 64;
                continue;
            }
            _mm256_store_si256(reinterpret_cast<__m256i*>(recoded), y0);
            _mm256_store_si256(reinterpret_cast<__m256i*>(recoded + 32), y1);
            // Short lines leave out many: sixteen bytes packed at a time by
            // one shuffle each beat a piece for each.
            if (std::popcount(drop) > 4) {
                for (int q = 0; q < 4; ++q) {
                    Bytes16 x;
                    std::memcpy(&x, recoded + 16 * q, 16);
                    used += PackShuffled(x, static_cast<unsigned>(drop >> (16 * q)) & 0xFFFF, block.get() + used);
                }
                p += 64;
                continue;
            }
            int from = 0;
            do {
                const int at = std::countr_zero(drop);
                drop &= drop - 1;
                std::memcpy(out, recoded + from, 64);
                out += at - from;
                from = at + 1;
            } while (drop);
            std::memcpy(out, recoded + from, 64);
            out += 64 - from;
            used = static_cast<std::size_t>(out - block.get());
            p += 64;
        }
    }
#endif

    // What is gathered goes to the system; returns all that went.
    std::size_t Finish()
    {
        if (heldCr)
            Put('\r');
        heldCr = false;
        Flush();
        return written;
    }

private:
    void Put(char c)
    {
        if (used == kBlock)
            Flush();
        block[used++] = c;
    }

    void Flush()
    {
        if (!kernel::Write(fd, block.get(), used))
            ThrowIoError(errno);
        written += used;
        used = 0;
        // Only a hint: the fsync reports any failure.
        if (written - started >= kWriteBehind) {
            kernel::StartWriting(fd, static_cast<off_t>(started), static_cast<off_t>(written - started));
            started = written;
        }
    }

    int fd;
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
    std::size_t written = 0;
    std::size_t started = 0;
    bool heldCr = false;
};

}  // namespace

// The text is written short of a last CR LF: it ends the last line and
// opens no new one (the text area counts no last empty line). Each run is
// asked for only when the one before it is written.
std::size_t WriteText(int fd, const TextSpans& text)
{
    std::size_t left = text.Size() - (text.EndsWithBreak() ? 2 : 0);
    BlockWriter writer(fd);
    for (std::size_t i = 0; i < text.SpanCount() && left > 0; ++i) {
        std::string_view run = text.Span(i);
        run = run.substr(0, std::min(run.size(), left));
        left -= run.size();
        if (!run.empty())
            writer.Run(run);
    }
    return writer.Finish();
}

std::size_t LengthOf(const TextSpans& text)
{
    // Every CR LF is written as one byte, and the last, when it ends the
    // text, not at all.
    return text.Size() - text.Breaks() - (text.EndsWithBreak() ? 1 : 0);
}
