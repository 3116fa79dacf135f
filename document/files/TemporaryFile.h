#pragma once
// The new content of a file before it takes its place. Where the file system
// allows, it has no name until it is complete, so a save killed at any moment
// leaves nothing behind; elsewhere it is a hidden `.name.XXXXXX` beside its
// target, removed on every way out but a kill. Everything is done relative
// to the folder's descriptor, which must outlive it.

#include "document/Descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

class TemporaryFile {
public:
    explicit TemporaryFile(int folder) : folder(folder) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Creates it in the folder for the file `name` there, with `mode` less
    // the umask, open for writing (`access` O_RDWR: reading too); false with
    // errno set when the folder takes no file from us.
    bool Create(const std::string& name, mode_t mode, int access = O_WRONLY);

    int Get() const { return file.Get(); }
    void Close() { file.Close(); }

    // Gives the file its place as `name`, over whatever stands there. False,
    // with nothing changed, where the name is a mount point and cannot be
    // renamed over (EBUSY, EXDEV); any other refusal throws EInOutError.
    bool Place();

    // Gives the file its place as `name` by exchanging it with the file that
    // stands there, which must be `expected` (its device and inode). Both
    // sides are looked at: where what came out is another (renamed over, a
    // link put there meanwhile) it is exchanged back: Moved, nothing changed;
    // where what went in is not this file (another renamed theirs over its
    // hidden name) it is exchanged back too: Swapped, the name as it was and
    // the hidden name holding theirs. Refused, nothing changed, where the
    // name is a mount point (EBUSY, EXDEV) or the file system cannot
    // exchange; any other refusal throws EInOutError.
    enum class Exchange { Placed, Moved, Swapped, Refused };
    Exchange PlaceInsteadOf(const struct stat& expected);

    // Gives the file its place as `name` where nothing stands there; false,
    // errno set (EEXIST: something does), with nothing changed.
    bool PlaceNew();

    // The file, kept open by the caller once placed.
    Descriptor Release() { return std::move(file); }

    // Removes the hidden files for `name` in the folder open at `folder`
    // that saves killed on the way left behind: told by their name, their
    // owner and the lock every living one holds. The owner is the user, or
    // `owner`, the owner of the file saved: root's save of another user's
    // file gives what it makes to that user.
    static void RemoveLeftovers(int folder, const std::string& name, uid_t owner);

private:
    bool Name(const std::string& as);
    bool NameHidden();
    std::string HiddenName() const;

    int folder;
    Descriptor file;
    std::string name;
    bool unnamed = false;  // made with O_TMPFILE
    std::string named;     // the name it bears meanwhile, or empty
};
