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
// A copy is told from a file that happens to bear such a name, and from one
// another user put there to be announced, by two things together:
// - what only its owner or root can make: a regular file with one name (a
//   hard link of someone's file is no copy), no more than 0600, owned by
//   the file's owner (or by the user looking, whose save could not give it
//   away);
// - a mark: a record in the user's state folder, `mark.D.I.XXXXXXXX`, for
//   the file of device D and inode I, or, beside the file, the attribute
//   `user.kartolin.copy` carrying the file's device and inode. A record is
//   written, on the medium and locked, before the copy is built: it names
//   the copy's path, and the copy's device and inode follow once it has its
//   name, so a save killed anywhere leaves a record that says what it was
//   about. A record alone serves where the file system keeps no attributes;
//   the attribute serves the file's owner where root saved, whose records
//   are in root's state folder.
// Root's copy of another user's file is that user's, beside the file where
// it can be, else in root's own state folder, which only root reads: there
// root's next Open names it, and the owner never learns of it.

#include "document/Descriptor.h"

#include <sys/stat.h>

#include <string>

// The copy's name beside the file `name`.
std::string CopyNameBeside(const std::string& name);

// The copy's name in the state folder, `attempt` counting from 0.
std::string CopyNameInState(const std::string& name, const struct stat& file, int attempt);

// The marks of one copy of `file`, held while a save lives. Removing the
// copy comes before removing its record, so that no copy outlives the mark
// that names it.
class CopyMarks {
public:
    // The attribute on the copy open at `copy`, before it has its name; where
    // the file system keeps one.
    static void Label(int copy, const struct stat& file);
    // The record that the copy is to stand at `where`, in the state folder
    // open at `state` (-1: none to be had, and nothing to do), on the medium
    // and locked before the copy is built. False, errno set, where it cannot
    // be written; nothing is left.
    bool Record(const struct stat& file, const std::string& where, int state);
    // The copy, open at `copy`, stands at its place: its device and inode
    // follow in the record.
    void Made(int copy);
    // The copy is gone, or was never made: the record goes.
    void Remove();

private:
    Descriptor state;
    Descriptor held;  // the record, locked while the save lives
    std::string record;
    off_t length = 0;
};

// The path of a copy an interrupted save left of the file open at `fd`,
// whose name is `path`; empty where there is none. Records of copies that
// are gone are removed on the way.
std::string CopyLeftOf(const std::string& path, int fd);

// Before a save of the file `file`: the records of its copies that are gone
// are removed, with what a killed save left of a copy being built in the
// state folder under a name they give. Records a living save holds stay.
void ForgetGoneCopies(const struct stat& file);
