#pragma once
// Real files for the writer's tests, read and set up without the writer.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Truncates and writes, keeping the file's inode (and its other names).
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Owner and group where the tests run as root; the mode always.
inline void Own(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    if ((::geteuid() == 0 && ::chown(p.constData(), uid, gid) != 0) || ::chmod(p.constData(), mode) != 0)
        qFatal("cannot set owner and mode of %s", p.constData());
}

inline mode_t ModeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return st.st_mode & 07777;
}

// Everything a folder holds, hidden files too: what a failed save must leave as it was.
inline QMap<QString, QByteArray> Contents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            contents[entry.fileName()] = "-> " + entry.symLinkTarget().toUtf8();
        else if (entry.isDir())
            contents[entry.fileName()] = "<folder>";
        else if (!entry.isFile())
            contents[entry.fileName()] = "<special>";
        else
            contents[entry.fileName()] = ReadFile(entry.filePath());
    }
    return contents;
}

// The descriptors the process holds: what a reader or writer must not leak.
inline int OpenDescriptors()
{
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
