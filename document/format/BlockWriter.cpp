#include "format/BlockWriter.h"

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "platform/Kernel.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <tmmintrin.h>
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
#endif

// Gathers the file's bytes and hands them to the system a block at a time.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd(fd), block(std::make_unique_for_overwrite<char[]>(kBlock + 16)) {}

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
