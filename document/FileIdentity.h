#pragma once
// What the document's file was when it was last read or written, so that a
// save can tell whether another program has been at it since.
//
// A file is told by its device and inode, and a change to it by its size
// and modification time (to the nanosecond). Mode, owner and group are kept
// so that a deleted file comes back no wider than it was.

#include <sys/stat.h>

struct FileIdentity {
    enum class Seen {
        Nothing,  // no file looked at: untitled, or a path chosen in the save dialog
        NoFile,   // the name held no file
        File,     // the name gave `file`
    };
    Seen seen = Seen::Nothing;
    struct stat file {};
};

// The name held no file (an Open that found nothing there).
FileIdentity NoFileIdentity();

// The file just read and still open at `fd`.
FileIdentity IdentityOfOpened(int fd);

FileIdentity IdentityOf(const struct stat& file);

// The same file: device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// The same file, not written to since: size and modification time as well.
bool Unchanged(const struct stat& was, const struct stat& now);
