// A pass-through file system that fails on request, for the writer's tests:
// it shows the folder SOURCE at MOUNTPOINT and makes chosen operations fail
// or do nothing, so that a save meets a disk that breaks at one moment.
//
//   faultfs SOURCE MOUNTPOINT [option]... [fuse option]...
//
//   --fail=OP[,OP]...   these operations fail (see kOperations for the names);
//                       `xattr` stands for every extended-attribute call
//   --errno=N           with this error number (default EIO)
//   --only=NAME         faults and ignores apply only to files of this name
//                       (the last component, a shell pattern: `*doc.txt~*`
//                       takes a file built under a hidden name too; a
//                       rename or link matches by either of its names)
//   --write-after=N     writes to those files succeed for N bytes in all, the
//                       one across the edge short, then fail
//   --times=K           each fault fires at most K times, then the operation
//                       works again (default: every time)
//   --rewrite-on-read   another program at work: each read of those files
//                       from their first byte is answered, then the file is
//                       rewritten in place (truncated, and written again
//                       with each letter's case turned), so that the rest
//                       of that read comes from a file that was never the
//                       one it began on; --times=K limits it to K rewrites
//   --ignore=OP[,OP]... chown, chmod, xattr: accepted, and nothing done
//                       (attributes set are not kept, removing one succeeds)
//
// Returns once the file system is mounted (it goes on in the background
// until unmounted). As root it is mounted for every user, with the kernel
// checking permissions, and files are created as the user who asks.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kOperations = {
    "open",  "create", "write",  "fsync", "flush",    "truncate", "fallocate", "rename",   "link",
    "unlink", "fsyncdir", "chmod", "chown", "utimens", "setxattr", "getxattr", "listxattr", "removexattr",
};

struct Settings {
    std::string source;
    int root = -1;  // the source folder, every call relative to it
    std::set<std::string> fail;
    std::set<std::string> ignore;
    int error = EIO;
    std::string only;
    long long writeAfter = -1;
    long long times = -1;
    bool rewriteOnRead = false;
};

Settings settings;
long long written = 0;                  // bytes written to matching files
std::map<std::string, long long> fired;  // faults fired, by operation

std::string Name(const char* path)
{
    if (!path)
        return {};
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool Matches(const char* path, const char* other = nullptr)
{
    const auto named = [](const char* p) { return ::fnmatch(settings.only.c_str(), Name(p).c_str(), 0) == 0; };
    return settings.only.empty() || named(path) || (other && named(other));
}

// Whether `op` fails now; counts it as fired.
bool Fails(const std::string& op, const char* path, const char* other = nullptr)
{
    if (!settings.fail.count(op) || !Matches(path, other))
        return false;
    if (settings.times >= 0 && fired[op] >= settings.times)
        return false;
    ++fired[op];
    return true;
}

bool Ignored(const std::string& op, const char* path)
{
    return settings.ignore.count(op) && Matches(path);
}

// The source-relative form of a path the kernel gives ("/a/b" → "a/b").
const char* Rel(const char* path)
{
    return path[1] ? path + 1 : ".";
}

std::string Full(const char* path)
{
    return settings.source + path;
}

int Result(int rc)
{
    return rc < 0 ? -errno : rc;
}

// A new entry belongs to the user who asked for it, not to this daemon.
class AsCaller {
public:
    AsCaller()
    {
        const fuse_context* c = fuse_get_context();
        if (::geteuid() == 0) {
            ::setfsgid(c->gid);
            ::setfsuid(c->uid);
        }
    }
    ~AsCaller()
    {
        if (::geteuid() == 0) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
};

void* Init(fuse_conn_info*, fuse_config* cfg)
{
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  // no .fuse_hidden files where an open file is unlinked
    cfg->nullpath_ok = 0;  // faults are chosen by name: an open file's name is wanted
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi)
{
    if (fi)
        return Result(::fstat(static_cast<int>(fi->fh), st));
    return Result(::fstatat(settings.root, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buf, size_t size)
{
    const ssize_t n = ::readlinkat(settings.root, Rel(path), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = '\0';
    return 0;
}

int MkNod(const char* path, mode_t mode, dev_t rdev)
{
    AsCaller caller;
    return Result(::mknodat(settings.root, Rel(path), mode, rdev));
}

int MkDir(const char* path, mode_t mode)
{
    AsCaller caller;
    return Result(::mkdirat(settings.root, Rel(path), mode));
}

int Unlink(const char* path)
{
    if (Fails("unlink", path))
        return -settings.error;
    return Result(::unlinkat(settings.root, Rel(path), 0));
}

int RmDir(const char* path)
{
    return Result(::unlinkat(settings.root, Rel(path), AT_REMOVEDIR));
}

int SymLink(const char* target, const char* path)
{
    AsCaller caller;
    return Result(::symlinkat(target, settings.root, Rel(path)));
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    if (Fails("rename", from, to))
        return -settings.error;
    return Result(::renameat2(settings.root, Rel(from), settings.root, Rel(to), flags));
}

int Link(const char* from, const char* to)
{
    if (Fails("link", from, to))
        return -settings.error;
    return Result(::linkat(settings.root, Rel(from), settings.root, Rel(to), 0));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (Fails("chmod", path))
        return -settings.error;
    if (Ignored("chmod", path))
        return 0;
    if (fi)
        return Result(::fchmod(static_cast<int>(fi->fh), mode));
    return Result(::fchmodat(settings.root, Rel(path), mode, 0));
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    if (Fails("chown", path))
        return -settings.error;
    if (Ignored("chown", path))
        return 0;
    if (fi)
        return Result(::fchown(static_cast<int>(fi->fh), uid, gid));
    return Result(::fchownat(settings.root, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi)
{
    if (Fails("truncate", path))
        return -settings.error;
    if (fi)
        return Result(::ftruncate(static_cast<int>(fi->fh), size));
    const int fd = ::openat(settings.root, Rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int rc = Result(::ftruncate(fd, size));
    ::close(fd);
    return rc;
}

int UTimens(const char* path, const timespec ts[2], fuse_file_info* fi)
{
    if (Fails("utimens", path))
        return -settings.error;
    if (fi)
        return Result(::futimens(static_cast<int>(fi->fh), ts));
    return Result(::utimensat(settings.root, Rel(path), ts, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi)
{
    if (Fails("open", path))
        return -settings.error;
    const int fd = ::openat(settings.root, Rel(path), fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    // What the other program rewrites is not to be kept in the kernel's cache.
    fi->direct_io = settings.rewriteOnRead && Matches(path);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi)
{
    if (Fails("create", path))
        return -settings.error;
    AsCaller caller;
    const int fd = ::openat(settings.root, Rel(path), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

// Truncated and written again, each letter's case turned.
void Rewrite(const char* path)
{
    const int fd = ::openat(settings.root, Rel(path), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0)
        return;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (n < 0) {
        ::close(fd);
        return;
    }
    bytes.resize(static_cast<std::size_t>(n));
    for (char& c : bytes)
        if (std::isalpha(static_cast<unsigned char>(c)))
            c = static_cast<char>(c ^ 0x20);
    // A write that fails leaves the file changed all the same, truncated,
    // which is all a rewrite stands for.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    }
    ::close(fd);
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    const int n = Result(static_cast<int>(::pread(fd, buf, size, offset)));
    if (settings.rewriteOnRead && offset == 0 && n > 0 && Matches(path) &&
        (settings.times < 0 || fired["rewrite-on-read"] < settings.times)) {
        ++fired["rewrite-on-read"];
        Rewrite(path);
    }
    return n;
}

int Write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi)
{
    if (Fails("write", path))
        return -settings.error;
    if (settings.writeAfter >= 0 && Matches(path)) {
        const long long room = settings.writeAfter - written;
        if (room <= 0 && (settings.times < 0 || fired["write-after"] < settings.times)) {
            ++fired["write-after"];
            return -settings.error;
        }
        if (room > 0 && static_cast<long long>(size) > room)
            size = static_cast<size_t>(room);
    }
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
    if (n < 0)
        return -errno;
    if (Matches(path))
        written += n;
    return static_cast<int>(n);
}

int StatFs(const char*, struct statvfs* st)
{
    return Result(::fstatvfs(settings.root, st));
}

// Every close of a descriptor is a flush: it reaches the source as the
// close of a duplicate, so a failing close shows on the source too.
int Flush(const char* path, fuse_file_info* fi)
{
    if (Fails("flush", path))
        return -settings.error;
    return Result(::close(::dup(static_cast<int>(fi->fh))));
}

int Release(const char*, fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int FSync(const char* path, int dataOnly, fuse_file_info* fi)
{
    if (Fails("fsync", path))
        return -settings.error;
    const int fd = static_cast<int>(fi->fh);
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int FAllocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    if (Fails("fallocate", path))
        return -settings.error;
    return Result(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

bool XattrFails(const char* op, const char* path)
{
    return Fails(op, path) || Fails("xattr", path);
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    if (XattrFails("setxattr", path))
        return -settings.error;
    if (Ignored("xattr", path))
        return 0;
    return Result(::lsetxattr(Full(path).c_str(), name, value, size, flags));
}

int GetXattr(const char* path, const char* name, char* value, size_t size)
{
    if (XattrFails("getxattr", path))
        return -settings.error;
    return Result(static_cast<int>(::lgetxattr(Full(path).c_str(), name, value, size)));
}

int ListXattr(const char* path, char* list, size_t size)
{
    if (XattrFails("listxattr", path))
        return -settings.error;
    return Result(static_cast<int>(::llistxattr(Full(path).c_str(), list, size)));
}

int RemoveXattr(const char* path, const char* name)
{
    if (XattrFails("removexattr", path))
        return -settings.error;
    if (Ignored("xattr", path))
        return 0;
    return Result(::lremovexattr(Full(path).c_str(), name));
}

int OpenDir(const char* path, fuse_file_info* fi)
{
    const int fd = ::openat(settings.root, Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -errno;
    }
    fi->fh = reinterpret_cast<uint64_t>(dir);
    return 0;
}

int ReadDir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi)
{
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int FSyncDir(const char* path, int dataOnly, fuse_file_info* fi)
{
    if (Fails("fsyncdir", path))
        return -settings.error;
    const int fd = ::dirfd(reinterpret_cast<DIR*>(fi->fh));
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

std::set<std::string> List(const std::string& words)
{
    std::set<std::string> result;
    std::size_t from = 0;
    while (from <= words.size()) {
        const auto comma = words.find(',', from);
        result.insert(words.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return result;
}

[[noreturn]] void Usage(const std::string& why)
{
    std::fprintf(stderr, "faultfs: %s\nusage: faultfs SOURCE MOUNTPOINT [--fail=OP,...] [--errno=N] [--only=NAME]\n"
                         "       [--write-after=N] [--times=K] [--rewrite-on-read] [--ignore=chown,chmod,xattr]\n"
                         "       [fuse options]\n",
                 why.c_str());
    std::exit(2);
}

bool Option(const std::string& arg, const char* name, std::string& value)
{
    const std::string prefix = std::string(name) + "=";
    if (arg.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = arg.substr(prefix.size());
    return true;
}

// Takes this tool's own options out of argv; what is left goes to FUSE.
std::vector<char*> ParseArguments(int argc, char** argv)
{
    std::vector<char*> rest{argv[0]};
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (Option(arg, "--fail", value)) {
            for (const std::string& op : List(value))
                if (!kOperations.count(op) && op != "xattr")
                    Usage("no operation " + op);
            settings.fail.merge(List(value));
        } else if (Option(arg, "--ignore", value)) {
            for (const std::string& op : List(value))
                if (op != "chown" && op != "chmod" && op != "xattr")
                    Usage("cannot ignore " + op);
            settings.ignore.merge(List(value));
        } else if (Option(arg, "--errno", value)) {
            settings.error = std::atoi(value.c_str());
        } else if (Option(arg, "--only", value)) {
            settings.only = value;
        } else if (Option(arg, "--write-after", value)) {
            settings.writeAfter = std::atoll(value.c_str());
        } else if (arg == "--rewrite-on-read") {
            settings.rewriteOnRead = true;
        } else if (Option(arg, "--times", value)) {
            settings.times = std::atoll(value.c_str());
        } else if (arg.compare(0, 2, "--") == 0) {
            Usage("unknown option " + arg);
        } else if (arg[0] == '-') {
            rest.push_back(argv[i]);
            if ((arg == "-o") && i + 1 < argc)
                rest.push_back(argv[++i]);
        } else if (positional.empty()) {
            positional.push_back(arg);
        } else {
            positional.push_back(arg);
            rest.push_back(argv[i]);
        }
    }
    if (positional.size() != 2)
        Usage("SOURCE and MOUNTPOINT needed");
    char resolved[PATH_MAX];
    if (!::realpath(positional[0].c_str(), resolved))
        Usage("no folder " + positional[0]);
    settings.source = resolved;
    settings.root = ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (settings.root < 0)
        Usage("cannot open " + positional[0]);
    return rest;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = ParseArguments(argc, argv);
    static char single[] = "-s";
    static char o[] = "-o";
    static char rootOptions[] = "allow_other,default_permissions,fsname=faultfs,subtype=faultfs";
    static char userOptions[] = "default_permissions,fsname=faultfs,subtype=faultfs";
    args.push_back(single);  // one thread: the fault counters need no lock
    args.push_back(o);
    args.push_back(::geteuid() == 0 ? rootOptions : userOptions);
    args.push_back(nullptr);
    ::umask(0);  // the kernel has applied the caller's umask already

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.mknod = MkNod;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.symlink = SymLink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.utimens = UTimens;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.fallocate = FAllocate;
    ops.setxattr = SetXattr;
    ops.getxattr = GetXattr;
    ops.listxattr = ListXattr;
    ops.removexattr = RemoveXattr;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.fsyncdir = FSyncDir;
    return fuse_main(static_cast<int>(args.size()) - 1, args.data(), &ops, nullptr);
}
