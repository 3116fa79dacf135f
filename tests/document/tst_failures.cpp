// The reader's and the writer's failures: the system's errors as the
// editor's codes and messages, what the reader refuses before it reads a
// byte, and what a failed save leaves (everything as it was).

#include "document/EInOutError.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "platform/TextSpans.h"
#include "tests/document/Files.h"
#include "tests/document/Outcomes.h"
#include "tests/document/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Kilobytes of a field of /proc/self/status.
long StatusKb(const char* field)
{
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : ReadFile(QStringLiteral("/proc/self/status")).split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// While it lives, the process may map only `headroom` bytes more than it
// has, so an allocation of anything large fails instead of taking memory;
// and a call that hangs ends the test at the alarm rather than at the
// runner's timeout.
class Bounded {
public:
    explicit Bounded(rlim_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &saved);
        const rlimit tight{static_cast<rlim_t>(StatusKb("VmSize")) * 1024 + headroom, saved.rlim_max};
        ::setrlimit(RLIMIT_AS, &tight);
        ::alarm(10);
    }
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;
    ~Bounded()
    {
        ::alarm(0);
        ::setrlimit(RLIMIT_AS, &saved);
    }

private:
    rlimit saved{};
};

// What the reader is pointed at, made in a folder: its path, or why this
// machine cannot give it; `held` keeps a socket's listener open meanwhile.
struct Made {
    QString path;
    QString skip;
    std::shared_ptr<void> held;
};
using Unending = std::function<Made(const QString& folder)>;

Made MakeFifo(const QString& folder)
{
    const QString path = folder + "/fifo";
    if (::mkfifo(QFile::encodeName(path).constData(), 0644) != 0)
        qFatal("cannot make a FIFO: %s", std::strerror(errno));
    return {path, {}, {}};
}

Made MakeListeningSocket(const QString& folder)
{
    const QString path = folder + "/socket";
    const QByteArray name = QFile::encodeName(path);
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (server < 0 || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        qFatal("cannot make a socket at %s", name.constData());
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0)
        qFatal("cannot listen at %s: %s", name.constData(), std::strerror(errno));
    return {path, {}, std::shared_ptr<void>(nullptr, [server](void*) { ::close(server); })};
}

Unending Existing(const QString& path)
{
    return [path](const QString&) {
        return Made{path, QFileInfo::exists(path) ? QString() : path + " is missing here", {}};
    };
}

Unending Sparse(qint64 size)
{
    return [size](const QString& folder) {
        const QString path = folder + "/sparse";
        QFile sparse(path);
        if (!sparse.open(QIODevice::WriteOnly))
            qFatal("cannot make %s", qPrintable(path));
        if (!sparse.resize(size))
            return Made{path, "the temporary folder's file system holds no sparse file that large", {}};
        return Made{path, {}, {}};
    };
}

}  // namespace

Q_DECLARE_METATYPE(Unending)

class TestFailures : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<ScratchFolder>();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void errorCodes_data();
    void errorCodes();
    void noOtherErrorWearsATableMessage();

    void readingFailures_data();
    void readingFailures();
    void refusedBeforeReading_data();
    void refusedBeforeReading();

    void writingFailures_data();
    void writingFailures();
    void immutableTargetIsLeftUntouched();
    void fullDiskKeepsTheOldFile();

private:
    QString Path(const QString& name) const { return dir->filePath(name); }

    std::unique_ptr<ScratchFolder> dir;
};

// ---- Error mapping -------------------------------------------------------

void TestFailures::errorCodes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("fileInExistingFolder");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << ENOENT << true << 2 << "File not found";
    QTest::newRow("missing folder") << ENOENT << false << 3 << "Invalid filename";
    QTest::newRow("not a folder") << ENOTDIR << false << 3 << "Invalid filename";
    QTest::newRow("not a folder, folder exists") << ENOTDIR << true << 3 << "Invalid filename";
    QTest::newRow("too many open files") << EMFILE << false << 4 << "Too many open files";
    QTest::newRow("too many files in the system") << ENFILE << false << 4 << "Too many open files";
    QTest::newRow("access") << EACCES << false << 5 << "File access denied";
    QTest::newRow("permission") << EPERM << false << 5 << "File access denied";
    QTest::newRow("a folder") << EISDIR << false << 5 << "File access denied";
    QTest::newRow("read-only file system") << EROFS << false << 5 << "File access denied";
    QTest::newRow("disk full") << ENOSPC << false << 112 << "I/O error 112";
    QTest::newRow("quota") << EDQUOT << false << 112 << "I/O error 112";
    QTest::newRow("name too long") << ENAMETOOLONG << false << 123 << "I/O error 123";
    QTest::newRow("invalid") << EINVAL << false << 123 << "I/O error 123";
    QTest::newRow("busy") << EBUSY << false << 32 << "I/O error 32";
    QTest::newRow("text busy") << ETXTBSY << false << 32 << "I/O error 32";
    QTest::newRow("device error") << EIO << false << 1117 << "I/O error 1117";
    QTest::newRow("broken pipe") << EPIPE << false << 109 << "I/O error 109";
    QTest::newRow("file too large") << EFBIG << false << 223 << "I/O error 223";
    QTest::newRow("no Windows counterpart") << EDOM << false << 31 << "I/O error 31";
}

void TestFailures::errorCodes()
{
    QFETCH(int, error);
    QFETCH(bool, fileInExistingFolder);
    QFETCH(int, code);
    QFETCH(QString, message);

    const int mapped = WindowsCodeFor(error, fileInExistingFolder ? IoContext::FileInExistingFolder : IoContext::Other);
    QCOMPARE(mapped, code);
    QCOMPARE(QString::fromStdString(IoErrorMessage(mapped)), message);

    const auto failure = FailureOf([&] {
        ThrowIoError(error, fileInExistingFolder ? IoContext::FileInExistingFolder : IoContext::Other);
    });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, code);
    QCOMPARE(QString::fromLatin1(failure->what()), message);
    // Missing is a missing file or a missing folder on the path, nothing else.
    QCOMPARE(failure->IsMissing(), error == ENOENT || error == ENOTDIR);
}

// Only the errors of the message table may carry its messages, and none
// may pass for the runtime's own codes that the reader and writer never raise.
void TestFailures::noOtherErrorWearsATableMessage()
{
    const std::vector<int> tableErrors = {ENOENT, ENOTDIR, EMFILE, ENFILE, EACCES, EPERM, EISDIR, EROFS};
    for (int error = 0; error < 200; ++error) {
        for (const IoContext context : {IoContext::Other, IoContext::FileInExistingFolder}) {
            const int code = WindowsCodeFor(error, context);
            QVERIFY2(code != 100 && code != 101 && code != 106, qPrintable(QString::number(error)));
            if (std::find(tableErrors.begin(), tableErrors.end(), error) == tableErrors.end())
                QVERIFY2(code < 2 || code > 5, qPrintable(QString("errno %1 gives %2").arg(error).arg(code)));
        }
    }
}

void TestFailures::readingFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unprivileged");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << "none.txt" << false << 2 << "File not found";
    QTest::newRow("missing folder") << "none/in.txt" << false << 3 << "Invalid filename";
    QTest::newRow("missing folders") << "none/none/in.txt" << false << 3 << "Invalid filename";
    QTest::newRow("a file as folder") << "file.txt/in.txt" << false << 3 << "Invalid filename";
    QTest::newRow("a folder") << "folder" << false << 5 << "File access denied";
    QTest::newRow("no read permission") << "unreadable.txt" << true << 5 << "File access denied";
    QTest::newRow("name too long") << QString(300, 'n') << false << 123 << "I/O error 123";
}

void TestFailures::readingFailures()
{
    QFETCH(QString, name);
    QFETCH(bool, unprivileged);
    QFETCH(int, code);
    QFETCH(QString, message);

    WriteFile(Path("file.txt"), "abc");
    WriteFile(Path("unreadable.txt"), "abc");
    QVERIFY(QFile::setPermissions(Path("unreadable.txt"), {}));
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    std::optional<Unprivileged> ordinaryUser;
    if (unprivileged && !ordinaryUser.emplace(dir->path()).ok)
        QSKIP("cannot take an ordinary user's file system identity, and root reads any file");

    const int before = OpenDescriptors();
    OtwartyPlik plik;
    const auto failure = FailureOf([&] { Wczytaj(Path(name).toStdString(), plik, kNoLimit); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, code);
    QCOMPARE(QString::fromLatin1(failure->what()), message);
    QVERIFY(!plik.IsOpen());
    QCOMPARE(OpenDescriptors(), before);
}

// Whatever may not end, and whatever is too large to hold, is refused
// before a byte is read or a large block taken; nothing is left open.
void TestFailures::refusedBeforeReading_data()
{
    QTest::addColumn<Unending>("make");
    QTest::addColumn<qulonglong>("maxLength");
    QTest::addColumn<QString>("refusal");

    const QString denied = "I/O failure 5: File access denied";
    const QString tooLong = "too long: The text is too long";
    QTest::newRow("FIFO without a writer") << Unending(MakeFifo) << qulonglong(kNoLimit) << denied;
    QTest::newRow("socket") << Unending(MakeListeningSocket) << qulonglong(kNoLimit) << denied;
    QTest::newRow("endless device") << Existing("/dev/zero") << qulonglong(kNoLimit) << denied;
    QTest::newRow("terminal device") << Existing("/dev/tty") << qulonglong(kNoLimit) << denied;
    QTest::newRow("sparse file over the text area's limit") << Sparse(qint64(1) << 30) << qulonglong(1'000'000) << tooLong;
    QTest::newRow("sparse file over the memory available") << Sparse(qint64(4) << 40) << qulonglong(kNoLimit) << tooLong;
}

void TestFailures::refusedBeforeReading()
{
    QFETCH(Unending, make);
    QFETCH(qulonglong, maxLength);
    QFETCH(QString, refusal);

    const Made made = make(dir->path());
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));

    const int before = OpenDescriptors();
    OtwartyPlik plik;
    QString outcome = "read";
    {
        const Bounded bounded(64 << 20);
        try {
            Wczytaj(made.path.toStdString(), plik, maxLength);
        } catch (const EInOutError& e) {
            outcome = QString("I/O failure %1: %2").arg(e.ErrorCode).arg(QString::fromLatin1(e.what()));
        } catch (const std::length_error& e) {
            outcome = "too long: " + QString::fromLatin1(e.what());
        } catch (const std::bad_alloc&) {
            outcome = "a large allocation was tried";
        }
    }
    QCOMPARE(outcome, refusal);
    QVERIFY(!plik.IsOpen());
    QCOMPARE(OpenDescriptors(), before);
}

void TestFailures::writingFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing folder") << "none/out.txt" << 3 << "Invalid filename";
    QTest::newRow("a file as folder") << "old.txt/out.txt" << 3 << "Invalid filename";
    QTest::newRow("a folder") << "folder" << 5 << "File access denied";
    QTest::newRow("read-only file") << "readonly.txt" << 5 << "File access denied";
    QTest::newRow("owner-read-only file") << "ownerread.txt" << 5 << "File access denied";
    QTest::newRow("link to a read-only file") << "link-readonly" << 5 << "File access denied";
    // Refused before anything is opened for writing: nothing waits for a reader.
    QTest::newRow("a FIFO") << "fifo" << 5 << "File access denied";
    QTest::newRow("a socket") << "socket" << 5 << "File access denied";
    QTest::newRow("link to a FIFO") << "link-fifo" << 5 << "File access denied";
    QTest::newRow("name too long") << QString(300, 'n') << 123 << "I/O error 123";
}

// The no-write-bit rule holds for root too, so none of these needs to skip.
void TestFailures::writingFailures()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, message);

    WriteFile(Path("old.txt"), "old");
    WriteFile(Path("readonly.txt"), "old content");
    QVERIFY(QFile::setPermissions(Path("readonly.txt"), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    WriteFile(Path("ownerread.txt"), "old content");
    QVERIFY(QFile::setPermissions(Path("ownerread.txt"), QFileDevice::ReadOwner));
    QVERIFY(QFile::link("readonly.txt", Path("link-readonly")));
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    QCOMPARE(::mkfifo(QFile::encodeName(Path("fifo")).constData(), 0666), 0);
    QVERIFY(QFile::link("fifo", Path("link-fifo")));
    const QByteArray socketPath = QFile::encodeName(Path("socket"));
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(static_cast<std::size_t>(socketPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(server);
    const auto before = Contents(dir->path());
    const int descriptors = OpenDescriptors();

    const auto failure = FailureOf([&] { ZapiszLinie(Path(name).toStdString(), OneSpan("new\r\ncontent")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, code);
    QCOMPARE(QString::fromLatin1(failure->what()), message);
    QCOMPARE(Contents(dir->path()), before);
    QCOMPARE(OpenDescriptors(), descriptors);
}

void TestFailures::immutableTargetIsLeftUntouched()
{
    const QString path = Path("immutable.txt");
    WriteFile(path, "old content");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags |= FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    if (!set)
        QSKIP("cannot mark a file immutable here (needs root and a file system with the attribute)");
    dir->MadeImmutable(path);
    const auto before = Contents(dir->path());

    const auto failure = FailureOf([&] { ZapiszLinie(path.toStdString(), OneSpan("new")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 5);
    QCOMPARE(QString::fromLatin1(failure->what()), QString("File access denied"));
    QCOMPARE(Contents(dir->path()), before);
}

void TestFailures::fullDiskKeepsTheOldFile()
{
    const QString small = Path("small");
    QVERIFY(QDir(dir->path()).mkdir("small"));
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=16k") != 0)
        QSKIP(qPrintable(QString("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
    dir->Mounted(small);

    const QByteArray old = QByteArray("old line\n").repeated(100);
    WriteFile(small + "/doc.txt", old);
    const QByteArray big = QByteArray("a new line that does not fit\r\n").repeated(4'000);

    auto failure = FailureOf([&] { ZapiszLinie((small + "/doc.txt").toStdString(), OneSpan(big.toStdString())); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 112);
    QCOMPARE(QString::fromLatin1(failure->what()), QString("I/O error 112"));
    QCOMPARE(ReadFile(small + "/doc.txt"), old);
    QCOMPARE(Contents(small).keys(), QStringList({"doc.txt"}));

    // A new file that does not fit is not left behind half written.
    failure = FailureOf([&] { ZapiszLinie((small + "/new.txt").toStdString(), OneSpan(big.toStdString())); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 112);
    QCOMPARE(Contents(small).keys(), QStringList({"doc.txt"}));
}

QTEST_APPLESS_MAIN(TestFailures)
#include "tst_failures.moc"
