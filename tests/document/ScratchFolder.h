/*
 * Members are destroyed after the destructor body, so the QTemporaryDir removes the folder only
 * after that body has undone what the test did there. Mounted and MadeImmutable each remember one
 * path, and a later call replaces the earlier one.
 */
#pragma once
// A fresh folder for one test function, as a QTemporaryDir; before it is
// removed, what a test mounted in it or made immutable is undone and the
// folders a test closed are opened again.

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

class ScratchFolder {
public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        if (!immutableFile.isEmpty())
            ClearImmutable(immutableFile);
        if (!mountPoint.isEmpty())
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        // This runs after the unmount, so the walk covers the folders under the mount point rather
        // than the mount's own. Hidden also reaches dot-folders, so the owner gets read, write and
        // search on every folder.
        QDirIterator folders(dir.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (folders.hasNext()) {
            const QString folder = folders.next();
            QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOwner);
        }
    }

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

    void Mounted(const QString& point) { mountPoint = point; }
    void MadeImmutable(const QString& file) { immutableFile = file; }

private:
    // Reads the inode flags, clears only the immutable bit and writes the rest back. If the open
    // or the read fails, nothing changes.
    static void ClearImmutable(const QString& file)
    {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }

    QTemporaryDir dir;
    QString mountPoint;
    QString immutableFile;
};
