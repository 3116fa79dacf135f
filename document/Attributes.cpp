#include "document/Attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Sizes are asked first; an attribute that grows meanwhile is asked again.
template <class Get>
bool ReadGrowing(std::vector<char>& into, Get get)
{
    for (;;) {
        ssize_t n = get(nullptr, 0);
        if (n < 0)
            return false;
        into.resize(static_cast<std::size_t>(n) + 1);
        n = get(into.data(), into.size());
        if (n >= 0) {
            into.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

}  // namespace

bool CopyAttributes(const std::string& from, int to)
{
    std::vector<char> names;
    if (!ReadGrowing(names, [&](char* out, std::size_t size) { return ::listxattr(from.c_str(), out, size); }))
        return errno == ENOTSUP;  // a file system without them has none to lose
    std::set<std::string> kept;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1) {
        if (!ReadGrowing(value, [&](char* out, std::size_t size) { return ::getxattr(from.c_str(), name, out, size); }))
            return false;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0)
            return false;
        kept.insert(name);
    }
    // A new file takes its folder's default ACL, which the old one may not
    // have had: nobody gains access by a save.
    if (!ReadGrowing(names, [&](char* out, std::size_t size) { return ::flistxattr(to, out, size); }))
        return false;
    for (const char* name = names.data(); name < names.data() + names.size(); name += std::strlen(name) + 1)
        if (!kept.count(name) && ::fremovexattr(to, name) != 0)
            return false;
    return true;
}
