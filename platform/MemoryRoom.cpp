/*
 * Estimates how many more bytes of memory the process can take: MemAvailable from /proc/meminfo,
 * lowered by the room left in each memory cgroup, v1 or v2, on the process's path up to its mount,
 * found through mountinfo and /proc/self/cgroup. A group's room is its limit less its usage, plus
 * the inactive file cache it could give back. Every path read is prefixed with `root`. A figure
 * that cannot be read does not lower the result, and running out of memory while reading yields 0.
 */
#include "platform/MemoryRoom.h"

#include "platform/Kernel.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// A small file of /proc or /sys whole, or nothing.
std::optional<std::string> ReadSmall(const std::string& path)
{
    return kernel::ReadSmall(path.c_str());
}

std::optional<std::uint64_t> Number(std::string_view text)
{
    // Leading spaces and tabs are skipped and digits read up to the first other character, e.g. "
    // 123 kB" gives 123.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // An overflowing value saturates at UINT64_MAX instead of wrapping.
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// The number after `key` at the start of one of the lines of `text`.
std::optional<std::uint64_t> Field(std::string_view text, std::string_view key)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // The key must be followed by a space or colon, so "MemAvailable:" matches but a longer
        // key sharing its prefix does not; Number then skips the padding.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            (line[key.size()] == ' ' || line[key.size()] == ':'))
            return Number(line.substr(key.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> FileNumber(const std::string& path)
{
    const std::optional<std::string> text = ReadSmall(path);
    if (!text)
        return std::nullopt;
    // UINT64_MAX here makes GroupRoom treat the group as having no limit.
    if (text->rfind("max", 0) == 0)   // v2's "no limit"
        return UINT64_MAX;
    return Number(*text);
}

std::vector<std::string_view> Split(std::string_view text, char by)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(by, at);
        // Empty parts are kept, so fields stay at fixed indexes, and text without `by` gives a
        // single part.
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return parts;
        at = end + 1;
    }
}

// mountinfo writes a space, a tab, a newline and a backslash as octal.
std::string Unescape(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash is decoded only when three octal digits follow it, e.g. \040 becomes 4 * 8 =
        // 32, a space; anything else is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

enum class Version { V1, V2 };

struct Hierarchy {
    Version version;
    std::string mountRoot;    // the part of the hierarchy the mount shows
    std::string mountPoint;
};

// The memory hierarchies mounted: v2 wherever it is, v1 where its options
// name the memory controller.
std::vector<Hierarchy> MemoryMounts(std::string_view mountinfo)
{
    std::vector<Hierarchy> found;
    for (std::string_view line : Split(mountinfo, '\n')) {
        // Before " - " come fixed fields up to the mount point, then optional ones; after it come
        // the file system type, the source and the super options.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos)
            continue;
        const std::vector<std::string_view> before = Split(line.substr(0, dash), ' ');
        const std::vector<std::string_view> after = Split(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        // Field 3 is the root within the file system and field 4 the mount point, both unescaped.
        Hierarchy h{Version::V2, Unescape(before[3]), Unescape(before[4])};
        if (after[0] == "cgroup2") {
            found.push_back(std::move(h));
        } else if (after[0] == "cgroup") {
            // A v1 mount names its controllers among its super options, e.g. rw,memory.
            const std::vector<std::string_view> options = Split(after[2], ',');
            if (std::find(options.begin(), options.end(), "memory") != options.end()) {
                h.version = Version::V1;
                found.push_back(std::move(h));
            }
        }
    }
    return found;
}

// The process's group in the hierarchy of `version`, from /proc/self/cgroup.
std::optional<std::string> GroupPath(std::string_view cgroups, Version version)
{
    for (std::string_view line : Split(cgroups, '\n')) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        // A v2 line reads 0::/path; a v1 line names its controllers between the colons, e.g.
        // 4:memory:/path.
        if (version == Version::V2 && line.substr(0, first) == "0" && controllers.empty())
            return std::string(path);
        if (version == Version::V1) {
            const std::vector<std::string_view> names = Split(controllers, ',');
            if (std::find(names.begin(), names.end(), "memory") != names.end())
                return std::string(path);
        }
    }
    return std::nullopt;
}

std::uint64_t Minus(std::uint64_t a, std::uint64_t b)
{
    // Usage above the limit leaves no room instead of wrapping around.
    return a > b ? a - b : 0;
}

// The room one group leaves, if it says.
std::optional<std::uint64_t> GroupRoom(const std::string& folder, Version version)
{
    const bool v2 = version == Version::V2;
    const std::optional<std::uint64_t> limit = FileNumber(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    const std::optional<std::uint64_t> usage =
        FileNumber(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    // A group that lacks either number, or has no limit, gives no figure.
    if (!limit || !usage || *limit == UINT64_MAX)
        return std::nullopt;
    std::uint64_t cache = 0;
    if (const std::optional<std::string> stat = ReadSmall(folder + "/memory.stat"))
        cache = Field(*stat, v2 ? "inactive_file" : "total_inactive_file").value_or(0);
    const std::uint64_t room = Minus(*limit, *usage);
    // Inactive file cache can be reclaimed, so it is added back, capped by usage; e.g. limit 1000,
    // usage 800, inactive 300 gives 200 + 300 = 500. The sum saturates at UINT64_MAX.
    return room > UINT64_MAX - cache ? UINT64_MAX : room + std::min(cache, *usage);
}

// The least room along the group's path, from the group up to the mount.
std::optional<std::uint64_t> HierarchyRoom(const std::string& root, const Hierarchy& h, const std::string& group)
{
    std::string relative = group;
    // When the mount shows only a subtree, its root is stripped from the group path so the rest
    // resolves below the mount point.
    if (h.mountRoot != "/" && relative.rfind(h.mountRoot, 0) == 0)
        relative = relative.substr(h.mountRoot.size());
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();
    std::optional<std::uint64_t> least;
    const std::string top = root + h.mountPoint;
    for (;;) {
        // Every level is checked, since a parent's limit can be tighter than the group's own; e.g.
        // /a/b checks /a/b, then /a, then the mount point itself.
        if (const std::optional<std::uint64_t> room = GroupRoom(top + relative, h.version))
            least = std::min(least.value_or(UINT64_MAX), *room);
        if (relative.empty())
            return least;
        const std::size_t slash = relative.rfind('/');
        // On "/a" rfind finds 0 and empties the path, so the mount point is the last folder
        // checked.
        relative.resize(slash == std::string::npos ? 0 : slash);
    }
}

std::uint64_t Room(const std::string& root)
{
    std::uint64_t least = UINT64_MAX;
    if (const std::optional<std::string> meminfo = ReadSmall(root + "/proc/meminfo"))
        if (const std::optional<std::uint64_t> kb = Field(*meminfo, "MemAvailable"))
            least = *kb > UINT64_MAX / 1024 ? UINT64_MAX : *kb * 1024;
    const std::optional<std::string> mountinfo = ReadSmall(root + "/proc/self/mountinfo");
    const std::optional<std::string> cgroups = ReadSmall(root + "/proc/self/cgroup");
    // Without either file no group limit can be found, and the meminfo figure, or UINT64_MAX,
    // stands.
    if (!mountinfo || !cgroups)
        return least;
    for (const Hierarchy& h : MemoryMounts(*mountinfo))
        if (const std::optional<std::string> group = GroupPath(*cgroups, h.version))
            if (const std::optional<std::uint64_t> room = HierarchyRoom(root, h, *group))
                least = std::min(least, *room);
    return least;
}

}  // namespace

std::size_t MemoryRoomUnder(const std::string& root) noexcept
{
    try {
        const std::uint64_t room = Room(root);
        // Room at or above kNoFigure, including UINT64_MAX when nothing could be read, comes back
        // as kNoFigure.
        return room >= kNoFigure ? kNoFigure : static_cast<std::size_t>(room);
    } catch (const std::bad_alloc&) {
        return 0;   // not even a page to spare
    }
}

std::size_t MemoryRoom() noexcept
{
    // An empty root reads the real /proc and cgroup files.
    return MemoryRoomUnder(std::string());
}

bool FitsInMemory(std::size_t bytes, double factor) noexcept
{
    const std::size_t room = MemoryRoom();
    // kNoFigure counts as fitting; otherwise bytes are scaled by factor, e.g. 100 MB with factor
    // 2.5 needs 250 MB of room.
    return room == kNoFigure || static_cast<double>(bytes) * factor <= static_cast<double>(room);
}
