#include "document/BlockWriter.h"

#include "document/EInOutError.h"
#include "document/Kodowanie.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// Most lines are short, and a call to memcpy per line costs more than the
// copy: up to 16 bytes go as two overlapping words, read within the line.
inline void CopyShort(char* to, const char* from, std::size_t n)
{
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// Gathers the bytes of the file and hands them to the system a block at a time.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd(fd), block(std::make_unique_for_overwrite<char[]>(kBlock)) {}

    // Lines are gathered as they are and recoded a whole block at a time.
    void Line(std::string_view line)
    {
        const char* from = line.data();
        std::size_t left = line.size();
        if (left <= 16 && kBlock - used >= 16) {
            CopyShort(block.get() + used, from, left);
            used += left;
            return;
        }
        while (left > 0) {
            if (used == kBlock)
                Flush();
            const std::size_t n = std::min(left, kBlock - used);
            std::memcpy(block.get() + used, from, n);
            used += n;
            from += n;
            left -= n;
        }
    }

    void Break()
    {
        if (used == kBlock)
            Flush();
        block[used++] = '\n';
    }

    void Flush()
    {
        KodujDoPliku(block.get(), used);
        const char* p = block.get();
        std::size_t left = used;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ThrowIoError(errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        written += used;
        used = 0;
        // Start the medium on what is written so far, so that the closing
        // fsync of a large file finds little left to do. Only a hint: the
        // fsync reports any failure.
        if (written - started >= kWriteBehind) {
            (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    }

    std::size_t Written() const { return written; }

private:
    static constexpr std::size_t kWriteBehind = 8 * 1024 * 1024;

    int fd;
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
    std::size_t written = 0;
    std::size_t started = 0;
};

}  // namespace

std::size_t WriteLines(int fd, const Linie& lines)
{
    BlockWriter writer(fd);
    std::string scratch;
    const std::size_t count = lines.Count();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            writer.Break();
        writer.Line(lines.View(i, scratch));
    }
    writer.Flush();
    return writer.Written();
}


std::size_t LengthOf(const Linie& lines)
{
    std::string scratch;
    const std::size_t count = lines.Count();
    std::size_t length = count > 0 ? count - 1 : 0;
    for (std::size_t i = 0; i < count; ++i)
        length += lines.View(i, scratch).size();
    return length;
}
