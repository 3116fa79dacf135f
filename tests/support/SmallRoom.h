#pragma once
// The memory room made as small as a test wants, for as long as this
// lives: every weighing (FitsInMemory) sees `bytes` of room (kNoFigure: no
// figure at all). The room is read through the kernel floor's table, which
// then shows a machine of that much available memory and no memory cgroup.

#include "platform/Kernel.h"
#include "platform/MemoryRoom.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

class SmallRoom {
public:
    explicit SmallRoom(std::size_t bytes) : previous(kernel::table.openat)
    {
        room = bytes;
        before = previous;
        kernel::table.openat = &Open;
    }
    ~SmallRoom() { kernel::table.openat = previous; }
    SmallRoom(const SmallRoom&) = delete;
    SmallRoom& operator=(const SmallRoom&) = delete;

private:
    using OpenAt = int (*)(int, const char*, int, mode_t);

    static int Open(int folder, const char* name, int flags, mode_t mode)
    {
        const std::string path = name;
        if (folder != AT_FDCWD || (path != "/proc/meminfo" && path != "/proc/self/mountinfo" && path != "/proc/self/cgroup"))
            return before(folder, name, flags, mode);
        if (path != "/proc/meminfo" || room == kNoFigure) {
            errno = ENOENT;
            return -1;
        }
        const std::string text = "MemAvailable: " + std::to_string(room / 1024) + " kB\n";
        const int fd = ::memfd_create("meminfo", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::lseek(fd, 0, SEEK_SET) != 0)
            return -1;
        return fd;
    }

    static inline std::size_t room = 0;
    static inline OpenAt before = nullptr;
    OpenAt previous;
};
