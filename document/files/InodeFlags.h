#pragma once
// The inode flags a user sets with chattr that a replacement must carry:
// no dump (d), no atime (A), synchronous (S), secure deletion (s),
// undeletable (u), compression (c, m), data journalling (j), no tail
// merging (t), no copy on write (C). Flags the file system keeps for itself
// (extents, inline data, …) are not the user's and are left alone.

// The carried flags of the file open at `fd`; 0 where the file system has
// no such flags (a file there has none to lose).
unsigned CarriedInodeFlags(int fd);

// Gives the file open at `fd` exactly `flags` of the carried ones, keeping
// its others; true when it shows them afterwards. Some flags (no copy on
// write) take only on an empty file: give them before the content.
bool GiveInodeFlags(int fd, unsigned flags);
