/*
 * Finds and opens the user's state folder: first the path from XDG_STATE_HOME or HOME, then the
 * home from the password database. A Walk resolves each path one component at a time through
 * O_PATH descriptors. Each folder is checked (owned by the user or root, and not writable by
 * others) before anything is looked up inside it. A link is followed by the walk itself, only when
 * the user or root owns it, and at most 40 times in one walk. The folder reached must be the
 * user's own. It is then reopened for reading.
 */
#include "save/StateFolder.h"

#include "document/Descriptor.h"
#include "platform/Kernel.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kMostLinks = 40;  // as the kernel's own limit

// An invalid id changes nothing and returns the current one.
uid_t Self()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

std::string FromEnvironment()
{
    // Only an absolute value is used, so a relative XDG_STATE_HOME falls through to HOME.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/kartolin";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/kartolin";
    return {};
}

std::string FromPasswordDatabase()
{
    const passwd* user = ::getpwuid(Self());
    if (!user || !user->pw_dir || user->pw_dir[0] != '/')
        return {};
    return std::string(user->pw_dir) + "/.local/state/kartolin";
}

bool Trusted(const struct stat& st, uid_t self)
{
    if (st.st_uid != self && st.st_uid != 0)
        return false;
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // /tmp passes this check: it is root-owned with mode 1777. A root-owned folder with mode 0777
    // fails, and so does the user's own folder with mode 1777.
    return !othersWrite || (st.st_uid == 0 && (st.st_mode & S_ISVTX));
}

// Splits the path on '/', dropping empty parts and "." while keeping "..". For example, "/a//./b/"
// gives {"a", "b"}.
std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    for (std::size_t from = 0; from < path.size();) {
        std::size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (to > from && path.compare(from, to - from, ".") != 0)
            parts.push_back(path.substr(from, to - from));
        from = to + 1;
    }
    return parts;
}

class Walk {
public:
    explicit Walk(uid_t self) : self(self) {}

    // From `at` (or the root for an absolute path) along `path`, each folder
    // checked before anything is looked up in it; `at` ends at the last one.
    bool Along(Descriptor& at, const std::string& path, bool create)
    {
        // An absolute path, including a link's absolute target, restarts at "/", which is checked
        // like any other folder.
        if (path.empty() || path[0] == '/') {
            at = Descriptor(kernel::Open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!Checked(at))
                return false;
        }
        for (const std::string& part : Components(path))
            if (!Step(at, part, create))
                return false;
        return true;
    }

private:
    bool Checked(const Descriptor& folder)
    {
        struct stat st;
        if (!folder.IsOpen() || !kernel::Stat(folder.Get(), st))
            return false;
        if (!S_ISDIR(st.st_mode) || !Trusted(st, self)) {
            errno = EACCES;
            return false;
        }
        return true;
    }

    bool Step(Descriptor& at, const std::string& part, bool create)
    {
        struct stat st;
        // The look does not follow links, so a link goes through Link rather than being resolved
        // by the kernel.
        if (!kernel::Stat(at.Get(), part.c_str(), AT_SYMLINK_NOFOLLOW, st)) {
            if (errno != ENOENT || !create)
                return false;
            // EEXIST is accepted because another process may make the folder between the look and
            // the mkdir; the component is looked at again afterwards.
            if (kernel::MakeFolderAt(at.Get(), part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
            if (!kernel::Stat(at.Get(), part.c_str(), AT_SYMLINK_NOFOLLOW, st))
                return false;
        }
        if (S_ISLNK(st.st_mode))
            return Link(at, part, st, create);
        // If a link was put here after the look, O_NOFOLLOW with O_DIRECTORY makes the open fail,
        // and the step fails with it.
        Descriptor next(kernel::OpenAt(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!Checked(next))
            return false;
        at = std::move(next);
        return true;
    }

    bool Link(Descriptor& at, const std::string& part, const struct stat& st, bool create)
    {
        // `links` counts every link followed in the whole walk, nested targets included, so the
        // 41st link gives ELOOP.
        if ((st.st_uid != self && st.st_uid != 0) || ++links > kMostLinks) {
            errno = links > kMostLinks ? ELOOP : EACCES;
            return false;
        }
        std::string target;
        if (!kernel::ReadLinkAt(at.Get(), part.c_str(), target))
            return false;
        // A relative target resolves from `at`, which is still the folder that holds the link.
        return Along(at, target, create);
    }

    uid_t self;
    int links = 0;
};

// ".." goes up from where the walk stands; a link's target may hold it.
int Open(const std::string& path, bool make)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const uid_t self = Self();
    Descriptor at;
    if (!Walk(self).Along(at, path, make))
        return -1;
    struct stat st;
    if (!kernel::Stat(at.Get(), st))
        return -1;
    // Root-owned folders may lie along the way, but the folder reached must belong to the user.
    if (st.st_uid != self) {
        errno = EACCES;  // another user's folder is no place for this user's text
        return -1;
    }
    // An O_PATH descriptor cannot list entries, so the folder is opened again for reading through
    // the one the walk reached.
    return kernel::OpenAt(at.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int OpenStateFolder(bool make)
{
    const int fd = Open(FromEnvironment(), make);
    if (fd >= 0)
        return fd;
    const std::string fallback = FromPasswordDatabase();
    // When the password database gives the same path that already failed, it is not tried a second
    // time.
    if (fallback.empty() || fallback == FromEnvironment()) {
        errno = EACCES;
        return -1;
    }
    const int home = Open(fallback, make);
    // Any failure of the fallback is reported as EACCES, whatever errno the walk set.
    if (home < 0)
        errno = EACCES;
    return home;
}

std::string StateFolderPath()
{
    const std::string path = FromEnvironment();
    // Gives the environment's path whenever it yields one, and the database's home only when
    // neither variable is absolute.
    return path.empty() ? FromPasswordDatabase() : path;
}
