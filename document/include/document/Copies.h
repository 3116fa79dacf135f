#pragma once
// The names and marks of the copies an in-place save makes (Backup.h), and
// how Open finds one that an interrupted save left.
//
// Names always fit the file system: `name~` beside the file; in the state
// folder `name.H~` (then `name.H.2~`, ...), H a short hash of the file's
// device and inode, so that same-named files of different folders never
// share a copy's name. A name that the ending would push past 255 bytes is
// cut and given a short hash of the whole name before it.
//
// A copy is told from a file of the user's that happens to bear such a
// name by its marks: the attribute `user.kartolin.copy` (the file's device
// and inode) where the file system keeps one, and a record in the state
// folder, `mark.D.I.XXXXXX`, naming the file by its device D and inode I
// and the copy by its device, inode and path, which serves where no
// attribute can be set.

#include "document/Descriptor.h"

#include <sys/stat.h>

#include <string>

// The copy's name beside the file `name`.
std::string CopyNameBeside(const std::string& name);

// The copy's name in the state folder, `attempt` counting from 0.
std::string CopyNameInState(const std::string& name, const struct stat& file, int attempt);

// The marks of one copy, set once it is complete and removed with it.
class CopyMarks {
public:
    // `copy`, placed at `where`, is the copy of `file`; the record goes into
    // the state folder open at `state` (-1: none to be had).
    void Set(int copy, const struct stat& file, const std::string& where, int state);
    void Remove();

private:
    Descriptor state;
    std::string record;
};

// The path of a copy an interrupted save left of the file open at `fd`,
// whose name is `path`; empty where there is none. Records of copies that
// are gone are removed on the way.
std::string CopyLeftOf(const std::string& path, int fd);
