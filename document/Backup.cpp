#include "document/Backup.h"

#include "document/EInOutError.h"
#include "document/FileSteps.h"
#include "document/TemporaryFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr int kStateNames = 100;

bool WriteAll(int fd, const char* data, std::size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

// Where the kernel has a folder open, as a path to show the user.
std::string FolderPath(int folder)
{
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(ProcPath(folder).c_str(), path.data(), path.size());
    path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path == "/" ? std::string() : path;
}

// Errors that say this folder takes no copy from us, or not under this name.
bool ClosedToUs(int error)
{
    return error == EACCES || error == EPERM || error == EEXIST || error == ENAMETOOLONG || error == EROFS;
}

std::string StateHome()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* user = ::getpwuid(::geteuid());
        home = user ? user->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + "/.local/state";
}

// The user's own state folder for the editor, made where missing; -1 with
// errno set where there is none the user owns.
int OpenStateFolder()
{
    const std::string home = StateHome();
    if (home.empty()) {
        errno = ENOENT;
        return -1;
    }
    const std::string path = home + "/kartolin";
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    const int fd = OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The identity files are made with: an invalid id changes nothing and
    // returns the current one.
    const uid_t self = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != self)) {
        ::close(fd);
        errno = EACCES;  // another user's folder is no place for this user's text
        return -1;
    }
    return fd;
}

}  // namespace

// The file is opened again for reading through its descriptor, so the copy
// is of the very file that will be written, whatever its name gives now.
Backup::Backup(int folder, const std::string& name, int file)
{
    struct stat st;
    if (::fstat(file, &st) != 0)
        ThrowIoError(errno);
    Descriptor source(OpenRetrying(ProcPath(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!source.IsOpen() && errno == ENOENT)  // no /proc: by its name, if that still gives it
        source = Descriptor(OpenAtRetrying(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat now;
    if (!source.IsOpen() || ::fstat(source.Get(), &now) != 0)
        ThrowIoError(errno);
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        ThrowIoError(EAGAIN);
    if (MakeIn(folder, name + "~", source.Get(), now.st_size))
        return;
    if (!ClosedToUs(errno))
        ThrowIoError(errno);
    const Descriptor state(OpenStateFolder());
    if (!state.IsOpen())
        ThrowIoError(errno);
    for (int attempt = 0; attempt < kStateNames; ++attempt) {
        const std::string as = attempt == 0 ? name + "~" : name + "." + std::to_string(attempt) + "~";
        if (MakeIn(state.Get(), as, source.Get(), now.st_size))
            return;
        if (errno != EEXIST)
            ThrowIoError(errno);
    }
    ThrowIoError(EEXIST);
}

// Built as any new content is (TemporaryFile): unnamed until complete where
// the file system allows, elsewhere under a hidden name; it takes its own
// name only where no other file holds it.
bool Backup::MakeIn(int into, const std::string& as, int source, off_t size)
{
    TemporaryFile out(into);
    if (!out.Create(as, 0600, O_RDWR))
        return false;
    if (!CopyTo(out.Get(), source, size) || !Synced(out.Get()) || !out.PlaceNew())
        return false;
    if (!SyncedFolder(into)) {
        const int error = errno;
        ::unlinkat(into, as.c_str(), 0);
        errno = error;
        return false;
    }
    copy = out.Release();
    folderOfCopy = Descriptor(::fcntl(into, F_DUPFD_CLOEXEC, 0));
    nameOfCopy = as;
    where = FolderPath(into) + "/" + as;
    length = size;
    return true;
}

// The kernel copies where it can (sharing blocks where the file system
// allows); elsewhere the bytes go through a buffer.
bool Backup::CopyTo(int out, int in, off_t size)
{
    off_t at = 0;
    for (;;) {
        loff_t from = at;
        loff_t to = at;
        const ssize_t n = ::copy_file_range(in, &from, out, &to, kChunk * 16, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
    }
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), at))
            return false;
        at += n;
    }
    if (at != size) {
        errno = EAGAIN;  // the file changed while it was copied
        return false;
    }
    return true;
}

void Backup::Remove()
{
    if (!nameOfCopy.empty())
        ::unlinkat(folderOfCopy.Get(), nameOfCopy.c_str(), 0);  // the save stands even if this fails
    nameOfCopy.clear();
}

bool Backup::PutBack(int file)
{
    std::vector<char> buffer(kChunk);
    for (off_t at = 0; at < length;) {
        const ssize_t n = ::pread(copy.Get(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !WriteAll(file, buffer.data(), static_cast<std::size_t>(n), at))
            return false;
        at += n;
    }
    return ::ftruncate(file, length) == 0 && Synced(file);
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
