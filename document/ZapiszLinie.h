#pragma once
// The writer: the lines of the text area into a document file.
//
// Lines are recoded for the file and written with one LF between them and
// nothing after the last; no lines give an empty file. Every failure is
// EInOutError.
//
// A save writes only what the user asked to change. The saving user must be
// able to write the file itself (a folder's write permission is not enough);
// a file without any write permission bit, immutable or append-only, is
// read-only even for root: "File access denied", the file untouched.
//
// How the content gets there is decided from what the old file carries:
// - a new file is written unnamed in its folder and takes its name when
//   complete: 0666 less the umask, as any new file;
// - an existing file is replaced the same way, renamed over, when the
//   replacement can carry everything the old one had: owner, group, mode
//   (set-id bits too), ACL, extended attributes (a file capability too) and
//   the inode flags a user sets; mode and attributes are given again once
//   the content is written, which drops some of them, and the replacement
//   is read back before the rename; it holds its old content or the new one,
//   whole, at any moment, and a kill leaves nothing behind;
// - otherwise (other names through hard links, no regular file, a folder
//   closed to the user, owner or group the user cannot give, an attribute or
//   flag that will not copy or did not stick, attributes the file system
//   cannot list) it is written in place, keeping its inode and all it
//   carries. A regular file's old content is first copied aside, complete
//   on the medium (document/Backup.h; where no copy can be made, the save
//   is refused with the file untouched), and the new length reserved; a
//   failure once writing began puts the old content back before it is
//   reported, and a kill leaves the file, or the copy beside it, whole. A
//   save that ends removes the copy.
// A symbolic link stays a link: the file it names receives the content.

#include "document/Linie.h"

#include <string>

// `path` is bytes in the file system's encoding.
void ZapiszLinie(const std::string& path, const Linie& lines);
