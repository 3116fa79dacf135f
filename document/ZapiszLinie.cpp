#include "document/ZapiszLinie.h"

#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "document/Kodowanie.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr int kMaxLinkHops = 40;  // as the kernel allows

// Syncing is not offered for every kind of file (EINVAL); that is no failure.
void SyncChecked(int fd)
{
    if (::fsync(fd) != 0 && errno != EINVAL)
        ThrowIoError(errno);
}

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

private:
    static constexpr std::size_t kWriteBehind = 8 * 1024 * 1024;

    int fd;
    std::unique_ptr<char[]> block;
    std::size_t used = 0;
    std::size_t written = 0;
    std::size_t started = 0;
};

void WriteLines(int fd, const Linie& lines)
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
}

// The new content before it takes the target's place; removed unless kept.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }

    // Creates it exclusively, readable by its owner only, beside `target`;
    // false with errno set when that cannot be done.
    bool Create(const std::string& folder, const std::string& name)
    {
        // Cut long names so that the temporary one still fits the file system.
        std::string pattern = folder + "." + name.substr(0, 200) + ".XXXXXX";
        file = ::Descriptor(::mkostemp(pattern.data(), O_CLOEXEC));
        if (!file.IsOpen())
            return false;
        path = std::move(pattern);
        return true;
    }

    int Get() const { return file.Get(); }
    void Close() { file.Close(); }

    // False with errno set when the target may not be replaced.
    bool RenameTo(const std::string& target)
    {
        if (::rename(path.c_str(), target.c_str()) != 0)
            return false;
        path.clear();
        return true;
    }

    void Remove()
    {
        if (!path.empty() && ::unlink(path.c_str()) == 0)
            path.clear();
    }

private:
    ::Descriptor file;
    std::string path;
};

// Follows symbolic links to the file that receives the content. A missing
// end (a dangling link) is returned too: that file is created.
std::string ResolveLinks(std::string path)
{
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hops == kMaxLinkHops)
            ThrowIoError(ELOOP);
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(path.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(n) == target.size())
            target.resize(target.size() * 2);  // the link grew meanwhile
        if (n < 0)
            ThrowIoError(errno);
        target.resize(static_cast<std::size_t>(n));
        if (target.empty())
            ThrowIoError(ENOENT);
        if (target.front() != '/') {
            const auto slash = path.rfind('/');
            target.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = std::move(target);
    }
}

// Immutable and append-only files cannot be emptied or replaced, also not by root.
bool MarkedUnwritable(const std::string& path)
{
    const Descriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen())
        return false;  // cannot tell; the write itself will say
    int flags = 0;
    return ::ioctl(file.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

mode_t CurrentUmask()
{
    // Reading it from /proc leaves the process's umask alone even for a moment.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(value);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

void WriteInPlace(const std::string& target, const Linie& lines)
{
    Descriptor file(OpenRetrying(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file.IsOpen())
        ThrowIoError(errno);
    WriteLines(file.Get(), lines);
    SyncChecked(file.Get());
    file.Close();
}

void SyncFolder(const std::string& folder)
{
    Descriptor dir(OpenRetrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsOpen())
        return;  // a folder we may write but not read: its entry is out of our reach
    SyncChecked(dir.Get());
    dir.Close();
}

}  // namespace

void ZapiszLinie(const std::string& path, const Linie& lines)
{
    const std::string target = ResolveLinks(path);

    struct stat st;
    bool exists = true;
    if (::stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT)
            ThrowIoError(errno);
        exists = false;  // when its folder is missing too, creating says so
    }
    if (exists) {
        if (S_ISDIR(st.st_mode))
            ThrowIoError(EISDIR);
        // No write bit at all is the read-only mark, which root respects too.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || MarkedUnwritable(target))
            ThrowIoError(EACCES);
        // Replacing would cut the other names off the new content, or put a
        // plain file in place of a device or a pipe.
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
            WriteInPlace(target, lines);
            return;
        }
    }

    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size());

    TemporaryFile temp;
    if (!temp.Create(folder, name)) {
        const int error = errno;
        // A folder closed to us may still hold a file open to us.
        if (error == EACCES || error == EPERM) {
            WriteInPlace(target, lines);
            return;
        }
        ThrowIoError(error);
    }
    const int fd = temp.Get();
    WriteLines(fd, lines);

    // The mode comes last so that nobody else can read the file while it is
    // written; chown before chmod, which chown would undo. Failures are
    // ignored: they mean a file system without owners or modes, or a process
    // that may not give the file away.
    if (exists) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
        (void)::fchmod(fd, st.st_mode & 07777);
    } else {
        (void)::fchmod(fd, 0666 & ~CurrentUmask());
    }

    SyncChecked(fd);
    temp.Close();
    if (!temp.RenameTo(target)) {
        const int error = errno;
        // A sticky folder keeps others' files from being replaced, not from
        // being written.
        if (exists && (error == EPERM || error == EACCES)) {
            temp.Remove();
            WriteInPlace(target, lines);
            return;
        }
        ThrowIoError(error);
    }
    SyncFolder(folder);
}
