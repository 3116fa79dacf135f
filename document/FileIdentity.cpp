/*
 * Builds and compares records of what a document's file was, so a later look can tell whether it
 * is still the same, untouched file. LookAt fetches metadata through statx and copies it into a
 * struct stat, and IdentityOfOpened wraps that in a File identity; a failed look gives the default
 * identity, whose `seen` is Nothing. SameFile compares device and inode, and Unchanged adds size,
 * both timestamps to the nanosecond, mode, owner and group.
 */
#include "document/FileIdentity.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace {

struct timespec TimeOf(const struct statx_timestamp& t)
{
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity NoFileIdentity()
{
    FileIdentity identity;
    identity.seen = FileIdentity::Seen::NoFile;
    return identity;
}

FileIdentity IdentityOf(const struct stat& file)
{
    FileIdentity identity;
    identity.seen = FileIdentity::Seen::File;
    identity.file = file;
    return identity;
}

FileIdentity IdentityOfOpened(int fd)
{
    struct stat file;
    if (!LookAt(fd, file))
        return {};  // nothing known: the next save asks nothing, as after Save As
    return IdentityOf(file);
}

bool LookAt(int fd, struct stat& st)
{
    // An empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
    return LookAt(fd, "", AT_EMPTY_PATH, st);
}

bool LookAt(int folder, const char* name, int flags, struct stat& st)
{
    struct statx x;
    // AT_STATX_FORCE_SYNC makes a network file system fetch fresh attributes, so a change made
    // elsewhere is seen.
    if (::statx(folder, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0)
        return false;
    // Zeroing first leaves every field that statx does not supply at zero.
    st = {};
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

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& was, const struct stat& now)
{
    // The change time is set by the kernel on any write or metadata change, so it catches a write
    // whose modification time was set back.
    return SameFile(was, now) && was.st_size == now.st_size && SameTime(was.st_mtim, now.st_mtim) &&
           SameTime(was.st_ctim, now.st_ctim) && was.st_mode == now.st_mode && was.st_uid == now.st_uid &&
           was.st_gid == now.st_gid;
}
