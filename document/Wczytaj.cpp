#include "document/Wczytaj.h"

#include "document/EInOutError.h"
#include "document/HugePages.h"
#include "document/Kodowanie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr char kCtrlZ = 0x1A;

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

// Writes the text of `size` file bytes at `out`, which has room for
// 2 * size + 1 bytes; returns the end of what it wrote.
char* Translate(const char* in, std::size_t size, char* out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* end = p + size;
    for (; p != end; ++p) {
        const Output& o = kOutputs[*p];
        std::memcpy(out, o.bytes, 2);
        out += o.length;
    }
    return out;
}

// Grows the text to `size` bytes.
void Grow(std::string& text, std::size_t size)
{
    text.reserve(size);
    AdviseHugePages(text.data(), text.capacity());
    text.resize(size);
}

bool FolderOfExists(const std::string& path)
{
    struct stat st;
    return ::stat(FolderOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string Wczytaj(const std::string& path, OtwartyPlik& plik)
{
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        ThrowIoError(error, error == ENOENT && FolderOfExists(path) ? IoContext::FileInExistingFolder
                                                                     : IoContext::Other);
    }
    OtwartyPlik file(fd);

    struct stat st;
    if (::fstat(fd, &st) != 0)
        ThrowIoError(errno);
    if (S_ISDIR(st.st_mode))
        ThrowIoError(EISDIR);
    const std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;

    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    // The text is built in place in one string kept larger than its content
    // (`length` bytes are used) and cut to size at the end.
    std::string text;
    std::size_t length = 0;
    std::size_t consumed = 0;
    char last = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kBlock);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)  // the writer of a pipe went away: that is the end
                break;
            ThrowIoError(errno);
        }
        if (got == 0)
            break;
        const char* stop = static_cast<const char*>(std::memchr(block.get(), kCtrlZ, static_cast<std::size_t>(got)));
        const std::size_t used = stop ? static_cast<std::size_t>(stop - block.get()) : static_cast<std::size_t>(got);
        if (used > 0) {
            const std::size_t needed = length + 2 * used + 1;
            if (needed > text.size()) {
                std::size_t want = std::max(needed, text.size() + text.size() / 2);
                if (consumed > 0 && expected > consumed + used) {
                    // Guess the whole text from the breaks seen so far, so a
                    // regular file is mostly read without moving the text.
                    const double ratio = static_cast<double>(length) / static_cast<double>(consumed);
                    const auto rest = static_cast<double>(expected - consumed);
                    want = std::max(want, length + static_cast<std::size_t>(rest * ratio * 1.01) + 2 * kBlock + 1);
                }
                Grow(text, want);
            }
            length = static_cast<std::size_t>(Translate(block.get(), used, text.data() + length) - text.data());
            consumed += used;
            last = block[used - 1];
        }
        if (stop)
            break;
    }
    // A break at the very end opens no new line.
    if (last == '\n')
        length -= 2;
    if (text.size() - length > length / 8 + 4 * kBlock) {
        text.resize(length);
        text.shrink_to_fit();
    } else {
        text.resize(length);
    }

    plik = std::move(file);
    return text;
}
