#pragma once
// The writer: the text of the text area into a document file.
//
// The text is taken as its holder keeps it (TextSpans). Its lines are
// recoded for the file and written with one LF between them and nothing
// after the last: every CR LF becomes a LF, a last CR LF is not written
// (the text area counts no last empty line), and no lines give an empty
// file.
//
// A save goes in three steps, each deciding from the one before:
// 1. Resolve (SaveTarget): the kernel finds the file. Its folder is held
//    open and everything after is relative to it; a link as the last
//    component is followed by the kernel, under its protections. Only a
//    regular file is written: anything else is "File access denied". The
//    file found is held open (O_PATH) from here to the write.
// 2. Identity (SaveTarget::ChangedByOthers): the caller compares that
//    descriptor's file with the one it read or wrote last, and asks the
//    user when another program has been at it. Nothing is decided about
//    the content before this.
// 3. Way (here): how the content gets there, from what the file carries.
//    It is written only into the file held: in place through that
//    descriptor (document/save/CheckedFile.h), or replaced by exchanging the new
//    file for it, looking at both sides and exchanging back where what came
//    out is another file (Moved: nothing written, the caller asks) or what
//    went in is not the editor's own temporary (Failed, nothing claimed). A
//    file system that cannot exchange has the file written in place.
//
// A save writes only what the user asked to change. The saving user must be
// able to write the file itself (a folder's write permission is not enough),
// and the kernel has its say on that open: another user's file in a sticky
// world-writable folder is refused where protected_regular is set. A file
// without any write permission bit, immutable or append-only, is read-only
// even for root: "File access denied", the file untouched.
//
// The ways:
// - a new file is written unnamed in its folder and takes its name when
//   complete: 0666 less the umask, as any new file; a file deleted since it
//   was read or written comes back with the mode it had (and its owner and
//   group where the user may give them), never wider;
// - an existing file is replaced the same way, renamed over, when the
//   replacement can carry everything the old one had: owner, group, mode
//   (set-id bits too), ACL, extended attributes (a file capability too) and
//   the inode flags a user sets; mode and attributes are given again once
//   the content is written, which drops some of them, and the replacement
//   is read back before the rename; it holds its old content or the new one,
//   whole, at any moment, and a kill leaves nothing behind;
// - otherwise (other names through hard links, a name that is a link or a
//   mount point, a folder closed to the user, owner or group the user cannot
//   give, an attribute or flag that will not copy or did not stick,
//   attributes the file system cannot list) it is written in place, keeping
//   its inode and all it carries. Its old content is first copied aside,
//   complete on the medium (document/save/Backup.h; where no copy can be made,
//   the save is refused with the file untouched), and the new length
//   reserved; a failure once writing began puts the old content back before
//   it is reported, and a kill leaves the file, or the copy beside it,
//   whole. A save that ends removes the copy. A rename refused because the
//   name is a mount point (EBUSY, EXDEV), or an exchange the file system
//   does not offer, falls back to this.
// A symbolic link stays a link: the file it names receives the content.

#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "document/SaveTarget.h"
#include "platform/TextSpans.h"

#include <optional>
#include <string>

// What a write did.
// - Written: the new content is in place; `now` is what the next save is to
//   find.
// - Moved: the name no longer gives the file found, or no longer nothing (a
//   link retargeted, a file renamed over it or put where none was): nothing
//   written. The caller looks again and asks, as for any other change.
// - FailedBefore: `failure` says why; nothing was written.
// - FailedAfter: `failure` says why, once the file had been written to.
//   `saved`: the new content is in place all the same (only the close, the
//   folder's sync or the copy's removal failed), so the document is no
//   longer modified; `now` is what the disk shows, what was recorded where
//   the name gives another file by now.
struct WriteResult {
    enum class Kind { Written, Moved, FailedBefore, FailedAfter };
    Kind kind = Kind::Written;
    FileIdentity now;
    bool saved = false;
    std::optional<EInOutError> failure;
};

// Writes the target found in step 1, after step 2.
WriteResult ZapiszLinie(const SaveTarget& target, const TextSpans& text);

// All three steps for a path chosen anew, without asking: `path` is bytes in
// the file system's encoding. Throws the failure, EInOutError.
void ZapiszLinie(const std::string& path, const TextSpans& text);
