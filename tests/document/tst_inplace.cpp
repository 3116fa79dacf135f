// What a save keeps of the file when the disk fails under it or the save
// is killed, and of the bits a file carries besides its bytes: the in-place
// way's copy of the old content, failures at every step of both ways
// through a file system that fails on request, and set-id bits,
// capabilities and inode flags kept whichever way the save goes.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "platform/TextSpans.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/SaverProcess.h"
#include "tests/support/FaultFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

QByteArray Enc(const QString& path)
{
    return QFile::encodeName(path);
}

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat StatOf(const QString& path)
{
    struct stat st;
    if (::stat(Enc(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return st;
}

std::optional<QByteArray> Attribute(const QString& path, const char* name)
{
    char value[4096];
    const ssize_t n = ::getxattr(Enc(path).constData(), name, value, sizeof value);
    return n < 0 ? std::nullopt : std::optional<QByteArray>(QByteArray(value, n));
}

// The message of a save's failure; empty after a save.
QString Save(const QString& path, const QByteArray& text)
{
    try {
        ZapiszLinie(Enc(path).toStdString(), OneSpan(text.toStdString()));
    } catch (const EInOutError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

uid_t SaverUid()
{
    return ::geteuid() == 0 ? kSaver : ::geteuid();
}

gid_t SaverGid()
{
    return ::geteuid() == 0 ? kSaver : ::getegid();
}

bool SetInodeFlags(const QString& path, int add)
{
    const int fd = ::open(Enc(path).constData(), O_RDONLY);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= add;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0)
        ::close(fd);
    return done;
}

int InodeFlags(const QString& path)
{
    const int fd = ::open(Enc(path).constData(), O_RDONLY);
    int flags = -1;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return flags;
}

// cap_net_raw+ep in the kernel's form (version 2).
QByteArray NetRawCapability()
{
    QByteArray value(20, '\0');
    const quint32 words[5] = {0x02000001, 1u << 13, 0, 0, 0};  // effective; permitted: CAP_NET_RAW
    std::memcpy(value.data(), words, sizeof words);
    return value;
}

enum class Way { Replace, InPlace };

}  // namespace

class TestInPlace : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void inPlaceFailures_data();
    void inPlaceFailures();
    void replaceFailures_data();
    void replaceFailures();
    void ignoredChangesWriteInPlace_data();
    void ignoredChangesWriteInPlace();
    void noRoomForTheCopyRefuses();
    void unreadableFileIsNotWrittenInPlace();
    void earlierCopyIsLeftAlone();
    void killedSaveLeavesOldOrNew();

    void setIdBitsKept_data();
    void setIdBitsKept();
    void capabilityKept_data();
    void capabilityKept();
    void inodeFlagsKept_data();
    void inodeFlagsKept();

private:
    QString Path(const QString& name) const { return dir->path() + '/' + name; }
    std::optional<QTemporaryDir> dir;
};

void TestInPlace::init()
{
    dir.emplace();
    QVERIFY(dir->isValid());
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
}

void TestInPlace::cleanup()
{
    dir.reset();
}

// ---- Failures through a failing file system --------------------------------

// The old content of inPlaceFailures' file, and the text saved over it.
const QByteArray kOld = QByteArray("old line\n").repeated(2000);
const QByteArray kNew = QByteArray("new line\n").repeated(1000) + "end";

// A hard-linked file is written in place. `holds`: what the file holds
// afterwards; `kept`: the copy of the old content stays beside it, and the
// failure says where.
void TestInPlace::inPlaceFailures_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("failure");  // empty: saved
    QTest::addColumn<QByteArray>("holds");  // null: either
    QTest::addColumn<bool>("kept");

    QTest::newRow("no fault") << QStringList{} << "" << kNew << false;
    QTest::newRow("copy: no room") << QStringList{"--fail=write", "--only=*doc.txt~*", "--errno=28"} << "I/O error 112"
                                   << kOld << false;
    QTest::newRow("copy: sync fails") << QStringList{"--fail=fsync", "--only=*doc.txt~*"} << "I/O error 1117" << kOld
                                      << false;
    QTest::newRow("copy: folder sync fails") << QStringList{"--fail=fsyncdir"} << "I/O error 1117" << kOld << false;
    QTest::newRow("no room reserved") << QStringList{"--fail=fallocate", "--only=doc.txt", "--errno=28"}
                                      << "I/O error 112" << kOld << false;
    QTest::newRow("disk full after 4 bytes") << QStringList{"--write-after=4", "--only=doc.txt", "--errno=28", "--times=1"}
                                             << "I/O error 112" << kOld << false;
    QTest::newRow("I/O error after 4 bytes, for good") << QStringList{"--write-after=4", "--only=doc.txt"}
                                                       << "I/O error 1117" << QByteArray() << true;
    QTest::newRow("truncate fails") << QStringList{"--fail=truncate", "--only=doc.txt", "--times=1"} << "I/O error 1117"
                                    << kOld << false;
    QTest::newRow("sync fails") << QStringList{"--fail=fsync", "--only=doc.txt", "--times=1"} << "I/O error 1117"
                                << kOld << false;
    QTest::newRow("sync fails for good") << QStringList{"--fail=fsync", "--only=doc.txt"} << "I/O error 1117" << QByteArray()
                                         << true;
    QTest::newRow("copy cannot be removed") << QStringList{"--fail=unlink", "--only=doc.txt~"} << "I/O error 1117" << kNew
                                            << true;
    // The new content is on the medium before the close: it stays.
    QTest::newRow("close fails") << QStringList{"--fail=flush", "--only=doc.txt"} << "I/O error 1117" << kNew << false;
}

void TestInPlace::inPlaceFailures()
{
    QFETCH(QStringList, options);
    QFETCH(QString, failure);
    QFETCH(QByteArray, holds);
    QFETCH(bool, kept);
    FaultFs fs(options);
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    WriteFile(fs.Source("doc.txt"), kOld);
    QCOMPARE(::link(Enc(fs.Source("doc.txt")).constData(), Enc(fs.Source("other.txt")).constData()), 0);

    const QString message = Save(fs.Path("doc.txt"), kNew);

    fs.Unmount();
    QVERIFY2(failure.isEmpty() ? message.isEmpty() : message.startsWith(failure), qPrintable(message));
    const QByteArray now = ReadFile(fs.Source("doc.txt"));
    QCOMPARE(ReadFile(fs.Source("other.txt")), now);
    if (!holds.isNull())
        QCOMPARE(now, holds);
    QStringList names{"doc.txt", "other.txt"};
    if (kept) {
        names.prepend("doc.txt~");
        QCOMPARE(ReadFile(fs.Source("doc.txt~")), kOld);
        QVERIFY2(message.endsWith("Poprzednia zawartość pliku jest w " + fs.Path("doc.txt~")), qPrintable(message));
    }
    names.sort();
    QCOMPARE(Names(fs.Source()), names);
}

// A file replaced whole keeps its old content at every failure.
void TestInPlace::replaceFailures_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("failure");

    QTest::newRow("disk full") << QStringList{"--fail=write", "--errno=28"} << "I/O error 112";
    QTest::newRow("disk full after 4 bytes") << QStringList{"--write-after=4", "--errno=28"} << "I/O error 112";
    QTest::newRow("sync fails") << QStringList{"--fail=fsync"} << "I/O error 1117";
    QTest::newRow("rename fails") << QStringList{"--fail=rename"} << "I/O error 1117";
}

void TestInPlace::replaceFailures()
{
    QFETCH(QStringList, options);
    QFETCH(QString, failure);
    FaultFs fs(options);
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    const QByteArray old = "old content\n";
    WriteFile(fs.Source("doc.txt"), old);
    const ino_t inode = StatOf(fs.Source("doc.txt")).st_ino;

    QCOMPARE(Save(fs.Path("doc.txt"), "new content"), failure);

    fs.Unmount();
    QCOMPARE(ReadFile(fs.Source("doc.txt")), old);
    QCOMPARE(StatOf(fs.Source("doc.txt")).st_ino, inode);
    QCOMPARE(Names(fs.Source()), QStringList{"doc.txt"});
}

// Where the file system accepts a change and keeps nothing of it, the
// replacement would lose what the file carries; where it cannot exchange
// one file for another, the replacement cannot be placed only over the file
// checked: the save goes in place.
void TestInPlace::ignoredChangesWriteInPlace_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("othersFile");
    QTest::addColumn<bool>("attribute");

    QTest::newRow("mode ignored") << QStringList{"--ignore=chmod"} << false << false;
    QTest::newRow("owner ignored") << QStringList{"--ignore=chown"} << true << false;
    QTest::newRow("attributes ignored") << QStringList{"--ignore=xattr"} << false << true;
    QTest::newRow("attributes unknown") << QStringList{"--fail=xattr", "--errno=95"} << false << true;
    QTest::newRow("no exchange") << QStringList{"--fail=rename", "--errno=22", "--only=doc.txt"} << false << false;
}

void TestInPlace::ignoredChangesWriteInPlace()
{
    QFETCH(QStringList, options);
    QFETCH(bool, othersFile);
    QFETCH(bool, attribute);
    if (othersFile && ::geteuid() != 0)
        QSKIP("only root saves another user's file by replacing it");
    FaultFs fs(options);
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    const QString doc = fs.Source("doc.txt");
    WriteFile(doc, "old content\n");
    Own(doc, othersFile ? 65534 : ::geteuid(), othersFile ? 65534 : ::getegid(), 0640);
    if (attribute && ::setxattr(Enc(doc).constData(), "user.kartolin", "kept", 4, 0) != 0)
        QSKIP("this file system keeps no user attributes");
    const struct stat before = StatOf(doc);

    QCOMPARE(Save(fs.Path("doc.txt"), "new content"), QString());

    fs.Unmount();
    const struct stat after = StatOf(doc);
    QCOMPARE(ReadFile(doc), QByteArray("new content"));
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    if (attribute)
        QCOMPARE(Attribute(doc, "user.kartolin"), std::optional<QByteArray>("kept"));
    QCOMPARE(Names(fs.Source()), QStringList{"doc.txt"});
}

// No room for the copy on a real disk: refused before the file is touched.
void TestInPlace::noRoomForTheCopyRefuses()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    const QString small = Path("small");
    QVERIFY(QDir(dir->path()).mkdir("small"));
    if (::mount("tmpfs", Enc(small).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable("cannot mount a small tmpfs: " + QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray old = QByteArray("old line\n").repeated(4000);  // 36 kB: a copy does not fit
    WriteFile(small + "/doc.txt", old);
    QCOMPARE(::link(Enc(small + "/doc.txt").constData(), Enc(small + "/other.txt").constData()), 0);

    const QString message = Save(small + "/doc.txt", "short");

    const QByteArray now = ReadFile(small + "/doc.txt");
    const QStringList names = Names(small);
    ::umount2(Enc(small).constData(), MNT_DETACH);
    QCOMPARE(message, QString("I/O error 112"));
    QCOMPARE(now, old);
    QCOMPARE(names, QStringList({"doc.txt", "other.txt"}));
}

// Without read access there is no copy to make, so nothing is written.
void TestInPlace::unreadableFileIsNotWrittenInPlace()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, SaverUid(), SaverGid(), 0755);
    const QString doc = folder + "/doc.txt";
    WriteFile(doc, "old content");
    Own(doc, 65534, 65534, 0622);  // another user's, which others may write but not read
    WriteFile(Path("text"), "new");

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {doc, Path("text")}), QString("File access denied"));

    QCOMPARE(ReadFile(doc), QByteArray("old content"));
    QCOMPARE(Names(folder), QStringList{"doc.txt"});
}

// A copy an earlier save left beside the file (it was killed) is the user's
// to look at: this save keeps its own copy in the state folder meanwhile.
void TestInPlace::earlierCopyIsLeftAlone()
{
    WriteFile(Path("doc.txt"), "old content");
    QCOMPARE(::link(Enc(Path("doc.txt")).constData(), Enc(Path("other.txt")).constData()), 0);
    WriteFile(Path("doc.txt~"), "an earlier copy");
    qputenv("XDG_STATE_HOME", Enc(Path("state")));

    const QString message = Save(Path("doc.txt"), "new");

    qunsetenv("XDG_STATE_HOME");
    QCOMPARE(message, QString());
    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
    QCOMPARE(ReadFile(Path("doc.txt~")), QByteArray("an earlier copy"));
    QCOMPARE(Names(Path("state/kartolin")), QStringList());
}

// Killed at any moment, a hard-linked file (written in place) holds its old
// content or the new one whole, or its copy beside it holds the old; after a
// save that ends no copy remains. First stopped at lines inside the writing,
// then killed at moments spread over the whole save.
void TestInPlace::killedSaveLeavesOldOrNew()
{
    constexpr std::size_t kLines = 200'000;  // about 20 MB
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, SaverUid(), SaverGid(), 0755);
    const QString doc = folder + "/doc.txt";
    const QByteArray old = QByteArray("old content\n").repeated(200'000);  // 2.4 MB: kills land in its copy too
    WriteFile(doc, old);
    Own(doc, SaverUid(), SaverGid(), 0644);
    QCOMPARE(::link(Enc(doc).constData(), Enc(folder + "/other.txt").constData()), 0);
    QByteArray whole;
    for (std::size_t i = 0; i < kLines; ++i)
        whole += (i ? "\n" : "") + QByteArray::fromStdString(GeneratedLine(i));

    const QStringList command = AsSaver(SaverIn(dir->path())) + QStringList{doc, "--generate", QString::number(kLines)};
    auto run = [&](std::optional<std::size_t> stopAt, std::chrono::milliseconds delay) {
        WriteFile(doc, old);
        QFile::remove(folder + "/doc.txt~");
        RunAndKill(command, stopAt, delay);
        if (QTest::currentTestFailed())
            return;
        const QByteArray now = ReadFile(doc);
        QStringList names = Names(folder);
        const bool copied = names.removeAll("doc.txt~") == 1;
        QCOMPARE(names, QStringList({"doc.txt", "other.txt"}));
        if (copied)
            QVERIFY2(ReadFile(folder + "/doc.txt~") == old, "the copy of the old content is not whole");
        QVERIFY2(now == old || now == whole || copied, qPrintable(QString("%1 bytes and no copy").arg(now.size())));
        if (stopAt)
            QVERIFY(copied);
    };

    for (const std::size_t line : KillLines(kLines))
        run(line, {});
    for (const auto moment : kKillMoments)
        run(std::nullopt, moment);

    // Left to end, it leaves the new content and no copy.
    WriteFile(doc, old);
    QFile::remove(folder + "/doc.txt~");
    QStringList arguments = command;
    QCOMPARE(QProcess::execute(arguments.takeFirst(), arguments), 0);
    QCOMPARE(ReadFile(doc), whole);
    QCOMPARE(Names(folder), QStringList({"doc.txt", "other.txt"}));
}

// ---- Bits a file carries ----------------------------------------------------

// The kernel drops set-id bits at the first write of a user without the
// capability to keep them: the save, as that ordinary user, gives them back.
void TestInPlace::setIdBitsKept_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<Way>("way");
    for (const int mode : {04755, 02775, 06755}) {
        const QByteArray octal = QByteArray::number(mode, 8);
        QTest::newRow(octal + ", replaced") << mode << Way::Replace;
        QTest::newRow(octal + ", in place") << mode << Way::InPlace;
    }
}

void TestInPlace::setIdBitsKept()
{
    QFETCH(int, mode);
    QFETCH(Way, way);
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, SaverUid(), SaverGid(), 0755);
    const QString doc = folder + "/s.sh";
    WriteFile(doc, "#!/bin/sh\n");
    Own(doc, SaverUid(), SaverGid(), static_cast<mode_t>(mode));
    if (way == Way::InPlace)
        QCOMPARE(::link(Enc(doc).constData(), Enc(folder + "/other").constData()), 0);
    WriteFile(Path("text"), "#!/bin/sh\r\necho new");
    const ino_t inode = StatOf(doc).st_ino;

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {doc, Path("text")}), QString());

    QCOMPARE(ReadFile(doc), QByteArray("#!/bin/sh\necho new"));
    QCOMPARE(StatOf(doc).st_mode & 07777, static_cast<mode_t>(mode));
    QCOMPARE(StatOf(doc).st_ino == inode, way == Way::InPlace);
}

// A write drops a file capability too, for root as well.
void TestInPlace::capabilityKept_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("replaced") << Way::Replace;
    QTest::newRow("in place") << Way::InPlace;
}

void TestInPlace::capabilityKept()
{
    QFETCH(Way, way);
    if (::geteuid() != 0)
        QSKIP("giving a file a capability needs root");
    const QString doc = Path("tool");
    WriteFile(doc, "old");
    const QByteArray capability = NetRawCapability();
    if (::setxattr(Enc(doc).constData(), "security.capability", capability.constData(), capability.size(), 0) != 0)
        QSKIP(qPrintable("cannot give a file a capability here: " + QString::fromLocal8Bit(std::strerror(errno))));
    if (way == Way::InPlace)
        QCOMPARE(::link(Enc(doc).constData(), Enc(Path("other")).constData()), 0);

    QCOMPARE(Save(doc, "new"), QString());

    QCOMPARE(ReadFile(doc), QByteArray("new"));
    QCOMPARE(Attribute(doc, "security.capability"), std::optional<QByteArray>(capability));
}

// The flags a user sets with chattr, kept by a replacement as by a save in
// place, saved by their owner as an ordinary user.
void TestInPlace::inodeFlagsKept_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<Way>("way");
    QTest::newRow("d: no dump") << int(FS_NODUMP_FL) << Way::Replace;
    QTest::newRow("A: no atime") << int(FS_NOATIME_FL) << Way::Replace;
    QTest::newRow("S: synchronous") << int(FS_SYNC_FL) << Way::Replace;
    QTest::newRow("s: secure deletion") << int(FS_SECRM_FL) << Way::Replace;
    QTest::newRow("u: undeletable") << int(FS_UNRM_FL) << Way::Replace;
    QTest::newRow("dASsu, in place")
        << int(FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL) << Way::InPlace;
}

void TestInPlace::inodeFlagsKept()
{
    QFETCH(int, flags);
    QFETCH(Way, way);
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, SaverUid(), SaverGid(), 0755);
    const QString doc = folder + "/doc.txt";
    WriteFile(doc, "old");
    Own(doc, SaverUid(), SaverGid(), 0644);
    if (!SetInodeFlags(doc, flags))
        QSKIP(qPrintable("this file system takes no such inode flag: " + QString::fromLocal8Bit(std::strerror(errno))));
    if (way == Way::InPlace)
        QCOMPARE(::link(Enc(doc).constData(), Enc(folder + "/other").constData()), 0);
    const int before = InodeFlags(doc);
    WriteFile(Path("text"), "new");

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {doc, Path("text")}), QString());

    QCOMPARE(ReadFile(doc), QByteArray("new"));
    QCOMPARE(InodeFlags(doc), before);
    QCOMPARE(Names(folder).size(), way == Way::InPlace ? 2 : 1);
}

QTEST_APPLESS_MAIN(TestInPlace)
#include "tst_inplace.moc"
