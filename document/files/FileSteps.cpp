/*
 * Holds the small file-system steps shared by the writer and its temporary files: /proc paths for
 * descriptors, syncing data and folders, unnamed files and linking them into place, and opening a
 * regular file for writing. Each step either returns false with errno set or throws EInOutError
 * through ThrowIoError.
 */
#include "files/FileSteps.h"

#include "document/EInOutError.h"
#include "platform/Kernel.h"

#include <fcntl.h>

#include <cerrno>

std::string ProcPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool Synced(int fd)
{
    return kernel::Sync(fd);
}

void SyncChecked(int fd)
{
    if (!Synced(fd))
        ThrowIoError(errno);
}

bool SyncedFolder(int folder)
{
    const Descriptor dir(kernel::OpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened for reading counts as synced.
    return !dir.IsOpen() || Synced(dir.Get());
}

int OpenUnnamed(int folder, int access, mode_t mode)
{
    return kernel::OpenAt(folder, ".", O_TMPFILE | access | O_CLOEXEC, mode);
}

// File systems without unnamed files say so in one of these ways.
bool NoUnnamedFiles(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool LinkUnnamed(int file, int folder, const std::string& as)
{
    // The /proc link with AT_SYMLINK_FOLLOW needs no special capability; ENOENT, as where /proc is
    // not mounted, falls back to AT_EMPTY_PATH.
    if (kernel::LinkAt(AT_FDCWD, ProcPath(file).c_str(), folder, as.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return kernel::LinkAt(file, "", folder, as.c_str(), AT_EMPTY_PATH) == 0;
}

Descriptor OpenRegularForWriting(int folder, const std::string& name, int flags, mode_t mode, struct stat& st)
{
    Descriptor file(kernel::OpenAt(folder, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode));
    if (!file.IsOpen() || !kernel::Stat(file.Get(), st))
        ThrowIoError(errno);
    if (!S_ISREG(st.st_mode))
        ThrowIoError(EACCES);
    // Setting the status flags to 0 clears O_NONBLOCK again once the file is known to be regular;
    // F_SETFL leaves the access mode as it is.
    if (kernel::Control(file.Get(), F_SETFL, 0) != 0)
        ThrowIoError(errno);
    return file;
}
