#include "bench/floor/Floors.h"

#include "platform/HugePages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int Open(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("open " + path);
    return fd;
}

// Written a block at a time, the medium started on what is written every
// few blocks, so that the closing fsync finds little left to do: the
// quickest way the machine has to put bytes on disk.
void WriteAll(int fd, const char* p, std::size_t n)
{
    constexpr std::size_t kBlock = 1024 * 1024;
    constexpr std::size_t kWriteBehind = 8 * 1024 * 1024;
    std::size_t written = 0;
    std::size_t started = 0;
    while (written < n) {
        const ssize_t got = ::write(fd, p + written, std::min(kBlock, n - written));
        if (got < 0)
            Fail("write");
        written += static_cast<std::size_t>(got);
        if (written - started >= kWriteBehind) {
            (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                                    SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }
}

void Sync(int fd)
{
    if (::fsync(fd) != 0)
        Fail("fsync");
}

void SyncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const int fd = Open(slash == std::string::npos ? "." : path.substr(0, slash), O_RDONLY | O_DIRECTORY);
    Sync(fd);
    ::close(fd);
}

// Read as the reader reads: blocks of this size into one small buffer.
constexpr std::size_t kReadBlock = 256 * 1024;

}  // namespace

FloorText FloorOpen(const std::string& path)
{
    const int fd = Open(path, O_RDONLY);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        Fail("fstat");
    const auto size = static_cast<std::size_t>(st.st_size);
    // The final buffer, room for every byte a LF; pages never written take
    // no memory.
    const std::size_t room = 2 * size + 1;
    FloorText text;
    text.bytes.reset(static_cast<char*>(std::malloc(room)));
    if (!text.bytes)
        throw std::bad_alloc();
    AdviseHugePages(text.bytes.get(), room);
    const std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kReadBlock);
    char* out = text.bytes.get();
    for (;;) {
        const ssize_t got = ::read(fd, block.get(), kReadBlock);
        if (got < 0)
            Fail("read");
        if (got == 0)
            break;
        const char* p = block.get();
        const char* const end = p + got;
        while (const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) {
            std::memcpy(out, p, static_cast<std::size_t>(lf - p));
            out += lf - p;
            std::memcpy(out, "\r\n", 2);
            out += 2;
            ++text.lines;
            p = lf + 1;
        }
        std::memcpy(out, p, static_cast<std::size_t>(end - p));
        out += end - p;
    }
    ::close(fd);
    text.length = static_cast<std::size_t>(out - text.bytes.get());
    // A break at the very end opens no line.
    if (text.length >= 2 && out[-1] == '\n')
        text.length -= 2;
    return text;
}

void FloorReplace(const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".floor";
    const int fd = Open(temp, O_WRONLY | O_CREAT | O_TRUNC);
    WriteAll(fd, bytes.data(), bytes.size());
    Sync(fd);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        Fail("rename");
    SyncFolderOf(path);
}

void FloorInPlace(const std::string& path, const std::string& bytes)
{
    const int fd = Open(path, O_RDWR);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        Fail("fstat");
    // The old bytes aside, copied by the kernel as the fastest copy there is.
    const std::string aside = path + "~";
    const int backup = Open(aside, O_WRONLY | O_CREAT | O_TRUNC);
    for (loff_t from = 0, to = 0; from < st.st_size;) {
        const ssize_t n = ::copy_file_range(fd, &from, backup, &to, static_cast<std::size_t>(st.st_size - from), 0);
        if (n <= 0)
            Fail("copy_file_range");
    }
    Sync(backup);
    ::close(backup);
    SyncFolderOf(path);
    WriteAll(fd, bytes.data(), bytes.size());
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        Fail("ftruncate");
    Sync(fd);
    ::close(fd);
    if (::unlink(aside.c_str()) != 0)
        Fail("unlink");
}
