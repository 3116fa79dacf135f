#pragma once
// What the document's file was when it was last read or written, so that a
// save can tell whether another program has been at it since.
//
// A file is told by its device and inode, and a change to it by its size,
// modification time, change time (to the nanosecond), mode, owner and group.
// The change time is what no program can set back: a rewrite that keeps the
// size and puts the modification time back (as `cp -p` or `touch -r` do)
// still moves it, and so does a chmod or chown. The mode, owner and group
// also let a deleted file come back no wider than it was.
//
// Every look goes to the file system itself (AT_STATX_FORCE_SYNC), so that
// attributes a network or FUSE file system keeps cached hide no change.

#include <sys/stat.h>

struct FileIdentity {
    enum class Seen {
        Nothing,  // no file looked at: untitled, or a path chosen in the save dialog
        NoFile,   // the name held no file
        LinkToNothing,  // the name was a link to no file
        File,     // the name gave `file`
    };
    Seen seen = Seen::Nothing;
    // The file seen; where none is seen now, the one seen before, if any,
    // from which a deleted file is recreated.
    struct stat file {};
};

// The name held no file (an Open that found nothing there).
FileIdentity NoFileIdentity();

// The file open at `fd` (an O_PATH descriptor will do), as the file system
// has it now; nothing known (Seen::Nothing) where it cannot be looked at.
FileIdentity IdentityOfOpened(int fd);

FileIdentity IdentityOf(const struct stat& file);

// The attributes of the file open at `fd`, or of `name` in the folder open
// at `fd` (`flags` as for fstatat), read from the file system itself, not a
// cache. False with errno set.
bool LookAt(int fd, struct stat& st);
bool LookAt(int folder, const char* name, int flags, struct stat& st);

// The same file: device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// The same file, not written to, changed or given away since.
bool Unchanged(const struct stat& was, const struct stat& now);
