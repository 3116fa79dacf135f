// What a save keeps of the bits a file carries besides its bytes, and of
// the file when the disk fails under it: set-id bits, capabilities and inode
// flags kept whichever way the save goes, and failures at every step
// through a file system that fails on request.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "tests/document/GeneratedLines.h"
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
#include <sys/wait.h>
#include <sys/xattr.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uid_t kSaver = 60001;
constexpr gid_t kShared = 60100;

QByteArray Enc(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Truncates and writes, keeping the file's inode (and its other names).
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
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

void Own(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    if ((::geteuid() == 0 && ::chown(Enc(path).constData(), uid, gid) != 0) || ::chmod(Enc(path).constData(), mode) != 0)
        qFatal("cannot set owner and mode of %s", qPrintable(path));
}

std::optional<QByteArray> Attribute(const QString& path, const char* name)
{
    char value[4096];
    const ssize_t n = ::getxattr(Enc(path).constData(), name, value, sizeof value);
    return n < 0 ? std::nullopt : std::optional<QByteArray>(QByteArray(value, n));
}

class TextLines : public Linie {
public:
    explicit TextLines(const QByteArray& text)
    {
        for (const QByteArray& line : text.split('\n'))
            lines.push_back(line.toStdString());
    }
    std::size_t Count() const override { return lines.size(); }
    std::string operator[](std::size_t index) const override { return lines.at(index); }

private:
    std::vector<std::string> lines;
};

// The message of a save's failure; empty after a save.
QString Save(const QString& path, const QByteArray& text)
{
    try {
        ZapiszLinie(Enc(path).toStdString(), TextLines(text));
    } catch (const EInOutError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// The saver built beside this test, copied where other users may run it.
QString SaverIn(const QString& folder)
{
    const QString built = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).dir().filePath("saver");
    const QString copy = folder + "/saver";
    if (!QFile::exists(copy) && !QFile::copy(built, copy))
        qFatal("cannot copy the saver from %s", qPrintable(built));
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return copy;
}

// The saver's command: as root through setpriv as the saving user, with no
// capabilities; otherwise as the user running the tests.
QStringList AsSaver(const QString& saver)
{
    if (::geteuid() != 0)
        return {saver};
    return {"setpriv", "--reuid=" + QString::number(kSaver), "--regid=" + QString::number(kSaver),
            "--groups=" + QString::number(kShared), "--inh-caps=-all", "--", saver};
}

// "" after a save as the saving user, else its failure's message.
QString SaveAsUser(const QString& saver, const QString& path, const QString& textFile)
{
    QStringList arguments = AsSaver(saver) + QStringList{path, textFile};
    QProcess process;
    process.start(arguments.takeFirst(), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        qFatal("the saver did not finish: %s", qPrintable(process.errorString()));
    return process.exitCode() == 0 ? QString() : QString::fromUtf8(process.readAllStandardError()).trimmed();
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

    void replaceFailures_data();
    void replaceFailures();
    void ignoredChangesWriteInPlace_data();
    void ignoredChangesWriteInPlace();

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
// replacement would lose what the file carries: the save goes in place.
void TestInPlace::ignoredChangesWriteInPlace_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("othersFile");
    QTest::addColumn<bool>("attribute");

    QTest::newRow("mode ignored") << QStringList{"--ignore=chmod"} << false << false;
    QTest::newRow("owner ignored") << QStringList{"--ignore=chown"} << true << false;
    QTest::newRow("attributes ignored") << QStringList{"--ignore=xattr"} << false << true;
    QTest::newRow("attributes unknown") << QStringList{"--fail=xattr", "--errno=95"} << false << true;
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

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), doc, Path("text")), QString());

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

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), doc, Path("text")), QString());

    QCOMPARE(ReadFile(doc), QByteArray("new"));
    QCOMPARE(InodeFlags(doc), before);
    QCOMPARE(Names(folder).size(), way == Way::InPlace ? 2 : 1);
}

QTEST_APPLESS_MAIN(TestInPlace)
#include "tst_inplace.moc"
