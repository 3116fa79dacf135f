#include "save/CheckedFile.h"

#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "files/FileSteps.h"
#include "platform/Kernel.h"
#include "platform/Paths.h"

#include <fcntl.h>
#include <sys/fsuid.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// The identity files are opened with: an invalid id changes nothing and
// returns the current one.
uid_t FileSystemUser()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

int ProtectionLevel(const char* name)
{
    const std::optional<std::string> text = kernel::ReadSmall((std::string("/proc/sys/fs/") + name).c_str(), 64);
    return text ? std::atoi(text->c_str()) : 0;
}

// What the kernel's protected_regular and protected_symlinks refuse: an
// entry owned neither by the user nor by the folder's owner, in a sticky
// folder that others may write.
bool RefusedInSticky(const char* protection, const struct stat& folder, uid_t owner)
{
    if (!(folder.st_mode & S_ISVTX) || owner == FileSystemUser() || owner == folder.st_uid)
        return false;
    const int level = ProtectionLevel(protection);
    return level > 0 && ((folder.st_mode & S_IWOTH) || (level >= 2 && (folder.st_mode & S_IWGRP)));
}

// The folder the checked file is in: the target's own, or for a link the
// one the kernel names for the file, which must still hold it there;
// nothing where it has moved or gone since the look.
std::optional<struct stat> FolderOfChecked(const SaveTarget& t)
{
    if (!t.ThroughLink())
        return t.FolderStat();
    std::string path;
    if (!kernel::ReadLinkAt(AT_FDCWD, ProcPath(t.Checked()).c_str(), path))
        return std::nullopt;
    const Descriptor folder(kernel::Open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    struct stat there;
    if (!folder.IsOpen() || !LookAt(folder.Get(), st) ||
        !LookAt(folder.Get(), NameOf(path).c_str(), AT_SYMLINK_NOFOLLOW, there) || !SameFile(there, t.File()))
        return std::nullopt;
    return st;
}

}  // namespace

Descriptor OpenCheckedForWriting(const SaveTarget& t, struct stat& st)
{
    if ((t.File().st_mode & kWriteBits) == 0)
        ThrowIoError(EACCES);
    // Opening a regular file for writing changes nothing, so the rule may
    // follow the open.
    Descriptor file(kernel::Open(ProcPath(t.Checked()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    const uid_t owner = t.File().st_uid;
    if (file.IsOpen() && owner != FileSystemUser()) {
        const std::optional<struct stat> folder = FolderOfChecked(t);
        if (!folder)
            return {};
        if (RefusedInSticky("protected_regular", *folder, owner))
            ThrowIoError(EACCES);
    }
    if (!file.IsOpen() && errno == ENOENT) {
        // No /proc: by its name, under the kernel's own rules, if that still
        // gives the file checked.
        file = OpenRegularForWriting(t.Folder(), t.Name(), O_CREAT | (t.ThroughLink() ? 0 : O_NOFOLLOW), 0600, st);
    }
    if (!file.IsOpen() || !LookAt(file.Get(), st))
        ThrowIoError(errno);
    if (!SameFile(st, t.File()))
        return {};
    if (!S_ISREG(st.st_mode) || (st.st_mode & kWriteBits) == 0)
        ThrowIoError(EACCES);
    return file;
}

// The link's own text names the file, relative to the link's folder, and it
// is created there only where nothing stands. Where a further link stands
// there, the kernel follows the chain as it would.
Descriptor CreateThroughLink(const SaveTarget& t, mode_t mode, struct stat& st)
{
    struct stat link;
    if (!LookAt(t.Link(), link))
        ThrowIoError(errno);
    if (RefusedInSticky("protected_symlinks", t.FolderStat(), link.st_uid))
        ThrowIoError(EACCES);
    std::string to;
    if (!kernel::ReadLinkAt(t.Link(), "", to))
        ThrowIoError(errno);
    Descriptor file(kernel::OpenAt(t.Folder(), to.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (!file.IsOpen() && errno == EEXIST) {
        struct stat there;
        if (!LookAt(t.Folder(), to.c_str(), AT_SYMLINK_NOFOLLOW, there) || !S_ISLNK(there.st_mode))
            return {};
        return OpenRegularForWriting(t.Folder(), t.Name(), O_CREAT, mode, st);
    }
    if (!file.IsOpen() || !LookAt(file.Get(), st))
        ThrowIoError(errno);
    return file;
}
