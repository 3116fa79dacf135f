#pragma once
// The file a save checked (SaveTarget), opened for writing.
//
// It is opened through the descriptor held since the look, never by its
// name again: whatever the name gives by now (a link retargeted, a file
// renamed over it, a device or FIFO swapped in) is not opened, and nothing
// but that regular file is ever opened for writing. That reopen is looked
// up in /proc, outside the file's folder, where the kernel's
// protected_regular does not reach; its rule is applied here instead:
// another user's file in a sticky world-writable folder (group-writable
// too, at its second level), which neither the saving user nor the
// folder's owner owns, is refused.
//
// A link to nothing: the file it names is created, never an existing one
// opened, and under the kernel's protected_symlinks rule as it would apply.

#include "document/Descriptor.h"
#include "document/SaveTarget.h"

#include <sys/stat.h>

// Throws EInOutError ("File access denied" for the kernel's rules and for a
// file without any write permission bit, which is read-only to root too).
// None open where the file is no longer under its name.
Descriptor OpenCheckedForWriting(const SaveTarget& t, struct stat& st);

// The file a link to nothing names, created with `mode`; none open where
// something stands there by now.
Descriptor CreateThroughLink(const SaveTarget& t, mode_t mode, struct stat& st);
