#pragma once
// The old content of a file about to be written in place, kept where it
// cannot be lost until the new content is on the medium.
//
// It is a copy named as a user expects one: `name~` beside the file; where
// that folder takes no file from the user, or `name~` is taken already (the
// copy of an earlier save that did not end), in the user's own state folder
// ($XDG_STATE_HOME/kartolin, by default ~/.local/state/kartolin). It is the
// user's own, readable and writable by nobody else, and is complete on the
// medium, its name included, before the file is touched; until then it has
// no name where the file system allows, so a kill leaves no half copy.
//
// A save that ends well removes it; a save that fails after writing began
// puts the old bytes back from it and removes it; where even that fails it
// stays, and the failure says where it is.

#include "document/Descriptor.h"

#include <sys/stat.h>

#include <string>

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

    // After the new content is on the medium.
    void Remove();

    // Called while handling a failure in writing `file` (open for writing on
    // the same file): the old bytes back in it and on the medium, the copy
    // removed. Rethrows the failure either way; where putting back fails, an
    // I/O failure's message also says where the old content is.
    [[noreturn]] void RestoreAndRethrow(int file);

    // The copy's path, for the user.
    const std::string& Where() const { return where; }

private:
    bool MakeIn(int into, const std::string& as, int source, off_t length);
    bool CopyTo(int out, int in, off_t length);
    bool PutBack(int file);

    Descriptor copy;
    Descriptor folderOfCopy;
    std::string nameOfCopy;
    std::string where;
    off_t length = 0;
};
