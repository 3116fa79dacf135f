#pragma once
// The file a save writes, as the kernel finds it, held from the look to the
// write.
//
// The path is resolved once: its folder is opened (O_PATH), the kernel
// following any links on the way under its own protections, and everything
// after that is done relative to that folder, so no component can be swapped
// between looking and writing. A symbolic link as the last component is
// followed by the kernel too, never by hand: where it refuses
// (protected_symlinks), the save fails with "File access denied" before
// anything is written.
//
// The file found is held open (O_PATH: nothing is opened for reading or
// writing, so a FIFO does not block and a device is not woken) and its
// identity is that descriptor's. The writer writes that very file, or
// renames over its name only while the name still gives it: whatever a
// link, a rename or a swapped folder does meanwhile, the text lands only in
// the file checked here.
//
// Only a regular file is a target: a folder, a device, a FIFO or a socket is
// refused here with "File access denied", before anything is written.
//
// Compared with what the document's file was when last read or written:
// - the same file, not written to since: no question;
// - written to, replaced, turned into a link, deleted, or a name that held
//   nothing now holding something: `ChangedByOthers`, the user is asked; a
//   deleted file is then recreated with the mode (and, where the user may
//   give them, the owner and group) that it had;
// - nothing recorded (untitled, Save As), or still nothing where nothing
//   was: no question.

#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "document/FileIdentity.h"

#include <sys/stat.h>

#include <string>

class SaveTarget {
public:
    // Throws EInOutError: a missing folder ("Invalid filename"), a link the
    // kernel will not follow or a file that is not regular ("File access
    // denied"), a name the file system rejects.
    SaveTarget(const std::string& path, const FileIdentity& recorded);

    // Another program has been at the file since it was read or written.
    bool ChangedByOthers() const;
    // What this look found, as a later look is to find it unchanged: the
    // answer to the question holds only for what it was asked about.
    FileIdentity Found() const;

    int Folder() const { return folder.Get(); }
    const struct stat& FolderStat() const { return folderStat; }
    const std::string& Name() const { return name; }
    // The name is a symbolic link: the file it names receives the content.
    bool ThroughLink() const { return throughLink; }
    // The link itself (O_PATH), where the name is one.
    int Link() const { return link.Get(); }
    // A regular file stands there (`File`, held at `Checked`); otherwise the
    // name, or the end of its link, is free and the file is created.
    bool Exists() const { return exists; }
    const struct stat& File() const { return fileStat; }
    int Checked() const { return file.Get(); }
    // What was recorded; a deleted file is recreated from it.
    const FileIdentity& Recorded() const { return recorded; }

private:
    void Look();

    FileIdentity recorded;
    Descriptor folder;
    struct stat folderStat {};
    std::string name;
    bool throughLink = false;
    Descriptor link;
    bool exists = false;
    Descriptor file;
    struct stat fileStat {};
};
