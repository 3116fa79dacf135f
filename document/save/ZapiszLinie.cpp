#include "document/ZapiszLinie.h"

#include "document/Copies.h"
#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "files/Attributes.h"
#include "files/FileSteps.h"
#include "files/InodeFlags.h"
#include "files/TemporaryFile.h"
#include "format/BlockWriter.h"
#include "platform/Kernel.h"
#include "save/Backup.h"
#include "save/CheckedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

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
struct Metadata {
    struct stat st;
    std::optional<AttributeList> attributes;
    unsigned flags = 0;
};

Metadata MetadataOf(int file, const struct stat& st)
{
    return {st, ReadAttributes(file), CarriedInodeFlags(file)};
}

// How the new content reaches an existing file.
enum class Way {
    Replace,  // written beside it and renamed over it: the old content stays whole until then
    InPlace,  // written into the file itself, which keeps its inode and all it carries
};

// A replacement is a new file in the folder held: it must be able to carry
// everything the old one had. What can be told from the file and its folder
// is decided here; the attributes are tried on the replacement (KeepsMetadata).
Way ChooseWay(const SaveTarget& t, const Metadata& old)
{
    const struct stat& st = old.st;
    // Other names of the file would keep the old content. A link's file may
    // live in another folder, and a file on a mount of its own cannot be
    // renamed over.
    if (st.st_nlink > 1 || t.ThroughLink() || st.st_dev != t.FolderStat().st_dev || !old.attributes)
        return Way::InPlace;
    if (kernel::AccessAt(t.Folder(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Way::InPlace;
    const uid_t self = ::geteuid();
    if (self != 0) {
        // Only root gives a file to someone else or into a group of others.
        if (st.st_uid != self || !InOurGroups(st.st_gid))
            return Way::InPlace;
        // A sticky folder refuses to rename over a file its owner does not own.
        if ((t.FolderStat().st_mode & S_ISVTX) && t.FolderStat().st_uid != self)
            return Way::InPlace;
    }
    return Way::Replace;
}

// Gives the empty replacement the old file's owner, group, mode, extended
// attributes (its ACL among them) and inode flags; false when any of them
// will not take. chown comes before chmod, which it would undo.
bool KeepsMetadata(const Metadata& old, int fd)
{
    return kernel::ChangeOwner(fd, old.st.st_uid, old.st.st_gid) == 0 && kernel::ChangeMode(fd, old.st.st_mode & 07777) == 0 &&
           GiveAttributes(fd, *old.attributes) && GiveInodeFlags(fd, old.flags);
}

// Writing drops set-id bits and a file capability: they are given again
// once the content is there. False where the file, read back, does not show
// all it must carry (a file system may accept a change and keep nothing).
bool StillKeepsMetadata(const Metadata& old, int fd)
{
    return kernel::ChangeMode(fd, old.st.st_mode & 07777) == 0 && RestoreLostAttributes(fd, *old.attributes) &&
           ShowsAll(fd, old.st, *old.attributes) && CarriedInodeFlags(fd) == old.flags;
}

// The same after a write in place, where the user may (a capability takes
// root); the file keeps all else.
void RestoreDroppedMetadata(const Metadata& old, int fd)
{
    struct stat now;
    if (kernel::Stat(fd, now) && (now.st_mode & 07777) != (old.st.st_mode & 07777))
        kernel::ChangeMode(fd, old.st.st_mode & 07777);
    if (old.attributes)
        RestoreLostAttributes(fd, *old.attributes);
}

// A file deleted since it was read or written comes back with its mode, and
// its owner and group where the user may give them; never wider: where the
// group cannot be given its bits would open the file to another group, so
// they go, and an ACL the folder hands down goes too.
void RestoreOwnerAndMode(const struct stat& was, int fd)
{
    mode_t mode = was.st_mode & 0777;
    if (kernel::ChangeOwner(fd, was.st_uid, was.st_gid) != 0 &&
        kernel::ChangeOwner(fd, static_cast<uid_t>(-1), was.st_gid) != 0)
        mode &= ~static_cast<mode_t>(S_IRWXG);
    if (kernel::RemoveAttribute(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != EOPNOTSUPP)
        ThrowIoError(errno);
    if (kernel::ChangeMode(fd, mode) != 0)
        ThrowIoError(errno);
}

bool Recreating(const SaveTarget& t)
{
    return !t.Exists() && S_ISREG(t.Recorded().file.st_mode);
}

void SyncFolder(const SaveTarget& t)
{
    if (!SyncedFolder(t.Folder()))
        ThrowIoError(errno);
}

// What a failure leaves once the file has been written to. The document
// counts as saved when the new content was in place (only the close or the
// folder's sync failed) and the name still gives the file written, holding
// all that was written: what is on disk decides, not which call failed. A
// name that now gives another file keeps what was recorded, so the next save
// asks.
WriteResult AfterWriting(const EInOutError& failure, const SaveTarget& t, const struct stat& written, bool placed)
{
    WriteResult result{WriteResult::Kind::FailedAfter, t.Recorded(), false, failure};
    struct stat now;
    if (LookAt(t.Folder(), t.Name().c_str(), t.ThroughLink() ? 0 : AT_SYMLINK_NOFOLLOW, now) && SameFile(now, written)) {
        result.now = IdentityOf(now);
        result.saved = placed && now.st_size == written.st_size;
    }
    return result;
}

WriteResult Moved()
{
    return {WriteResult::Kind::Moved, {}, false, std::nullopt};
}

// Closes and syncs once the new content has its place, and tells what the
// next save is to find. Read by name after the close, as some file systems
// (network ones, FUSE) set the time only when the written data leaves them.
template <class Finishing>
WriteResult Finish(const SaveTarget& t, const struct stat& written, Finishing finishing)
{
    try {
        finishing();
    } catch (const EInOutError& e) {
        return AfterWriting(e, t, written, true);
    }
    struct stat now;
    const bool named = LookAt(t.Folder(), t.Name().c_str(), t.ThroughLink() ? 0 : AT_SYMLINK_NOFOLLOW, now);
    return {WriteResult::Kind::Written, IdentityOf(named && SameFile(now, written) ? now : written), true, std::nullopt};
}

// Where nothing stood, the new file takes a name nothing holds; an existing
// one is exchanged for the file checked, and only for that. Refused, nothing
// placed, where the name cannot be renamed over or exchanged.
enum class Placing { Placed, Moved, Refused };

Placing Place(TemporaryFile& temp, const SaveTarget& t)
{
    if (!t.Exists()) {
        if (temp.PlaceNew())
            return Placing::Placed;
        if (errno == EEXIST)
            return Placing::Moved;
        ThrowIoError(errno == EXDEV ? EBUSY : errno);
    }
    switch (temp.PlaceInsteadOf(t.File())) {
    case TemporaryFile::Exchange::Placed:
        return Placing::Placed;
    case TemporaryFile::Exchange::Moved:
        return Placing::Moved;
    case TemporaryFile::Exchange::Swapped:
        ThrowIoError(EAGAIN);  // nothing of ours is anywhere: nothing to claim
    case TemporaryFile::Exchange::Refused:
        break;
    }
    return Placing::Refused;
}

// The new content in a temporary file given its place at the end: the target
// shows its old content, or none, until the new one is complete on the
// medium. Nothing, with nothing placed, when the name is a mount point that
// takes no rename, the file system cannot exchange, or the replacement lost
// what it must carry.
std::optional<WriteResult> WriteAndPlace(TemporaryFile& temp, const SaveTarget& t, const TextSpans& text,
                                         const Metadata* old = nullptr)
{
    WriteText(temp.Get(), text);
    if (old && !StillKeepsMetadata(*old, temp.Get()))
        return std::nullopt;
    SyncChecked(temp.Get());
    struct stat written;
    if (!LookAt(temp.Get(), written))
        ThrowIoError(errno);
    switch (Place(temp, t)) {
    case Placing::Placed:
        break;
    case Placing::Moved:
        return Moved();
    case Placing::Refused:
        return std::nullopt;
    }
    // An unnamed file is named through its descriptor: closed only now.
    return Finish(t, written, [&] {
        temp.Close();
        SyncFolder(t);
    });
}

// The space is reserved before the first old byte is overwritten, so a full
// disk is reported while the file still holds its old content. Where the file
// system cannot reserve, the file is written as it comes, and a full disk
// puts the old content back from its copy.
void Reserve(int fd, std::size_t length)
{
    if (length == 0 || kernel::Allocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return;
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        ThrowIoError(errno);
}

// An existing file's old content is first copied aside (Backup): a failure
// once writing began puts it back, and a kill leaves the file or the copy
// whole. `old` is null for a file just created, which has none.
WriteResult WriteInPlace(const SaveTarget& t, Descriptor file, const struct stat& st, const Metadata* old,
                         const TextSpans& text)
{
    const int fd = file.Get();
    std::optional<Backup> backup;
    if (old)
        backup.emplace(t.Folder(), t.Name(), fd);
    try {
        Reserve(fd, LengthOf(text));
    } catch (const EInOutError&) {
        if (backup)
            backup->Remove();
        throw;
    }
    struct stat written = st;
    try {
        try {
            const std::size_t length = WriteText(fd, text);
            if (!kernel::Truncate(fd, static_cast<off_t>(length)))
                ThrowIoError(errno);
            if (old)
                RestoreDroppedMetadata(*old, fd);
            SyncChecked(fd);
            if (!LookAt(fd, written))
                ThrowIoError(errno);
        } catch (...) {
            if (!backup)
                throw;
            backup->RestoreAndRethrow(fd);
        }
    } catch (const EInOutError& e) {
        return AfterWriting(e, t, written, false);
    }
    const bool copyRemoved = !backup || backup->Remove();
    const int error = errno;
    WriteResult result = Finish(t, written, [&] { file.Close(); });
    if (!copyRemoved && !result.failure) {
        const int code = WindowsCodeFor(error);
        result.kind = WriteResult::Kind::FailedAfter;
        result.failure = EInOutError(code, IoErrorMessage(code) + ". Poprzednia zawartość pliku jest w " + backup->Where());
    }
    return result;
}

// A link to nothing: the file it names is created.
WriteResult CreateLinked(const SaveTarget& t, const TextSpans& text)
{
    struct stat st;
    Descriptor file = CreateThroughLink(t, Recreating(t) ? 0600 : 0666, st);
    if (!file.IsOpen())
        return Moved();
    if (Recreating(t))
        RestoreOwnerAndMode(t.Recorded().file, file.Get());
    return WriteInPlace(t, std::move(file), st, nullptr, text);
}

WriteResult Create(const SaveTarget& t, const TextSpans& text)
{
    if (t.ThroughLink())
        return CreateLinked(t, text);
    TemporaryFile temp(t.Folder());
    // 0666 less the umask (or as the folder's default ACL says), as any new file.
    if (!temp.Create(t.Name(), Recreating(t) ? 0600 : 0666))
        ThrowIoError(errno);
    if (Recreating(t))
        RestoreOwnerAndMode(t.Recorded().file, temp.Get());
    return *WriteAndPlace(temp, t, text);  // a name where nothing stood is placed, moved or refused
}

WriteResult Write(const SaveTarget& t, const TextSpans& text)
{
    // What a save of this file killed on the way left beside it: root's is
    // the file's owner's.
    const uid_t owner = t.Exists() ? t.File().st_uid : ::geteuid();
    TemporaryFile::RemoveLeftovers(t.Folder(), t.Name(), owner);
    TemporaryFile::RemoveLeftovers(t.Folder(), CopyNameBeside(t.Name()), owner);
    if (!t.Exists())
        return Create(t, text);
    ForgetGoneCopies(t.File());
    struct stat st;
    Descriptor file = OpenCheckedForWriting(t, st);
    if (!file.IsOpen())
        return Moved();
    const Metadata old = MetadataOf(file.Get(), st);
    if (ChooseWay(t, old) == Way::Replace) {
        TemporaryFile temp(t.Folder());
        // Carrying is tried before a byte is written, so trying mostly costs nothing.
        if (temp.Create(t.Name(), 0600) && KeepsMetadata(old, temp.Get()))
            if (auto written = WriteAndPlace(temp, t, text, &old))
                return *written;
        // Else the replacement could not carry what the old file has, the
        // name is a mount point or the file system cannot exchange: in
        // place, this once, on the file checked.
    }
    return WriteInPlace(t, std::move(file), st, &old, text);
}

}  // namespace

// A failure before anything was written leaves what was recorded.
WriteResult ZapiszLinie(const SaveTarget& t, const TextSpans& text)
{
    try {
        return Write(t, text);
    } catch (const EInOutError& e) {
        return {WriteResult::Kind::FailedBefore, t.Recorded(), false, e};
    }
}

void ZapiszLinie(const std::string& path, const TextSpans& text)
{
    const WriteResult result = ZapiszLinie(SaveTarget(path, FileIdentity()), text);
    if (result.kind == WriteResult::Kind::Moved)
        ThrowIoError(EAGAIN);
    if (result.failure)
        throw *result.failure;
}
