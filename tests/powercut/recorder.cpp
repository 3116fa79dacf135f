// A disk that remembers what reached it: a file system with one file,
// `disk.img`, kept in BACKING, for a loop device to stand on. The loop
// driver hands each block write on as a write of that file and each flush
// (and forced write) as an fsync, so what is logged here is what a real disk
// would have been told, in the order it was told.
//
//   powercut_recorder BACKING FOLDER MOUNTPOINT
//
// Writing `start` to MOUNTPOINT/control takes the disk as it is then into
// FOLDER/base.img (blocks of zeros left out) and logs, from then on, into
// FOLDER/log; `stop` ends the log. The log is a run of records, each
//   kind (1 byte: 'W' written, 'Z' zeroed, 'F' flushed)
//   offset, length (8 bytes each, native order)
//   the bytes, for 'W' only.
// One thread (-s), in the foreground (-f): requests are logged in the order
// they were served, and the caller waits for the mount to appear.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kDisk[] = "/disk.img";
constexpr char kControl[] = "/control";
constexpr std::size_t kBlock = 4096;

int backing = -1;
std::string folder;
std::FILE* logFile = nullptr;

void Log(char kind, std::uint64_t offset, std::uint64_t length, const char* data = nullptr)
{
    if (!logFile)
        return;
    std::fwrite(&kind, 1, 1, logFile);
    std::fwrite(&offset, sizeof offset, 1, logFile);
    std::fwrite(&length, sizeof length, 1, logFile);
    if (data)
        std::fwrite(data, 1, length, logFile);
}

bool AllZeros(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (data[i])
            return false;
    return true;
}

// The disk as it is now, blocks of zeros left as holes.
bool TakeBase()
{
    const int out = ::open((folder + "/base.img").c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    struct stat st;
    if (out < 0 || ::fstat(backing, &st) != 0 || ::ftruncate(out, st.st_size) != 0)
        return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (off_t at = 0; ok && at < st.st_size;) {
        const ssize_t n = ::pread(backing, buffer.data(), buffer.size(), at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t b = 0; ok && b < n; b += kBlock) {
            const std::size_t size = std::min<std::size_t>(kBlock, static_cast<std::size_t>(n - b));
            if (!AllZeros(buffer.data() + b, size))
                ok = ::pwrite(out, buffer.data() + b, size, at + b) == static_cast<ssize_t>(size);
        }
        at += n;
    }
    return ::close(out) == 0 && ok;
}

int Control(const std::string& word)
{
    if (word == "start") {
        if (logFile)
            std::fclose(logFile);
        if (!TakeBase() || !(logFile = std::fopen((folder + "/log").c_str(), "we")))
            return -EIO;
        return 0;
    }
    if (word == "stop") {
        const bool ok = !logFile || std::fclose(logFile) == 0;
        logFile = nullptr;
        return ok ? 0 : -EIO;
    }
    return -EINVAL;
}

void* Init(fuse_conn_info*, fuse_config* cfg)
{
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    return nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kControl) == 0) {
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    if (std::strcmp(path, kDisk) != 0)
        return -ENOENT;
    struct stat disk;
    if (::fstat(backing, &disk) != 0)
        return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = disk.st_size;
    return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    for (const char* name : {".", "..", kDisk + 1, kControl + 1})
        fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Open(const char* path, fuse_file_info*)
{
    return std::strcmp(path, kDisk) == 0 || std::strcmp(path, kControl) == 0 ? 0 : -ENOENT;
}

int Truncate(const char* path, off_t, fuse_file_info*)
{
    return std::strcmp(path, kControl) == 0 ? 0 : -EPERM;  // the disk keeps its size
}

int Read(const char* path, char* buf, size_t size, off_t at, fuse_file_info*)
{
    if (std::strcmp(path, kDisk) != 0)
        return -EACCES;
    const ssize_t n = ::pread(backing, buf, size, at);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char* path, const char* buf, size_t size, off_t at, fuse_file_info*)
{
    if (std::strcmp(path, kControl) == 0) {
        std::string word(buf, size);
        while (!word.empty() && (word.back() == '\n' || word.back() == ' '))
            word.pop_back();
        const int rc = Control(word);
        return rc < 0 ? rc : static_cast<int>(size);
    }
    const ssize_t n = ::pwrite(backing, buf, size, at);
    if (n < 0)
        return -errno;
    Log('W', static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(n), buf);
    return static_cast<int>(n);
}

// Not passed on: the backing file is only this program's memory of the disk.
int FSync(const char*, int, fuse_file_info*)
{
    Log('F', 0, 0);
    return 0;
}

// A discard or a write of zeros (the only ranges a loop device hands on);
// either reads back as zeros.
int FAllocate(const char* path, int mode, off_t at, off_t length, fuse_file_info*)
{
    if (std::strcmp(path, kDisk) != 0)
        return -EACCES;
    if (::fallocate(backing, mode, at, length) != 0)
        return -errno;
    if (mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE))
        Log('Z', static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(length));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BACKING FOLDER MOUNTPOINT\n", argv[0]);
        return 2;
    }
    backing = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        std::perror(argv[1]);
        return 1;
    }
    folder = argv[2];
    char program[] = "powercut_recorder";
    char foreground[] = "-f";
    char single[] = "-s";
    char o[] = "-o";
    char options[] = "fsname=powercut,subtype=powercut";
    char* args[] = {program, foreground, single, o, options, argv[3], nullptr};

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.truncate = Truncate;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = FSync;
    ops.fallocate = FAllocate;
    const int rc = fuse_main(6, args, &ops, nullptr);
    Control("stop");
    return rc;
}
