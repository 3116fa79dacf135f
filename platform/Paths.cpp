/*
 * Cuts a path at its last slash into folder and name, using string positions alone and never the
 * file system.
 */
#include "platform/Paths.h"

std::string FolderOf(const std::string& path)
{
    std::size_t end = path.size();
    // The loop stops at one character, so "/" stays whole; "a/b//" trims to "a/b" and gives "a".
    while (end > 1 && path[end - 1] == '/')
        --end;
    const auto slash = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
