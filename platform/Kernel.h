#pragma once
// The one floor between the editor and the kernel: every call for files,
// descriptors, folders, extended attributes and memory advice goes through
// here, and nothing else above calls the C library for them. Each call is
// written once, with its rule:
//
//   call              used as                      rule
//   openat            Open, OpenAt                 EINTR retried
//   close             Close                        never retried: Linux has
//                                                  released the descriptor even
//                                                  when interrupted, so EINTR
//                                                  is no failure
//   read, pread       Read, ReadAt                 EINTR retried; a short read
//                                                  continued to the size asked
//                                                  or the end
//   write, pwrite     Write, WriteAt               EINTR retried; a short write
//                                                  continued until all is written
//   fsync             Sync                         EINTR retried; EINVAL (a file
//                                                  or file system that offers no
//                                                  sync) is no failure
//   sync_file_range   StartWriting                 EINTR retried; a hint, never
//                                                  a failure
//   renameat2         RenameAt                     EINTR retried
//   linkat, unlinkat  LinkAt, UnlinkAt             EINTR retried
//   mkdirat           MakeFolderAt                 EINTR retried
//   statx             Stat                         EINTR retried; always as
//                                                  struct stat
//   fchown, fchmod    ChangeOwner, ChangeMode      EINTR retried
//   ftruncate         Truncate                     EINTR retried
//   fallocate         Allocate                     EINTR retried
//   copy_file_range   CopyRange                    EINTR retried
//   lseek             Seek                         (cannot be interrupted)
//   fcntl             Control                      EINTR retried
//   flock             Lock                         EINTR retried
//   readlinkat        ReadLinkAt                   EINTR retried; the text whole
//   faccessat         AccessAt                     EINTR retried
//   fdopendir,        ListFolder                   the folder's names whole, the
//   readdir, closedir                              stream always closed
//   f/l/listxattr,    ListAttributes, ...          EINTR retried
//   f/l/getxattr,
//   fsetxattr,
//   fremovexattr
//   ioctl             Ioctl                        EINTR retried
//   madvise           Advise                       a hint, never a failure
//
// Results are the kernel's: -1 or false with errno set. What an errno means
// to the user is the I/O failure's business, mapped in one place above.
//
// Tests reach the kernel through the same table: `table` holds the calls
// themselves, and a test puts its own function in a slot (failing the Nth
// call of a kind, stopping the process there, writing short) and puts the
// original back. Nothing else in the program looks at it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kernel {

// The table, one slot a call; X(name, result, parameters).
#define KARTOLIN_KERNEL_CALLS(X)                                                              \
    X(openat, int, (int, const char*, int, mode_t))                                           \
    X(close, int, (int))                                                                      \
    X(read, ssize_t, (int, void*, std::size_t))                                               \
    X(pread, ssize_t, (int, void*, std::size_t, off_t))                                       \
    X(write, ssize_t, (int, const void*, std::size_t))                                        \
    X(pwrite, ssize_t, (int, const void*, std::size_t, off_t))                                \
    X(fsync, int, (int))                                                                      \
    X(sync_file_range, int, (int, off_t, off_t, unsigned))                                    \
    X(renameat2, int, (int, const char*, int, const char*, unsigned))                         \
    X(linkat, int, (int, const char*, int, const char*, int))                                 \
    X(unlinkat, int, (int, const char*, int))                                                 \
    X(mkdirat, int, (int, const char*, mode_t))                                               \
    X(statx, int, (int, const char*, int, unsigned, struct statx*))                           \
    X(fchown, int, (int, uid_t, gid_t))                                                       \
    X(fchmod, int, (int, mode_t))                                                             \
    X(ftruncate, int, (int, off_t))                                                           \
    X(fallocate, int, (int, int, off_t, off_t))                                               \
    X(copy_file_range, ssize_t, (int, loff_t*, int, loff_t*, std::size_t, unsigned))          \
    X(lseek, off_t, (int, off_t, int))                                                        \
    X(fcntl, int, (int, int, int))                                                            \
    X(flock, int, (int, int))                                                                 \
    X(readlinkat, ssize_t, (int, const char*, char*, std::size_t))                            \
    X(faccessat, int, (int, const char*, int, int))                                           \
    X(fdopendir, DIR*, (int))                                                                 \
    X(readdir, dirent*, (DIR*))                                                               \
    X(closedir, int, (DIR*))                                                                  \
    X(flistxattr, ssize_t, (int, char*, std::size_t))                                         \
    X(listxattr, ssize_t, (const char*, char*, std::size_t))                                  \
    X(fgetxattr, ssize_t, (int, const char*, void*, std::size_t))                             \
    X(getxattr, ssize_t, (const char*, const char*, void*, std::size_t))                      \
    X(lgetxattr, ssize_t, (const char*, const char*, void*, std::size_t))                     \
    X(fsetxattr, int, (int, const char*, const void*, std::size_t, int))                      \
    X(fremovexattr, int, (int, const char*))                                                  \
    X(ioctl, int, (int, unsigned long, void*))                                                \
    X(madvise, int, (void*, std::size_t, int))

struct Calls {
#define KARTOLIN_KERNEL_SLOT(name, result, parameters) result(*name) parameters;
    KARTOLIN_KERNEL_CALLS(KARTOLIN_KERNEL_SLOT)
#undef KARTOLIN_KERNEL_SLOT
};

// The calls in use; `kOriginal` the kernel's own.
extern Calls table;
extern const Calls kOriginal;

// ---- Descriptors -----------------------------------------------------------

int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int folder, const char* name, int flags, mode_t mode = 0);
// 0, or -1 with errno set where the close reported a failure (the
// descriptor is released either way).
int Close(int fd);
int Control(int fd, int command, int argument = 0);
int Lock(int fd, int operation);
int Ioctl(int fd, unsigned long request, void* argument);

// ---- Content ---------------------------------------------------------------

// Up to `size` bytes: fewer only at the end (or, non-blocking, where nothing
// more is there now and some was read); -1 with errno set.
ssize_t Read(int fd, void* into, std::size_t size);
ssize_t ReadAt(int fd, void* into, std::size_t size, off_t at);
// All of it, or false with errno set.
bool Write(int fd, const void* data, std::size_t size);
bool WriteAt(int fd, const void* data, std::size_t size, off_t at);
off_t Seek(int fd, off_t offset, int whence);
bool Truncate(int fd, off_t length);
int Allocate(int fd, int mode, off_t from, off_t length);
ssize_t CopyRange(int in, loff_t* from, int out, loff_t* to, std::size_t size);

// The file's data on the medium; a file or file system without syncing
// (EINVAL) has nothing to wait for.
bool Sync(int fd);
// Starts the medium on a range already written: only a hint.
void StartWriting(int fd, off_t from, off_t length);

// A small file of /proc or /sys whole (at most `most` bytes), opened
// without blocking; nothing where it cannot be read.
std::optional<std::string> ReadSmall(const char* path, std::size_t most = 1 << 20);

// ---- Names -----------------------------------------------------------------

int RenameAt(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags = 0);
int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int UnlinkAt(int folder, const char* name, int flags = 0);
int MakeFolderAt(int folder, const char* name, mode_t mode);
int AccessAt(int folder, const char* name, int mode, int flags);
// The link's text whole; false with errno set (ENAMETOOLONG past PATH_MAX).
bool ReadLinkAt(int folder, const char* name, std::string& text);
// The names in the folder open at `folder` (it stays open), "." and ".."
// included; false with errno set.
bool ListFolder(int folder, std::vector<std::string>& names);

// ---- Attributes ------------------------------------------------------------

// statx(2), given as a struct stat: `name` relative to `folder`, or the
// descriptor itself with an empty name and AT_EMPTY_PATH. AT_STATX_* flags
// pass through.
bool Stat(int folder, const char* name, int flags, struct stat& st);
// The same for a descriptor.
bool Stat(int fd, struct stat& st);
int ChangeOwner(int fd, uid_t owner, gid_t group);
int ChangeMode(int fd, mode_t mode);

ssize_t ListAttributes(int fd, char* names, std::size_t size);
ssize_t ListAttributes(const char* path, char* names, std::size_t size);
ssize_t GetAttribute(int fd, const char* name, void* value, std::size_t size);
// By path; `follow`: a link's target, else the link itself.
ssize_t GetAttribute(const char* path, const char* name, void* value, std::size_t size, bool follow = true);
int SetAttribute(int fd, const char* name, const void* value, std::size_t size, int flags = 0);
int RemoveAttribute(int fd, const char* name);

// ---- Memory ----------------------------------------------------------------

// Advice on a range of this process's memory; refusal changes nothing.
void Advise(void* at, std::size_t size, int advice);

}  // namespace kernel
