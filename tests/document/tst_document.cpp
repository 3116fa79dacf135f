// The document file format: error mapping, recoding, the reader and the
// writer, and what a save keeps of the file it replaces.

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/SaverProcess.h"
#include "tests/document/TextLines.h"
#include "tests/support/Bytes.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Passed as the reader's length limit where a test puts no bound on the text; it is the largest
// size_t, so no text length can exceed it.
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Bytes spelled as words: CR, LF, ^Z and NUL by name, 0xNN by value, any
// other word as its letters; the spaces between words are not bytes.
QByteArray Spelled(const char* words)
{
    QByteArray result;
    // Splitting on single spaces yields each word in order. A word starting with 0x must be
    // exactly four characters to count as one byte, so 0xA1 gives the byte 0xA1 while 0x1 stays
    // three letters. Example: "a CR LF b" gives the four bytes a, 13, 10, b, and "ab CR" gives a,
    // b, 13.
    for (const QByteArray& word : QByteArray(words).split(' ')) {
        if (word == "CR")
            result += '\r';
        else if (word == "LF")
            result += '\n';
        else if (word == "^Z")
            result += '\x1a';
        else if (word == "NUL")
            result += '\0';
        else if (word.startsWith("0x") && word.size() == 4)
            result += static_cast<char>(word.mid(2).toInt(nullptr, 16));
        else
            result += word;
    }
    return result;
}

// Runs the operation and returns a copy of the EInOutError it throws, or nothing if it returns
// normally. Any other exception passes through to the caller, so a test that expects a
// length_error or a bad_alloc must catch it itself. Callers check that the result is set before
// they read ErrorCode and what().
template <class Operation>
std::optional<EInOutError> FailureOf(Operation operation)
{
    try {
        operation();
    } catch (const EInOutError& e) {
        return e;
    }
    return std::nullopt;
}

// Everything a folder holds, hidden files too: what a failed save must leave as it was.
QMap<QString, QByteArray> Contents(const QString& folder)
{
    // Keys are bare file names and the listing goes one level deep, so a subfolder counts only as
    // "<folder>". Comparing two snapshots catches any entry that was added, removed or rewritten,
    // a leftover temporary file included.
    QMap<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The link test comes first because QFileInfo's isDir and isFile follow links. A link is
        // recorded by its target path, so a link to a FIFO is not marked special and its target is
        // not read.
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

int OpenDescriptors()
{
    // Counts the entries of /proc/self/fd. Tests only compare two counts taken the same way, so
    // any descriptor the listing itself uses cancels out.
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// Kilobytes of a field of /proc/self/status.
long StatusKb(const char* field)
{
    // The colon keeps a field from matching a longer field that starts with the same letters.
    // Example: "VmSize:   204800 kB" matches "VmSize:"; the rest trims to "204800 kB", and its
    // first word gives 204800. Returns -1 when no line starts with the name.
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
    // The soft limit is set just above the present address space while the hard limit keeps its
    // saved value, so the destructor can raise it back. Example: with VmSize at 200000 kB and 64
    // MiB of headroom, the limit is 204800000 + 67108864 bytes. SIGALRM, left at its default
    // action, ends the process after ten seconds.
    explicit Bounded(rlim_t headroom)
    {
        ::getrlimit(RLIMIT_AS, &saved);
        const rlimit tight{static_cast<rlim_t>(StatusKb("VmSize")) * 1024 + headroom, saved.rlim_max};
        ::setrlimit(RLIMIT_AS, &tight);
        ::alarm(10);
    }
    // A copy would restore the limit and cancel the alarm a second time.
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;
    // Cancels the alarm first, then puts back the limit the constructor found, so later tests run
    // with the process's usual limits.
    ~Bounded()
    {
        ::alarm(0);
        ::setrlimit(RLIMIT_AS, &saved);
    }

private:
    // The limits in force before construction, filled by getrlimit and restored by the destructor.
    rlimit saved{};
};

mode_t ModeOf(const QString& path)
{
    // The result keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type. A path that cannot be stat'ed ends the whole run through qFatal.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return st.st_mode & 07777;
}

// ---- Saving as other users, in a process of their own ----------------------

// The users of the ownership cases: the one who saves and a member of the
// shared group (SaverProcess.h), and another one.
constexpr uid_t kOther = 60002;

std::optional<QByteArray> Attribute(const QString& path, const char* name)
{
    // Reads the attribute of the file the path leads to, since getxattr follows links. Any failure
    // gives nothing, whether the attribute is absent, unreadable or larger than the 4096-byte
    // buffer.
    char value[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return QByteArray(value, n);
}

// An ACL in the kernel's form: the owner, group and others of `mode`
// and one named user with read and write, the mask letting that through.
QByteArray AclGranting(uid_t user, mode_t mode)
{
    // Built little-endian: a four-byte version, then one eight-byte entry per tag, made of a
    // two-byte tag, two-byte permission bits and a four-byte id. Entries go in rising tag order.
    // Example: AclGranting(60002, 0640) gives 44 bytes, with owner 6, named user 6, group 4, mask
    // 6 and others 0.
    QByteArray acl;
    // Appends the low `bytes` bytes of value, least significant first.
    auto put = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    // The id written for every entry that names no particular user.
    constexpr quint32 kUndefined = 0xFFFFFFFF;
    put(2, 4);  // version
    entry(0x01, (mode >> 6) & 7, kUndefined);  // owner
    entry(0x02, 6, user);                      // the named user
    entry(0x04, (mode >> 3) & 7, kUndefined);  // owning group
    entry(0x10, 6, kUndefined);                // mask
    entry(0x20, mode & 7, kUndefined);         // others
    return acl;
}

// What a save leaves of a file besides its bytes.
struct Kept {
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::optional<QByteArray> acl;
    std::optional<QByteArray> attribute;
    bool operator==(const Kept&) const = default;
};

// stat follows links, so a path through a link describes its target. The ACL is read from
// system.posix_acl_access, and the attribute is user.kartolin, the one the FileWithAttribute case
// sets.
Kept KeptOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), Attribute(path, "system.posix_acl_access"),
            Attribute(path, "user.kartolin")};
}

// QTest uses this overload to print both sides of a failing QCOMPARE of Kept. The mode shows as
// four octal digits, such as 0640, and the ACL as hex bytes.
char* toString(const Kept& k)
{
    return QTest::toString(QString("owner %1 group %2 mode %3 acl %4 attribute %5")
                               .arg(k.owner)
                               .arg(k.group)
                               .arg(k.mode, 4, 8, QChar('0'))
                               .arg(k.acl ? QString(k.acl->toHex()) : "none")
                               .arg(k.attribute ? QString(*k.attribute) : "none"));
}

// Each value chooses how savingAsAnOrdinaryUser prepares the folder and the file before the save;
// its data rows pair each value with the outcome expected.
enum class Case {
    OthersFileInOpenFolder,
    OwnReadOnlyForOwner,
    OthersGroupFileInSharedFolder,
    FileWithAcl,
    FileWithAttribute,
    NoAclInFolderWithDefaultAcl,
    HardLinkOnFullDisk,
};
}  // namespace

// Qt Test runs each private slot as a test, calling init before it and cleanup after it. A slot
// named with _data fills the rows that its namesake reads through QFETCH, and the namesake runs
// once per row.
class TestDocument : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void errorCodes_data();
    void errorCodes();
    void noOtherErrorWearsATableMessage();

    void recodingTables();

    void reading_data();
    void reading();
    void readerLeavesTheFileOpen();
    void readingFailures_data();
    void readingFailures();
    void refusedBeforeReading_data();
    void refusedBeforeReading();
    void lengthLimit_data();
    void lengthLimit();
    void readsAProcFileToItsEnd();
    void unsizedFilesAnswerWithoutWaiting_data();
    void unsizedFilesAnswerWithoutWaiting();

    void writing_data();
    void writing();
    void writingFailures_data();
    void writingFailures();
    void immutableTargetIsLeftUntouched();
    void fullDiskKeepsTheOldFile();

    void saveReplacesTheFileWhole();
    void saveKeepsPermissions_data();
    void saveKeepsPermissions();
    void saveKeepsOwnerAndGroup();
    void newFileGetsUmaskMode_data();
    void newFileGetsUmaskMode();
    void saveThroughSymbolicLinks_data();
    void saveThroughSymbolicLinks();
    void hardLinkedFileIsWrittenInPlace();
    void closedFolderWritesInPlace();

    void savingAsAnOrdinaryUser_data();
    void savingAsAnOrdinaryUser();
    void killedSaveLeavesOldOrNew();

private:
    // Valid only between init and cleanup, while dir holds the running test's folder.
    QString Path(const QString& name) const { return dir->filePath(name); }

    // A fresh temporary folder per test; cleanup resets it, which removes the folder with all it
    // holds.
    std::unique_ptr<QTemporaryDir> dir;
    // The folder a test mounted a small tmpfs on. cleanup detaches it before removing the folder;
    // an empty value means nothing is mounted.
    QString mountPoint;
    // A file a test marked immutable, which cannot be removed while the flag stays. cleanup clears
    // the flag; an empty value means there is no such file.
    QString immutableFile;
};

void TestDocument::init()
{
    // Replaces any earlier folder, so each test starts empty; a folder that could not be made
    // fails the test before it runs.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestDocument::cleanup()
{
    // The immutable flag is cleared first: while it is set the file can be neither changed nor
    // removed, and removing the folder at the end would fail.
    if (!immutableFile.isEmpty()) {
        const int fd = ::open(QFile::encodeName(immutableFile).constData(), O_RDONLY);
        int flags = 0;
        // Only the immutable bit is cleared from the flags just read, so any other flags the file
        // system keeps stay as they were.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
        immutableFile.clear();
    }
    if (!mountPoint.isEmpty()) {
        ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        mountPoint.clear();
    }
    // Folders closed by a test must open again for the removal.
    QDirIterator folders(dir->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        // Owner read, write and search on every folder, subfolders included, let the removal list
        // and delete their entries; bits already set are kept.
        QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    }
    // Destroying the QTemporaryDir removes the folder and everything in it.
    dir.reset();
}

// ---- Error mapping -------------------------------------------------------

void TestDocument::errorCodes_data()
{
    // Each row gives an errno, whether the failing path's folder exists, and the code and message
    // expected. Only ENOENT depends on the folder: in an existing folder it is a missing file (2),
    // otherwise a missing folder (3), while ENOTDIR gives 3 either way. Codes outside 2 to 5 show
    // as "I/O error" and the number.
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
    // An errno with no row of its own in the table still maps to a code, here 31.
    QTest::newRow("no Windows counterpart") << EDOM << false << 31 << "I/O error 31";
}

void TestDocument::errorCodes()
{
    QFETCH(int, error);
    QFETCH(bool, fileInExistingFolder);
    QFETCH(int, code);
    QFETCH(QString, message);

    // The same errno goes through the mapping, the message lookup and the throwing path, and all
    // three must agree; EACCES, for one, gives 5 and "File access denied" from each.
    const int mapped = WindowsCodeFor(error, fileInExistingFolder ? IoContext::FileInExistingFolder : IoContext::Other);
    QCOMPARE(mapped, code);
    QCOMPARE(QString::fromStdString(IoErrorMessage(mapped)), message);

    const auto failure = FailureOf([&] {
        ThrowIoError(error, fileInExistingFolder ? IoContext::FileInExistingFolder : IoContext::Other);
    });
    // ThrowIoError must throw, so an empty result fails here.
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, code);
    QCOMPARE(QString::fromLatin1(failure->what()), message);
    // Missing is a missing file or a missing folder on the path, nothing else.
    QCOMPARE(failure->IsMissing(), error == ENOENT || error == ENOTDIR);
}

// Only the errors of the message table may carry its messages, and none
// may pass for the runtime's own codes that the reader and writer never raise.
void TestDocument::noOtherErrorWearsATableMessage()
{
    // The errnos that may carry codes 2 to 5: file not found, invalid filename, too many open
    // files and access denied. Every other errno from 0 to 199, in either context, must map
    // outside that range, and codes 100, 101 and 106 are ruled out for all of them.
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

// ---- Recoding ------------------------------------------------------------

void TestDocument::recodingTables()
{
    // Ą Ś Ź ą ś ź: ISO-8859-2 in the file, Windows-1250 in the editor.
    const QMap<int, int> fileToEditor = {{0xA1, 0xA5}, {0xA6, 0x8C}, {0xAC, 0x8F}, {0xB1, 0xB9}, {0xB6, 0x9C}, {0xBC, 0x9F}};
    // The reverse of the table. Neither direction swaps pairs: decoding turns 0xA1 into 0xA5 but
    // leaves 0xA5 as it is, and encoding turns 0xA5 into 0xA1 but leaves 0xA1.
    QMap<int, int> editorToFile;
    for (auto it = fileToEditor.begin(); it != fileToEditor.end(); ++it)
        editorToFile[it.value()] = it.key();

    // All 256 byte values, NUL and 0xFF included, in one string. The size checks show that neither
    // direction drops or adds a byte; every byte outside the maps must come back unchanged.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string decoded = DekodujZPliku(all);
    const std::string encoded = KodujDoPliku(all);
    QCOMPARE(decoded.size(), all.size());
    QCOMPARE(encoded.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        QCOMPARE(static_cast<unsigned char>(decoded[b]), static_cast<unsigned char>(fileToEditor.value(b, b)));
        QCOMPARE(static_cast<unsigned char>(encoded[b]), static_cast<unsigned char>(editorToFile.value(b, b)));
    }
}

// ---- Reading -------------------------------------------------------------

void TestDocument::reading_data()
{
    // Each row gives the file's bytes and the text the reader must return. An LF, with or without
    // a CR before it, becomes CR LF; a break with nothing after it is dropped; a CR not followed
    // by LF is dropped; a ^Z ends the text; NUL and every other byte stay, recoded by the table.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty file") << QByteArray() << QByteArray();
    QTest::newRow("one line") << Spelled("abc") << Spelled("abc");
    QTest::newRow("LF after the last line") << Spelled("abc LF") << Spelled("abc");
    QTest::newRow("CR LF after the last line") << Spelled("abc CR LF") << Spelled("abc");
    QTest::newRow("LF") << Spelled("a LF b") << Spelled("a CR LF b");
    QTest::newRow("CR LF") << Spelled("a CR LF b") << Spelled("a CR LF b");
    QTest::newRow("CR LF and a final LF") << Spelled("a CR LF b LF") << Spelled("a CR LF b");
    QTest::newRow("mixed breaks") << Spelled("a LF b CR LF c LF d") << Spelled("a CR LF b CR LF c CR LF d");
    QTest::newRow("empty lines first") << Spelled("LF LF abc") << Spelled("CR LF CR LF abc");
    QTest::newRow("empty lines between") << Spelled("a LF LF LF b") << Spelled("a CR LF CR LF CR LF b");
    QTest::newRow("only LF") << Spelled("LF") << QByteArray();
    QTest::newRow("only two LF") << Spelled("LF LF") << Spelled("CR LF");
    QTest::newRow("lone CR dropped") << Spelled("a CR b LF c") << Spelled("ab CR LF c");
    QTest::newRow("CR CR LF") << Spelled("a CR CR LF b") << Spelled("a CR LF b");
    QTest::newRow("lone CR at the end") << Spelled("ab CR") << Spelled("ab");
    // The CR after the last LF is dropped, yet it makes a last line of its own, so the LF is no
    // longer final and stays as CR LF.
    QTest::newRow("lone CR opens a last line") << Spelled("a LF CR") << Spelled("a CR LF");
    QTest::newRow("Ctrl+Z inside a line") << Spelled("abc ^Z def LF ghi") << Spelled("abc");
    QTest::newRow("Ctrl+Z after a break") << Spelled("abc LF ^Z def") << Spelled("abc");
    // A ^Z as the very first byte leaves no text at all.
    QTest::newRow("Ctrl+Z first") << Spelled("^Z abc LF def") << QByteArray();
    QTest::newRow("Ctrl+Z after CR") << Spelled("abc CR ^Z LF") << Spelled("abc");
    QTest::newRow("six letters") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC") << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F");
    QTest::newRow("Windows-1250 codes pass") << Spelled("0x8C 0x8F 0x9C 0x9F 0xA5 0xB9") << Spelled("0x8C 0x8F 0x9C 0x9F 0xA5 0xB9");
    // Long enough to be recoded many bytes at a time, breaks among them.
    QTest::newRow("six letters in a long line")
        << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC 0xB3 0x8C").repeated(6) + Spelled("a CR b LF 0xB1")
        << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F 0xB3 0x8C").repeated(6) + Spelled("ab CR LF 0xB9");
    QTest::newRow("NUL kept") << Spelled("a NUL b LF NUL") << Spelled("a NUL b CR LF NUL");

    // The rows from here on are large enough to span many read blocks. In the last one the file is
    // 600,003 bytes and the text 900,003, since each of the 300,000 LFs gains a CR.
    const QByteArray million(1'000'000, 'x');
    QTest::newRow("a million-character line") << million + "\ny" << million + "\r\ny";
    // Nine bytes a line put a CR LF across every power-of-two block boundary.
    QTest::newRow("CR LF across read blocks") << QByteArray("abcdefg\r\n").repeated(100'000)
                                              << QByteArray("abcdefg\r\n").repeated(100'000).chopped(2);
    // The breaks come late, after the text's size has been guessed from the start.
    QTest::newRow("long line then many breaks") << QByteArray(300'000, 'x') + QByteArray(300'000, '\n') + "end"
                                                << QByteArray(300'000, 'x') + QByteArray("\r\n").repeated(300'000) + "end";
}

void TestDocument::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);

    // The whole file is read with no length limit; any exception fails the row before the
    // comparison.
    WriteFile(Path("in.txt"), file);
    // Receives the file the reader leaves open; it is closed when plik goes out of scope.
    OtwartyPlik plik;
    std::string read;
    QVERIFY_THROWS_NO_EXCEPTION(read = Wczytaj(Path("in.txt").toStdString(), plik, kNoLimit));
    QCOMPARE(QByteArray::fromStdString(read), text);
}

void TestDocument::readerLeavesTheFileOpen()
{
    WriteFile(Path("in.txt"), "abc");
    // Taken after the file is written, so the one extra descriptor after the read is the file plik
    // holds.
    const int before = OpenDescriptors();

    OtwartyPlik plik;
    QVERIFY(!plik.IsOpen());
    QVERIFY_THROWS_NO_EXCEPTION(Wczytaj(Path("in.txt").toStdString(), plik, kNoLimit));
    QVERIFY(plik.IsOpen());
    QCOMPARE(OpenDescriptors(), before + 1);

    // Moving hands the descriptor over: the source reports closed, and only the new object can
    // close it, so one Close brings the count back.
    OtwartyPlik moved(std::move(plik));
    QVERIFY(!plik.IsOpen());
    QVERIFY(moved.IsOpen());
    moved.Close();
    QVERIFY(!moved.IsOpen());
    QCOMPARE(OpenDescriptors(), before);
    // A second Close on an object already closed must do nothing and must not throw.
    moved.Close();  // nothing left to close

    // Dropped without Close, it still lets go of the file.
    {
        OtwartyPlik dropped;
        QVERIFY_THROWS_NO_EXCEPTION(Wczytaj(Path("in.txt").toStdString(), dropped, kNoLimit));
    }
    // Back to the first count: the destructor closed what the read opened.
    QCOMPARE(OpenDescriptors(), before);
}

void TestDocument::readingFailures_data()
{
    // unprivileged marks the one row whose failure comes from permission bits, which root passes.
    // The 300-letter name is longer than a single file name may be on common Linux file systems,
    // so it gives ENAMETOOLONG and code 123.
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

void TestDocument::readingFailures()
{
    QFETCH(QString, name);
    QFETCH(bool, unprivileged);
    QFETCH(int, code);
    QFETCH(QString, message);

    // Every row gets all the fixtures, so each name in the data meets the entry it expects: a file
    // standing in for a folder, a file with no permission bits, and a real folder.
    WriteFile(Path("file.txt"), "abc");
    WriteFile(Path("unreadable.txt"), "abc");
    QVERIFY(QFile::setPermissions(Path("unreadable.txt"), {}));
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    std::optional<Unprivileged> ordinaryUser;
    // Held in an optional, so only the unprivileged row takes an ordinary user's identity, and
    // keeps it to the end of the test.
    if (unprivileged && !ordinaryUser.emplace(dir->path()).ok)
        QSKIP("cannot take an ordinary user's file system identity, and root reads any file");

    // A failed read must leave plik closed and no descriptor behind.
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
void TestDocument::refusedBeforeReading_data()
{
    // A path starting with @ names an entry the test makes in its temporary folder. Code 0 means
    // the row expects a length_error carrying the message; other rows expect an EInOutError with
    // that code. The 1 GiB file is over the limit of one million, and the 4 TiB one is over the
    // memory Bounded leaves.
    QTest::addColumn<QString>("path");
    QTest::addColumn<qulonglong>("maxLength");
    QTest::addColumn<int>("code");   // 0: refused as too long
    QTest::addColumn<QString>("message");

    QTest::newRow("FIFO without a writer") << "@fifo" << qulonglong(kNoLimit) << 5 << "File access denied";
    QTest::newRow("socket") << "@socket" << qulonglong(kNoLimit) << 5 << "File access denied";
    QTest::newRow("endless device") << "/dev/zero" << qulonglong(kNoLimit) << 5 << "File access denied";
    QTest::newRow("terminal device") << "/dev/tty" << qulonglong(kNoLimit) << 5 << "File access denied";
    QTest::newRow("sparse file over the text area's limit") << "@sparse-1G" << qulonglong(1'000'000) << 0
                                                             << "The text is too long";
    QTest::newRow("sparse file over the memory available") << "@sparse-4T" << qulonglong(kNoLimit) << 0
                                                            << "The text is too long";
}

void TestDocument::refusedBeforeReading()
{
    QFETCH(QString, path);
    QFETCH(qulonglong, maxLength);
    QFETCH(int, code);
    QFETCH(QString, message);

    // Turns "@fifo" into a path inside the temporary folder; device paths are used as they are.
    if (path.startsWith('@'))
        path = Path(path.mid(1));
    const QByteArray name = QFile::encodeName(path);
    // A FIFO with no writer: a blocking open for reading would wait until the alarm.
    if (path.endsWith("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
    int server = -1;
    if (path.endsWith("socket")) {
        // A listening Unix socket bound at the path makes a socket file there. The path must be
        // shorter than sun_path, so the zeroed address still ends it with a NUL.
        server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(static_cast<std::size_t>(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        QCOMPARE(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(server, 1), 0);
    }
    // Resizing an empty file makes it sparse, so it takes almost no disk: 4 << 40 is 4 TiB and 1
    // << 30 is 1 GiB.
    if (path.contains("sparse")) {
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        if (!sparse.resize(path.endsWith("4T") ? qint64(4) << 40 : qint64(1) << 30))
            QSKIP("the temporary folder's file system holds no sparse file that large");
    }
    // Skips where a device path does not exist on this machine.
    if (!QFileInfo::exists(path))
        QSKIP(qPrintable(path + " is missing here"));

    const int before = OpenDescriptors();
    OtwartyPlik plik;
    std::optional<EInOutError> failure;
    QString tooLong;
    {
        // 64 << 20 is 64 MiB of headroom, so a read that allocates for a huge or endless file gets
        // bad_alloc, and one that blocks is cut off by the alarm. The limits are restored when
        // this block ends, before any check below can return early.
        const Bounded bounded(64 << 20);
        try {
            Wczytaj(path.toStdString(), plik, maxLength);
        } catch (const EInOutError& e) {
            failure = e;
        } catch (const std::length_error& e) {
            tooLong = QString::fromLatin1(e.what());
        } catch (const std::bad_alloc&) {
            tooLong = "a large allocation was tried";
        }
    }
    // For code 0, a bad_alloc leaves a message other than the expected one in tooLong, so the
    // comparison fails.
    if (code == 0) {
        QVERIFY(!failure);
        QCOMPARE(tooLong, message);
    } else {
        // Where no EInOutError came, tooLong, if set, shows what was thrown instead.
        QVERIFY2(failure, qPrintable(tooLong));
        QCOMPARE(failure->ErrorCode, code);
        QCOMPARE(QString::fromLatin1(failure->what()), message);
    }
    QVERIFY(!plik.IsOpen());
    QCOMPARE(OpenDescriptors(), before);
    if (server >= 0)
        ::close(server);
}

// The limit is the text's: a file within it whose breaks grow past it is
// refused once they do.
void TestDocument::lengthLimit_data()
{
    // Example: "a LF b" is three bytes in the file but four as the text "a CR LF b", so a limit of
    // 3 refuses it and 4 lets it through. "abc LF" is four bytes, yet its text, without the final
    // break, is three.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qulonglong>("maxLength");
    QTest::addColumn<QByteArray>("text");   // empty: refused

    QTest::newRow("as long as the limit") << Spelled("abc") << qulonglong(3) << Spelled("abc");
    QTest::newRow("a byte over") << Spelled("abcd") << qulonglong(3) << QByteArray();
    QTest::newRow("a final break that comes off") << Spelled("abc LF") << qulonglong(4) << Spelled("abc");
    QTest::newRow("breaks grow past the limit") << Spelled("a LF b") << qulonglong(3) << QByteArray();
    QTest::newRow("breaks that fit") << Spelled("a LF b") << qulonglong(4) << Spelled("a CR LF b");
    // The file is 2,003 bytes, under the limit of 2,010, and its text stops at the ^Z after two
    // bytes.
    QTest::newRow("a Ctrl+Z ends the text early") << Spelled("ab ^Z") + QByteArray(2000, 'x') << qulonglong(2010)
                                                  << Spelled("ab");
}

void TestDocument::lengthLimit()
{
    QFETCH(QByteArray, file);
    QFETCH(qulonglong, maxLength);
    QFETCH(QByteArray, text);

    WriteFile(Path("in.txt"), file);
    OtwartyPlik plik;
    // An empty expected text stands for a refusal, so no row can expect an empty text. A refused
    // read must also leave plik closed.
    if (text.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(std::length_error, Wczytaj(Path("in.txt").toStdString(), plik, maxLength));
        QVERIFY(!plik.IsOpen());
    } else {
        QCOMPARE(QByteArray::fromStdString(Wczytaj(Path("in.txt").toStdString(), plik, maxLength)), text);
    }
}

// /proc's files say they are empty and hold text all the same.
void TestDocument::readsAProcFileToItsEnd()
{
    const QString path = QStringLiteral("/proc/filesystems");
    // QFileInfo reports a size of 0, so a reader that trusted the size would return nothing.
    QCOMPARE(QFileInfo(path).size(), 0);
    // The expected text follows the reading rules: the final LF comes off and each remaining LF
    // becomes CR LF.
    QByteArray expected = ReadFile(path);
    QVERIFY(expected.endsWith('\n'));
    expected.chop(1);
    expected.replace("\n", "\r\n");

    OtwartyPlik plik;
    QCOMPARE(QByteArray::fromStdString(Wczytaj(path.toStdString(), plik, kNoLimit)), expected);
    QVERIFY(plik.IsOpen());
}

// Files that say they are empty but wait for data that may never come, or
// never end: the one ends where it has nothing more at once, the other is
// cut at the bound for files of no size. Neither may hang the test.
void TestDocument::unsizedFilesAnswerWithoutWaiting_data()
{
    QTest::addColumn<QString>("path");
    // tooLong says whether the read must stop with "The text is too long" or return the text it
    // found.
    QTest::addColumn<bool>("tooLong");

    QTest::newRow("kernel messages, waiting for the next") << "/proc/kmsg" << false;
    QTest::newRow("page map, without end") << "/proc/self/pagemap" << true;
}

void TestDocument::unsizedFilesAnswerWithoutWaiting()
{
    QFETCH(QString, path);
    QFETCH(bool, tooLong);
    // Reading /proc/kmsg needs root; even for root, the catch below skips where access is refused.
    if (path == "/proc/kmsg" && ::geteuid() != 0)
        QSKIP("only root may read the kernel's messages");
    // Both files report a size of 0, which is the case under test.
    QCOMPARE(QFileInfo(path).size(), 0);

    OtwartyPlik plik;
    try {
        // /proc/kmsg must return what it holds at once and leave plik open; /proc/self/pagemap
        // must reach the bound for unsized files, throw, and leave plik closed.
        const std::string text = Wczytaj(path.toStdString(), plik, kNoLimit);
        QVERIFY2(!tooLong, "read to an end");
        QVERIFY(plik.IsOpen());
    } catch (const std::length_error& e) {
        QVERIFY2(tooLong, e.what());
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("The text is too long"));
        QVERIFY(!plik.IsOpen());
    } catch (const EInOutError& e) {
        if (e.ErrorCode == 5 && path == "/proc/kmsg")
            QSKIP("this machine keeps the kernel's messages from root here (no CAP_SYSLOG)");
        QFAIL(e.what());
    }
}

// ---- Writing -------------------------------------------------------------

void TestDocument::writing_data()
{
    // Each row gives the editor's text and the bytes the file must receive, the reverse of
    // reading. CR LF becomes LF, the last break is not written, the six letters are recoded, and a
    // lone CR, ^Z and NUL are written as they are.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("no lines") << QByteArray() << QByteArray();
    QTest::newRow("one line") << Spelled("abc") << Spelled("abc");
    QTest::newRow("two lines") << Spelled("a CR LF b") << Spelled("a LF b");
    QTest::newRow("final break not written") << Spelled("abc CR LF") << Spelled("abc");
    QTest::newRow("only a break") << Spelled("CR LF") << QByteArray();
    // Only the one last break goes, so two breaks at the end leave a single LF and an empty last
    // line.
    QTest::newRow("one empty line kept") << Spelled("abc CR LF CR LF") << Spelled("abc LF");
    QTest::newRow("empty lines first") << Spelled("CR LF CR LF abc") << Spelled("LF LF abc");
    QTest::newRow("six letters") << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC");
    // Ć ć Ę ę Ł ł Ń ń Ó ó Ż ż have one code in both code pages.
    QTest::newRow("other Polish letters") << Spelled("0xC6 0xE6 0xCA 0xEA 0xA3 0xB3 0xD1 0xF1 0xD3 0xF3 0xAF 0xBF")
                                          << Spelled("0xC6 0xE6 0xCA 0xEA 0xA3 0xB3 0xD1 0xF1 0xD3 0xF3 0xAF 0xBF");
    // These bytes are not among the editor's six codes, so they pass unchanged, as the recoding
    // table test showed.
    QTest::newRow("ISO-8859-2 codes pass") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC");
    QTest::newRow("Ctrl+Z and NUL written") << Spelled("a ^Z b NUL c") << Spelled("a ^Z b NUL c");
    QTest::newRow("CR inside a line kept") << Spelled("a CR b") << Spelled("a CR b");

    const QByteArray million(1'000'000, 'x');
    // Example: "a CR LF", a million x and "CR LF b" are written as "a LF", the million x and "LF
    // b", two bytes shorter.
    QTest::newRow("a million-character line") << "a\r\n" + million + "\r\nb" << "a\n" + million + "\nb";
    // 900,000 bytes of text become 799,999 in the file: each CR goes, and the last LF is not
    // written.
    QTest::newRow("many lines") << QByteArray("abcdefg\r\n").repeated(100'000)
                                << QByteArray("abcdefg\n").repeated(100'000).chopped(1);
}

void TestDocument::writing()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, file);

    // TextLines hands the editor's text to the writer as lines; the same lines are saved to a new
    // name and over an existing file.
    const TextLines lines(text);
    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("new.txt").toStdString(), lines));
    QCOMPARE(ReadFile(Path("new.txt")), file);

    // Two million bytes, longer than any row's new content, so any old byte left past the new end
    // would show.
    WriteFile(Path("old.txt"), QByteArray(2'000'000, 'o'));
    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("old.txt").toStdString(), lines));
    QCOMPARE(ReadFile(Path("old.txt")), file);

    // Only the two names remain: no temporary or backup file is left in the folder.
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"new.txt", "old.txt"}));
}

void TestDocument::writingFailures_data()
{
    // Each row names an entry that writingFailures sets up and the error the save must give.
    // link-readonly is a relative link to readonly.txt, so the save is refused through the link as
    // well.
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
void TestDocument::writingFailures()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, message);

    // Every fixture is made for each row. The socket is closed once it is bound, which leaves its
    // file in the folder.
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
    // The snapshot and the descriptor count come after all fixtures, so the failed save must
    // change no entry and leave no descriptor open.
    const auto before = Contents(dir->path());
    const int descriptors = OpenDescriptors();

    const auto failure = FailureOf([&] { ZapiszLinie(Path(name).toStdString(), TextLines("new\r\ncontent")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, code);
    QCOMPARE(QString::fromLatin1(failure->what()), message);
    QCOMPARE(Contents(dir->path()), before);
    QCOMPARE(OpenDescriptors(), descriptors);
}

void TestDocument::immutableTargetIsLeftUntouched()
{
    const QString path = Path("immutable.txt");
    WriteFile(path, "old content");
    // Setting FS_IMMUTABLE_FL needs privilege and a file system that supports it, so a failure of
    // either ioctl skips the test.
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
    // Recorded only once the flag is set, so cleanup clears it before the folder is removed.
    immutableFile = path;
    const auto before = Contents(dir->path());

    // An immutable file cannot be written even by root, so the save must report access denied (5)
    // and leave the folder exactly as it was.
    const auto failure = FailureOf([&] { ZapiszLinie(path.toStdString(), TextLines("new")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 5);
    QCOMPARE(QString::fromLatin1(failure->what()), QString("File access denied"));
    QCOMPARE(Contents(dir->path()), before);
}

void TestDocument::fullDiskKeepsTheOldFile()
{
    const QString small = Path("small");
    QVERIFY(QDir(dir->path()).mkdir("small"));
    // The folder is made before the root check, and the test skips without root.
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs root");
    // size=16k makes a tmpfs of 16 KiB.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=16k") != 0)
        QSKIP(qPrintable(QString("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
    // Recorded right after mounting, so cleanup detaches the mount whatever happens next.
    mountPoint = small;

    // The old file is 900 bytes. The new text is 4,000 lines of 30 bytes, 120,000 in all, which
    // would be 115,999 bytes in the file, far over the mount's size.
    const QByteArray old = QByteArray("old line\n").repeated(100);
    WriteFile(small + "/doc.txt", old);
    const QByteArray big = QByteArray("a new line that does not fit\r\n").repeated(4'000);

    auto failure = FailureOf([&] { ZapiszLinie((small + "/doc.txt").toStdString(), TextLines(big)); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 112);
    QCOMPARE(QString::fromLatin1(failure->what()), QString("I/O error 112"));
    // The old bytes are intact and doc.txt is the only name, so no partial temporary file remains.
    QCOMPARE(ReadFile(small + "/doc.txt"), old);
    QCOMPARE(Contents(small).keys(), QStringList({"doc.txt"}));

    // A new file that does not fit is not left behind half written.
    failure = FailureOf([&] { ZapiszLinie((small + "/new.txt").toStdString(), TextLines(big)); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 112);
    QCOMPARE(Contents(small).keys(), QStringList({"doc.txt"}));
}

// ---- What a save keeps -----------------------------------------------------

// A reader that holds the old file while it is saved over still sees the old
// content: the file was replaced, never emptied.
void TestDocument::saveReplacesTheFileWhole()
{
    const QString path = Path("doc.txt");
    WriteFile(path, "old content");
    // held keeps a descriptor on the old file. Had the save written into that same file, reading
    // through held afterwards would show new or missing bytes instead of the old ones.
    QFile held(path);
    QVERIFY(held.open(QIODevice::ReadOnly));

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), TextLines("new\r\ncontent")));

    // The held descriptor still sees the old file's bytes, while the path now names a file with
    // the new content.
    QCOMPARE(held.readAll(), QByteArray("old content"));
    QCOMPARE(ReadFile(path), QByteArray("new\ncontent"));
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"doc.txt"}));
}

void TestDocument::saveKeepsPermissions_data()
{
    // The rows include modes where group or others get more than the owner, and one with no read
    // bit at all.
    QTest::addColumn<int>("mode");
    QTest::newRow("rw-------") << 0600;
    QTest::newRow("rw-r-----") << 0640;
    QTest::newRow("rwxr-xr-x") << 0755;
    QTest::newRow("rw----r--") << 0604;
    QTest::newRow("-w-------") << 0200;
}

void TestDocument::saveKeepsPermissions()
{
    QFETCH(int, mode);
    const QString path = Path("doc.txt");
    WriteFile(path, "old");
    // chmod sets the exact mode, free of the umask that WriteFile's creation went through.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), TextLines("new")));

    // The saved file must carry the same bits, 0200 included.
    QCOMPARE(ModeOf(path), static_cast<mode_t>(mode));
    // The owner gets read and write back, so ReadFile can read the 0200 row without root.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(ReadFile(path), QByteArray("new"));
}

void TestDocument::saveKeepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QByteArray path = QFile::encodeName(Path("doc.txt"));
    WriteFile(Path("doc.txt"), "old");
    // The file is given to kNobody as both owner and group; the save, run as root, must leave both
    // on the new file instead of root's.
    QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), TextLines("new")));

    struct stat st;
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_gid, static_cast<gid_t>(kNobody));
    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
}

void TestDocument::newFileGetsUmaskMode_data()
{
    // The expected mode is 0666 without the mask's bits: 0666 & ~022 is 0644, and 0666 & ~002 is
    // 0664.
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("022") << 022 << 0644;
    QTest::newRow("027") << 027 << 0640;
    QTest::newRow("077") << 077 << 0600;
    QTest::newRow("002") << 002 << 0664;
}

void TestDocument::newFileGetsUmaskMode()
{
    QFETCH(int, mask);
    QFETCH(int, mode);
    // The umask is put back right after the save, before any check can return, so later tests do
    // not inherit it. FailureOf catches an EInOutError, so that exception cannot skip the restore.
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    const auto failure = FailureOf([&] { ZapiszLinie(Path("new.txt").toStdString(), TextLines("abc")); });
    ::umask(previous);
    QVERIFY(!failure);
    QCOMPARE(ModeOf(Path("new.txt")), static_cast<mode_t>(mode));
}

void TestDocument::saveThroughSymbolicLinks_data()
{
    // link is made inside folder a and points at linkTarget. file is where the content must end
    // up, and fileExists says whether it is there before the save. An @ stands for the temporary
    // folder's path, which makes the target absolute. In the chain row, a/link leads to b/link2,
    // which leads back to a/doc.txt.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("same folder") << "a/link" << "doc.txt" << "a/doc.txt" << true;
    QTest::newRow("other folder") << "a/link" << "../b/doc.txt" << "b/doc.txt" << true;
    QTest::newRow("absolute") << "a/link" << "@/b/doc.txt" << "b/doc.txt" << true;
    QTest::newRow("chain") << "a/link" << "../b/link2" << "a/doc.txt" << true;
    QTest::newRow("dangling") << "a/link" << "../b/doc.txt" << "b/doc.txt" << false;
}

void TestDocument::saveThroughSymbolicLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, linkTarget);
    QFETCH(QString, file);
    QFETCH(bool, fileExists);

    QVERIFY(QDir(dir->path()).mkpath("a"));
    QVERIFY(QDir(dir->path()).mkpath("b"));
    linkTarget.replace('@', dir->path());
    const QByteArray linkPath = QFile::encodeName(Path(link));
    QCOMPARE(::symlink(QFile::encodeName(linkTarget).constData(), linkPath.constData()), 0);
    // b/link2 is made in every row, but only the chain row follows it.
    QCOMPARE(::symlink("../a/doc.txt", QFile::encodeName(Path("b/link2")).constData()), 0);
    if (fileExists) {
        WriteFile(Path(file), "old");
        // The 0640 mode marks the file, so the check after the save can tell its mode was kept.
        QVERIFY(QFile::setPermissions(Path(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }
    // The names of both folders before the save. The same names must remain, plus the created file
    // in the dangling row.
    QStringList aNames = Contents(Path("a")).keys();
    QStringList bNames = Contents(Path("b")).keys();

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(linkPath.toStdString(), TextLines("new")));

    // The link must stay a link with its target unchanged, not be replaced by a regular file.
    QVERIFY(QFileInfo(Path(link)).isSymLink());
    char stored[4096];
    // readlink adds no NUL, so only its n bytes are compared.
    const ssize_t n = ::readlink(linkPath.constData(), stored, sizeof stored);
    QCOMPARE(QString::fromLocal8Bit(stored, n), linkTarget);
    QCOMPARE(ReadFile(Path(file)), QByteArray("new"));
    if (fileExists)
        QCOMPARE(ModeOf(Path(file)), static_cast<mode_t>(0640));
    else
        (file.startsWith("a/") ? aNames : bNames).append(QFileInfo(file).fileName());
    // QMap keys come out sorted, so the lists, with any new name appended, are sorted before they
    // are compared.
    aNames.sort();
    bNames.sort();
    QCOMPARE(Contents(Path("a")).keys(), aNames);
    QCOMPARE(Contents(Path("b")).keys(), bNames);
}

void TestDocument::hardLinkedFileIsWrittenInPlace()
{
    WriteFile(Path("doc.txt"), "old content");
    // doc.txt and other.txt are two names of one file. The new content under both names shows the
    // save wrote into that file instead of placing a new file under one of the names.
    QCOMPARE(::link(QFile::encodeName(Path("doc.txt")).constData(), QFile::encodeName(Path("other.txt")).constData()), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("doc.txt").toStdString(), TextLines("new")));

    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
    QCOMPARE(ReadFile(Path("other.txt")), QByteArray("new"));
    // No third name is left behind.
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"doc.txt", "other.txt"}));
}

// A folder the user may not write into keeps files the user may write: those
// are saved in place, as no temporary file can be put beside them.
void TestDocument::closedFolderWritesInPlace()
{
    const QString closed = Path("closed");
    QVERIFY(QDir(dir->path()).mkdir("closed"));
    WriteFile(closed + "/doc.txt", "old content");
    // As root, both the file and, below, the state folder are given to kNobody; otherwise they
    // already belong to the test's user.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(closed + "/doc.txt").constData(), kNobody, kNobody), 0);
    // Mode 0555 lets anyone list and enter the folder, while the owner's write bit is gone.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // The old content is kept meanwhile in the user's own state folder.
    QVERIFY(QDir(dir->path()).mkdir("state"));
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(Path("state")).constData(), kNobody, kNobody), 0);
    // Points XDG_STATE_HOME at the test's own state folder for this one save.
    qputenv("XDG_STATE_HOME", QFile::encodeName(Path("state")));
    const Unprivileged ordinaryUser(dir->path());
    if (!ordinaryUser.ok)
        QSKIP("cannot take an ordinary user's file system identity, and root writes into any folder");

    const auto saved = FailureOf([&] { ZapiszLinie((closed + "/doc.txt").toStdString(), TextLines("new")); });
    // Unset before any check, so a failing check does not leave the variable set for later tests.
    qunsetenv("XDG_STATE_HOME");
    QVERIFY(!saved);
    QCOMPARE(ReadFile(closed + "/doc.txt"), QByteArray("new"));
    // Listing a folder that does not exist also gives no names, so this passes whether or not
    // state/kartolin was made, as long as nothing is left in it.
    QCOMPARE(Contents(Path("state/kartolin")).keys(), QStringList());

    // A new file has no place there at all.
    const auto failure = FailureOf([&] { ZapiszLinie((closed + "/new.txt").toStdString(), TextLines("new")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 5);
    // The refused new file leaves doc.txt as the only name.
    QCOMPARE(Contents(closed).keys(), QStringList({"doc.txt"}));
}

// ---- Saving as other users ---------------------------------------------------

void TestDocument::savingAsAnOrdinaryUser_data()
{
    // Each row gives a Case, the message the saver process must report (empty for a save), and
    // whether setting it up needs root. In the 0466 row the owner may only read, while group and
    // others may write.
    QTest::addColumn<Case>("situation");
    QTest::addColumn<QString>("failure");  // empty: saved
    QTest::addColumn<bool>("needsRoot");   // to give files to other users, or to mount

    QTest::newRow("another user's 0644 file, writable folder") << Case::OthersFileInOpenFolder << "File access denied" << true;
    QTest::newRow("own 0466 file") << Case::OwnReadOnlyForOwner << "File access denied" << false;
    QTest::newRow("another user's group file, shared folder") << Case::OthersGroupFileInSharedFolder << "" << true;
    QTest::newRow("ACL entry") << Case::FileWithAcl << "" << false;
    QTest::newRow("user attribute") << Case::FileWithAttribute << "" << false;
    QTest::newRow("no ACL, folder with a default ACL") << Case::NoAclInFolderWithDefaultAcl << "" << false;
    QTest::newRow("hard link on a full disk") << Case::HardLinkOnFullDisk << "I/O error 112" << true;
}

// Everything but the bytes stays as it was, whichever way the save went; the
// bytes are the new ones after a save and the old ones after a failure.
void TestDocument::savingAsAnOrdinaryUser()
{
    QFETCH(Case, situation);
    QFETCH(QString, failure);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("giving files to other users and mounting a small disk need root");
    // As root, the save runs as kSaver; otherwise the test's own user and group save, so the rows
    // that need no root prepare files the test's user owns.
    const bool root = ::geteuid() == 0;
    const uid_t saver = root ? kSaver : ::geteuid();
    const gid_t saverGroup = root ? kSaver : ::getegid();

    // Others need search permission on the temporary folder, so a saver running as another user
    // can reach the files inside.
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, saver, saverGroup, 0755);
    const QString doc = folder + "/doc.txt";
    // The save writes text, and the file must end up as saved, with its CR LF turned to LF; old is
    // what a failure must leave.
    QByteArray old = "old content\n";
    QByteArray text = "new\r\ncontent";
    QByteArray saved = "new\ncontent";

    switch (situation) {
    case Case::OthersFileInOpenFolder:
        // Anyone may write into the folder, so the saver could put a new file there, yet the file
        // belongs to kOther and gives others no write bit, so the save must be refused.
        Own(folder, 0, 0, 0777);
        WriteFile(doc, old);
        Own(doc, kOther, kOther, 0644);
        break;
    case Case::OwnReadOnlyForOwner:
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0466);
        break;
    case Case::OthersGroupFileInSharedFolder:
        // 02775 sets the set-group-ID bit on the folder. Folder and file belong to group kShared,
        // whose write bit lets the saver save the file; the owner kOther and the group must
        // survive the save.
        Own(folder, 0, kShared, 02775);
        WriteFile(doc, old);
        Own(doc, kOther, kShared, 0664);
        break;
    case Case::FileWithAcl: {
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0640);
        // A named-user ACL that gives kOther read and write; the file must carry it again after
        // the save.
        const QByteArray acl = AclGranting(kOther, 0640);
        if (::setxattr(QFile::encodeName(doc).constData(), "system.posix_acl_access", acl.constData(), acl.size(), 0) != 0)
            QSKIP("this file system keeps no ACLs");
        break;
    }
    case Case::FileWithAttribute:
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        // A four-byte user attribute that the saved file must still carry.
        if (::setxattr(QFile::encodeName(doc).constData(), "user.kartolin", "kept", 4, 0) != 0)
            QSKIP("this file system keeps no user attributes");
        break;
    case Case::NoAclInFolderWithDefaultAcl: {
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        // The file has no ACL of its own, while the folder gets a default ACL that a file newly
        // created in it would inherit; after the save the file must still have none.
        const QByteArray acl = AclGranting(kOther, 0755);
        if (::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", acl.constData(), acl.size(), 0) != 0)
            QSKIP("this file system keeps no ACLs");
        break;
    }
    case Case::HardLinkOnFullDisk: {
        // A 16 KiB tmpfs is mounted over the folder with mode 0755, recorded for cleanup, then
        // handed to the saver.
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16k,mode=0755") != 0)
            QSKIP(qPrintable(QString("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
        mountPoint = folder;
        Own(folder, saver, saverGroup, 0755);
        // 9,000 old bytes and a second name, other.txt. The new text would be 28,999 bytes in the
        // file, more than the whole 16 KiB disk, so the save must fail with 112 and keep the old
        // bytes.
        old = QByteArray("old line\n").repeated(1000);
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        QCOMPARE(::link(QFile::encodeName(doc).constData(), QFile::encodeName(folder + "/other.txt").constData()), 0);
        text = QByteArray("a new line that does not fit\r\n").repeated(1000);
        break;
    }
    }
    // The text goes into a root-owned 0644 file the saver can read; the saver process receives the
    // document's path and this file's path.
    WriteFile(Path("text"), text);
    Own(Path("text"), 0, 0, 0644);
    // The snapshot of everything but the bytes, and of the folder's names, is taken after setup,
    // so only the save's own effects are compared.
    const Kept before = KeptOf(doc);
    const QStringList names = Contents(folder).keys();

    // The returned message must match the row's, empty when the save succeeded.
    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {doc, Path("text")}), failure);

    QCOMPARE(KeptOf(doc), before);
    QCOMPARE(ReadFile(doc), failure.isEmpty() ? saved : old);
    QCOMPARE(Contents(folder).keys(), names);
}

// A save killed at any moment leaves the old file or the new one, whole, and
// nothing else: first at points inside the writing, then at moments spread
// over the whole save, its flush and its rename included (the saver is run as
// an ordinary user, as root through setpriv).
void TestDocument::killedSaveLeavesOldOrNew()
{
    constexpr std::size_t kLines = 200'000;  // about 20 MB
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    // As root, the folder and the file belong to kSaver, otherwise to the test's own user, so the
    // saver process can replace the file.
    Own(folder, ::geteuid() == 0 ? kSaver : ::geteuid(), ::geteuid() == 0 ? kSaver : ::getegid(), 0755);
    const QString doc = folder + "/doc.txt";
    const QByteArray old = "old content";
    WriteFile(doc, old);
    Own(doc, ::geteuid() == 0 ? kSaver : ::geteuid(), ::geteuid() == 0 ? kSaver : ::getegid(), 0644);
    // The bytes a completed save must leave: line i is GeneratedLine(i), and the lines are joined
    // by LF with none after the last.
    QByteArray whole;
    for (std::size_t i = 0; i < kLines; ++i)
        whole += (i ? "\n" : "") + QByteArray::fromStdString(GeneratedLine(i));

    // The saver runs through AsSaver, generates kLines lines itself and saves them to doc.
    const QStringList command =
        AsSaver(SaverIn(dir->path())) + QStringList{doc, "--generate", QString::number(kLines)};
    // One kill and its checks. With stopAt, the save is killed at that point of the writing and
    // must leave the old file; without it, delay sets when the kill falls, and either whole
    // content may remain.
    auto run = [&](std::optional<std::size_t> stopAt, std::chrono::milliseconds delay) {
        RunAndKill(command, stopAt, delay);
        // A failure inside RunAndKill ends this run before the folder is judged.
        if (QTest::currentTestFailed())
            return;
        auto contents = Contents(folder);
        // take removes doc.txt from the listing, so any names left in contents are what the save
        // left behind.
        const QByteArray now = contents.take("doc.txt");
        QVERIFY2(now == old || now == whole, qPrintable(QString("%1 bytes").arg(now.size())));
        if (stopAt)
            QCOMPARE(now, old);
        // Linux cannot link a file over another in one step: between naming
        // the complete new content and renaming it over the old there are two
        // system calls, and a kill that lands right there leaves that name.
        if (!stopAt && contents.size() == 1 && now == old && contents.first() == whole) {
            qInfo("the kill fell between naming the new content and renaming it");
            QFile::remove(folder + "/" + contents.firstKey());
            contents.clear();
        }
        // Any other name left in the folder fails the run.
        QCOMPARE(contents.keys(), QStringList());
    };

    // Kills at each of KillLines' line counts come first, then one at each of kKillMoments.
    for (const std::size_t line : KillLines(kLines))
        run(line, {});
    for (const auto moment : kKillMoments)
        run(std::nullopt, moment);
}

// Builds a main that runs TestDocument's slots without creating a Qt application object; the moc
// file included below carries the slot table that Q_OBJECT needs.
QTEST_APPLESS_MAIN(TestDocument)
#include "tst_document.moc"
