#pragma once
// Every file the format opens is held by one Descriptor: closing it on
// purpose reports a failure, dropping it on the way out of one closes quietly.

#include <string>
#include <utility>

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;  // one held before is closed quietly
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    void Close();  // throws EInOutError when the close fails; no-op when not open

private:
    int fd = -1;
};
