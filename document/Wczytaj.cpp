#include "document/Wczytaj.h"

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "platform/HugePages.h"
#include "platform/MemoryRoom.h"
#include "platform/Paths.h"
#include "platform/TooLong.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One file byte at a time through the table.
char* TranslateBytes(const unsigned char* p, const unsigned char* end, char* out)
{
    for (; p != end; ++p) {
        const Output& o = kOutputs[*p];
        std::memcpy(out, o.bytes, 2);
        out += o.length;
    }
    return out;
}

// Where the first CR or LF of the sixteen bytes is, or 16.
int FirstBreak(Bytes16 x)
{
    static_assert(std::endian::native == std::endian::little);
    const auto breaks = reinterpret_cast<Bytes16>((x == '\n') | (x == '\r'));
    std::uint64_t halves[2];
    std::memcpy(halves, &breaks, sizeof halves);
    if (halves[0])
        return std::countr_zero(halves[0]) / 8;
    if (halves[1])
        return 8 + std::countr_zero(halves[1]) / 8;
    return 16;
}

// Writes the text of `size` file bytes at `out`, which has room for
// 2 * size + 1 bytes; returns the end of what it wrote. Sixteen bytes are
// always stored and as many kept as come before a break, which then takes
// its own way through the table: most of a text holds no break, and only
// the six letters change.
char* Translate(const char* in, std::size_t size, char* out)
{
    const Recoding r = kZPliku16;
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* end = p + size;
    while (end - p >= 16) {
        Bytes16 x;
        std::memcpy(&x, p, sizeof x);
        const int kept = FirstBreak(x);
        x = Recode(x, r);
        std::memcpy(out, &x, sizeof x);
        out += kept;
        p += kept;
        if (kept < 16) {
            const Output& o = kOutputs[*p++];
            std::memcpy(out, o.bytes, 2);
            out += o.length;
        }
    }
    return TranslateBytes(p, end, out);
}

bool FolderOfExists(const std::string& path)
{
    struct stat st;
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// Opens a regular file for reading without ever waiting in open(). A
// special file is told apart before it is opened, for opening some devices
// already does something; the descriptor is checked again, as the name may
// have changed hands in between. A file of a known size is then read as
// any other; one whose size the system reports as 0 stays non-blocking, as
// some of them (/proc/kmsg) wait for data that may never come.
Descriptor OpenRegular(const std::string& path, struct stat& st)
{
    if (::stat(path.c_str(), &st) == 0)
        RefuseUnlessRegular(st);
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENXIO)  // a socket, or a device with nothing behind it
            ThrowIoError(EACCES);
        ThrowIoError(error, error == ENOENT && FolderOfExists(path) ? IoContext::FileInExistingFolder
                                                                     : IoContext::Other);
    }
    Descriptor file(fd);
    if (::fstat(fd, &st) != 0)
        ThrowIoError(errno);
    RefuseUnlessRegular(st);
    if (st.st_size == 0)
        return file;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        ThrowIoError(errno);
    return file;
}

// The text's room for a file of `size` bytes. It can grow to twice the
// file (every byte a LF), so that much is reserved with the text area's gap
// after it: pages never written are never given memory, and the text is
// not moved once it is read. Where the system will not promise that much
// address space, a little more than the file is taken.
void Reserve(std::string& text, std::size_t size)
{
    const std::size_t gap = size / 32 + 64 * 1024;
    try {
        text.reserve(2 * size + gap + 1);
    } catch (const std::bad_alloc&) {
        text.reserve(size + size / 16 + gap + 1);
    }
    AdviseHugePages(text.data(), text.capacity());
}

// Makes room for `needed` bytes, growing by half when the reserve is spent
// (a file that grows while it is read, or one of unknown size). Each growth
// asks the memory room again: the new block is taken while the old one is
// still held.
void Room(std::string& text, std::size_t needed)
{
    if (needed <= text.size())
        return;
    if (needed > text.capacity()) {
        const std::size_t grown = std::max(needed, text.capacity() + text.capacity() / 2 + kBlock);
        if (!FitsInMemory(grown, kOpenPeak))
            ThrowTooLong();
        text.reserve(grown);
        AdviseHugePages(text.data(), text.capacity());
    }
    text.resize(needed);
}

// Reads `fd` to its end (or its Ctrl+Z) into the text; a file of no size
// also ends where it has nothing more to give at once.
std::string ReadText(int fd, std::size_t size, std::size_t maxLength)
{
    std::string text;
    if (size > 0)
        Reserve(text, size);
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    // `length` bytes of the text are used; it is cut to them at the end.
    std::size_t length = 0;
    char last = 0;
    // The room was asked for the file as its size promised; as the text
    // takes memory, what is still to come is asked for again.
    std::size_t consumed = 0;
    std::size_t checkedAt = 0;
    for (;;) {
        if (length - checkedAt >= kRecheckEvery) {
            checkedAt = length;
            if (!FitsInMemory((size > consumed ? size - consumed : 0) + kRecheckEvery, kOpenPeak))
                ThrowTooLong();
        }
        const ssize_t got = ::read(fd, block.get(), kBlock);
        if (got < 0) {
            if (errno == EINTR)
                continue;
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
            Room(text, length + 2 * used + 1);
            length = static_cast<std::size_t>(Translate(block.get(), used, text.data() + length) - text.data());
            last = block[used - 1];
            // A break at the very end would still come off: allow for it.
            if (length - (last == '\n' ? 2 : 0) > maxLength)
                ThrowTooLong();
        }
        if (stop)
            break;
    }
    // A break at the very end opens no new line.
    if (last == '\n')
        length -= 2;
    text.resize(length);
    return text;
}

}  // namespace

std::string Wczytaj(const std::string& path, OtwartyPlik& plik, std::size_t maxLength)
{
    struct stat before;
    OtwartyPlik file(OpenRegular(path, before));
    if (!LookAt(file.Get(), before))
        ThrowIoError(errno);
    std::string text;
    for (int read = 1;; ++read) {
        const auto size = static_cast<std::size_t>(before.st_size);
        if (size > maxLength || !FitsInMemory(size, kOpenPeak))
            ThrowTooLong();
        text = ReadText(file.Get(), size, size == 0 ? std::min(maxLength, kUnsizedMost) : maxLength);
        struct stat after;
        if (!LookAt(file.Get(), after) || Unchanged(before, after) || read == kReads ||
            ::lseek(file.Get(), 0, SEEK_SET) != 0)
            break;
        std::string().swap(text);  // the text torn by the change goes before the next is read
        before = after;
    }
    file.Identity = IdentityOf(before);
    plik = std::move(file);
    return text;
}
