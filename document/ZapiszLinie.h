#pragma once
// The writer: the lines of the text area into a document file.
//
// Lines are recoded for the file and written with one LF between them and
// nothing after the last; no lines give an empty file. Every failure is
// EInOutError.
//
// A save never destroys the file it replaces: the new content goes to a
// temporary file in the target's folder, reaches the medium, and is renamed
// over the target, which thus holds either its old content or the new one,
// whole. Where no temporary file can be made beside a writable target, or the
// target has further hard links, or is no regular file, the file is emptied
// and written in place instead.

#include <cstddef>
#include <string>
#include <string_view>

// The lines of the text area, whole and without their breaks.
class Linie {
public:
    virtual ~Linie() = default;
    virtual std::size_t Count() const = 0;
    virtual std::string operator[](std::size_t index) const = 0;
    // The same line without a copy where the lines are held as bytes; the
    // view lasts until the next call. By default the line goes into `scratch`.
    virtual std::string_view View(std::size_t index, std::string& scratch) const
    {
        scratch = (*this)[index];
        return scratch;
    }
};

// `path` is bytes in the file system's encoding. A symbolic link stays a
// link and the file it names receives the content; a replaced file keeps
// its permission bits (and owner and group, where the process may set them);
// a new file gets 0666 less the umask. A target without any write permission
// bit, or marked immutable or append-only, counts as read-only, also for
// root: "File access denied", and the file is left untouched.
void ZapiszLinie(const std::string& path, const Linie& lines);
