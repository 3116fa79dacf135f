#include "document/TemporaryFile.h"

#include "document/EInOutError.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kAttempts = 100;

std::string RandomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t bytes[6];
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

TemporaryFile::~TemporaryFile()
{
    if (!named.empty())
        ::unlinkat(folder, named.c_str(), 0);
}

bool TemporaryFile::Create(const std::string& name_, mode_t mode)
{
    name = name_;
    file = Descriptor(OpenAtRetrying(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (file.IsOpen()) {
        unnamed = true;
        return true;
    }
    // File systems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string candidate = HiddenName();
        file = Descriptor(OpenAtRetrying(folder, candidate.c_str(),
                                         O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (file.IsOpen()) {
            named = candidate;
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
    return "." + name.substr(0, 200) + "." + RandomSuffix();
}

// Unnamed files get a name through /proc; AT_EMPTY_PATH needs a capability
// most users lack, but serves where /proc is not mounted.
bool TemporaryFile::Name(const std::string& as)
{
    const std::string proc = "/proc/self/fd/" + std::to_string(file.Get());
    if (::linkat(AT_FDCWD, proc.c_str(), folder, as.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return ::linkat(file.Get(), "", folder, as.c_str(), AT_EMPTY_PATH) == 0;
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
    // renameat() needs a name to move: the unnamed file bears a hidden one
    // for the moment between the link and the rename.
    for (int attempt = 0; named.empty() && attempt < kAttempts; ++attempt) {
        const std::string candidate = HiddenName();
        if (Name(candidate))
            named = candidate;
        else if (errno != EEXIST)
            ThrowIoError(errno);
    }
    if (named.empty())
        ThrowIoError(EEXIST);
    if (::renameat(folder, named.c_str(), folder, name.c_str()) != 0) {
        if (errno == EBUSY || errno == EXDEV)
            return false;  // the hidden name goes with this object
        ThrowIoError(errno);
    }
    named.clear();
    return true;
}
