#pragma once
// Real files for the writer's tests, read and set up without the writer.

#include <QByteArray>
#include <QFile>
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
