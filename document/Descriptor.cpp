#include "document/Descriptor.h"

#include "document/EInOutError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

void Descriptor::Close()
{
    if (fd < 0)
        return;
    // Linux releases the descriptor even when close is interrupted, so EINTR
    // is no failure and must not be retried.
    if (::close(std::exchange(fd, -1)) != 0 && errno != EINTR)
        ThrowIoError(errno);
}

int OpenRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenAtRetrying(int folder, const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = ::openat(folder, name, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}
