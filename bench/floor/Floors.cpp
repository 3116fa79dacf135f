#include "bench/floor/Floors.h"

#include "platform/HugePages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::write(fd, p, n);
        if (got < 0)
            Fail("write");
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::size_t ReadAll(int fd, char* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, p + done, n - done);
        if (got < 0)
            Fail("read");
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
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

struct Free {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::size_t FloorOpen(const std::string& path)
{
    const int fd = Open(path, O_RDONLY);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        Fail("fstat");
    const auto size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<char, Free> buffer(static_cast<char*>(std::malloc(size + 1)));
    if (!buffer)
        throw std::bad_alloc();
    AdviseHugePages(buffer.get(), size + 1);
    const std::size_t got = ReadAll(fd, buffer.get(), size);
    ::close(fd);
    std::size_t lines = 0;
    const char* p = buffer.get();
    const char* end = p + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++lines;
        ++p;
    }
    return lines;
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
    const auto old = static_cast<std::size_t>(st.st_size);
    const std::unique_ptr<char[]> copy = std::make_unique_for_overwrite<char[]>(old);
    const std::size_t got = ReadAll(fd, copy.get(), old);
    const std::string aside = path + "~";
    const int backup = Open(aside, O_WRONLY | O_CREAT | O_TRUNC);
    WriteAll(backup, copy.get(), got);
    Sync(backup);
    ::close(backup);
    SyncFolderOf(path);
    if (::lseek(fd, 0, SEEK_SET) != 0)
        Fail("lseek");
    WriteAll(fd, bytes.data(), bytes.size());
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        Fail("ftruncate");
    Sync(fd);
    ::close(fd);
    if (::unlink(aside.c_str()) != 0)
        Fail("unlink");
}
