// What a save finds of another program's work since Open: a change that
// keeps size and time, a chmod or chown. And a save where another user can
// reach the file: a link planted after Open,
// a file pre-created for the saver, a folder swapped for a link. Real files,
// in a sticky world-writable folder like /tmp, with the kernel's link and
// file protections on; saved as root and as an ordinary user. Each save is
// refused by the kernel or stops at the question (answered No): nothing is
// written outside, and the victim's bytes, owner and mode stay as they were.

#include "document/EInOutError.h"
#include "document/FileIdentity.h"
#include "document/SaveTarget.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "platform/Kernel.h"
#include "platform/TextSpans.h"
#include "tests/support/FaultFs.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>  // RENAME_EXCHANGE
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr uid_t kAttacker = 60002;

// fs.protected_symlinks and fs.protected_regular set to 1 (Debian's
// default) while it lives, and put back as they were.
class KernelProtections {
public:
    KernelProtections()
    {
        for (const char* name : kNames) {
            const QString path = QStringLiteral("/proc/sys/fs/") + name;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                ok = false;
                continue;
            }
            const QByteArray old = file.readAll().trimmed();
            file.close();
            if (old != "1" && !Write(path, "1"))
                ok = false;
            else
                saved[path] = old;
        }
    }
    KernelProtections(const KernelProtections&) = delete;
    KernelProtections& operator=(const KernelProtections&) = delete;
    ~KernelProtections()
    {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            if (it.value() != "1")
                Write(it.key(), it.value());
    }
    bool ok = true;

private:
    static bool Write(const QString& path, const QByteArray& value)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(value + '\n') > 0;
    }
    static constexpr const char* kNames[] = {"protected_symlinks", "protected_regular"};
    QMap<QString, QByteArray> saved;
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void Own(const QString& path, uid_t uid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    if (::lchown(p.constData(), uid, uid) != 0 || (mode && ::chmod(p.constData(), mode) != 0))
        qFatal("cannot set owner and mode of %s", p.constData());
}

// The attacker's link, owned by the attacker.
void PlantLink(const QString& target, const QString& at)
{
    QFile::remove(at);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) != 0)
        qFatal("cannot link %s", qPrintable(at));
    Own(at, kAttacker, 0);
}

// A file's bytes, owner and mode, as a string to compare.
QString Snapshot(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("<none>");
    return QString("%1 owner %2 mode %3").arg(QString::fromLatin1(ReadFile(path))).arg(st.st_uid).arg(st.st_mode & 07777, 0, 8);
}

// What a folder holds, each entry with its snapshot.
QMap<QString, QString> Contents(const QString& folder)
{
    QMap<QString, QString> contents;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        contents[name] = Snapshot(folder + '/' + name);
    return contents;
}

FileIdentity Opened(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        qFatal("cannot open %s", qPrintable(path));
    const FileIdentity identity = IdentityOfOpened(fd);
    ::close(fd);
    return identity;
}

// Saves as the editor does, the question answered No: "question" where it
// was asked, the failure's message, or "" after a save.
QString Save(const QString& path, const FileIdentity& recorded)
{
    try {
        const SaveTarget target(QFile::encodeName(path).toStdString(), recorded);
        if (target.ChangedByOthers())
            return QStringLiteral("question");
        const WriteResult written = ZapiszLinie(target, OneSpan("the saver's text"));
        if (written.kind == WriteResult::Kind::Moved)
            return QStringLiteral("moved");
        if (written.failure)
            return QString::fromLatin1(written.failure->what());
    } catch (const EInOutError& e) {
        return QString::fromLatin1(e.what());
    }
    return QString();
}

// The folders of a case: `shared` sticky and world-writable as /tmp is,
// `open` world-writable without the sticky bit, `attacker` the attacker's
// own, `home` the saver's own, holding the victim.
struct World {
    QString shared, open, attacker, home, victim;
};

// Sets the scene, plays the attacker after the saver's Open, and returns
// the path the saver saves to and what the saver recorded for it.
using Scene = std::function<std::pair<QString, FileIdentity>(const World&, uid_t saver)>;

// The attacker's own file in `folder`, opened by the saver; then, before
// the save, a link to `target` (and `beyond` it) put in its place.
Scene LinkPlantedAfterOpen(QString World::*folder, QString World::*target, const QString& beyond = {})
{
    return [=](const World& w, uid_t) {
        const QString path = w.*folder + "/notes.txt";
        WriteFile(path, "notes");
        Own(path, kAttacker, 0666);
        const FileIdentity opened = Opened(path);
        PlantLink(w.*target + beyond, path);
        return std::pair{path, opened};
    };
}

// The saver's file `name` in the attacker's folder `proj` inside `parent`,
// opened by the saver; then, before the save, `proj` moved away and a link
// to the saver's home put in its place.
Scene FolderSwappedAfterOpen(QString World::*parent, const QString& name)
{
    return [=](const World& w, uid_t saver) {
        const QString proj = w.*parent + "/proj";
        const QString path = proj + "/" + name;
        QDir().mkdir(proj);
        Own(proj, kAttacker, 0777);
        WriteFile(path, "notes");
        Own(path, saver, 0644);
        const FileIdentity opened = Opened(path);
        QDir().rename(proj, proj + ".old");
        PlantLink(w.home, proj);
        return std::pair{path, opened};
    };
}

// A second user turning a link of theirs between two files, by renaming
// fresh links over it as fast as it can, for as long as this lives.
class Flipper {
public:
    Flipper(uid_t as, const QString& link, const QString& one, const QString& other)
    {
        const QByteArray at = QFile::encodeName(link);
        const QByteArray next = QFile::encodeName(link + ".next");
        const QByteArray targets[] = {QFile::encodeName(one), QFile::encodeName(other)};
        pid = ::fork();
        if (pid != 0)
            return;
        // Only system calls from here on: this is a copy of the test process.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(as, as, as) != 0 || ::setresuid(as, as, as) != 0)
            ::_exit(1);
        // A pause of a few microseconds, a different one each turn, between
        // the renames: a save's look and its write fall in every phase of a
        // turn, not in step with it.
        unsigned random = static_cast<unsigned>(::getpid());
        for (unsigned turn = 0;; ++turn) {
            ::unlink(next.constData());
            if (::symlink(targets[turn % 2].constData(), next.constData()) == 0)
                ::rename(next.constData(), at.constData());
            random = random * 1103515245u + 12345u;
            const struct timespec pause = {0, static_cast<long>((random >> 16) % 100) * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    Flipper(const Flipper&) = delete;
    Flipper& operator=(const Flipper&) = delete;
    ~Flipper()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

// What the program opened, as the kernel floor's table sees it: every open
// that is not a look (O_PATH) and gave anything but a regular file or a
// folder. The floor is the program's only way to the kernel (the layering
// check of the objects), so this is a true count, which a watch of the file
// is not: inotify may count O_PATH looks too, and a FIFO's writer, woken by
// a reader's arrival, was seen woken thousands of times by fifty.
class SpecialOpens {
public:
    SpecialOpens() : previous(kernel::table.openat)
    {
        before = previous;
        count = 0;
        kernel::table.openat = &Open;
    }
    ~SpecialOpens() { kernel::table.openat = previous; }
    SpecialOpens(const SpecialOpens&) = delete;
    SpecialOpens& operator=(const SpecialOpens&) = delete;
    int Count() const { return count; }

private:
    using OpenAt = int (*)(int, const char*, int, mode_t);
    static int Open(int folder, const char* name, int flags, mode_t mode)
    {
        const int fd = before(folder, name, flags, mode);
        struct stat st;
        if (fd >= 0 && !(flags & O_PATH) && ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            ++count;
        return fd;
    }
    static inline OpenAt before = nullptr;
    static inline std::atomic<int> count = 0;
    OpenAt previous;
};

// Another user who may write the folder renames a file of theirs over the
// save's hidden temporary, between its link and the exchange: at the first
// exchange through the kernel floor's table, for as long as this lives.
class SwapBeforeExchange {
public:
    SwapBeforeExchange(uid_t as, const QString& theirs) : previous(kernel::table.renameat2)
    {
        before = previous;
        user = as;
        file = QFile::encodeName(theirs);
        hidden.clear();
        kernel::table.renameat2 = &Rename;
    }
    ~SwapBeforeExchange() { kernel::table.renameat2 = previous; }
    SwapBeforeExchange(const SwapBeforeExchange&) = delete;
    SwapBeforeExchange& operator=(const SwapBeforeExchange&) = delete;
    // The hidden name theirs was renamed over; empty before.
    static QString Hidden() { return QFile::decodeName(hidden); }

private:
    using RenameAt = int (*)(int, const char*, int, const char*, unsigned);
    static int Rename(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
    {
        if ((flags & RENAME_EXCHANGE) && hidden.isEmpty()) {
            hidden = from;
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
                    ::_exit(1);
                ::_exit(::renameat(AT_FDCWD, file.constData(), fromFolder, from) == 0 ? 0 : 2);
            }
            int status = 0;
            if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                qFatal("the other user could not rename their file over the hidden one");
        }
        return before(fromFolder, from, toFolder, to, flags);
    }
    static inline RenameAt before = nullptr;
    static inline uid_t user = 0;
    static inline QByteArray file;
    static inline QByteArray hidden;
    RenameAt previous;
};

// What another program does to the file at a path after the editor's look.
using Doing = std::function<void(const QString& path)>;

}  // namespace

Q_DECLARE_METATYPE(Scene)
Q_DECLARE_METATYPE(Doing)

class TestIdentity : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void anotherProgramsChange_data();
    void anotherProgramsChange();
    void hostileNeighbour_data();
    void hostileNeighbour();
    void rewrittenWhileRead_data();
    void rewrittenWhileRead();
    void renamedOverWhileWritten();
    void flippedLink_data();
    void flippedLink();
    void flippedLinkOpensOnlyTheFile_data();
    void flippedLinkOpensOnlyTheFile();
    void temporaryReplacedBeforeTheExchange();
    void deletedFileComesBackNoWider_data();
    void deletedFileComesBackNoWider();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestIdentity::anotherProgramsChange_data()
{
    QTest::addColumn<Doing>("doing");
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<bool>("asks");
    QTest::newRow("only read") << Doing([](const QString& path) { QCOMPARE(ReadFile(path), QByteArray("old text")); })
                               << false << false;
    // As `cp -p`, `rsync -t` or `touch -r` leave it: only the change time tells.
    QTest::newRow("rewritten, same size, time put back") << Doing([](const QString& path) {
        const QByteArray p = QFile::encodeName(path);
        struct stat st;
        QCOMPARE(::stat(p.constData(), &st), 0);
        WriteFile(path, "new text");
        const struct timespec times[] = {st.st_atim, st.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, p.constData(), times, 0), 0);
    }) << false << true;
    QTest::newRow("mode changed") << Doing([](const QString& path) { QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0); })
                                  << false << true;
    QTest::newRow("group given away") << Doing([](const QString& path) {
        QCOMPARE(::chown(QFile::encodeName(path).constData(), static_cast<uid_t>(-1), 60100), 0);
    }) << true << true;
}

void TestIdentity::anotherProgramsChange()
{
    QFETCH(Doing, doing);
    QFETCH(bool, needsRoot);
    QFETCH(bool, asks);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("giving the file to another group needs root");
    const QString path = dir->filePath("doc.txt");
    WriteFile(path, "old text");
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const FileIdentity opened = Opened(path);
    // File times tick coarsely where the kernel keeps no finer ones: the
    // change comes a tick after the look, as another program's would.
    QTest::qSleep(20);
    doing(path);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(SaveTarget(QFile::encodeName(path).toStdString(), opened).ChangedByOthers(), asks);
}

void TestIdentity::hostileNeighbour_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("outcome");

    struct Row {
        const char* name;
        Scene scene;
        const char* outcome;
    };
    const Row rows[] = {
        {"own file in the shared folder is saved",
         [](const World& w, uid_t saver) {
             WriteFile(w.shared + "/mine.txt", "old");
             Own(w.shared + "/mine.txt", saver, 0644);
             return std::pair{w.shared + "/mine.txt", Opened(w.shared + "/mine.txt")};
         },
         ""},
        {"a link to the victim planted after Open", LinkPlantedAfterOpen(&World::shared, &World::victim),
         "File access denied"},
        {"a dangling link into the saver's folder planted after Open",
         LinkPlantedAfterOpen(&World::shared, &World::home, "/planted.conf"), "File access denied"},
        {"another user's file pre-created for Save As",
         [](const World& w, uid_t) {
             WriteFile(w.shared + "/bait.txt", "bait");
             Own(w.shared + "/bait.txt", kAttacker, 0666);
             return std::pair{w.shared + "/bait.txt", FileIdentity()};
         },
         "File access denied"},
        {"the folder swapped for a link, in the shared folder", FolderSwappedAfterOpen(&World::shared, "victim.conf"),
         "File access denied"},
        {"the folder swapped for a link, in the attacker's folder", FolderSwappedAfterOpen(&World::attacker, "victim.conf"),
         "question"},
        {"the folder swapped for a link to a folder without the file", FolderSwappedAfterOpen(&World::attacker, "new.conf"),
         "question"},
        {"a link to the victim planted in a folder without the sticky bit",
         LinkPlantedAfterOpen(&World::open, &World::victim), "question"},
    };
    for (const bool asRoot : {true, false})
        for (const Row& row : rows)
            QTest::newRow(qPrintable(QString(asRoot ? "root: " : "ordinary user: ") + row.name))
                << asRoot << row.scene << QString(row.outcome);
}

void TestIdentity::hostileNeighbour()
{
    QFETCH(bool, asRoot);
    QFETCH(Scene, scene);
    QFETCH(QString, outcome);
    if (::geteuid() != 0)
        QSKIP("the other user's files and links, and the kernel's protections, need root to set up");
    const KernelProtections protections;
    QVERIFY2(protections.ok, "cannot set fs.protected_symlinks and fs.protected_regular");
    const uid_t saver = asRoot ? 0 : kNobody;

    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    World w{dir->filePath("shared"), dir->filePath("open"), dir->filePath("attacker"), dir->filePath("home"), {}};
    for (const QString& folder : {w.shared, w.open, w.attacker, w.home})
        QVERIFY(QDir().mkdir(folder));
    Own(w.shared, 0, 01777);
    Own(w.open, 0, 0777);
    Own(w.attacker, kAttacker, 0755);
    Own(w.home, saver, 0700);
    w.victim = w.home + "/victim.conf";
    WriteFile(w.victim, "secret");
    Own(w.victim, saver, 0600);

    const auto [path, recorded] = scene(w, saver);
    const auto home = Contents(w.home);
    const auto shared = Contents(w.shared);

    QString result;
    {
        std::optional<Unprivileged> user;
        if (!asRoot)
            QVERIFY(user.emplace(dir->path()).ok);
        result = Save(path, recorded);
    }

    QCOMPARE(result, outcome);
    QCOMPARE(Contents(w.home), home);
    QCOMPARE(Snapshot(w.victim), QString("secret owner %1 mode 600").arg(saver));
    if (outcome.isEmpty())
        QCOMPARE(ReadFile(path), QByteArray("the saver's text"));
    else
        QCOMPARE(Contents(w.shared), shared);
}

void TestIdentity::rewrittenWhileRead_data()
{
    QTest::addColumn<QStringList>("rewrites");
    QTest::addColumn<bool>("asks");
    QTest::newRow("rewritten once: read again, whole, as it is now") << QStringList{"--times=1"} << false;
    QTest::newRow("rewritten at every read: the next save asks") << QStringList{} << true;
}

// Another program rewrites the file while Open reads it: the text is never
// one that was not on disk and taken for the file; where the file keeps
// changing, the identity kept is from before the read.
void TestIdentity::rewrittenWhileRead()
{
    QFETCH(QStringList, rewrites);
    QFETCH(bool, asks);
    FaultFs fs(QStringList{"--rewrite-on-read", "--only=doc.txt"} + rewrites);
    if (!fs.ok)
        QSKIP(qPrintable(fs.reason));
    // One line long enough for several reads of the file system.
    WriteFile(fs.Source("doc.txt"), QByteArray(1 << 20, 'a') + "end");
    const std::string path = QFile::encodeName(fs.Path("doc.txt")).toStdString();
    OtwartyPlik plik;
    std::string text;
    QVERIFY_THROWS_NO_EXCEPTION(text = Wczytaj(path, plik, std::numeric_limits<std::size_t>::max()));
    plik.Close();
    QCOMPARE(SaveTarget(path, plik.Identity).ChangedByOthers(), asks);
    if (!asks)
        QCOMPARE(QByteArray::fromStdString(text), ReadFile(fs.Source("doc.txt")));
}

// A text that, as it is first taken, lets another program put a file of
// its own in the document's place.
class RenamingText : public TextSpans {
public:
    RenamingText(std::string_view text, QString from, QString to) : text(text), from(std::move(from)), to(std::move(to)) {}
    std::size_t SpanCount() const override { return 1; }
    std::string_view Span(std::size_t) const override
    {
        if (!renamed) {
            renamed = true;
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData());
        }
        return text.Span(0);
    }
    std::size_t Size() const override { return text.Size(); }
    std::size_t Breaks() const override { return text.Breaks(); }
    bool EndsWithBreak() const override { return text.EndsWithBreak(); }

private:
    OneSpan text;
    QString from, to;
    mutable bool renamed = false;
};

// The replacement is written while another program renames its own file
// over the name: what the exchange brings out is not the file checked, so
// it goes back, nothing is replaced, and nothing of the save is left.
void TestIdentity::renamedOverWhileWritten()
{
    const QString path = dir->filePath("doc.txt");
    WriteFile(path, "old");
    const QString theirs = dir->filePath("theirs.txt");
    WriteFile(theirs, "theirs");
    const SaveTarget target(QFile::encodeName(path).toStdString(), Opened(path));
    QVERIFY(!target.ChangedByOthers());
    QCOMPARE(ZapiszLinie(target, RenamingText("new\r\ntext", theirs, path)).kind, WriteResult::Kind::Moved);
    QCOMPARE(ReadFile(path), QByteArray("theirs"));
    QStringList left = QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList({"doc.txt"}));
}

void TestIdentity::flippedLink_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<uid_t>("victimOwner");
    QTest::addColumn<mode_t>("victimMode");
    QTest::newRow("root: a root-only file") << true << uid_t(0) << mode_t(0600);
    QTest::newRow("ordinary user: another user's file it may write") << false << uid_t(60003) << mode_t(0666);
}

// The saver opened a file through a link in another user's folder (not
// sticky: the kernel's link protection does not apply), who then turns the
// link between that file and a victim during the saves. Each save writes the
// file it checked, or asks (answered No), or finds the name moved on: the
// victim is never written.
void TestIdentity::flippedLink()
{
    QFETCH(bool, asRoot);
    QFETCH(uid_t, victimOwner);
    QFETCH(mode_t, victimMode);
    if (::geteuid() != 0)
        QSKIP("the second user and the victim's owner need root to set up");
    constexpr int kSaves = 200;
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    const QString theirs = dir->filePath("theirs");
    QVERIFY(QDir().mkdir(theirs));
    Own(theirs, kAttacker, 0777);
    // Their file in a folder of its own: the flipper's renames lock the
    // link's folder, which would slow every look through to a file there.
    const QString files = dir->filePath("files");
    QVERIFY(QDir().mkdir(files));
    Own(files, kAttacker, 0777);
    const QString own = files + "/own.txt";
    WriteFile(own, "theirs");
    Own(own, kAttacker, 0666);
    const QString victim = dir->filePath("victim.conf");
    WriteFile(victim, "secret");
    QCOMPARE(::chown(QFile::encodeName(victim).constData(), victimOwner, victimOwner), 0);
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), victimMode), 0);
    const QString before = Snapshot(victim);
    const QString link = theirs + "/link.txt";
    PlantLink(own, link);
    FileIdentity recorded = Opened(link);

    // The saves go on until 200 of them have gone on to write, each a chance
    // for the link to turn beneath it; a question takes a moment to answer,
    // so that the next look finds the link turned on.
    int tried = 0;
    int asked = 0;
    QString last;
    {
        const Flipper flipper(kAttacker, link, own, victim);
        QVERIFY(flipper.pid > 0);
        std::optional<Unprivileged> user;
        if (!asRoot)
            QVERIFY(user.emplace(dir->path()).ok);
        for (int save = 0; tried < kSaves && save < 100 * kSaves; ++save) {
            const QByteArray text = "the saver's text " + QByteArray::number(save);
            try {
                const SaveTarget target(QFile::encodeName(link).toStdString(), recorded);
                if (target.ChangedByOthers()) {
                    ++asked;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    continue;
                }
                ++tried;
                const WriteResult written =
                    ZapiszLinie(target, OneSpan(std::string_view(text.constData(), std::size_t(text.size()))));
                if (written.failure)
                    QFAIL(written.failure->what());
                // found moved on by the write: asked as any other change
                if (written.kind == WriteResult::Kind::Moved)
                    continue;
                recorded = written.now;
                last = QString::fromLatin1(text);
            } catch (const EInOutError& e) {
                QFAIL(e.what());
            }
        }
    }
    qInfo("%d saves went on to write, %d asked", tried, asked);
    QCOMPARE(Snapshot(victim), before);
    QCOMPARE(tried, kSaves);
    QVERIFY2(asked > 0, "the link was never seen turned");
    if (!last.isEmpty())
        QCOMPARE(QString::fromLatin1(ReadFile(own)), last);
}

void TestIdentity::flippedLinkOpensOnlyTheFile_data()
{
    QTest::addColumn<QString>("special");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a socket") << "socket";
    QTest::newRow("a character device") << "device";
}

// Root opens a link another user turns between a regular file and a special
// file of the test's own, 2,000 times: each Open reads the file or refuses
// the special one, and never opens it (opening a device may be an act of
// its own: a tape rewinds, a watchdog arms).
void TestIdentity::flippedLinkOpensOnlyTheFile()
{
    QFETCH(QString, special);
    if (::geteuid() != 0)
        QSKIP("the second user and the device node need root");
    constexpr int kOpens = 2000;
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    const QString theirs = dir->filePath("theirs");
    QVERIFY(QDir().mkdir(theirs));
    Own(theirs, kAttacker, 0755);
    const QString file = dir->filePath("file.txt");
    WriteFile(file, "text");
    const QString other = dir->filePath(special);
    const QByteArray otherName = QFile::encodeName(other);
    int listener = -1;
    if (special == "fifo") {
        QCOMPARE(::mkfifo(otherName.constData(), 0666), 0);
    } else if (special == "device") {
        QCOMPARE(::mknod(otherName.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
    } else {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(static_cast<std::size_t>(otherName.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, otherName.constData(), static_cast<std::size_t>(otherName.size()));
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, 1), 0);
    }
    const QString link = theirs + "/link.txt";
    PlantLink(file, link);

    int read = 0;
    int refused = 0;
    int opened = 0;
    {
        const SpecialOpens opens;
        const Flipper flipper(kAttacker, link, file, other);
        QVERIFY(flipper.pid > 0);
        for (int i = 0; i < kOpens; ++i) {
            OtwartyPlik plik;
            try {
                QCOMPARE(Wczytaj(QFile::encodeName(link).toStdString(), plik, std::numeric_limits<std::size_t>::max()),
                         std::string("text"));
                ++read;
            } catch (const EInOutError& e) {
                QCOMPARE(QString::fromLatin1(e.what()), QString("File access denied"));
                ++refused;
            }
        }
        opened = opens.Count();
    }
    if (listener >= 0)
        ::close(listener);
    qInfo("%d read, %d refused, %d opens of the %s", read, refused, opened, qPrintable(special));
    QVERIFY2(read > 0 && refused > 0, "the link was never seen turned");
    QCOMPARE(opened, 0);
}

// Root saves a file in another user's folder, who swaps a file of theirs
// in for the hidden temporary just before the exchange. What went in is not
// the editor's own: the two are exchanged back and the save fails, claiming
// nothing; the file keeps its old content and inode, the hidden name theirs.
void TestIdentity::temporaryReplacedBeforeTheExchange()
{
    if (::geteuid() != 0)
        QSKIP("the second user needs root to set up");
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    const QString folder = dir->filePath("theirs");
    QVERIFY(QDir().mkdir(folder));
    Own(folder, kAttacker, 0755);
    const QString doc = folder + "/doc.txt";
    WriteFile(doc, "old content");
    Own(doc, kAttacker, 0644);
    const QString theirs = folder + "/theirs.txt";
    WriteFile(theirs, "their content");
    Own(theirs, kAttacker, 0644);
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(doc).constData(), &before), 0);

    std::optional<EInOutError> failure;
    {
        const SwapBeforeExchange swap(kAttacker, theirs);
        try {
            ZapiszLinie(QFile::encodeName(doc).toStdString(), OneSpan("new content"));
        } catch (const EInOutError& e) {
            failure = e;
        }
        QVERIFY2(!SwapBeforeExchange::Hidden().isEmpty(), "the save made no exchange");
    }

    QVERIFY2(failure, "the save was reported as done");
    QCOMPARE(QString::fromLatin1(failure->what()), QString("I/O error 33"));
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(doc).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(ReadFile(doc), QByteArray("old content"));
    QCOMPARE(ReadFile(folder + "/" + SwapBeforeExchange::Hidden()), QByteArray("their content"));
}

void TestIdentity::deletedFileComesBackNoWider_data()
{
    QTest::addColumn<bool>("asRoot");
    QTest::addColumn<QString>("recreated");
    QTest::newRow("root: owner, group and mode as they were") << true << "owner 60002 group 60100 mode 640";
    // The group cannot be given, so its bits would reach another group.
    QTest::newRow("ordinary user: the group's bits go with the group") << false << "owner 65534 group 65534 mode 600";
}

// Deleted by another program, saved after Yes: back with what it had, never
// wider, the folder's default ACL not handed down.
void TestIdentity::deletedFileComesBackNoWider()
{
    QFETCH(bool, asRoot);
    QFETCH(QString, recreated);
    if (::geteuid() != 0)
        QSKIP("giving the file another user's group needs root");
    constexpr gid_t kShared = 60100;
    const QString folder = dir->filePath("folder");
    QVERIFY(QDir().mkdir(folder));
    Own(folder, asRoot ? 0 : kNobody, 0777);
    const QString path = folder + "/doc.txt";
    WriteFile(path, "old");
    QCOMPARE(::chown(QFile::encodeName(path).constData(), asRoot ? kAttacker : kNobody, kShared), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const FileIdentity opened = Opened(path);
    QVERIFY(QFile::remove(path));
    // A default ACL that would let a named user in.
    static const unsigned char acl[] = {2, 0, 0, 0, 1, 0, 7, 0, 0xff, 0xff, 0xff, 0xff, 2, 0, 6, 0, 0x62, 0xea, 0, 0,
                                        4, 0, 5, 0, 0xff, 0xff, 0xff, 0xff, 0x10, 0, 7, 0, 0xff, 0xff, 0xff, 0xff,
                                        0x20, 0, 5, 0, 0xff, 0xff, 0xff, 0xff};
    const bool withAcl = ::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", acl, sizeof acl, 0) == 0;

    {
        std::optional<Unprivileged> user;
        if (!asRoot)
            QVERIFY(user.emplace(dir->path()).ok);
        const SaveTarget target(QFile::encodeName(path).toStdString(), opened);
        QVERIFY(target.ChangedByOthers());
        QCOMPARE(ZapiszLinie(target, OneSpan("new")).kind, WriteResult::Kind::Written);
    }

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(QString("owner %1 group %2 mode %3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8), recreated);
    QCOMPARE(ReadFile(path), QByteArray("new"));
    if (withAcl)
        QCOMPARE(::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", nullptr, 0), ssize_t(-1));
}

QTEST_APPLESS_MAIN(TestIdentity)
#include "tst_identity.moc"
