/*
 * Owns one file descriptor, -1 when none: a move hands it over, destruction closes it quietly, and
 * Close reports a failed close as EInOutError.
 */
#include "document/Descriptor.h"

#include "document/EInOutError.h"
#include "platform/Kernel.h"

#include <cerrno>

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd >= 0)
            kernel::Close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd >= 0)
        kernel::Close(fd);
}

void Descriptor::Close()
{
    // The descriptor is set to -1 before closing, so after a throw the destructor does not close
    // it a second time.
    if (fd >= 0 && kernel::Close(std::exchange(fd, -1)) != 0)
        ThrowIoError(errno);
}
