#include "document/Copies.h"

#include "document/FileIdentity.h"
#include "files/FileSteps.h"
#include "files/TemporaryFile.h"
#include "platform/Kernel.h"
#include "platform/Paths.h"
#include "save/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kNameMax = 255;
constexpr char kAttribute[] = "user.kartolin.copy";

std::string Hex(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::uint32_t Hash(const std::string& bytes)
{
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

std::string FileKey(const struct stat& file)
{
    return std::to_string(file.st_dev) + "." + std::to_string(file.st_ino);
}

// Cut where a UTF-8 letter begins, so that the shown name stays readable.
std::string Fitted(const std::string& name, const std::string& ending)
{
    if (name.size() + ending.size() <= kNameMax)
        return name + ending;
    const std::string hash = "." + Hex(Hash(name));
    std::size_t keep = kNameMax - ending.size() - hash.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + hash + ending;
}

std::string RecordPrefix(const struct stat& file)
{
    return "mark." + FileKey(file) + ".";
}

// The file system identity copies are made with.
uid_t Self()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// What only the file's owner or root can make: another user's file, a link
// or a hard link of someone's file never passes, nor does a file that more
// than its owner may read.
bool Qualifies(const struct stat& copy, const struct stat& file)
{
    return S_ISREG(copy.st_mode) && copy.st_nlink == 1 && (copy.st_uid == file.st_uid || copy.st_uid == Self()) &&
           (copy.st_mode & 07777 & ~static_cast<mode_t>(0600)) == 0;
}

// The attribute of the file open at `fd` (O_PATH will do); nothing, errno
// set (ENODATA: none; EOPNOTSUPP: the file system keeps none), without it.
std::optional<std::string> LabelOf(int fd)
{
    char value[64];
    const ssize_t n = kernel::GetAttribute(ProcPath(fd).c_str(), kAttribute, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

std::vector<std::string> Entries(int folder, const std::string& prefix)
{
    std::vector<std::string> entries;
    std::vector<std::string> names;
    if (!kernel::ListFolder(folder, entries))
        return names;
    for (std::string& entry : entries)
        if (entry.rfind(prefix, 0) == 0)
            names.push_back(std::move(entry));
    std::sort(names.begin(), names.end());
    return names;
}

// A record is the copy's path, a NUL, and once the copy stands there its
// device and inode and a NUL; the path alone where a save was killed before.
struct RecordText {
    std::string path;
    bool made = false;
    unsigned long long dev = 0, ino = 0;
};

std::optional<RecordText> Parsed(const std::string& text)
{
    const std::size_t end = text.find('\0');
    if (end == std::string::npos || end == 0)
        return std::nullopt;  // cut short before the copy was begun
    RecordText record{text.substr(0, end)};
    const std::size_t last = text.find('\0', end + 1);
    if (last != std::string::npos)
        record.made = std::sscanf(text.c_str() + end + 1, "%llu %llu", &record.dev, &record.ino) == 2;
    return record;
}

// What one record says of its copy.
enum class Says {
    Copy,     // it stands at `copy`
    Gone,     // never made, removed, or another file bears its name
    Unknown,  // a living save holds it, or it cannot be looked at now
};

Says LookAtRecord(int state, const std::string& name, const struct stat& file, std::string& copy)
{
    const Descriptor fd(kernel::OpenAt(state, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.IsOpen() || !kernel::Stat(fd.Get(), st) || !S_ISREG(st.st_mode))
        return Says::Unknown;
    if (kernel::Lock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Says::Unknown;  // its save is at work
    std::string text(8192, '\0');
    const ssize_t n = kernel::Read(fd.Get(), text.data(), text.size());
    if (n < 0)
        return Says::Unknown;
    text.resize(static_cast<std::size_t>(n));
    const std::optional<RecordText> record = Parsed(text);
    if (!record)
        return Says::Gone;
    copy = record->path;
    const Descriptor at(kernel::Open(copy.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!at.IsOpen() || !kernel::Stat(at.Get(), st))
        return errno == ENOENT || errno == ENOTDIR ? Says::Gone : Says::Unknown;
    if (!Qualifies(st, file))
        return Says::Gone;
    if (record->made)
        return st.st_dev == record->dev && st.st_ino == record->ino ? Says::Copy : Says::Gone;
    // Killed before its device and inode were written: the copy bears the
    // attribute where the file system keeps one.
    const std::optional<std::string> label = LabelOf(at.Get());
    if (label)
        return *label == FileKey(file) ? Says::Copy : Says::Gone;
    return errno == ENODATA ? Says::Gone : errno == EOPNOTSUPP ? Says::Copy : Says::Unknown;
}

// A copy killed while it was built under a hidden name, where the file
// system makes no unnamed files, is cleared with its record; only in the
// state folder, where a record's path is the editor's own.
void RemoveBuilding(int state, const std::string& copy, const struct stat& file)
{
    const Descriptor folder(kernel::Open(FolderOf(copy).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat at, ours;
    if (folder.IsOpen() && kernel::Stat(folder.Get(), at) && kernel::Stat(state, ours) && SameFile(at, ours))
        TemporaryFile::RemoveLeftovers(state, NameOf(copy), file.st_uid);
}

// The first copy the records of `file` name; records of copies that are
// gone are removed on the way.
std::string Recorded(const struct stat& file)
{
    std::string found;
    const Descriptor state(OpenStateFolder(false));
    if (!state.IsOpen())
        return found;
    for (const std::string& record : Entries(state.Get(), RecordPrefix(file))) {
        std::string copy;
        switch (LookAtRecord(state.Get(), record, file, copy)) {
        case Says::Copy:
            if (found.empty())
                found = copy;
            break;
        case Says::Gone:
            if (!copy.empty())
                RemoveBuilding(state.Get(), copy, file);
            kernel::UnlinkAt(state.Get(), record.c_str());
            break;
        case Says::Unknown:
            break;
        }
    }
    return found;
}

std::string Beside(const std::string& path)
{
    const std::string folder = FolderOf(path);
    return (folder == "/" ? folder : folder + "/") + CopyNameBeside(NameOf(path));
}

// Beside the file, the attribute alone marks a copy: only the file's owner
// or root can put it on a file that qualifies.
bool MarkedBeside(const std::string& path, const struct stat& file)
{
    const Descriptor at(kernel::Open(Beside(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    return at.IsOpen() && kernel::Stat(at.Get(), st) && Qualifies(st, file) && LabelOf(at.Get()) == FileKey(file);
}

}  // namespace

std::string CopyNameBeside(const std::string& name)
{
    return Fitted(name, "~");
}

std::string CopyNameInState(const std::string& name, const struct stat& file, int attempt)
{
    const std::string key = "." + Hex(Hash(FileKey(file)));
    return Fitted(name, key + (attempt == 0 ? std::string() : "." + std::to_string(attempt + 1)) + "~");
}

void CopyMarks::Label(int copy, const struct stat& file)
{
    const std::string key = FileKey(file);
    kernel::SetAttribute(copy, kAttribute, key.data(), key.size());  // where the file system keeps one
}

// Locked once made, and looked at again: an Open that came between the two
// took it for a record a killed save left, and removed it.
bool CopyMarks::Record(const struct stat& file, const std::string& where, int stateFolder)
{
    Remove();
    if (stateFolder < 0)
        return true;
    // Held to remove the record later: taken first, so that a record is
    // never made that could not be removed with its copy.
    Descriptor folder(kernel::Control(stateFolder, F_DUPFD_CLOEXEC, 0));
    if (!folder.IsOpen())
        return false;
    const std::string text = where + '\0';
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint32_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
            random = static_cast<std::uint32_t>(::getpid()) * 2654435761u + static_cast<std::uint32_t>(attempt);
        const std::string name = RecordPrefix(file) + Hex(random);
        Descriptor out(
            kernel::OpenAt(stateFolder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.IsOpen()) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        kernel::Lock(out.Get(), LOCK_EX | LOCK_NB);
        struct stat st;
        if (!kernel::Write(out.Get(), text.data(), text.size()) || !Synced(out.Get()) || !SyncedFolder(stateFolder) ||
            !kernel::Stat(out.Get(), st)) {
            const int error = errno;
            kernel::UnlinkAt(stateFolder, name.c_str());
            errno = error;
            return false;
        }
        if (st.st_nlink == 0)
            continue;
        state = std::move(folder);
        held = std::move(out);
        record = name;
        length = static_cast<off_t>(text.size());
        return true;
    }
    errno = EEXIST;
    return false;
}

void CopyMarks::Made(int copy)
{
    struct stat st;
    if (record.empty() || !kernel::Stat(copy, st))
        return;
    const std::string text = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + '\0';
    kernel::WriteAt(held.Get(), text.data(), text.size(), length);  // without them the path and the attribute serve
}

// The caller's errno stands: a failure is often reported on the way out.
void CopyMarks::Remove()
{
    const int error = errno;
    if (!record.empty())
        kernel::UnlinkAt(state.Get(), record.c_str());
    record.clear();
    held = Descriptor();
    errno = error;
}

std::string CopyLeftOf(const std::string& path, int fd)
{
    struct stat file;
    if (!kernel::Stat(fd, file))
        return {};
    const std::string found = Recorded(file);
    if (found.empty() && MarkedBeside(path, file))
        return Beside(path);
    return found;
}

void ForgetGoneCopies(const struct stat& file)
{
    Recorded(file);
}
