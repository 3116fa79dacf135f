/*
 * Opens the folder of a save path, then looks at the name inside it without following a link,
 * keeping O_PATH descriptors of the folder, of the file and, for a link, of the link itself. The
 * constructor opens the folder and then runs Look, which sets the file's stat, whether the name is
 * a link and whether a regular file stands there. ChangedByOthers compares that look with the
 * identity recorded at the last read or save, and Found gives the identity the next save is to
 * compare with.
 */
#include "document/SaveTarget.h"

#include "document/EInOutError.h"
#include "platform/Paths.h"
#include "platform/Kernel.h"

#include <fcntl.h>

#include <cerrno>

SaveTarget::SaveTarget(const std::string& path, const FileIdentity& recorded_)
    : recorded(recorded_), name(NameOf(path))
{
    // "." and ".." name folders, not files, so they are refused as EISDIR, like an empty name.
    if (name.empty() || name == "." || name == "..")
        ThrowIoError(EISDIR);
    folder = Descriptor(kernel::Open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen() || !kernel::Stat(folder.Get(), folderStat))
        ThrowIoError(errno);
    Look();
}

void SaveTarget::Look()
{
    // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so a link is seen here as a
    // link.
    file = Descriptor(kernel::OpenAt(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.IsOpen()) {
        if (errno != ENOENT)
            ThrowIoError(errno);
        return;
    }
    if (!LookAt(file.Get(), fileStat))
        ThrowIoError(errno);
    if (S_ISLNK(fileStat.st_mode)) {
        throughLink = true;
        link = std::move(file);
        // The name is opened again, this time following the link, so `file` becomes what the link
        // leads to and `link` keeps the link.
        file = Descriptor(kernel::OpenAt(folder.Get(), name.c_str(), O_PATH | O_CLOEXEC));
        if (!file.IsOpen()) {
            if (errno != ENOENT)
                ThrowIoError(errno);  // EACCES where the kernel will not follow it
            return;                   // a link to nothing: what it names is created
        }
        if (!LookAt(file.Get(), fileStat))
            ThrowIoError(errno);
    }
    if (S_ISDIR(fileStat.st_mode))
        ThrowIoError(EISDIR);
    if (!S_ISREG(fileStat.st_mode))
        ThrowIoError(EACCES);
    exists = true;
}

bool SaveTarget::ChangedByOthers() const
{
    switch (recorded.seen) {
    case FileIdentity::Seen::Nothing:
        return false;
    case FileIdentity::Seen::NoFile:
        // Nothing stood there before, so a file or a link found now counts as a change.
        return exists || throughLink;
    case FileIdentity::Seen::LinkToNothing:
        return exists || !throughLink;
    case FileIdentity::Seen::File:
        break;
    }
    // A recorded file counts as changed when the name now gives nothing, or gives a file that
    // Unchanged does not match.
    return !exists || !Unchanged(recorded.file, fileStat);
}

FileIdentity SaveTarget::Found() const
{
    if (exists)
        return IdentityOf(fileStat);
    FileIdentity found = NoFileIdentity();
    if (throughLink)
        found.seen = FileIdentity::Seen::LinkToNothing;
    found.file = recorded.file;  // a deleted file still comes back as it was
    return found;
}
