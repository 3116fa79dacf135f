#include "document/ZapiszLinie.h"

#include "document/Attributes.h"
#include "document/Backup.h"
#include "document/BlockWriter.h"
#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "document/InodeFlags.h"
#include "document/TemporaryFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel allows

// Syncing is not offered for every kind of file (EINVAL); that is no failure.
void SyncChecked(int fd)
{
    if (::fsync(fd) != 0 && errno != EINVAL)
        ThrowIoError(errno);
}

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

// The file a save writes, as found before anything is written.
struct Target {
    std::string path;
    std::string folder;
    std::string name;
    bool exists = false;
    struct stat st {};
};

// Fails, with nothing written, where the saving user may not write the file.
Target Examine(const std::string& path)
{
    Target t;
    t.path = ResolveLinks(path);
    t.folder = FolderOf(t.path);
    const auto slash = t.path.rfind('/');
    t.name = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    if (::stat(t.path.c_str(), &t.st) != 0) {
        if (errno != ENOENT)
            ThrowIoError(errno);
        return t;  // when its folder is missing too, creating says so
    }
    t.exists = true;
    if (S_ISDIR(t.st.st_mode))
        ThrowIoError(EISDIR);
    // No write bit at all is the read-only mark, which root respects too.
    if ((t.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || MarkedUnwritable(t.path))
        ThrowIoError(EACCES);
    // A folder we may write lets us replace a file we may not write.
    if (::faccessat(AT_FDCWD, t.path.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowIoError(errno);
    return t;
}

bool InOurGroups(gid_t gid)
{
    if (gid == ::getegid())
        return true;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// What the old file carries besides its bytes. No attributes (nullopt) is
// "cannot tell", which a replacement cannot promise to match.
struct Carried {
    std::optional<AttributeList> attributes;
    unsigned flags = 0;
};

Carried CarriedBy(const Target& t)
{
    Carried old;
    Descriptor file(OpenRetrying(t.path.c_str(), O_PATH | O_CLOEXEC));
    if (file.IsOpen())
        old.attributes = ReadAttributes(file.Get());
    // Inode flags are asked through a descriptor open for reading or writing.
    file = Descriptor(OpenRetrying(t.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen())
        file = Descriptor(OpenRetrying(t.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.IsOpen())
        old.flags = CarriedInodeFlags(file.Get());
    return old;
}

// How the new content reaches an existing file.
enum class Way {
    Replace,  // written beside it and renamed over it: the old content stays whole until then
    InPlace,  // written into the file itself, which keeps its inode and all it carries
};

// A replacement is a new file: it must be able to carry everything the old
// one had. What can be told from the file and its folder is decided here;
// the attributes are tried on the replacement itself (Carries).
Way ChooseWay(const Target& t, const Carried& old)
{
    // Other names of the file would keep the old content; a device or a pipe
    // would become a plain file.
    if (!S_ISREG(t.st.st_mode) || t.st.st_nlink > 1 || !old.attributes)
        return Way::InPlace;
    if (::faccessat(AT_FDCWD, t.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return Way::InPlace;
    const uid_t self = ::geteuid();
    if (self != 0) {
        // Only root gives a file to someone else or into a group of others.
        if (t.st.st_uid != self || !InOurGroups(t.st.st_gid))
            return Way::InPlace;
        // A sticky folder refuses to rename over a file its owner does not own.
        struct stat folder;
        if (::stat(t.folder.c_str(), &folder) != 0 || ((folder.st_mode & S_ISVTX) && folder.st_uid != self))
            return Way::InPlace;
    }
    return Way::Replace;
}

// Gives the empty replacement the old file's owner, group, mode, extended
// attributes (its ACL among them) and inode flags; false when any of them
// will not take. chown comes before chmod, which it would undo.
bool Carries(const Target& t, const Carried& old, int fd)
{
    return ::fchown(fd, t.st.st_uid, t.st.st_gid) == 0 && ::fchmod(fd, t.st.st_mode & 07777) == 0 &&
           GiveAttributes(fd, *old.attributes) && GiveInodeFlags(fd, old.flags);
}

// Writing drops set-id bits and a file capability: they are given again
// once the content is there. False where the file, read back, does not show
// all it must carry (a file system may accept a change and keep nothing).
bool StillCarries(const Target& t, const Carried& old, int fd)
{
    return ::fchmod(fd, t.st.st_mode & 07777) == 0 && RestoreLostAttributes(fd, *old.attributes) &&
           ShowsAll(fd, t.st, *old.attributes) && CarriedInodeFlags(fd) == old.flags;
}

void SyncFolder(const std::string& folder)
{
    Descriptor dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsOpen())
        return;  // a folder we may write but not read: its entry is out of our reach
    SyncChecked(dir.Get());
    dir.Close();
}

// The new content in a temporary file given its place at the end: the target
// shows its old content, or none, until the new one is complete on the medium.
// False, with nothing placed, where the replacement lost what it must carry.
bool WriteAndPlace(TemporaryFile& temp, const Target& t, const Linie& lines, const Carried* old = nullptr)
{
    WriteLines(temp.Get(), lines);
    if (old && !StillCarries(t, *old, temp.Get()))
        return false;
    SyncChecked(temp.Get());
    temp.Place();  // an unnamed file is named through its descriptor: still open
    temp.Close();
    SyncFolder(t.folder);
    return true;
}

// The space is reserved before the first old byte is overwritten, so a full
// disk is reported while the file still holds its old content. Where the file
// system cannot reserve, the file is written as it comes, and a full disk
// puts the old content back from its copy. False, errno set, on a failure.
bool Reserved(int fd, std::size_t length)
{
    if (length == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return true;
    return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

// The kernel drops set-id bits and a file capability at a write; they are
// given back where the user may (a capability takes root).
void GiveBackDropped(const Target& t, const Carried& old, int fd)
{
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777) != (t.st.st_mode & 07777))
        ::fchmod(fd, t.st.st_mode & 07777);
    if (old.attributes)
        RestoreLostAttributes(fd, *old.attributes);
}

// A regular file's old content is first copied aside (Backup): a failure
// once writing began puts it back, and a kill leaves the file or the copy
// whole.
void WriteInPlace(const Target& t, const Carried& old, const Linie& lines)
{
    const bool regular = S_ISREG(t.st.st_mode);
    std::optional<Backup> backup;
    if (regular) {
        const Descriptor folder(OpenRetrying(t.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.IsOpen())
            ThrowIoError(errno);
        backup.emplace(folder.Get(), t.folder, t.name, t.st);
    }
    // Not blocking on a pipe nobody reads; writes below block as usual.
    Descriptor file(OpenRetrying(t.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int fd = file.Get();
    if (!file.IsOpen() || ::fcntl(fd, F_SETFL, 0) != 0 || (regular && !Reserved(fd, LengthOf(lines)))) {
        const int error = errno;
        if (backup)
            backup->Remove();
        ThrowIoError(error);
    }
    try {
        const std::size_t written = WriteLines(fd, lines);
        if (regular && ::ftruncate(fd, static_cast<off_t>(written)) != 0)
            ThrowIoError(errno);
        GiveBackDropped(t, old, fd);
        SyncChecked(fd);
    } catch (...) {
        if (!backup)
            throw;
        backup->RestoreAndRethrow(fd);
    }
    if (backup)
        backup->Remove();
    file.Close();
}

void Create(const Target& t, const Linie& lines)
{
    TemporaryFile temp;
    // 0666 less the umask (or as the folder's default ACL says), as any new file.
    if (!temp.Create(t.folder, t.name, 0666))
        ThrowIoError(errno);
    WriteAndPlace(temp, t, lines);
}

}  // namespace

void ZapiszLinie(const std::string& path, const Linie& lines)
{
    const Target t = Examine(path);
    if (!t.exists) {
        Create(t, lines);
        return;
    }
    const Carried old = CarriedBy(t);
    if (ChooseWay(t, old) == Way::Replace) {
        TemporaryFile temp;
        // Carrying is tried before a byte is written, so trying mostly costs nothing.
        if (temp.Create(t.folder, t.name, 0600) && Carries(t, old, temp.Get()) && WriteAndPlace(temp, t, lines, &old))
            return;
    }
    WriteInPlace(t, old, lines);
}
