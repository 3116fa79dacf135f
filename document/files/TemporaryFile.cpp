#include "files/TemporaryFile.h"

#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "files/FileSteps.h"
#include "platform/Kernel.h"

#include <fcntl.h>
#include <stdio.h>  // RENAME_EXCHANGE, RENAME_NOREPLACE
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

constexpr int kAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

std::string HiddenPrefix(const std::string& name)
{
    return "." + name.substr(0, 200) + ".";
}

std::string RandomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t bytes[kSuffixLength];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::uint64_t counter = static_cast<std::uint64_t>(::getpid()) << 20;
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(++counter * 2654435761u >> 13);
    }
    std::string suffix;
    for (const std::uint8_t b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

// The caller's errno stands: a failure is often reported on the way out.
TemporaryFile::~TemporaryFile()
{
    const int error = errno;
    if (!named.empty())
        kernel::UnlinkAt(folder, named.c_str());
    errno = error;
}

bool TemporaryFile::Create(const std::string& name_, mode_t mode, int access)
{
    name = name_;
    file = Descriptor(OpenUnnamed(folder, access, mode));
    if (file.IsOpen()) {
        unnamed = true;
        kernel::Lock(file.Get(), LOCK_EX | LOCK_NB);  // it may bear a hidden name for a moment
        return true;
    }
    if (!NoUnnamedFiles(errno))
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = HiddenName();
        file = Descriptor(kernel::OpenAt(folder, candidate.c_str(),
                                         O_CREAT | O_EXCL | access | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (file.IsOpen()) {
            named = candidate;
            kernel::Lock(file.Get(), LOCK_EX | LOCK_NB);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Long names are cut so that the hidden one still fits the file system.
std::string TemporaryFile::HiddenName() const
{
    return HiddenPrefix(name) + RandomSuffix();
}

void TemporaryFile::RemoveLeftovers(int folder, const std::string& name, uid_t owner)
{
    std::vector<std::string> entries;
    if (!kernel::ListFolder(folder, entries))
        return;  // a folder we may not read: nothing of ours can be found there
    const std::string prefix = HiddenPrefix(name);
    const uid_t self = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
    for (const std::string& found : entries) {
        if (found.size() != prefix.size() + kSuffixLength || found.rfind(prefix, 0) != 0 ||
            !std::all_of(found.end() - kSuffixLength, found.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        const Descriptor file(kernel::OpenAt(folder, found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (!file.IsOpen() || !kernel::Stat(file.Get(), st) || !S_ISREG(st.st_mode) ||
            (st.st_uid != self && st.st_uid != owner) || st.st_nlink != 1 ||
            kernel::Lock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // not ours, or a save still at work on it
        kernel::UnlinkAt(folder, found.c_str());
    }
}

bool TemporaryFile::Name(const std::string& as)
{
    return LinkUnnamed(file.Get(), folder, as);
}

// renameat() needs a name to move: the unnamed file bears a hidden one for
// the moment between the link and the rename.
bool TemporaryFile::NameHidden()
{
    for (int attempt = 0; named.empty() && attempt < kAttempts; ++attempt) {
        const std::string candidate = HiddenName();
        if (Name(candidate))
            named = candidate;
        else if (errno != EEXIST)
            return false;
    }
    if (named.empty()) {
        errno = EEXIST;
        return false;
    }
    return true;
}

bool TemporaryFile::Place()
{
    // Where nothing stands yet, the unnamed file takes its name in one step.
    if (unnamed && named.empty()) {
        if (Name(name))
            return true;
        if (errno != EEXIST)
            ThrowIoError(errno);
    }
    if (!NameHidden())
        ThrowIoError(errno);
    if (kernel::RenameAt(folder, named.c_str(), folder, name.c_str()) != 0) {
        if (errno == EBUSY || errno == EXDEV)
            return false;  // the hidden name goes with this object
        ThrowIoError(errno);
    }
    named.clear();
    return true;
}

// Both sides are looked at once exchanged: what came out must be the file
// checked, and what went in this very file (another who may write the
// folder could have renamed a file of theirs over the hidden name).
TemporaryFile::Exchange TemporaryFile::PlaceInsteadOf(const struct stat& expected)
{
    struct stat ours;
    if (!kernel::Stat(file.Get(), ours))
        ThrowIoError(errno);
    if (!NameHidden())
        ThrowIoError(errno);
    if (kernel::RenameAt(folder, named.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return Exchange::Moved;  // the name gives nothing now
        if (errno == EBUSY || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
            return Exchange::Refused;  // the hidden name goes with this object
        ThrowIoError(errno);
    }
    // The hidden name now holds what stood at the name, the name what bore
    // the hidden one.
    struct stat out;
    struct stat in;
    const bool cameOut = LookAt(folder, named.c_str(), AT_SYMLINK_NOFOLLOW, out) && SameFile(out, expected);
    const bool wentIn = LookAt(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, in) && SameFile(in, ours);
    if (cameOut && wentIn) {
        kernel::UnlinkAt(folder, named.c_str());
        named.clear();
        return Exchange::Placed;
    }
    if (kernel::RenameAt(folder, named.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        named.clear();  // another's file bears the hidden name: it is not ours to remove
        ThrowIoError(error);
    }
    if (!wentIn) {
        named.clear();  // the hidden name is another's file again, ours has none
        return Exchange::Swapped;
    }
    return Exchange::Moved;
}

// A hidden file moves without replacing where the file system can say so;
// elsewhere it gets its second name by a link, which never replaces either.
bool TemporaryFile::PlaceNew()
{
    if (named.empty())
        return Name(name);
    if (kernel::RenameAt(folder, named.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
        named.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (kernel::LinkAt(folder, named.c_str(), folder, name.c_str(), 0) != 0)
        return false;
    return true;  // the hidden name goes with this object
}
