/*
 * Records what a save saw at a path, either no file or a file's stat, and compares it with a later
 * look. SameFile matches device and inode. Unchanged also needs size, modification and change
 * times to the nanosecond, mode, owner and group to match, so a write, chmod or chown in between
 * counts as a change. LookAt asks with AT_STATX_FORCE_SYNC for current attributes.
 */
#include "document/FileIdentity.h"

#include "platform/Kernel.h"

#include <fcntl.h>

namespace {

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
    // An empty name with AT_EMPTY_PATH looks at the file open at the descriptor itself.
    return LookAt(fd, "", AT_EMPTY_PATH, st);
}

bool LookAt(int folder, const char* name, int flags, struct stat& st)
{
    return kernel::Stat(folder, name, flags | AT_STATX_FORCE_SYNC, st);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& was, const struct stat& now)
{
    return SameFile(was, now) && was.st_size == now.st_size && SameTime(was.st_mtim, now.st_mtim) &&
           SameTime(was.st_ctim, now.st_ctim) && was.st_mode == now.st_mode && was.st_uid == now.st_uid &&
           was.st_gid == now.st_gid;
}
