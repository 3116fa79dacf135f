#pragma once
// The old content of a file about to be written in place, kept where it
// cannot be lost until the new content is on the medium.
//
// It is a copy named as a user expects one: `name~` beside the file; where
// that folder takes no file from the user, or `name~` is taken already (a
// copy an earlier save left, which stays the user's to look at), in the
// user's own state folder (save/StateFolder.h) under a name of its own
// (document/Copies.h has the names and the marks). It is the file's owner's
// (root's copy of a user's file is that user's), 0600 and never readable by
// more than the file, and is complete on the medium, its name and marks
// included, before the file is touched. Its record comes before it (where a
// state folder is to be had), and until it is complete it has no name (or a
// hidden one where the file system makes no unnamed files), so a kill
// leaves no half copy under its name and no copy its record does not name.
// Where no copy can be made, the save is refused with the file untouched,
// and the failure says why.
//
// A save that ends well removes it (where that fails, the save says where
// it stays); a save that fails after writing began puts the old bytes back
// from it and removes it; where even that fails it stays, and the failure
// says where it is.

#include "document/Copies.h"
#include "document/Descriptor.h"

#include <sys/stat.h>

#include <string>

class TemporaryFile;

class Backup {
public:
    // Copies the regular file open at `file` (for writing will do), which
    // is `name` in the folder open at `folder`. Throws EInOutError, with the
    // file untouched, where no copy can be made (no room for it: "I/O error
    // 112"; the file not readable: "File access denied").
    Backup(int folder, const std::string& name, int file);
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;
    ~Backup() = default;  // a copy not removed on purpose is kept

    // After the new content is on the medium; false, errno set, where the
    // copy stays.
    bool Remove();

    // Called while handling a failure in writing `file` (open for writing on
    // the same file): the old bytes back in it and on the medium, the copy
    // removed. Rethrows the failure either way; where putting back fails, an
    // I/O failure's message also says where the old content is.
    [[noreturn]] void RestoreAndRethrow(int file);

    // The copy's path, for the user.
    const std::string& Where() const { return where; }

private:
    static bool FreeIn(int folder, const std::string& name);
    bool MakeIn(int into, const std::string& as, int source, const struct stat& file, int state);
    bool Built(TemporaryFile& out, const std::string& as, int source, const struct stat& file);
    static bool OwnedAsTheFile(int out, const struct stat& file);
    bool CopyTo(int out, int in, off_t length);
    bool PutBack(int file);

    CopyMarks marks;
    Descriptor copy;
    Descriptor folderOfCopy;
    std::string nameOfCopy;
    std::string where;
    off_t length = 0;
};
