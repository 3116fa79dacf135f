/*
 * Reads, gives and checks a file's extended attributes. Every read goes through ReadGrowing, which
 * asks for the size first and asks again while the data grows. Where a descriptor takes no f*xattr
 * call (EBADF), ListNames and ReadValue retry through its /proc path. ReadAttributes lists the
 * names, then fetches each value. GiveAttributes sets the wanted ones and removes any others,
 * RestoreLostAttributes sets only those a write dropped, and ShowsAll compares owner, group, mode
 * bits and attributes, order ignored.
 */
#include "files/Attributes.h"

#include "files/FileSteps.h"
#include "platform/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes are asked first; a list or value that grows meanwhile is asked again.
template <class Get>
bool ReadGrowing(std::string& into, Get get)
{
    for (;;) {
        ssize_t n = get(nullptr, 0);
        if (n < 0)
            return false;
        // The extra byte keeps the second call from being a size query when the list is empty: n 0
        // gives a buffer of size 1.
        into.resize(static_cast<std::size_t>(n) + 1);
        n = get(into.data(), into.size());
        if (n >= 0) {
            into.resize(static_cast<std::size_t>(n));
            return true;
        }
        // ERANGE means the data grew past the buffer between the two calls, so the size is asked
        // again; any other error ends the read with errno kept.
        if (errno != ERANGE)
            return false;
    }
}

// An O_PATH descriptor takes no f*xattr call; its /proc name takes the path ones.
bool ListNames(int fd, std::string& names)
{
    if (ReadGrowing(names, [&](char* out, std::size_t size) { return kernel::ListAttributes(fd, out, size); }))
        return true;
    if (errno != EBADF)
        return false;
    const std::string path = ProcPath(fd);
    return ReadGrowing(names, [&](char* out, std::size_t size) { return kernel::ListAttributes(path.c_str(), out, size); });
}

bool ReadValue(int fd, const char* name, std::string& value)
{
    if (ReadGrowing(value, [&](char* out, std::size_t size) { return kernel::GetAttribute(fd, name, out, size); }))
        return true;
    if (errno != EBADF)
        return false;
    const std::string path = ProcPath(fd);
    return ReadGrowing(value, [&](char* out, std::size_t size) { return kernel::GetAttribute(path.c_str(), name, out, size); });
}

std::vector<std::string> Split(const std::string& names)
{
    std::vector<std::string> result;
    // Names lie one after another, each ended by a NUL, so "user.a\0user.b\0" gives two; the walk
    // stops at the end of the listed bytes.
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1)
        result.emplace_back(name);
    return result;
}

bool Set(int fd, const std::pair<std::string, std::string>& attribute)
{
    return kernel::SetAttribute(fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size()) == 0;
}

AttributeList Sorted(AttributeList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace

std::optional<AttributeList> ReadAttributes(int fd)
{
    std::string names;
    if (!ListNames(fd, names))
        return std::nullopt;
    AttributeList attributes;
    for (const std::string& name : Split(names)) {
        std::string value;
        if (!ReadValue(fd, name.c_str(), value)) {
            if (errno == ENODATA)
                continue;  // removed since it was listed
            return std::nullopt;
        }
        attributes.emplace_back(name, std::move(value));
    }
    return attributes;
}

bool GiveAttributes(int fd, const AttributeList& attributes)
{
    for (const auto& attribute : attributes)
        if (!Set(fd, attribute))
            return false;
    std::string names;
    // A file system that cannot list attributes passes only when none were asked for.
    if (!ListNames(fd, names))
        return errno == ENOTSUP && attributes.empty();
    for (const std::string& name : Split(names)) {
        const bool kept = std::any_of(attributes.begin(), attributes.end(), [&](const auto& a) { return a.first == name; });
        // Attributes the file took without being asked, such as a folder's default ACL, are
        // removed; one that will not go fails the whole call.
        if (!kept && kernel::RemoveAttribute(fd, name.c_str()) != 0)
            return false;
    }
    return true;
}

bool RestoreLostAttributes(int fd, const AttributeList& attributes)
{
    const std::optional<AttributeList> now = ReadAttributes(fd);
    if (!now)
        return false;
    for (const auto& attribute : attributes)
        if (std::find(now->begin(), now->end(), attribute) == now->end() && !Set(fd, attribute))
            return false;
    return true;
}

bool ShowsAll(int fd, const struct stat& old, const AttributeList& attributes)
{
    struct stat now;
    if (!kernel::Stat(fd, now))
        return false;
    // Only the permission, sticky and set-id bits are compared; the file type bits are left out.
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != (old.st_mode & 07777))
        return false;
    const std::optional<AttributeList> shown = ReadAttributes(fd);
    if (!shown)
        return errno == ENOTSUP && attributes.empty();
    // Sorting both lists makes the listing order irrelevant: the same pairs listed in another
    // order still match.
    return Sorted(*shown) == Sorted(attributes);
}
