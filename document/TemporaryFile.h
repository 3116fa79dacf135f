#pragma once
// The new content of a file before it takes its place. Where the file system
// allows, it has no name until it is complete, so a save killed at any moment
// leaves nothing behind; elsewhere it is a hidden `.name.XXXXXX` beside its
// target, removed on every way out but a kill.

#include "document/Descriptor.h"

#include <string>

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Creates it in `folder` for the file `name` there, with `mode` less the
    // umask; false with errno set when the folder takes no file from us.
    bool Create(const std::string& folder, const std::string& name, mode_t mode);

    int Get() const { return file.Get(); }
    void Close() { file.Close(); }

    // Gives the file its place as `name`, over whatever stands there.
    // Throws EInOutError when the file system refuses.
    void Place();

private:
    bool Name(const std::string& as);
    std::string HiddenName() const;

    Descriptor file;
    std::string folder;    // with a trailing slash
    std::string name;
    std::string unnamed;   // /proc path of an unnamed file, or empty
    std::string named;     // the name it bears meanwhile, or empty
};
