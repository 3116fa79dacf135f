/*
 * Reads and sets the chattr flags in kCarried through FS_IOC_GETFLAGS and FS_IOC_SETFLAGS; any
 * other flags are read only so they can be written back as they were.
 */
#include "files/InodeFlags.h"

#include "platform/Kernel.h"

#include <linux/fs.h>

#include <cerrno>

namespace {

constexpr unsigned kCarried = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL |
                              FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL;

// The kernel reads and writes an int, whatever the ioctl's number says.
bool Get(int fd, unsigned& flags)
{
    int value = 0;
    if (kernel::Ioctl(fd, FS_IOC_GETFLAGS, &value) != 0)
        return false;
    flags = static_cast<unsigned>(value);
    return true;
}

}  // namespace

unsigned CarriedInodeFlags(int fd)
{
    unsigned flags = 0;
    // A file system without the ioctl reports no carried flags.
    return Get(fd, flags) ? flags & kCarried : 0;
}

bool GiveInodeFlags(int fd, unsigned flags)
{
    flags &= kCarried;
    unsigned now = 0;
    if (!Get(fd, now))
        return flags == 0;
    if ((now & kCarried) == flags)
        return true;
    int wanted = static_cast<int>((now & ~kCarried) | flags);
    if (kernel::Ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0)
        return false;
    // The flags are read back because a file system may accept the call and still drop a flag.
    return Get(fd, now) && (now & kCarried) == flags;
}
