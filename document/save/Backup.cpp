#include "save/Backup.h"

#include "document/Copies.h"
#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "files/FileSteps.h"
#include "files/TemporaryFile.h"
#include "platform/Kernel.h"
#include "save/StateFolder.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr int kStateNames = 100;

// Where the kernel has a folder open, as a path to show the user.
std::string FolderPath(int folder)
{
    std::string path;
    if (!kernel::ReadLinkAt(AT_FDCWD, ProcPath(folder).c_str(), path))
        path.clear();
    return path == "/" ? std::string() : path;
}

// Errors that say this folder takes no copy from us, or not under this name.
bool ClosedToUs(int error)
{
    return error == EACCES || error == EPERM || error == EEXIST || error == ENAMETOOLONG || error == EROFS;
}

// Refused before the file is touched, saying which copy could not be made.
[[noreturn]] void ThrowNoPlaceForCopy(const std::string& besideTaken)
{
    const std::string why = "Poprzedniej zawartości pliku nie można zachować w " + StateFolderPath();
    const int code = WindowsCodeFor(EACCES);
    throw EInOutError(code, IoErrorMessage(code) + ". " +
                                (besideTaken.empty() ? why : "Plik " + besideTaken + " już istnieje. " + why));
}

uid_t Self()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

}  // namespace

// The file is opened again for reading through its descriptor, so the copy
// is of the very file that will be written, whatever its name gives now.
Backup::Backup(int folder, const std::string& name, int file)
{
    struct stat st;
    if (!kernel::Stat(file, st))
        ThrowIoError(errno);
    Descriptor source(kernel::Open(ProcPath(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!source.IsOpen() && errno == ENOENT)  // no /proc: by its name, if that still gives it
        source = Descriptor(kernel::OpenAt(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat now;
    if (!source.IsOpen() || !kernel::Stat(source.Get(), now))
        ThrowIoError(errno);
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        ThrowIoError(EAGAIN);
    const Descriptor state(OpenStateFolder());
    const std::string beside = CopyNameBeside(name);
    if (MakeIn(folder, beside, source.Get(), now, state.Get()))
        return;
    if (!ClosedToUs(errno))
        ThrowIoError(errno);
    const std::string taken = errno == EEXIST ? beside : std::string();
    if (!state.IsOpen())
        ThrowNoPlaceForCopy(taken);
    // A copy killed while it was built there, where the folder makes no unnamed files.
    TemporaryFile::RemoveLeftovers(state.Get(), CopyNameInState(name, now, 0), now.st_uid);
    for (int attempt = 0; attempt < kStateNames; ++attempt) {
        if (MakeIn(state.Get(), CopyNameInState(name, now, attempt), source.Get(), now, state.Get()))
            return;
        if (errno != EEXIST)
            ThrowIoError(errno);
    }
    ThrowIoError(EEXIST);
}

// A name the folder would take a new file under from us, looked at before
// a record names it: a record must never name a file of the user's.
bool Backup::FreeIn(int folder, const std::string& name)
{
    if (kernel::AccessAt(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat st;
    if (LookAt(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, st)) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT;
}

// Its record comes first: a save killed at any later moment leaves a
// record that names where the copy was to stand. Then it is built as any
// new content is (TemporaryFile): unnamed until complete where the file
// system allows, elsewhere under a hidden name; it takes its own name only
// where no other file holds it.
bool Backup::MakeIn(int into, const std::string& as, int source, const struct stat& file, int state)
{
    // Held to remove the copy later: taken first, so that a copy is never
    // made that could not be removed.
    Descriptor folder(kernel::Control(into, F_DUPFD_CLOEXEC, 0));
    if (!folder.IsOpen() || !FreeIn(into, as))
        return false;
    const std::string at = FolderPath(into) + "/" + as;
    // Beside the file the attribute marks it too; in the state folder
    // nothing but the record does.
    if (!marks.Record(file, at, state) && into == state)
        return false;
    TemporaryFile out(into);
    if (!Built(out, as, source, file) || !out.PlaceNew()) {
        marks.Remove();
        return false;
    }
    marks.Made(out.Get());
    if (!SyncedFolder(into)) {
        const int error = errno;
        kernel::UnlinkAt(into, as.c_str());
        marks.Remove();
        errno = error;
        return false;
    }
    copy = out.Release();
    folderOfCopy = std::move(folder);
    nameOfCopy = as;
    where = at;
    length = file.st_size;
    return true;
}

// The whole copy on the medium, the file's owner's, with its attribute,
// before it has its name.
bool Backup::Built(TemporaryFile& out, const std::string& as, int source, const struct stat& file)
{
    if (!out.Create(as, 0600, O_RDWR) || !CopyTo(out.Get(), source, file.st_size) || !OwnedAsTheFile(out.Get(), file) ||
        !Synced(out.Get()))
        return false;
    CopyMarks::Label(out.Get(), file);
    return true;
}

// Root's copy of another user's file is that user's, to recover it; never
// readable by more than the file.
bool Backup::OwnedAsTheFile(int out, const struct stat& file)
{
    if (file.st_uid != Self() && kernel::ChangeOwner(out, file.st_uid, file.st_gid) != 0 && errno != EPERM)
        return false;
    return kernel::ChangeMode(out, file.st_mode & 0600) == 0;
}

// The kernel copies where it can (sharing blocks where the file system
// allows); elsewhere the bytes go through a buffer.
bool Backup::CopyTo(int out, int in, off_t size)
{
    off_t at = 0;
    for (;;) {
        loff_t from = at;
        loff_t to = at;
        const ssize_t n = kernel::CopyRange(in, &from, out, &to, kChunk * 16);
        if (n <= 0)
            break;
        at += n;
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = kernel::ReadAt(in, buffer.data(), buffer.size(), at);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!kernel::WriteAt(out, buffer.data(), static_cast<std::size_t>(n), at))
            return false;
        at += n;
    }
    if (at != size) {
        errno = EAGAIN;  // the file changed while it was copied
        return false;
    }
    return true;
}

bool Backup::Remove()
{
    if (nameOfCopy.empty())
        return true;
    const bool removed = kernel::UnlinkAt(folderOfCopy.Get(), nameOfCopy.c_str()) == 0 || errno == ENOENT;
    if (removed)
        marks.Remove();
    nameOfCopy.clear();
    return removed;
}

bool Backup::PutBack(int file)
{
    std::vector<char> buffer(kChunk);
    for (off_t at = 0; at < length;) {
        const ssize_t n = kernel::ReadAt(copy.Get(), buffer.data(), buffer.size(), at);
        if (n <= 0 || !kernel::WriteAt(file, buffer.data(), static_cast<std::size_t>(n), at))
            return false;
        at += n;
    }
    return kernel::Truncate(file, length) && Synced(file);
}

void Backup::RestoreAndRethrow(int file)
{
    if (PutBack(file)) {
        Remove();
        throw;
    }
    try {
        throw;
    } catch (const EInOutError& e) {
        throw EInOutError(e.ErrorCode, std::string(e.what()) + ". Poprzednia zawartość pliku jest w " + where);
    }
}
