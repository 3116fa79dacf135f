#pragma once
// The reader: a document file into the editor text.
//
// LF ends a line and CR LF is one break; any other CR is dropped; Ctrl+Z
// ends the file; a break at the very end opens no new line. Lines are
// recoded from the file and joined with CR LF. Every failure of the file
// system is EInOutError.
//
// Only what can end is read: a regular file. The name is resolved once, the
// kernel following links under its protections, into a descriptor that opens
// nothing (O_PATH); that descriptor is looked at, and only a regular file is
// reopened through it for reading, as the writer does. A folder, a FIFO, a
// socket or a device is refused with "File access denied" before anything
// is read and is never opened (opening some devices is an act of its own),
// and nothing waits on the way. Without /proc the name is opened again,
// without blocking, and must give the file looked at. A regular file whose size the system reports as 0, as
// /proc's do, is read without waiting: up to its end, or to where it has
// nothing more to give at once (/proc/kmsg), and at most 64 MiB of it
// (/proc/self/pagemap never ends).

#include "document/Descriptor.h"
#include "document/FileIdentity.h"
#include "platform/EditorText.h"

#include <cstddef>
#include <string>
#include <utility>

// The file the reader leaves open for its caller, who closes it once the
// text is in place. Closing reports its failure; dropping it closes quietly.
//
// `Identity` is what the file was as it was read: taken by the look that
// found it, before its first byte, and again after its last. Where the two differ, another program
// wrote while it was read, and the file is read again, a few times; where
// it keeps changing, the last text read is handed over with the identity
// from before that read, so the next save asks before it writes.
class OtwartyPlik : public Descriptor {
public:
    OtwartyPlik() = default;
    explicit OtwartyPlik(Descriptor&& file) : Descriptor(std::move(file)) {}
    FileIdentity Identity;
};

// Reads the file at `path` (bytes in the file system's encoding) and returns
// the editor text with where its lines start, found as the text is written;
// on success the file is left open in `plik`. On failure nothing is handed
// over and the file is closed.
//
// `maxLength` is the most the text area can hold. A file larger than that,
// or one whose opening would not fit in the memory this process may still
// take (the memory room, with cgroup limits), is refused at once with
// std::length_error("The text is too long"), nothing read and nothing
// allocated for it; so is a text that grows past `maxLength`, or past the
// memory room, while it is read. The text is built once, in its final
// block, which leaves room for the text area's gap (at least a thirty-second
// of the file and 64 KiB more, unless the system refuses to promise the
// address space for that), so taking it over moves nothing.
EditorText WczytajTekst(const std::string& path, OtwartyPlik& plik, std::size_t maxLength);

// The same text alone, copied into a string.
std::string Wczytaj(const std::string& path, OtwartyPlik& plik, std::size_t maxLength);
