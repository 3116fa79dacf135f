#include "document/Wczytaj.h"

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "files/FileSteps.h"
#include "platform/HugePages.h"
#include "platform/Kernel.h"
#include "platform/MemoryRoom.h"
#include "platform/Paths.h"
#include "platform/TooLong.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr char kCtrlZ = 0x1A;

// What opening a file takes at its peak, for each byte of the file: the
// text with its CR LF breaks and the text area's line index and gap.
// Measured at 1.25 for a file of short lines and 1.1 for one of
// 80-character lines; a text that goes beyond is caught as it grows.
constexpr double kOpenPeak = 1.5;

// A file the system gives no size for is a pseudo-file, some of which never
// end (/proc/self/pagemap): it is read up to this much.
constexpr std::size_t kUnsizedMost = std::size_t(64) << 20;

// How often a file that another program changes while it is read is read.
constexpr int kReads = 3;

// Room past the text's end that a store of sixty-four bytes may write into.
constexpr std::size_t kSlack = 64;

// How much text is read between two looks at the memory room.
constexpr std::size_t kRecheckEvery = std::size_t(64) << 20;

// What one file byte becomes in the text: LF the CR LF break, CR nothing
// (a CR before an LF is part of the break, any other is dropped), every
// other byte its recoded self. Two bytes are always stored and `length` of
// them kept, so the loop below has no branch per byte.
struct Output {
    char bytes[2];
    unsigned char length;
};

constexpr std::array<Output, 256> MakeOutputs()
{
    std::array<Output, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = {{static_cast<char>(kZPliku[i]), 0}, 1};
    t['\n'] = {{'\r', '\n'}, 2};
    t['\r'] = {{0, 0}, 0};
    return t;
}

constexpr std::array<Output, 256> kOutputs = MakeOutputs();

// One file byte at a time through the table; a line starts after each LF,
// and a tab widens its line.
char* TranslateBytes(const unsigned char* p, const unsigned char* end, char* out, const char* text, LineStarts& lines)
{
    for (; p != end; ++p) {
        if (*p == '\t')
            lines.Tab(static_cast<std::uint64_t>(out - text));
        const Output& o = kOutputs[*p];
        std::memcpy(out, o.bytes, 2);
        out += o.length;
        if (*p == '\n')
            lines.Add(static_cast<std::uint64_t>(out - text));
    }
    return out;
}

// Which of the sixteen bytes are a CR, a LF or a tab, a bit each.
unsigned BreaksOf(Bytes16 x)
{
    const auto breaks = reinterpret_cast<Bytes16>((x == '\n') | (x == '\r') | (x == '\t'));
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(breaks)));
#else
    unsigned mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= (breaks[i] & 1u) << i;
    return mask;
#endif
}

// Stores one piece of N recoded bytes at `out`: the runs between the
// breaks `breaks` marks, N bytes a store and as many kept as the run holds,
// each LF as CR LF with its line's start noted, each tab noted in its line.
template <int N, typename Mask>
inline __attribute__((always_inline)) void PlacePiece(const unsigned char* recoded, const unsigned char* p, Mask breaks,
                                                      char*& out, const char* text, LineStarts& lines)
{
    int from = 0;
    do {
        const int at = std::countr_zero(breaks);
        breaks &= breaks - 1;
        std::memcpy(out, recoded + from, N);
        out += at - from;
        if (p[at] == '\n') {
            std::memcpy(out, "\r\n", 2);
            out += 2;
            lines.Add(static_cast<std::uint64_t>(out - text));
        } else if (p[at] == '\t') {
            lines.Tab(static_cast<std::uint64_t>(out - text));
            *out++ = '\t';
        }
        from = at + 1;
    } while (breaks);
    std::memcpy(out, recoded + from, N);
    out += N - from;
}

// Writes the text of `size` file bytes at `out`, which has room for
// 2 * size + 32 bytes, and returns the end of what it wrote; the line starts
// go to `lines`, counted from `text`. Sixteen bytes are recoded at a time:
// most hold no break and are stored whole; the pieces between the breaks of
// the others are stored from the recoded bytes, sixteen at a time and as
// many kept as the piece holds, each LF followed by its CR LF and each tab
// by itself, measured into its line's width.
char* Translate(const char* in, std::size_t size, char* out, const char* text, LineStarts& lines)
{
    const Recoding r = kZPliku16;
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* end = p + size;
    // The recoded bytes, then sixteen that a piece's store may read past them.
    unsigned char recoded[32] = {};
    while (end - p >= 16) {
        Bytes16 x;
        std::memcpy(&x, p, sizeof x);
        unsigned breaks = BreaksOf(x);
        x = Przekoduj16(x, r);
        if (breaks == 0) {
            std::memcpy(out, &x, sizeof x);
            out += 16;
            p += 16;
            continue;
        }
        std::memcpy(recoded, &x, sizeof x);
        PlacePiece<16>(recoded, p, breaks, out, text, lines);
        p += 16;
    }
    return TranslateBytes(p, end, out, text, lines);
}

#if defined(__x86_64__)
// Which of the thirty-two bytes are a CR, a LF or a tab, a bit each.
__attribute__((target("avx2"))) inline std::uint32_t BreaksOf32(__m256i x, __m256i lf, __m256i cr, __m256i tab)
{
    const __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, lf), _mm256_cmpeq_epi8(x, cr)),
                                         _mm256_cmpeq_epi8(x, tab));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

// Thirty-two bytes recoded, whether or not a letter is there: a branch on
// it would be guessed wrong as often as not. `rowA` and `rowB` hold what
// the codes of rows 0xA0 and 0xB0 change by, by their low four bits.
__attribute__((target("avx2"))) inline __m256i Recode32(__m256i x, __m256i rowA, __m256i rowB)
{
    const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
    const __m256i row = _mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xF0)));
    const __m256i inA = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(0xA0)));
    const __m256i inB = _mm256_cmpeq_epi8(row, _mm256_set1_epi8(static_cast<char>(0xB0)));
    const __m256i change = _mm256_or_si256(_mm256_and_si256(inA, _mm256_shuffle_epi8(rowA, low)),
                                           _mm256_and_si256(inB, _mm256_shuffle_epi8(rowB, low)));
    return _mm256_add_epi8(x, change);
}

// The same sixty-four bytes at a time, where the processor has AVX2; the
// last few go to the loop above.
__attribute__((target("avx2"))) char* TranslateWide(const char* in, std::size_t size, char* out, const char* text,
                                                     LineStarts& lines)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* end = p + size;
    // The six letters' file codes lie in two rows of sixteen, 0xA0 and
    // 0xB0: what each code of a row changes by is looked up by its low four
    // bits.
    static_assert(std::all_of(std::begin(kSixLetters), std::end(kSixLetters),
                              [](LetterCodes l) { return l.file >> 5 == 0xA0 >> 5; }));
    alignas(16) char changes[2][16] = {};
    for (const LetterCodes& l : kSixLetters)
        changes[(l.file >> 4) & 1][l.file & 15] = static_cast<char>(l.editor - l.file);
    const __m256i rowA = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(changes[0])));
    const __m256i rowB = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(changes[1])));
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i tab = _mm256_set1_epi8('\t');
    alignas(32) unsigned char recoded[128] = {};
    while (end - p >= 64) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        std::uint64_t breaks = BreaksOf32(x0, lf, cr, tab) | static_cast<std::uint64_t>(BreaksOf32(x1, lf, cr, tab)) << 32;
        const __m256i y0 = Recode32(x0, rowA, rowB);
        const __m256i y1 = Recode32(x1, rowA, rowB);
        if (breaks == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), y0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), y1);
            out += 64;
            p += 64;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(recoded), y0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(recoded + 32), y1);
        PlacePiece<64>(recoded, p, breaks, out, text, lines);
        p += 64;
    }
    return Translate(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p), out, text, lines);
}
#endif

// The widest loop the processor has.
char* TranslateBest(const char* in, std::size_t size, char* out, const char* text, LineStarts& lines)
{
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return TranslateWide(in, size, out, text, lines);
#endif
    return Translate(in, size, out, text, lines);
}

bool FolderOfExists(const std::string& path)
{
    struct stat st;
    return kernel::Stat(AT_FDCWD, FolderOf(path).c_str(), 0, st) && S_ISDIR(st.st_mode);
}

// Folders and everything that is not a regular file are refused; a FIFO,
// a socket or a device may never end, or block the open itself.
void RefuseUnlessRegular(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        ThrowIoError(EISDIR);
    if (!S_ISREG(st.st_mode))
        ThrowIoError(EACCES);
}

// The file looked at as `st`, opened by its name where /proc is not there
// to reopen its descriptor; another file there by now is refused.
Descriptor OpenByNameAgain(const std::string& path, const struct stat& st)
{
    Descriptor file(kernel::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat now;
    if (!file.IsOpen())
        ThrowIoError(errno == ENXIO ? EACCES : errno);  // ENXIO: a socket, or a device with nothing behind it
    if (!kernel::Stat(file.Get(), now))
        ThrowIoError(errno);
    if (!SameFile(now, st))
        ThrowIoError(EACCES);
    if (st.st_size == 0)
        return file;
    const int flags = kernel::Control(file.Get(), F_GETFL);
    if (flags < 0 || kernel::Control(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowIoError(errno);
    return file;
}

// Opens a regular file for reading in one look, as the writer does. The
// name is resolved once (O_PATH: nothing is opened, so a FIFO does not block
// and a device is not woken), the kernel following links under its own
// protections; that descriptor is looked at, and only a regular file is then
// opened for reading, through it, so nothing else is ever opened. `st` is
// that look. A file of a known size is read as any other; one whose size the
// system reports as 0 is read without blocking, as some of them (/proc/kmsg)
// wait for data that may never come.
//
// Where /proc is not mounted the descriptor cannot be reopened: the name is
// opened again, without blocking, and must give the file looked at. Only
// there can a special file put in its place meanwhile be opened (and is then
// refused).
Descriptor OpenRegular(const std::string& path, struct stat& st)
{
    const Descriptor found(kernel::Open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!found.IsOpen()) {
        const int error = errno;
        ThrowIoError(error, error == ENOENT && FolderOfExists(path) ? IoContext::FileInExistingFolder
                                                                     : IoContext::Other);
    }
    if (!LookAt(found.Get(), st))
        ThrowIoError(errno);
    RefuseUnlessRegular(st);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (st.st_size == 0 ? O_NONBLOCK : 0);
    Descriptor file(kernel::Open(ProcPath(found.Get()).c_str(), flags));
    if (!file.IsOpen() && errno == ENOENT)
        return OpenByNameAgain(path, st);
    if (!file.IsOpen())
        ThrowIoError(errno);
    return file;
}

// The text area's gap behind a text of `size` bytes.
std::size_t GapFor(std::size_t size)
{
    return size / 32 + 64 * 1024;
}

// The text's room for a file of `size` bytes. It can grow to twice the
// file (every byte a LF), so that much is reserved with the text area's gap
// after it: pages never written are never given memory, and the text is
// not moved once it is read. Where the system will not promise that much
// address space, a little more than the file is taken.
void Reserve(EditorText& text, std::size_t size)
{
    const std::size_t gap = GapFor(size);
    for (const std::size_t room : {2 * size + gap + kSlack, size + size / 16 + gap + kSlack}) {
        text.bytes.reset(static_cast<char*>(std::malloc(room)));
        if (text.bytes) {
            text.capacity = room;
            AdviseHugePages(text.bytes.get(), room);
            return;
        }
    }
    throw std::bad_alloc();
}

// Gives back what the text did not take of its reserve, but for the text
// area's gap: pages never written hold no memory, but the gap moving
// through them would give them some, unweighed.
void Trim(EditorText& text)
{
    const std::size_t keep = text.length + GapFor(text.length) + kSlack;
    if (!text.bytes || keep >= text.capacity)
        return;
    if (char* smaller = static_cast<char*>(std::realloc(text.bytes.get(), keep))) {
        (void)text.bytes.release();
        text.bytes.reset(smaller);
        text.capacity = keep;
    }
}

// Makes room for `needed` bytes, growing by half when the reserve is spent
// (a file that grows while it is read, or one of unknown size). Each growth
// asks the memory room again: the new block is taken while the old one is
// still held, unless realloc can move its pages instead.
void Room(EditorText& text, std::size_t needed)
{
    if (needed <= text.capacity)
        return;
    const std::size_t grown = std::max(needed, text.capacity + text.capacity / 2 + kBlock);
    if (!FitsInMemory(grown, kOpenPeak))
        ThrowTooLong();
    char* bigger = static_cast<char*>(std::realloc(text.bytes.get(), grown));
    if (!bigger)
        throw std::bad_alloc();
    (void)text.bytes.release();
    text.bytes.reset(bigger);
    text.capacity = grown;
    AdviseHugePages(bigger, grown);
}

// Reads `fd` to its end (or its Ctrl+Z) into the text, with where its lines
// start; a file of no size also ends where it has nothing more to give at
// once.
EditorText ReadText(int fd, std::size_t size, std::size_t maxLength)
{
    EditorText text;
    text.lines.Reserve(2 * size);
    if (size > 0)
        Reserve(text, size);
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    char last = 0;
    // The room was asked for the file as its size promised; as the text
    // takes memory, what is still to come is asked for again.
    std::size_t consumed = 0;
    std::size_t checkedAt = 0;
    for (;;) {
        if (text.length - checkedAt >= kRecheckEvery) {
            checkedAt = text.length;
            if (!FitsInMemory((size > consumed ? size - consumed : 0) + kRecheckEvery, kOpenPeak))
                ThrowTooLong();
        }
        const ssize_t got = kernel::Read(fd, block.get(), kBlock);
        if (got < 0) {
            if (errno == EPIPE)  // counts as the end, as for the platform's pipes
                break;
            if (size == 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            ThrowIoError(errno);
        }
        if (got == 0)
            break;
        consumed += static_cast<std::size_t>(got);
        const char* stop = static_cast<const char*>(std::memchr(block.get(), kCtrlZ, static_cast<std::size_t>(got)));
        const std::size_t used = stop ? static_cast<std::size_t>(stop - block.get()) : static_cast<std::size_t>(got);
        if (used > 0) {
            Room(text, text.length + 2 * used + kSlack);
            char* const begin = text.bytes.get();
            text.length = static_cast<std::size_t>(TranslateBest(block.get(), used, begin + text.length, begin, text.lines) - begin);
            last = block[used - 1];
            // A break at the very end would still come off: allow for it.
            if (text.length - (last == '\n' ? 2 : 0) > maxLength)
                ThrowTooLong();
        }
        if (stop)
            break;
    }
    // A break at the very end opens no new line.
    if (last == '\n') {
        text.length -= 2;
        text.lines.DropLast();
    }
    text.lines.End(text.length);
    Trim(text);
    return text;
}

}  // namespace

EditorText WczytajTekst(const std::string& path, OtwartyPlik& plik, std::size_t maxLength)
{
    struct stat before;
    OtwartyPlik file(OpenRegular(path, before));
    EditorText text;
    for (int read = 1;; ++read) {
        const auto size = static_cast<std::size_t>(before.st_size);
        if (size > maxLength || !FitsInMemory(size, kOpenPeak))
            ThrowTooLong();
        text = ReadText(file.Get(), size, size == 0 ? std::min(maxLength, kUnsizedMost) : maxLength);
        struct stat after;
        if (!LookAt(file.Get(), after) || Unchanged(before, after) || read == kReads ||
            kernel::Seek(file.Get(), 0, SEEK_SET) != 0)
            break;
        text = EditorText();  // the text torn by the change goes before the next is read
        before = after;
    }
    file.Identity = IdentityOf(before);
    plik = std::move(file);
    return text;
}

std::string Wczytaj(const std::string& path, OtwartyPlik& plik, std::size_t maxLength)
{
    const EditorText text = WczytajTekst(path, plik, maxLength);
    return std::string(text.bytes.get(), text.length);
}
