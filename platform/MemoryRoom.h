#pragma once
// How much more memory this process may take before the system refuses it
// or kills it, read afresh at each call.
//
// The room is the smallest of:
//   - MemAvailable of /proc/meminfo, the whole machine's figure;
//   - for each memory cgroup from the process's own up to the root of its
//     hierarchy (a limit on a parent binds its children too):
//       cgroup v2: memory.max - memory.current,
//       cgroup v1: memory.limit_in_bytes - memory.usage_in_bytes,
//     where the group's inactive file cache (memory.stat) counts as room,
//     as the kernel drops it before it kills anything.
// A figure that cannot be read limits nothing; with none readable the room
// is unknown (kNoFigure). Nothing here allocates more than a page or two,
// so it can be asked before a large allocation, and it never throws.
//
// Callers multiply what they mean to take by the peak factor of their own
// work (the reader's, the text area's) and compare it with the room.

#include <cstddef>
#include <limits>
#include <string>

inline constexpr std::size_t kNoFigure = std::numeric_limits<std::size_t>::max();

// The room of this process, in bytes.
std::size_t MemoryRoom() noexcept;

// The same, with every file looked up under `root` (/proc, /sys and the
// mount points of /proc/self/mountinfo alike), so that a test can give it
// a made-up system.
std::size_t MemoryRoomUnder(const std::string& root) noexcept;

// Whether `bytes` more, taken `factor` times over, fit in the room.
bool FitsInMemory(std::size_t bytes, double factor) noexcept;

// The platform's English message for a failed allocation.
inline constexpr const char* kOutOfMemory = "Out of memory";
