#pragma once
// What a row of the power-cut test needs of the machine: programs run to
// their end, a loop device held for the row's whole life, mounts that end
// with their owner, and the device number a file system comes back with.
// Plain POSIX; every call that fails says why in `Failure`.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "what: the system's message" for the errno now.
[[noreturn]] void Fail(const std::string& what);

// Runs `argv` (a path or a name on PATH) with `environment` added, and
// waits: its exit code, or -1 if it could not be started or was killed. It
// dies with this process. Its output goes to the file `output`, if named.
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
        const std::string& output = {});

// Started and left running (to be ended by the caller); dies with this process.
pid_t Start(const std::vector<std::string>& argv, const std::string& output = {});

// A lock shared by the rows (flock on `path`, an existing file or one
// made), held while it lives.
class HeldLock {
public:
    explicit HeldLock(const std::string& path);
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();

private:
    int fd;
};

// A loop device bound to a file, cleared when this goes (or this process
// dies). Rebind moves it to another file of the same size and keeps its
// number, so a disk can come back as the device it was.
class LoopDevice {
public:
    LoopDevice(const std::string& file, const std::string& lock);
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    ~LoopDevice();

    void Rebind(const std::string& file);
    // Drops what the kernel keeps of the device's blocks, after its file was
    // rewritten behind it.
    void Forget();
    std::string Path() const;
    dev_t Number() const;

private:
    void Bind(const std::string& file);

    std::string lock;
    int index = -1;
    int fd = -1;
    bool created = false;
};

// The numbers a mounted file system showed: its files' device number, and
// whether its superblock took an anonymous number of its own first (btrfs
// numbers each mount anew, superblock and files each).
struct DeviceNumbers {
    dev_t files = 0;
    bool superblockFirst = false;
};

// A file system mounted at `at` while this lives. Given the numbers it
// showed at another mount, its files show the same number again, as after
// a reboot: a block device's own number must simply match; a file system
// numbered anew is given that number back, where it is free.
class Mounted {
public:
    Mounted(const std::string& device, const std::string& at, const std::string& type,
            const DeviceNumbers* numbers = nullptr, const std::string& lock = {});
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;
    ~Mounted();

    DeviceNumbers Numbers() const;

private:
    void MountNumbered(const DeviceNumbers& numbers, const std::string& lock);
    dev_t FilesNumber() const;
    bool Mounts() const;
    void MountOnce() const;
    void Unmount() const;

    std::string device, at, type;
};

// This process and all it starts get mounts of their own, which the kernel
// takes down when the last of them ends, however it ends; false where the
// root is no mount point (inside a chroot), so that they cannot be kept
// from the machine's own.
bool MountsOfOurOwn();

// Unmounts whatever is mounted at `at` (a FUSE file system too: root needs
// no fusermount3), waiting for a closing descriptor to let go.
void Unmount(const std::string& at);
