// The failing file system itself: each fault hits the call it names, only
// where and as often as asked, and everything else passes through.

#include "tests/support/FaultFs.h"
#include "tests/support/Unprivileged.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

QByteArray Enc(const QString& path)
{
    return QFile::encodeName(path);
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // qFatal stops the whole run; a short write counts as a failure just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a marker that can never equal the expected contents, so the
    // comparison fails instead of matching an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A call on doc.txt in the mount, open as `fd`: 0 when it worked, else -1
// with errno set.
using Call = std::function<int(const FaultFs& fs, int fd)>;

int Write(const FaultFs&, int fd)
{
    return ::write(fd, "abc", 3) == 3 ? 0 : -1;
}

int Fsync(const FaultFs&, int fd)
{
    return ::fsync(fd);
}

int Close(const FaultFs&, int fd)
{
    // Closing a duplicate makes the kernel send a flush while fd stays open for ErrorsOf to close;
    // the duplicate's close returns that flush's error.
    return ::close(::dup(fd));
}

int Ftruncate(const FaultFs&, int fd)
{
    return ::ftruncate(fd, 1);
}

int Fallocate(const FaultFs&, int fd)
{
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096);
}

int RenameAndBack(const FaultFs& fs, int)
{
    // The second rename runs only if the first worked, so after a failing round doc.txt keeps its
    // name for the next round. On failure the result is 1, not -1, which ErrorsOf treats like any
    // nonzero result.
    return ::rename(Enc(fs.Path("doc.txt")).constData(), Enc(fs.Path("moved.txt")).constData()) ||
           ::rename(Enc(fs.Path("moved.txt")).constData(), Enc(fs.Path("doc.txt")).constData());
}

int FsyncFolder(const FaultFs& fs, int)
{
    const int dir = ::open(Enc(fs.Path()).constData(), O_RDONLY | O_DIRECTORY);
    const int rc = ::fsync(dir);
    // close could overwrite errno, so the error from fsync is kept across it.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    return rc;
}

int ListAttributes(const FaultFs&, int fd)
{
    // A size of 0 asks only for the length of the list, which is enough to reach the file system's
    // listxattr.
    return ::flistxattr(fd, nullptr, 0) < 0 ? -1 : 0;
}

// The errors of `call` on doc.txt in the mount, 0 where it worked; it is
// made twice, so that --times shows.
QList<int> ErrorsOf(const FaultFs& fs, const Call& call)
{
    QList<int> errors;
    for (int round = 0; round < 2; ++round) {
        const int fd = ::open(Enc(fs.Path("doc.txt")).constData(), O_RDWR);
        if (fd < 0)
            qFatal("cannot open doc.txt: %s", std::strerror(errno));
        // errno is read only when the call failed; a success is recorded as 0.
        errors.append(call(fs, fd) == 0 ? 0 : errno);
        ::close(fd);
    }
    return errors;
}

}  // namespace

Q_DECLARE_METATYPE(Call)

class TestFaultFs : public QObject {
    Q_OBJECT

private slots:
    void failsOnRequest_data();
    void failsOnRequest();
    void writeFailsAfterSomeBytes();
    void ignoresOnRequest();
    void createsFilesAsTheCaller();
};

void TestFaultFs::failsOnRequest_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QList<int>>("errors");

    // With no fault asked, both rounds pass, so fsync goes straight through the mount.
    QTest::newRow("nothing asked") << QStringList{} << Call(Fsync) << QList<int>{0, 0};
    const struct {
        const char* name;
        const char* fault;  // the operation, as --fail names it
        Call call;
    } each[] = {{"write", "write", Write},          {"fsync", "fsync", Fsync},
                {"ftruncate", "truncate", Ftruncate}, {"fallocate", "fallocate", Fallocate},
                {"rename", "rename", RenameAndBack},  {"fsyncdir", "fsyncdir", FsyncFolder}};
    // Each of these is asked to fail with no --times, so both rounds give the default EIO.
    for (const auto& call : each)
        QTest::newRow(call.name) << QStringList{QString("--fail=") + call.fault} << call.call << QList<int>{EIO, EIO};
    QTest::newRow("flush: the close") << QStringList{"--fail=flush"} << Call(Close) << QList<int>{EIO, EIO};
    // 28 is ENOSPC on Linux, and that number comes back instead of EIO.
    QTest::newRow("errno") << QStringList{"--fail=fsync", "--errno=28"} << Call(Fsync) << QList<int>{ENOSPC, ENOSPC};
    // --times=1 lets fsync fail in the first round only; in the second it works again.
    QTest::newRow("once") << QStringList{"--fail=fsync", "--times=1"} << Call(Fsync) << QList<int>{EIO, 0};
    // The pattern does not match doc.txt, so no fault fires.
    QTest::newRow("another name") << QStringList{"--fail=fsync", "--only=other.txt"} << Call(Fsync) << QList<int>{0, 0};
    QTest::newRow("this name") << QStringList{"--fail=fsync", "--only=doc.txt"} << Call(Fsync) << QList<int>{EIO, EIO};
    // xattr covers every extended-attribute call, here listxattr; 95 is EOPNOTSUPP on Linux.
    QTest::newRow("no attributes") << QStringList{"--fail=xattr", "--errno=95"} << Call(ListAttributes)
                                   << QList<int>{EOPNOTSUPP, EOPNOTSUPP};
    // With two names in the list, the one actually called still fails.
    QTest::newRow("one of two") << QStringList{"--fail=fsync,fallocate"} << Call(Fallocate) << QList<int>{EIO, EIO};
}

void TestFaultFs::failsOnRequest()
{
    QFETCH(QStringList, options);
    QFETCH(Call, call);
    QFETCH(QList<int>, errors);
    FaultFs fs(options);
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    // The file is written through the source folder, so it exists before the mount is used and no
    // fault the row asks for touches this setup.
    WriteFile(fs.Source("doc.txt"), "old");

    QCOMPARE(ErrorsOf(fs, call), errors);
}

// The bytes up to the edge arrive: the write across it is short, the next one fails.
void TestFaultFs::writeFailsAfterSomeBytes()
{
    // The room is 4 bytes, and the failure is ENOSPC (28 on Linux).
    FaultFs fs({"--write-after=4", "--errno=28"});
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    WriteFile(fs.Source("doc.txt"), "old content");
    const int fd = ::open(Enc(fs.Path("doc.txt")).constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    // Of the 11 bytes asked, 4 fit in the room, so the write is cut to 4 and returns short.
    QCOMPARE(::write(fd, "new content", 11), ssize_t(4));
    // written is now 4, so the room is 0 and this write fails.
    QCOMPARE(::write(fd, "more", 4), ssize_t(-1));
    QCOMPARE(errno, ENOSPC);
    QCOMPARE(::close(fd), 0);
    // Only "new " reached the file, over the first four bytes of "old content", and nothing
    // truncated it, so the result reads "new content".
    QCOMPARE(ReadFile(fs.Source("doc.txt")), QByteArray("new content"));
}

void TestFaultFs::ignoresOnRequest()
{
    FaultFs fs({"--ignore=chown,chmod,xattr"});
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    WriteFile(fs.Source("doc.txt"), "old");
    // The mode is set directly on the source, so the mode the mount shows is known before the
    // ignored calls.
    QVERIFY(::chmod(Enc(fs.Source("doc.txt")).constData(), 0640) == 0);
    const QByteArray doc = Enc(fs.Path("doc.txt"));
    struct stat before;
    QCOMPARE(::stat(doc.constData(), &before), 0);

    QCOMPARE(::chmod(doc.constData(), 0600), 0);
    // As root, uid 65534 is asked, so that a real chown would move the owner; otherwise the file's
    // own uid is asked, which a non-root caller may give.
    QCOMPARE(::chown(doc.constData(), before.st_uid == 0 ? 65534 : before.st_uid, before.st_gid), 0);
    QCOMPARE(::setxattr(doc.constData(), "user.kept", "x", 1, 0), 0);

    struct stat after;
    QCOMPARE(::stat(doc.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    char value[8];
    // The ignored setxattr kept nothing, so reading the attribute back fails.
    QCOMPARE(::getxattr(doc.constData(), "user.kept", value, sizeof value), ssize_t(-1));
    QCOMPARE(ReadFile(fs.Path("doc.txt")), QByteArray("old"));
}

void TestFaultFs::createsFilesAsTheCaller()
{
    if (::geteuid() != 0)
        QSKIP("creating as another user needs root");
    FaultFs fs;
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    // The source is made world-writable, so the unprivileged caller may create in it through the
    // mount.
    QVERIFY(QFile::setPermissions(fs.Source(), QFile::permissions(fs.Source()) | QFileDevice::WriteOther));
    {
        const Unprivileged nobody(fs.Path());
        QVERIFY(nobody.ok);
        const int fd = ::open(Enc(fs.Path("new.txt")).constData(), O_CREAT | O_EXCL | O_WRONLY, 0640);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    struct stat st;
    QCOMPARE(::stat(Enc(fs.Source("new.txt")).constData(), &st), 0);
    // Creation ran under the caller's file-system uid, so the file belongs to that user and not to
    // the root daemon. The mode 0640 reaches the source because the daemon clears its own umask.
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

QTEST_APPLESS_MAIN(TestFaultFs)
#include "tst_faultfs.moc"
