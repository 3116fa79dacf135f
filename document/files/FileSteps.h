#pragma once
// The file-system steps the writer, its temporary files and its copies all
// take, each written once.

#include "document/Descriptor.h"

#include <sys/types.h>

#include <string>

// The file open at `fd` as a path: reaches what a descriptor cannot (an
// O_PATH one takes no read or attribute call), and names an unnamed file.
std::string ProcPath(int fd);

// The file's data on the medium. Syncing is not offered for every kind of
// file or file system (EINVAL); that is no failure. False, errno set.
bool Synced(int fd);
// The same, throwing EInOutError.
void SyncChecked(int fd);

// The folder's entries on the medium. A folder we may write but not read
// has its entries out of our reach: nothing to do. False, errno set.
bool SyncedFolder(int folder);

// A file without a name in the folder open at `folder` (O_TMPFILE), or -1
// with errno set; `NoUnnamedFiles(errno)` then says the file system makes
// none, and a named file must do.
int OpenUnnamed(int folder, int access, mode_t mode);
bool NoUnnamedFiles(int error);

// Gives the unnamed file open at `file` the name `as` in the folder open at
// `folder`; false, errno set (EEXIST: the name is taken). Through /proc;
// AT_EMPTY_PATH needs a capability most users lack, but serves where /proc
// is not mounted.
bool LinkUnnamed(int file, int folder, const std::string& as);

// The regular file `name` in the folder open at `folder`, opened for
// writing with `flags` added (O_CREAT, O_NOFOLLOW) and `mode` for one
// created. Not blocking on a FIFO swapped in meanwhile; writes block as
// usual. Throws EInOutError: anything not a regular file is "File access
// denied".
Descriptor OpenRegularForWriting(int folder, const std::string& name, int flags, mode_t mode, struct stat& st);
