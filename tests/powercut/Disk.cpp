/*
 * Wraps the process, lock, loop-device and mount calls of the power-cut test, turning each failed
 * call into a Failure that carries errno's message. Start and Run fork children that die with this
 * process. HeldLock serializes steps across test processes through flock on a shared file.
 * LoopDevice takes that lock while it picks and binds a free loop index. Mounted takes it while
 * NumberHolders pins the lower anonymous device numbers, so that a file system can be mounted
 * again under the numbers that Mounted::Numbers recorded.
 */
#include "tests/powercut/Disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

void Fd(int& fd)
{
    // Closes fd if it is open and sets it to -1, so a second call closes nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::set<int> LoopDevices()
{
    // Collects the indices of loop devices listed in /sys/block; loop7 gives 7. An unreadable
    // directory gives an empty set.
    std::set<int> found;
    DIR* dir = ::opendir("/sys/block");
    while (const dirent* e = dir ? ::readdir(dir) : nullptr)
        if (std::strncmp(e->d_name, "loop", 4) == 0)
            found.insert(std::atoi(e->d_name + 4));
    if (dir)
        ::closedir(dir);
    return found;
}

// File systems of no use but their numbers: the kernel gives anonymous
// numbers lowest first, so holding the free ones below a number leaves that
// number the next one given, where it is free.
class NumberHolders {
public:
    NumberHolders() = default;
    NumberHolders(const NumberHolders&) = delete;
    NumberHolders& operator=(const NumberHolders&) = delete;
    ~NumberHolders()
    {
        for (const int h : held)
            ::close(h);
    }

    // Takes the free numbers below `number`, and lets go of `spared` of
    // them again (the highest) for what asks next; false where there were
    // not that many.
    bool TakeBelow(dev_t number, std::size_t spared)
    {
        // Takes tmpfs numbers one at a time. Since they come lowest first, the first one at or
        // above `number` means every free lower number is now held, and that extra mount is closed
        // at once. A failed Take also ends the loop.
        dev_t given = 0;
        for (int h; (h = Take(given)) >= 0;) {
            if (given >= number) {
                ::close(h);
                break;
            }
            held.push_back(h);
        }
        // Closes the highest held mounts, which frees `spared` numbers just below `number` for a
        // superblock that takes one before the files do. The result is false when fewer than
        // `spared` were held.
        for (; spared > 0 && !held.empty(); --spared) {
            ::close(held.back());
            held.pop_back();
        }
        return spared == 0;
    }

private:
    static int Take(dev_t& number);
    std::vector<int> held;
};

int NumberHolders::Take(dev_t& number)
{
    // Creates and mounts a detached tmpfs through the new mount API. The mount descriptor keeps
    // it, and with it its anonymous device number, until the descriptor is closed. Any failure
    // returns -1 and leaves `number` unchanged.
    const int context = ::fsopen("tmpfs", FSOPEN_CLOEXEC);
    if (context < 0)
        return -1;
    int mount = -1;
    if (::fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0)
        mount = ::fsmount(context, FSMOUNT_CLOEXEC, 0);
    ::close(context);
    struct stat st;
    if (mount >= 0 && ::fstat(mount, &st) != 0)
        Fd(mount);
    if (mount >= 0)
        number = st.st_dev;
    return mount;
}

}  // namespace

void Fail(const std::string& what)
{
    // Reads errno when it throws, so a caller that makes other calls after the failing one must
    // restore errno first, as Bind does.
    throw Failure(what + ": " + std::strerror(errno));
}

pid_t Start(const std::vector<std::string>& argv, const std::string& output)
{
    // Read before fork, so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // hold. In that case getppid differs, and the child exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // An empty output keeps stderr as it is. stdout then goes to the same place as stderr.
        const int out = output.empty() ? 2 : ::open(output.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ::dup2(out, 2);
        ::dup2(out, 1);  // this process's own output is its report
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& output)
{
    std::vector<std::string> command = argv;
    // Entries such as NAME=value are handed to /usr/bin/env, which sets them and then runs the
    // command.
    if (!environment.empty()) {
        command.insert(command.begin(), environment.begin(), environment.end());
        command.insert(command.begin(), "/usr/bin/env");
    }
    const pid_t pid = Start(command, output);
    int status = 0;
    // Retries waitpid when a signal interrupts it; any other error gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (!WIFEXITED(status))
        return -1;
    // Start's child exits with 127 when exec fails, so a program's own exit code 127 also reads as
    // -1.
    return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
}

HeldLock::HeldLock(const std::string& path) : fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600))
{
    // flock blocks until no other descriptor holds the lock. Closing fd in the destructor releases
    // it.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        Fail("lock " + path);
}

HeldLock::~HeldLock()
{
    ::close(fd);
}

LoopDevice::LoopDevice(const std::string& file, const std::string& lock) : lock(lock)
{
    // Held across finding and binding an index, so test processes sharing this lock never pick the
    // same free device.
    const HeldLock held(lock);
    const std::set<int> existing = LoopDevices();  // one made here is removed again
    int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        Fail("/dev/loop-control");
    // Repeats until Bind leaves fd open. LOOP_CTL_GET_FREE returns a free index, creating a device
    // if none is free. EBUSY from Bind means another program bound that index first, so a fresh
    // index is asked for, up to 100 times.
    for (int attempt = 0; fd < 0; ++attempt) {
        const int first = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (first < 0 || attempt == 100) {
            ::close(control);
            Fail("no free loop device");
        }
        index = first;
        created = created || !existing.count(index);
        try {
            Bind(file);
        } catch (const Failure&) {
            if (errno != EBUSY) {
                ::close(control);
                throw;
            }  // another program took it meanwhile
        }
    }
    ::close(control);
}

LoopDevice::~LoopDevice()
{
    Fd(fd);  // the last opener gone, the kernel clears it (LO_FLAGS_AUTOCLEAR)
    if (!created)
        return;
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // LOOP_CTL_REMOVE gives EBUSY while the autoclear is still releasing the device. It is retried
    // every 20 ms for about a second, and any other result ends the loop.
    for (int attempt = 0; control >= 0 && attempt < 50; ++attempt) {
        if (::ioctl(control, LOOP_CTL_REMOVE, index) == 0 || errno != EBUSY)
            break;
        std::this_thread::sleep_for(20ms);
    }
    if (control >= 0)
        ::close(control);
}

void LoopDevice::Bind(const std::string& file)
{
    // Every failure leaves fd at -1, which the constructor's loop relies on to try again.
    fd = ::open(Path().c_str(), O_RDWR | O_CLOEXEC);
    int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || backing < 0) {
        // errno is saved across the closes, so Fail reports the open that failed.
        const int error = errno;
        Fd(fd);
        Fd(backing);
        errno = error;
        Fail("open " + Path() + " and " + file);
    }
    loop_config config{};
    // LOOP_CONFIGURE binds the file and sets the flags in one call. The kernel keeps its own
    // reference to the file, so backing is closed either way.
    config.fd = static_cast<__u32>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    const int rc = ::ioctl(fd, LOOP_CONFIGURE, &config);
    const int error = errno;
    ::close(backing);
    if (rc != 0) {
        Fd(fd);
        errno = error;
        Fail("bind " + Path() + " to " + file);
    }
}

void LoopDevice::Rebind(const std::string& file)
{
    // Closing the only opener lets autoclear unbind the device. The same index is then bound to
    // the new file, retrying on EBUSY up to 100 times.
    const HeldLock held(lock);
    Fd(fd);
    for (int attempt = 0;; ++attempt) {
        try {
            Bind(file);
            return;
        } catch (const Failure&) {
            if (errno != EBUSY || attempt == 100)
                throw;
        }
        std::this_thread::sleep_for(20ms);  // the clearing may still be under way
    }
}

void LoopDevice::Forget()
{
    if (::ioctl(fd, BLKFLSBUF, 0) != 0)
        Fail("flush " + Path());
}

std::string LoopDevice::Path() const
{
    return "/dev/loop" + std::to_string(index);
}

dev_t LoopDevice::Number() const
{
    // Major 7 is the loop block driver, and the index is used as the minor.
    return ::makedev(7, static_cast<unsigned>(index));
}

Mounted::Mounted(const std::string& device, const std::string& at, const std::string& type,
                 const DeviceNumbers* numbers, const std::string& lock)
    : device(device), at(at), type(type)
{
    // Major 0 marks an anonymous number, which cannot simply be checked but must be won back
    // through MountNumbered. Any other number comes from the device itself and is only compared
    // after a plain mount.
    if (numbers && ::major(numbers->files) == 0) {
        MountNumbered(*numbers, lock);
        return;
    }
    MountOnce();
    // A mismatch unmounts before throwing, because a destructor does not run for a constructor
    // that throws.
    if (numbers && FilesNumber() != numbers->files) {
        const std::string now = std::to_string(FilesNumber());
        Unmount();
        throw Failure(type + " on " + device + " mounted as device " + now + ", not " + std::to_string(numbers->files));
    }
}

// Mounted while the free numbers below its files' own are held, so that
// theirs is the lowest one left (but for one, where the superblock takes
// one first). Nothing else of ours may take numbers meanwhile: the lock.
void Mounted::MountNumbered(const DeviceNumbers& numbers, const std::string& lock)
{
    const auto until = std::chrono::steady_clock::now() + 60s;  // another program may hold it a while
    while (std::chrono::steady_clock::now() < until) {
        {
            // The lock and the held numbers end with this block, before the mount is checked.
            // Mounts() is false when TakeBelow failed and nothing was mounted.
            const HeldLock held(lock);
            NumberHolders below;
            if (below.TakeBelow(numbers.files, numbers.superblockFirst ? 1 : 0))
                MountOnce();
        }
        // Otherwise whatever got mounted is taken down, and the attempt repeats after 50 ms.
        if (Mounts() && FilesNumber() == numbers.files)
            return;
        Unmount();
        std::this_thread::sleep_for(50ms);
    }
    throw Failure(type + " could not be given its device number " + std::to_string(numbers.files) + " back");
}

Mounted::~Mounted()
{
    Unmount();
}

dev_t Mounted::FilesNumber() const
{
    struct stat st;
    // st_dev of the mount point's root is the number that files under it show.
    if (::stat(at.c_str(), &st) != 0)
        Fail("stat " + at);
    return st.st_dev;
}

// The superblock's number is the one the kernel lists the mount with.
DeviceNumbers Mounted::Numbers() const
{
    std::FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (!mounts)
        Fail("/proc/self/mountinfo");
    unsigned major = 0, minor = 0;
    char point[4096];
    bool found = false;
    // Each mountinfo line starts with the mount ID, parent ID, major:minor, root and mount point;
    // the rest of the line is skipped. The first line whose mount point equals `at` is used.
    while (!found && std::fscanf(mounts, "%*u %*u %u:%u %*s %4095s%*[^\n]", &major, &minor, point) == 3)
        found = at == point;
    std::fclose(mounts);
    if (!found)
        throw Failure(at + " is not in the mount table");
    // superblockFirst is true when the listed number differs from the files' own. For example,
    // 0:45 listed while the files show 0:46.
    return {FilesNumber(), ::makedev(major, minor) != FilesNumber()};
}

bool Mounted::Mounts() const
{
    struct stat here, above;
    // A mount point's root lies on a different device from its parent directory, so equal numbers
    // are taken to mean that nothing is mounted there.
    return ::stat(at.c_str(), &here) == 0 && ::stat((at + "/..").c_str(), &above) == 0 && here.st_dev != above.st_dev;
}

void Mounted::MountOnce() const
{
    if (::mount(device.c_str(), at.c_str(), type.c_str(), 0, "") != 0)
        Fail("mount " + type + " from " + device);
}

void Mounted::Unmount() const
{
    ::Unmount(at);
}

bool MountsOfOurOwn()
{
    // unshare gives this process its own copy of the mount table. Making / recursively private
    // keeps mounts made here from propagating to the namespace it came from.
    if (::unshare(CLONE_NEWNS) != 0)
        Fail("mounts of our own");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return true;
    if (errno == EINVAL)
        return false;  // the root is no mount point, as inside a chroot
    Fail("mounts of our own");
}

void Unmount(const std::string& at)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // EINVAL (not a mount point) or ENOENT counts as already unmounted. Other errors, EBUSY
        // among them, are retried for about two seconds, and then the mount is detached lazily.
        if (::umount2(at.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT)
            return;
        std::this_thread::sleep_for(20ms);  // a descriptor of ours may still be closing
    }
    ::umount2(at.c_str(), MNT_DETACH);
}
