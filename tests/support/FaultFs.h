#pragma once
// A folder on a file system that fails on request (tests/faultfs): a
// pass-through of a plain folder, mounted in a temporary folder of its own
// while this object lives, with the faults given as the tool's options, e.g.
//   FaultFs fs({"--fail=fsync", "--only=doc.txt"});
// Files are prepared in Source() (what is really on disk) and used through
// Path(). ok is false, with the reason, where FUSE cannot be had here: the
// tool not built, no /dev/fuse, or the mount refused. The test target needs
// kartolin_use_faultfs() in its CMakeLists.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <sys/mount.h>
#include <unistd.h>

class FaultFs {
public:
    explicit FaultFs(const QStringList& options = {})
    {
#ifndef KARTOLIN_FAULTFS
        Q_UNUSED(options);
        reason = QStringLiteral("the failing file system was not built (no libfuse3)");
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            reason = QStringLiteral("no usable /dev/fuse here");
            return;
        }
        if (!folder.isValid() || !QDir(folder.path()).mkdir("source") || !QDir(folder.path()).mkdir("mount")) {
            reason = QStringLiteral("cannot make the folders to mount in");
            return;
        }
        // Other users the tests save as must reach the mount.
        QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther);
        QFile::setPermissions(Source(), QFile::permissions(Source()) | QFileDevice::ExeOther |
                                            QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        QProcess tool;
        tool.start(QStringLiteral(KARTOLIN_FAULTFS), QStringList{Source(), Path()} + options);
        if (!tool.waitForFinished(20'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            reason = QStringLiteral("cannot mount the failing file system: ") +
                     QString::fromLocal8Bit(tool.readAllStandardError()).trimmed() + tool.errorString();
            return;
        }
        mounted = true;
        ok = true;
#endif
    }
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;
    ~FaultFs() { Unmount(); }

    // Ends the mount early, e.g. to look at the source with nothing in between.
    void Unmount()
    {
        if (!mounted)
            return;
        mounted = false;
        const QByteArray at = QFile::encodeName(Path());
        if (::geteuid() == 0) {
            for (int attempt = 0; attempt < 50 && ::umount2(at.constData(), 0) != 0; ++attempt)
                QThread::msleep(20);  // a save's descriptor may still be closing
            ::umount2(at.constData(), MNT_DETACH);
        } else {
            QProcess::execute(QStringLiteral("fusermount3"), {"-u", "-z", Path()});
        }
    }

    QString Source() const { return folder.path() + "/source"; }
    QString Path() const { return folder.path() + "/mount"; }
    QString Source(const QString& name) const { return Source() + '/' + name; }
    QString Path(const QString& name) const { return Path() + '/' + name; }

    bool ok = false;
    QString reason;

private:
    QTemporaryDir folder;
    bool mounted = false;
};
