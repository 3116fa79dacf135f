/*
 * Wraps each file, folder, attribute and memory call of the C library in one function that calls
 * through the replaceable `table` of function pointers. Most wrappers hand their call to Retried,
 * which repeats it while it fails with EINTR. Read, ReadAt, Write and WriteAt also loop over short
 * transfers, and Stat turns a statx result into a struct stat. Results stay the kernel's: -1 or
 * false with errno set, except where a wrapper accepts a specific errno.
 */
#include "platform/Kernel.h"

#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2

namespace kernel {

// The variadic calls take one fixed form here.
constexpr Calls kOriginal = {
    [](int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); },
    ::close,
    ::read,
    ::pread,
    ::write,
    ::pwrite,
    ::fsync,
    ::sync_file_range,
    ::renameat2,
    ::linkat,
    ::unlinkat,
    ::mkdirat,
    ::statx,
    ::fchown,
    ::fchmod,
    ::ftruncate,
    ::fallocate,
    ::copy_file_range,
    ::lseek,
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    ::flock,
    ::readlinkat,
    ::faccessat,
    ::fdopendir,
    ::readdir,
    ::closedir,
    ::flistxattr,
    ::listxattr,
    ::fgetxattr,
    ::getxattr,
    ::lgetxattr,
    ::fsetxattr,
    ::fremovexattr,
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
    ::madvise,
};

// Constant initialization fills the table with the kernel's calls, so every wrapper works even
// while other files are still being dynamically initialized; a test overwrites slots and copies
// kOriginal back.
constinit Calls table = kOriginal;

namespace {

// A call the kernel interrupted for a signal is made again.
template <class Call>
auto Retried(Call call)
{
    // Repeats until the call returns anything but -1, or fails with an errno other than EINTR; the
    // result keeps the call's own type.
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

struct timespec TimeOf(const struct statx_timestamp& t)
{
    // statx gives a 64-bit signed seconds count and an unsigned 32-bit nanoseconds field; both are
    // narrowed into timespec.
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

}  // namespace

int Open(const char* path, int flags, mode_t mode)
{
    // AT_FDCWD makes a relative path resolve against the working directory, as plain open would.
    return OpenAt(AT_FDCWD, path, flags, mode);
}

int OpenAt(int folder, const char* name, int flags, mode_t mode)
{
    return Retried([&] { return table.openat(folder, name, flags, mode); });
}

int Close(int fd)
{
    // Not retried: on Linux the descriptor is already released after an interrupted close, so a
    // second close could hit a descriptor reused meanwhile; EINTR therefore counts as success.
    if (table.close(fd) == 0 || errno == EINTR)
        return 0;
    return -1;
}

int Control(int fd, int command, int argument)
{
    return Retried([&] { return table.fcntl(fd, command, argument); });
}

int Lock(int fd, int operation)
{
    return Retried([&] { return table.flock(fd, operation); });
}

int Ioctl(int fd, unsigned long request, void* argument)
{
    return Retried([&] { return table.ioctl(fd, request, argument); });
}

ssize_t Read(int fd, void* into, std::size_t size)
{
    auto* at = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        // Each pass asks only for what is still missing, placed after the bytes already read.
        const ssize_t n = Retried([&] { return table.read(fd, at + got, size - got); });
        if (n < 0) {
            // On a non-blocking descriptor, EAGAIN after some bytes means what is there now has
            // been read, so the partial count is returned; with nothing read yet it is a failure.
            if (got > 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            return -1;
        }
        // 0 is end of file: the count so far is returned, possibly less than size.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

ssize_t ReadAt(int fd, void* into, std::size_t size, off_t offset)
{
    auto* at = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = Retried([&] {
            // The offset advances with got, since pread leaves the file position alone; e.g.
            // asking 100 bytes at 1000 and getting 60, the next pass asks 40 at 1060.
            return table.pread(fd, at + got, size - got, offset + static_cast<off_t>(got));
        });
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool Write(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = Retried([&] { return table.write(fd, at, size); });
        if (n < 0)
            return false;
        // A short write moves the data pointer past the bytes taken and asks again for the rest.
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAt(int fd, const void* data, std::size_t size, off_t offset)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = Retried([&] { return table.pwrite(fd, at, size, offset); });
        if (n < 0)
            return false;
        at += n;
        // Data and file offset move together; e.g. 4096 bytes at offset 0 with a 1000-byte write
        // continue as 3096 bytes at 1000.
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

off_t Seek(int fd, off_t offset, int whence)
{
    // Not wrapped in Retried: lseek does not block, so it does not fail with EINTR.
    return table.lseek(fd, offset, whence);
}

bool Truncate(int fd, off_t length)
{
    return Retried([&] { return table.ftruncate(fd, length); }) == 0;
}

int Allocate(int fd, int mode, off_t from, off_t length)
{
    return Retried([&] { return table.fallocate(fd, mode, from, length); });
}

ssize_t CopyRange(int in, loff_t* from, int out, loff_t* to, std::size_t size)
{
    return Retried([&] { return table.copy_file_range(in, from, out, to, size, 0); });
}

bool Sync(int fd)
{
    // The errno test is reached only when fsync failed; EINVAL then counts as success, since the
    // file or file system has no sync to do.
    return Retried([&] { return table.fsync(fd); }) == 0 || errno == EINVAL;
}

// The result is dropped: SYNC_FILE_RANGE_WRITE only starts writeback of the range's dirty pages
// and does not wait.
void StartWriting(int fd, off_t from, off_t length)
{
    (void)Retried([&] { return table.sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE); });
}

std::optional<std::string> ReadSmall(const char* path, std::size_t most)
{
    // O_NONBLOCK keeps a file with no data ready from stalling the read; Read then returns what
    // was there.
    const int fd = Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char block[4096];
    bool ok = true;
    // The size limit is checked before each 4096-byte block; end of file or a read failure also
    // stops the loop.
    while (text.size() < most) {
        const ssize_t got = Read(fd, block, sizeof block);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        text.append(block, static_cast<std::size_t>(got));
    }
    // The descriptor is closed on both paths, before a read failure becomes nullopt.
    Close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    return Retried([&] { return table.renameat2(fromFolder, from, toFolder, to, flags); });
}

int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    return Retried([&] { return table.linkat(fromFolder, from, toFolder, to, flags); });
}

int UnlinkAt(int folder, const char* name, int flags)
{
    return Retried([&] { return table.unlinkat(folder, name, flags); });
}

int MakeFolderAt(int folder, const char* name, mode_t mode)
{
    return Retried([&] { return table.mkdirat(folder, name, mode); });
}

int AccessAt(int folder, const char* name, int mode, int flags)
{
    return Retried([&] { return table.faccessat(folder, name, mode, flags); });
}

bool ReadLinkAt(int folder, const char* name, std::string& text)
{
    // A PATH_MAX-byte buffer: readlinkat does not terminate the text, and a result that fills the
    // whole buffer may have been cut short.
    text.assign(PATH_MAX, '\0');
    const ssize_t n = Retried([&] { return table.readlinkat(folder, name, text.data(), text.size()); });
    if (n < 0)
        return false;
    // So a result as long as the buffer counts as too long, and an empty target is reported as
    // ENOENT.
    if (n == 0 || static_cast<std::size_t>(n) >= text.size()) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    text.resize(static_cast<std::size_t>(n));
    return true;
}

bool ListFolder(int folder, std::vector<std::string>& names)
{
    // Opening "." below the folder gives a new descriptor for the stream to own, since closedir
    // closes the descriptor fdopendir took; the caller's `folder` stays open.
    const int fd = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = table.fdopendir(fd);
    // errno from fdopendir is saved across Close, which may overwrite it.
    if (!dir) {
        const int error = errno;
        Close(fd);
        errno = error;
        return false;
    }
    // readdir returns null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = table.readdir(dir))
        names.emplace_back(entry->d_name);
    const int error = errno;
    // closedir also closes fd; errno from the listing is put back after it.
    table.closedir(dir);
    errno = error;
    return error == 0;
}

bool Stat(int folder, const char* name, int flags, struct stat& st)
{
    struct statx x;
    // STATX_BASIC_STATS asks for the fields a struct stat holds; `flags` such as
    // AT_SYMLINK_NOFOLLOW or AT_EMPTY_PATH pass through.
    if (Retried([&] { return table.statx(folder, name, flags, STATX_BASIC_STATS, &x); }) != 0)
        return false;
    // Zeroing first leaves every struct stat field that statx does not map at 0.
    st = {};
    // statx splits device numbers into major and minor; makedev joins them into one dev_t.
    st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st.st_ino = x.stx_ino;
    st.st_mode = x.stx_mode;
    st.st_nlink = x.stx_nlink;
    st.st_uid = x.stx_uid;
    st.st_gid = x.stx_gid;
    st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st.st_size = static_cast<off_t>(x.stx_size);
    st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    st.st_atim = TimeOf(x.stx_atime);
    st.st_mtim = TimeOf(x.stx_mtime);
    st.st_ctim = TimeOf(x.stx_ctime);
    return true;
}

bool Stat(int fd, struct stat& st)
{
    // An empty name with AT_EMPTY_PATH makes statx describe the open descriptor itself.
    return Stat(fd, "", AT_EMPTY_PATH, st);
}

int ChangeOwner(int fd, uid_t owner, gid_t group)
{
    return Retried([&] { return table.fchown(fd, owner, group); });
}

int ChangeMode(int fd, mode_t mode)
{
    return Retried([&] { return table.fchmod(fd, mode); });
}

ssize_t ListAttributes(int fd, char* names, std::size_t size)
{
    return Retried([&] { return table.flistxattr(fd, names, size); });
}

ssize_t ListAttributes(const char* path, char* names, std::size_t size)
{
    return Retried([&] { return table.listxattr(path, names, size); });
}

ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size)
{
    return Retried([&] { return table.fgetxattr(fd, name, value, size); });
}

ssize_t GetAttribute(const char* path, const char* name, void* value, std::size_t size, bool follow)
{
    return Retried([&] {
        // getxattr follows a symbolic link to its target; lgetxattr reads the link's own
        // attributes.
        return follow ? table.getxattr(path, name, value, size) : table.lgetxattr(path, name, value, size);
    });
}

int SetAttribute(int fd, const char* name, const void* value, std::size_t size, int flags)
{
    return Retried([&] { return table.fsetxattr(fd, name, value, size, flags); });
}

int RemoveAttribute(int fd, const char* name)
{
    return Retried([&] { return table.fremovexattr(fd, name); });
}

// A failed madvise is ignored, so unsupported advice or an unsuitable range leaves the memory as
// it was.
void Advise(void* at, std::size_t size, int advice)
{
    (void)table.madvise(at, size, advice);
}

}  // namespace kernel
