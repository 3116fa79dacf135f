// The copies of old content an in-place save makes: the state folder they
// may go to, whose they are, names that always fit, the marks by which Open
// finds one that a killed save left, and what killed saves leave for the
// next save to clear.

#include "document/Copies.h"
#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "document/save/Backup.h"
#include "platform/TextSpans.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/Outcomes.h"
#include "tests/document/SaverProcess.h"
#include "tests/document/ScratchFolder.h"
#include "tests/support/FaultFs.h"
#include "tests/support/KernelFaults.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr uid_t kOther = 60002;  // owns the folders a HOME may lead into

QByteArray Enc(const QString& path)
{
    return QFile::encodeName(path);
}

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat LinkStat(const QString& path)
{
    struct stat st {};
    ::lstat(Enc(path).constData(), &st);
    return st;
}

void Folder(const QString& path, uid_t owner, mode_t mode)
{
    if (!QDir().mkpath(path) || ::chown(Enc(path).constData(), owner, owner) != 0 || ::chmod(Enc(path).constData(), mode) != 0)
        qFatal("cannot make %s", qPrintable(path));
}

void Link(const QString& target, const QString& at, uid_t owner)
{
    if (::symlink(Enc(target).constData(), Enc(at).constData()) != 0 || ::lchown(Enc(at).constData(), owner, owner) != 0)
        qFatal("cannot link %s", qPrintable(at));
}

void Environment(const char* name, const QString& value)
{
    if (value.isEmpty())
        qunsetenv(name);
    else
        qputenv(name, Enc(value));
}

uid_t SaverUid()
{
    return ::geteuid() == 0 ? kSaver : ::geteuid();
}

gid_t SaverGid()
{
    return ::geteuid() == 0 ? kSaver : ::getegid();
}

// The message of a save's failure; "saved" after a save.
QString SaveOf(const QString& path, const QByteArray& text)
{
    const auto failure = FailureOf([&] { ZapiszLinie(Enc(path).toStdString(), OneSpan(text.toStdString())); });
    return failure ? QString::fromUtf8(failure->what()) : QStringLiteral("saved");
}

// Removes the copy at `where` and the record that marks it.
void RemoveCopy(const QString& where, const QString& state)
{
    QFile::remove(where);
    // Other programs (the window's tests among them) keep their own marks in
    // the same folder and may remove them while this one looks.
    for (const QString& record : QDir(state).entryList({"mark.*"}, QDir::Files | QDir::Hidden)) {
        QFile mark(state + '/' + record);
        if (mark.open(QIODevice::ReadOnly) && mark.readAll().contains(Enc(where)))
            QFile::remove(mark.fileName());
    }
}

// The file system identity of the user the state folder is for.
uid_t Self()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

QString PasswordHome()
{
    const passwd* user = ::getpwuid(Self());
    return user ? QString::fromLocal8Bit(user->pw_dir) : QString();
}

// A file and a hard link to it, so that a save goes in place; its folder and
// the file are `owner`'s.
QString LinkedFile(const QString& folder, const QString& name, const QByteArray& content, uid_t owner)
{
    Folder(folder, owner, 0755);
    const QString path = folder + '/' + name;
    WriteFile(path, content);
    Own(path, owner, owner, 0644);
    if (::link(Enc(path).constData(), Enc(folder + "/other").constData()) != 0)
        qFatal("cannot link %s", qPrintable(path));
    return path;
}

// The copy a save of `path` would make: made and kept (as a killed save
// keeps it), its path returned, or the failure's message.
struct Made {
    QString where;
    QString failure;
};
Made CopyOf(const QString& path)
{
    const Descriptor folder(::open(Enc(QFileInfo(path).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Descriptor file(::open(Enc(path).constData(), O_RDONLY | O_CLOEXEC));
    try {
        const Backup copy(folder.Get(), Enc(QFileInfo(path).fileName()).toStdString(), file.Get());
        return {QString::fromStdString(copy.Where()), {}};
    } catch (const EInOutError& e) {
        return {{}, QString::fromUtf8(e.what())};
    }
}

// What Open would say: the copy a killed save left of `path`, or empty.
QString LeftOf(const QString& path)
{
    const Descriptor fd(::open(Enc(path).constData(), O_RDONLY | O_CLOEXEC));
    return QString::fromStdString(CopyLeftOf(Enc(path).toStdString(), fd.Get()));
}

// The mark the editor puts on its copies: the file's device and inode.
QByteArray KeyOf(const QString& file)
{
    const struct stat st = LinkStat(file);
    return QByteArray::number(quint64(st.st_dev)) + "." + QByteArray::number(quint64(st.st_ino));
}

std::optional<QByteArray> MarkOf(const QString& path)
{
    char value[64];
    const ssize_t n = ::lgetxattr(Enc(path).constData(), "user.kartolin.copy", value, sizeof value);
    return n < 0 ? std::nullopt : std::optional<QByteArray>(QByteArray(value, n));
}

// A state folder's entries, by what they are.
struct StateEntries {
    QStringList copies, records, hidden;
};
StateEntries EntriesOf(const QString& folder)
{
    StateEntries e;
    for (const QString& name : Names(folder))
        (name.startsWith("mark.") ? e.records : name.startsWith('.') ? e.hidden : e.copies) << name;
    return e;
}

// A record written and locked, its copy's path in it, whose device and
// inode never followed: the save was killed before the copy stood whole.
bool Pending(const QString& record)
{
    return ReadFile(record).count('\0') == 1;
}

// The calls of a save (`save` runs it) that change what is on disk: a kill
// just before each of them sees every state a kill anywhere can leave. As
// the saver's stops name them, `kind:n`; of the opens, those that create.
struct OpensCounted {
    static inline decltype(kernel::Calls::openat) through = nullptr;
    static inline std::vector<int> creating;
    static inline int count = 0;
    static int Open(int folder, const char* name, int flags, mode_t mode)
    {
        ++count;
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)  // O_TMPFILE holds O_DIRECTORY
            creating.push_back(count);
        return through(folder, name, flags, mode);
    }
};

template <class Save>
QStringList KillPoints(Save save)
{
    static const Call kChanging[] = {Call::write,     Call::pwrite,    Call::fsync,     Call::renameat2,
                                     Call::linkat,    Call::unlinkat,  Call::mkdirat,   Call::fchown,
                                     Call::fchmod,    Call::ftruncate, Call::fallocate, Call::copy_file_range,
                                     Call::fsetxattr, Call::fremovexattr};
    KernelFaults faults;
    OpensCounted::through = kernel::table.openat;
    OpensCounted::creating.clear();
    OpensCounted::count = 0;
    kernel::table.openat = &OpensCounted::Open;
    save();
    kernel::table.openat = OpensCounted::through;
    QStringList points;
    for (const int nth : OpensCounted::creating)
        points << QString("openat:%1").arg(nth);
    for (const Call kind : kChanging)
        for (int nth = 1; nth <= faults.Count(kind); ++nth)
            points << QString("%1:%2").arg(NameOf(kind)).arg(nth);
    return points;
}

const QString kRefused = QStringLiteral("File access denied. Plik doc.txt~ już istnieje. "
                                        "Poprzedniej zawartości pliku nie można zachować w ");

}  // namespace

class TestCopies : public QObject {
    Q_OBJECT

public:
    enum class Goes { Given, PasswordHome };
    // Makes the hidden file at the path; what it returns is held until the look is done.
    using Leftover = std::function<std::shared_ptr<Descriptor>(const QString& path)>;
    using Setup = std::function<void(const QString& scratch, uid_t self)>;
    // Puts a file at the path beside a file of the given owner's, as another
    // user could.
    using Plant = Setup;

private slots:
    void init();
    void cleanup();

    void stateFolderIsTheUsers_data();
    void stateFolderIsTheUsers();
    void refusedBeforeTheFileIsTouched();
    void copiesOfSameNamedFilesDiffer();
    void longestNameSaved_data();
    void longestNameSaved();
    void rootsCopyIsTheOwners_data();
    void rootsCopyIsTheOwners();
    void plantedMarkNotAnnounced_data();
    void plantedMarkNotAnnounced();
    void killedSaveCopyIsNamedAndKept_data();
    void killedSaveCopyIsNamedAndKept();
    void killedAroundTheRecordNamesTheCopyOrNone_data();
    void killedAroundTheRecordNamesTheCopyOrNone();
    void killedSaveLeavesNothingAfterNextSave_data();
    void killedSaveLeavesNothingAfterNextSave();
    void lookingForACopyMakesNoFolder();
    void onlyOwnDeadLeftoversRemoved_data();
    void onlyOwnDeadLeftoversRemoved();
    void rootsLeftoversOfAUsersFileRemoved_data();
    void rootsLeftoversOfAUsersFileRemoved();
    void copyLeftoverInStateFolderRemoved();

private:
    QString Path(const QString& name) const { return dir->filePath(name); }
    std::unique_ptr<ScratchFolder> dir;
};

Q_DECLARE_METATYPE(TestCopies::Goes)
Q_DECLARE_METATYPE(TestCopies::Setup)
Q_DECLARE_METATYPE(TestCopies::Leftover)

void TestCopies::init()
{
    dir = std::make_unique<ScratchFolder>();
    QVERIFY(dir->isValid());
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
}

void TestCopies::cleanup()
{
    qunsetenv("XDG_STATE_HOME");
    qputenv("HOME", Enc(PasswordHome()));
    dir.reset();
}

// ---- The state folder -------------------------------------------------------

// `doc.txt~` is taken beside the file, so the copy goes to the state folder:
// the one the environment gives where every folder on the way, and every
// link, is the user's or root's and closed to others; else the password
// database's home. As root and as an ordinary user (where that home does
// not exist, the copy is refused and says why). Nothing is made where the
// environment led into another user's folder.
void TestCopies::stateFolderIsTheUsers_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Goes>("goes");
    const auto given = [](const QString& s, const char* name, const QString& at) {
        Environment(name, s + '/' + at);
        if (QByteArray(name) == "HOME")
            qunsetenv("XDG_STATE_HOME");
    };

    QTest::newRow("own folder") << Setup([=](const QString& s, uid_t self) {
        Folder(s + "/mine", self, 0700);
        given(s, "XDG_STATE_HOME", "mine");
    }) << Goes::Given;
    QTest::newRow("through a link of root's, as /home often is") << Setup([=](const QString& s, uid_t self) {
        Folder(s + "/mine", self, 0700);
        Link(s + "/mine", s + "/link", 0);
        given(s, "XDG_STATE_HOME", "link");
    }) << Goes::Given;
    QTest::newRow("HOME made along the way") << Setup([=](const QString& s, uid_t self) {
        Folder(s + "/home", self, 0755);
        given(s, "HOME", "home");
    }) << Goes::Given;
    QTest::newRow("HOME another user's, its state a link") << Setup([=](const QString& s, uid_t) {
        Folder(s + "/victim/.local", kOther, 0755);
        Folder(s + "/victim/chosen", kOther, 0755);
        Link(s + "/victim/chosen", s + "/victim/.local/state", kOther);
        given(s, "HOME", "victim");
    }) << Goes::PasswordHome;
    QTest::newRow("XDG_STATE_HOME another user's") << Setup([=](const QString& s, uid_t) {
        Folder(s + "/victim/state", kOther, 0755);
        given(s, "XDG_STATE_HOME", "victim/state");
    }) << Goes::PasswordHome;
    QTest::newRow("a link another user owns") << Setup([=](const QString& s, uid_t self) {
        Folder(s + "/mine", self, 0700);
        Link(s + "/mine", s + "/theirs", kOther);
        given(s, "XDG_STATE_HOME", "theirs");
    }) << Goes::PasswordHome;
    QTest::newRow("a folder on the way others may write") << Setup([=](const QString& s, uid_t self) {
        Folder(s + "/open", 0, 0777);
        Folder(s + "/open/mine", self, 0700);
        given(s, "XDG_STATE_HOME", "open/mine");
    }) << Goes::PasswordHome;
}

void TestCopies::stateFolderIsTheUsers()
{
    QFETCH(Setup, setup);
    QFETCH(Goes, goes);
    if (::geteuid() != 0)
        QSKIP("the folders of another user need root to be made");
    for (const bool ordinary : {false, true}) {
        const QString scratch = Path(ordinary ? "ordinary" : "root");
        Folder(scratch, 0, 0755);
        const uid_t self = ordinary ? kNobody : 0;
        const QString doc = LinkedFile(scratch + "/files", "doc.txt", "old", self);
        WriteFile(doc + "~", "the user's own");
        setup(scratch, self);
        const QString given = QFile::decodeName(qgetenv("XDG_STATE_HOME").isEmpty() ? qgetenv("HOME") + "/.local/state"
                                                                                      : qgetenv("XDG_STATE_HOME"));
        std::optional<Unprivileged> user;
        if (ordinary)
            user.emplace(dir->path());
        QVERIFY(Self() == self);
        const QString passwordHome = PasswordHome();
        const Made made = CopyOf(doc);
        user.reset();

        const QString expected = QFileInfo(goes == Goes::Given ? given : passwordHome + "/.local/state").canonicalFilePath();
        if (goes == Goes::PasswordHome && !QFileInfo::exists(passwordHome)) {
            QVERIFY2(made.failure.startsWith(kRefused), qPrintable(made.failure));
        } else {
            QVERIFY2(made.failure.isEmpty(), qPrintable(made.failure));
            QVERIFY2(made.where.startsWith(expected + "/kartolin/doc.txt."), qPrintable(made.where));
            QCOMPARE(ReadFile(made.where), QByteArray("old"));
            QCOMPARE(LinkStat(made.where).st_uid, self);
            RemoveCopy(made.where, expected + "/kartolin");
        }
        if (goes == Goes::PasswordHome)
            QVERIFY(!QFileInfo::exists(given + "/kartolin"));
        QCOMPARE(ReadFile(doc + "~"), QByteArray("the user's own"));
    }
}

// Where no copy can be made, the save is refused before the file is touched,
// and says the copy was the reason.
void TestCopies::refusedBeforeTheFileIsTouched()
{
    if (::geteuid() != 0)
        QSKIP("needs a user whose own home is no folder (nobody), whose identity only root can take");
    const QString doc = LinkedFile(Path("files"), "doc.txt", "old content", kNobody);
    WriteFile(doc + "~", "the user's own");
    Folder(Path("closed"), kNobody, 0500);
    qputenv("XDG_STATE_HOME", Enc(Path("closed")));
    const Unprivileged user(dir->path());
    QVERIFY(user.ok);

    const auto failure = FailureOf([&] { ZapiszLinie(Enc(doc).toStdString(), OneSpan("new")); });

    QVERIFY(failure);
    QCOMPARE(QString::fromUtf8(failure->what()), kRefused + Path("closed") + "/kartolin");
    QCOMPARE(ReadFile(doc), QByteArray("old content"));
    QCOMPARE(Names(Path("files")), QStringList({"doc.txt", "doc.txt~", "other"}));
}

void TestCopies::copiesOfSameNamedFilesDiffer()
{
    Folder(Path("state"), ::geteuid(), 0700);
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    QStringList copies;
    for (const QString folder : {"a", "b"}) {
        const QString doc = LinkedFile(Path(folder), "doc.txt", folder.toUtf8(), ::geteuid());
        WriteFile(doc + "~", "the user's own");
        copies << CopyOf(doc).where;
    }
    QVERIFY(copies[0] != copies[1]);
    QCOMPARE(ReadFile(copies[0]), QByteArray("a"));
    QCOMPARE(ReadFile(copies[1]), QByteArray("b"));
}

// ---- Names -------------------------------------------------------------------

// A name of 255 bytes, written in place: its copy's name is cut to fit,
// beside the file and in the state folder; a cut lands between letters.
void TestCopies::longestNameSaved_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("besideTaken");
    const QByteArray letters = QByteArray("\xc5\x9b").repeated(127) + "a";  // ś: a cut could split one
    QTest::newRow("copy beside") << QByteArray(255, 'a') << false;
    QTest::newRow("copy beside, two-byte letters") << letters << false;
    QTest::newRow("copy in the state folder") << QByteArray(255, 'a') << true;
}

void TestCopies::longestNameSaved()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, besideTaken);
    Folder(Path("state"), ::geteuid(), 0700);
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    const QString doc = LinkedFile(Path("files"), QFile::decodeName(name), "old", ::geteuid());
    const std::string besideName = CopyNameBeside(name.toStdString());
    QVERIFY(besideName.size() <= 255);
    QVERIFY(QString::fromUtf8(besideName.c_str()).toUtf8() == QByteArray::fromStdString(besideName));
    if (besideTaken)
        WriteFile(Path("files/") + QFile::decodeName(QByteArray::fromStdString(besideName)), "the user's own");

    QCOMPARE(SaveOf(doc, "new"), QString("saved"));

    QCOMPARE(ReadFile(doc), QByteArray("new"));
    QCOMPARE(Names(Path("files")).size(), besideTaken ? 3 : 2);
    QCOMPARE(Names(Path("state/kartolin")), QStringList());
}

// ---- Whose the copy is ---------------------------------------------------------

// Root's save of a user's file, killed once the copy is made: the copy is
// the file's owner's and group's, 0600 and never wider than the file. Root's
// next Open names it; so does the owner's where the copy lies beside the
// file. Where it could not, it is in root's own state folder, which the
// owner cannot read: only root learns of it.
void TestCopies::rootsCopyIsTheOwners_data()
{
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("copyMode");
    QTest::addColumn<bool>("besideTaken");
    QTest::newRow("0644") << 0644 << 0600 << false;
    QTest::newRow("0460") << 0460 << 0400 << false;
    QTest::newRow("0644, in root's state folder") << 0644 << 0600 << true;
}

void TestCopies::rootsCopyIsTheOwners()
{
    QFETCH(int, fileMode);
    QFETCH(int, copyMode);
    QFETCH(bool, besideTaken);
    if (::geteuid() != 0)
        QSKIP("only root saves another user's file");
    Folder(Path("state"), 0, 0700);
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    const QByteArray old = QByteArray("old content\n").repeated(1000);
    const QString doc = LinkedFile(Path("files"), "doc.txt", old, kSaver);
    QCOMPARE(::chown(Enc(doc).constData(), kSaver, kShared), 0);
    QCOMPARE(::chmod(Enc(doc).constData(), mode_t(fileMode)), 0);
    if (besideTaken) {
        WriteFile(doc + "~", "the owner's own");
        Own(doc + "~", kSaver, kSaver, 0644);
    }

    RunAndKill({SaverIn(dir->path()), doc, "--generate", "1000"}, 500, {});

    const QStringList inState = EntriesOf(Path("state/kartolin")).copies;
    QCOMPARE(inState.size(), besideTaken ? 1 : 0);
    const QString where = besideTaken ? Path("state/kartolin/") + inState.first() : doc + "~";
    const struct stat copy = LinkStat(where);
    QCOMPARE(copy.st_uid, kSaver);
    QCOMPARE(copy.st_gid, kShared);
    QCOMPARE(int(copy.st_mode & 07777), copyMode);
    QCOMPARE(ReadFile(where), old);
    QCOMPARE(LeftOf(doc), where);
    const Unprivileged owner(dir->path(), kSaver);
    QVERIFY(owner.ok);
    QCOMPARE(LeftOf(doc), besideTaken ? QString() : where);
}

// Another user puts `doc.txt~` beside the file in a sticky folder and marks
// it as the editor marks its copies, with the file's device and inode: it
// is no copy of the editor's, so Open names nothing, and a save leaves it
// as it was. As root and as an ordinary user.
void TestCopies::plantedMarkNotAnnounced_data()
{
    QTest::addColumn<Plant>("plant");
    QTest::newRow("another user's file") << Plant([](const QString& path, uid_t) {
        WriteFile(path, "planted");
        Own(path, kOther, kOther, 0600);
    });
    QTest::newRow("a second name of the owner's file, given by another user")
        << Plant([](const QString& path, uid_t owner) {
               const QString owners = QFileInfo(path).path() + "/owners";
               WriteFile(owners, "planted");
               Own(owners, owner, owner, 0600);
               if (::link(Enc(owners).constData(), Enc(path).constData()) != 0)
                   qFatal("cannot link %s", qPrintable(path));
           });
    QTest::newRow("the owner's file, marked by another user who may write it")
        << Plant([](const QString& path, uid_t owner) {
               WriteFile(path, "planted");
               Own(path, owner, owner, 0666);
           });
}

void TestCopies::plantedMarkNotAnnounced()
{
    QFETCH(Plant, plant);
    if (::geteuid() != 0)
        QSKIP("another user's file beside one's own needs root to be made");
    for (const bool ordinary : {false, true}) {
        const QString scratch = Path(ordinary ? "ordinary" : "root");
        Folder(scratch, 0, 0755);
        const uid_t owner = ordinary ? kNobody : 0;
        const QString doc = scratch + "/shared/doc.txt";
        Folder(scratch + "/shared", 0, 01777);
        WriteFile(doc, "old");
        Own(doc, owner, owner, 0644);
        // A second name: the save goes in place and makes a copy.
        QCOMPARE(::link(Enc(doc).constData(), Enc(scratch + "/shared/other").constData()), 0);
        Folder(scratch + "/state", owner, 0700);
        qputenv("XDG_STATE_HOME", Enc(scratch + "/state"));
        plant(doc + "~", owner);
        const QByteArray key = KeyOf(doc);
        if (::lsetxattr(Enc(doc + "~").constData(), "user.kartolin.copy", key.constData(), key.size(), 0) != 0)
            QSKIP("this file system keeps no user attributes");
        const struct stat planted = LinkStat(doc + "~");
        std::optional<Unprivileged> user;
        if (ordinary)
            user.emplace(dir->path());

        QCOMPARE(LeftOf(doc), QString());
        QCOMPARE(SaveOf(doc, "new"), QString("saved"));

        user.reset();
        QCOMPARE(ReadFile(doc), QByteArray("new"));
        const struct stat now = LinkStat(doc + "~");
        QCOMPARE(now.st_ino, planted.st_ino);
        QCOMPARE(now.st_uid, planted.st_uid);
        QCOMPARE(now.st_mode, planted.st_mode);
        QCOMPARE(ReadFile(doc + "~"), QByteArray("planted"));
        QCOMPARE(MarkOf(doc + "~"), std::optional<QByteArray>(key));
        QCOMPARE(Names(scratch + "/state/kartolin"), QStringList());
    }
}

// ---- What a killed save leaves -------------------------------------------------

// Killed halfway in place, a save leaves the old content in a copy: Open
// names it, told apart from a user's own `name~` by its marks (an attribute,
// and a record in the state folder where the file system keeps no
// attributes). The next save keeps it and makes its own, removed once done.
void TestCopies::killedSaveCopyIsNamedAndKept_data()
{
    QTest::addColumn<bool>("tmpfs");   // no user attributes on the kernels of Debian 12
    QTest::addColumn<bool>("record");  // kept; else removed after the kill
    QTest::newRow("attribute and record") << false << true;
    QTest::newRow("attribute only") << false << false;
    QTest::newRow("record only") << true << true;
}

void TestCopies::killedSaveCopyIsNamedAndKept()
{
    QFETCH(bool, tmpfs);
    QFETCH(bool, record);
    QString files = Path("files");
    if (tmpfs) {
        QVERIFY(QDir().mkpath(files));
        if (::mount("tmpfs", Enc(files).constData(), "tmpfs", 0, "size=32m") != 0)
            QSKIP(qPrintable("cannot mount a tmpfs: " + QString::fromLocal8Bit(std::strerror(errno))));
        dir->Mounted(files);
    }
    Folder(Path("state"), ::geteuid(), 0700);
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    const QByteArray old = QByteArray("old content\n").repeated(20'000);
    const QString doc = LinkedFile(files, "doc.txt", old, ::geteuid());
    WriteFile(Path("planted.txt~"), "not a copy");

    RunAndKill({SaverIn(dir->path()), doc, "--generate", "100000"}, 50'000, {});
    if (!record)
        for (const QString& mark : QDir(Path("state/kartolin")).entryList({"mark.*"}, QDir::Files))
            QVERIFY(QFile::remove(Path("state/kartolin/") + mark));

    QCOMPARE(LeftOf(doc), doc + "~");
    QCOMPARE(ReadFile(doc + "~"), old);
    WriteFile(Path("planted.txt"), "a file");
    QCOMPARE(LeftOf(Path("planted.txt")), QString());

    QCOMPARE(SaveOf(doc, "new"), QString("saved"));
    QCOMPARE(ReadFile(doc), QByteArray("new"));
    QCOMPARE(ReadFile(doc + "~"), old);
    QCOMPARE(LeftOf(doc), doc + "~");
    QCOMPARE(Names(Path("state/kartolin")).filter("~"), QStringList());
}

// A save in place whose copy goes to the state folder, stopped and killed
// before each call that changes what is on disk: between its record and the
// copy, and between the copy and its record's device and inode among them.
// Open names the copy where there is one, and nothing else (not the user's
// own `doc.txt~`); the next save keeps that copy, still named, and leaves no
// record, hidden file or copy besides. Also with the state folder where no
// attribute is kept and no unnamed file made: there the record alone names
// the copy, and says where a half-built one lies.
void TestCopies::killedAroundTheRecordNamesTheCopyOrNone_data()
{
    QTest::addColumn<bool>("bare");
    QTest::newRow("state folder on disk") << false;
    QTest::newRow("state folder without attributes or unnamed files") << true;
}

void TestCopies::killedAroundTheRecordNamesTheCopyOrNone()
{
    QFETCH(bool, bare);
    std::optional<FaultFs> fs;
    QString stateHome = Path("state");
    if (bare) {
        fs.emplace(QStringList{"--fail=xattr", "--errno=" + QString::number(EOPNOTSUPP)});
        if (!fs->ok)
            QSKIP(qPrintable(fs->reason));
        stateHome = fs->Path();
    }
    const QByteArray old = "old content";
    std::string text;
    for (std::size_t i = 0; i < 100; ++i)
        text += (i ? "\r\n" : "") + GeneratedLine(i);
    QString doc, state;
    int run = 0;
    // Each run in folders of its own: on FUSE a file the killed saver held
    // cannot be removed at once, only hidden, and would keep its folder.
    auto prepare = [&] {
        const QString n = QString::number(run++);
        Folder(stateHome + "/" + n, ::geteuid(), 0700);
        qputenv("XDG_STATE_HOME", Enc(stateHome + "/" + n));
        state = stateHome + "/" + n + "/kartolin";
        Folder(Path("files"), ::geteuid(), 0755);
        doc = LinkedFile(Path("files/") + n, "doc.txt", old, ::geteuid());
        WriteFile(doc + "~", "the user's own");
    };
    prepare();
    const QStringList points = KillPoints([&] { SaveOf(doc, QByteArray::fromStdString(text)); });

    int recordWithoutCopy = 0, copyBeforeItsRecordWhole = 0;
    for (const QString& at : points) {
        prepare();
        KillWhenStopped({SaverIn(dir->path()), doc, "--generate", "100", at}, std::nullopt);
        if (QTest::currentTestFailed())
            return qWarning("stopping at %s", qPrintable(at));
        const StateEntries killed = EntriesOf(state);
        QVERIFY2(killed.copies.size() <= 1 && killed.records.size() <= 1, qPrintable(at));
        if (killed.records.size() == 1 && Pending(state + "/" + killed.records.first()))
            ++(killed.copies.isEmpty() ? recordWithoutCopy : copyBeforeItsRecordWhole);

        QCOMPARE(SaveOf(doc, "new"), QString("saved"));

        const StateEntries saved = EntriesOf(state);
        QVERIFY2(saved.copies == killed.copies, qPrintable(at + ": " + saved.copies.join(' ')));
        QVERIFY2(saved.records.size() == saved.copies.size() && saved.hidden.isEmpty(),
                 qPrintable(at + ": " + Names(state).join(' ')));
        const QString named = LeftOf(doc);
        if (saved.copies.isEmpty()) {
            QVERIFY2(named.isEmpty(), qPrintable(at + ": " + named));
        } else {
            QVERIFY2(named == state + "/" + saved.copies.first(), qPrintable(at + ": " + named));
            QCOMPARE(ReadFile(named), old);
        }
        QCOMPARE(ReadFile(doc + "~"), QByteArray("the user's own"));
    }
    QVERIFY2(recordWithoutCopy > 0, "no kill fell between the record and the copy");
    QVERIFY2(copyBeforeItsRecordWhole > 0, "no kill fell between the copy and its record's device and inode");
}

// Killed between giving the new content its hidden name and renaming it,
// or while writing on a file system without unnamed files, a save leaves
// a hidden file; the next save of the file, by the same user, leaves
// nothing of it. As the saving user (an ordinary one where the tests run
// as root).
void TestCopies::killedSaveLeavesNothingAfterNextSave_data()
{
    QTest::addColumn<bool>("faultFs");
    QTest::addColumn<QString>("stop");
    QTest::newRow("between placing and renaming") << false << "rename";
    QTest::newRow("while writing, no unnamed files") << true << "5000";
}

void TestCopies::killedSaveLeavesNothingAfterNextSave()
{
    QFETCH(bool, faultFs);
    QFETCH(QString, stop);
    std::optional<FaultFs> fs;
    QString folder = Path("files");
    QString source = folder;
    if (faultFs) {
        fs.emplace(QStringList{});
        if (!fs->ok)
            QSKIP(qPrintable(fs->reason));
        const QString around = QFileInfo(fs->Path()).path();
        QVERIFY(QFile::setPermissions(around, QFile::permissions(around) | QFileDevice::ExeOther));
        folder = fs->Path("files");
        source = fs->Source("files");
    }
    QVERIFY(QDir().mkpath(source));
    Own(source, SaverUid(), SaverGid(), 0755);
    const QString doc = folder + "/doc.txt";
    WriteFile(source + "/doc.txt", "old content");
    Own(source + "/doc.txt", SaverUid(), SaverGid(), 0644);
    const QStringList save = AsSaver(SaverIn(dir->path())) + QStringList{doc, "--generate", "10000"};

    KillWhenStopped(save + QStringList{stop}, std::nullopt);
    QCOMPARE(Names(source).size(), 2);  // the file and a hidden one

    QStringList arguments = save;
    QCOMPARE(QProcess::execute(arguments.takeFirst(), arguments), 0);
    QCOMPARE(Names(source), QStringList{"doc.txt"});
    QByteArray whole;
    for (std::size_t i = 0; i < 10000; ++i)
        whole += (i ? "\n" : "") + QByteArray::fromStdString(GeneratedLine(i));
    QCOMPARE(ReadFile(source + "/doc.txt"), whole);
}

// Open only looks: a state folder that is not there is not made for it.
void TestCopies::lookingForACopyMakesNoFolder()
{
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    WriteFile(Path("doc.txt"), "text");
    const Descriptor fd(::open(Enc(Path("doc.txt")).constData(), O_RDONLY | O_CLOEXEC));

    QCOMPARE(CopyLeftOf(Enc(Path("doc.txt")).toStdString(), fd.Get()), std::string());
    QVERIFY(!QFileInfo::exists(Path("state")));
}

// What the next save clears is only a hidden file of the editor's own that
// no living save holds: its name's pattern, its owner and its lock decide.
void TestCopies::onlyOwnDeadLeftoversRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("removed");
    const auto plain = [](uid_t owner) {
        return Leftover([=](const QString& path) {
            WriteFile(path, "part");
            Own(path, owner, owner, 0600);
            return std::shared_ptr<Descriptor>();
        });
    };
    const Leftover held([](const QString& path) {
        WriteFile(path, "part");
        auto fd = std::make_shared<Descriptor>(::open(Enc(path).constData(), O_RDONLY | O_CLOEXEC));
        ::flock(fd->Get(), LOCK_EX);
        return fd;
    });
    QTest::newRow("ours, left by a kill") << ".doc.txt.a1B2c3" << plain(::geteuid()) << true;
    QTest::newRow("its copy's, left by a kill") << ".doc.txt~.a1B2c3" << plain(::geteuid()) << true;
    QTest::newRow("a living save's") << ".doc.txt.a1B2c3" << held << false;
    QTest::newRow("not of the pattern") << ".doc.txt.a1B2" << plain(::geteuid()) << false;
    QTest::newRow("another file's") << ".doc.txt2.a1B2c3" << plain(::geteuid()) << false;
    if (::geteuid() == 0)
        QTest::newRow("another user's") << ".doc.txt.a1B2c3" << plain(kOther) << false;
}

void TestCopies::onlyOwnDeadLeftoversRemoved()
{
    QFETCH(QString, name);
    QFETCH(Leftover, leftover);
    QFETCH(bool, removed);
    WriteFile(Path("doc.txt"), "text");
    const auto holding = leftover(Path(name));

    QCOMPARE(SaveOf(Path("doc.txt"), "new"), QString("saved"));

    QCOMPARE(QFileInfo::exists(Path(name)), !removed);
    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
}

// Root's save of a user's file, stopped and killed before each call that
// changes what is on disk, or failing at each of its unlinks: what it
// made is the user's, and root's next save leaves nothing of it behind but
// a copy of the old content that Open names. Also where the file system
// makes no unnamed files, so that each file has a hidden name from the start.
void TestCopies::rootsLeftoversOfAUsersFileRemoved_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("faultFs");
    QTest::newRow("replaced") << false << false;
    QTest::newRow("in place") << true << false;
    QTest::newRow("replaced, no unnamed files") << false << true;
    QTest::newRow("in place, no unnamed files") << true << true;
}

void TestCopies::rootsLeftoversOfAUsersFileRemoved()
{
    QFETCH(bool, inPlace);
    QFETCH(bool, faultFs);
    if (::geteuid() != 0)
        QSKIP("only root saves another user's file");
    std::optional<FaultFs> fs;
    if (faultFs) {
        fs.emplace(QStringList{});
        if (!fs->ok)
            QSKIP(qPrintable(fs->reason));
    }
    QString source, doc, state;
    int run = 0;
    // Each run in folders of its own: files changed under a FUSE mount may
    // be shown as they were for a while.
    auto prepare = [&] {
        const QString n = QString::number(run++);
        source = fs ? fs->Source(n) : Path(n);
        doc = (fs ? fs->Path(n) : source) + "/doc.txt";
        Folder(source, kSaver, 0755);
        WriteFile(source + "/doc.txt", "old content");
        Own(source + "/doc.txt", kSaver, kSaver, 0644);
        if (inPlace && ::link(Enc(source + "/doc.txt").constData(), Enc(source + "/other").constData()) != 0)
            qFatal("cannot link %s", qPrintable(source));
        Folder(Path("state/") + n, 0, 0700);
        qputenv("XDG_STATE_HOME", Enc(Path("state/") + n));
        state = Path("state/") + n + "/kartolin";
    };
    // Only the file, its other name and a copy Open names.
    auto check = [&](const QString& at) {
        QCOMPARE(SaveOf(doc, "new"), QString("saved"));
        QStringList expected{"doc.txt"};
        if (LeftOf(doc) == doc + "~")
            expected << "doc.txt~";
        if (inPlace)
            expected << "other";
        QVERIFY2(Names(source) == expected, qPrintable(at + ": " + Names(source).join(' ')));
        QVERIFY2(EntriesOf(state).hidden.isEmpty(), qPrintable(at));
        QCOMPARE(ReadFile(source + "/doc.txt"), QByteArray("new"));
    };
    std::string text;
    for (std::size_t i = 0; i < 2000; ++i)
        text += (i ? "\r\n" : "") + GeneratedLine(i);
    prepare();
    const QStringList points = KillPoints([&] { SaveOf(doc, QByteArray::fromStdString(text)); });

    for (const QString& at : points) {
        prepare();
        KillWhenStopped({SaverIn(dir->path()), doc, "--generate", "2000", at}, std::nullopt);
        if (QTest::currentTestFailed())
            return qWarning("stopping at %s", qPrintable(at));
        check("killed at " + at);
        if (QTest::currentTestFailed())
            return;
    }
    for (int nth = 1; points.contains(QString("unlinkat:%1").arg(nth)); ++nth) {
        prepare();
        {
            KernelFaults faults;
            faults.At(Call::unlinkat, nth, KernelFaults::Act::Fail, EIO);
            SaveOf(doc, QByteArray::fromStdString(text));
        }
        check(QString("unlinkat #%1 failed").arg(nth));
        if (QTest::currentTestFailed())
            return;
    }
}

// A copy being built under a hidden name in the state folder, killed: the
// next save that copies into the state folder clears it.
void TestCopies::copyLeftoverInStateFolderRemoved()
{
    Folder(Path("state/kartolin"), ::geteuid(), 0700);
    qputenv("XDG_STATE_HOME", Enc(Path("state")));
    const QString doc = LinkedFile(Path("files"), "doc.txt", "old", ::geteuid());
    WriteFile(doc + "~", "the user's own");
    struct stat file;
    QCOMPARE(::stat(Enc(doc).constData(), &file), 0);
    const QString left = Path("state/kartolin/.") + QString::fromStdString(CopyNameInState("doc.txt", file, 0)) + ".a1B2c3";
    WriteFile(left, "part");

    QCOMPARE(SaveOf(doc, "new"), QString("saved"));

    QVERIFY(!QFileInfo::exists(left));
    QCOMPARE(Names(Path("state/kartolin")), QStringList());
}

QTEST_GUILESS_MAIN(TestCopies)
#include "tst_copies.moc"
