// Saves by an ordinary user, in a process of its own (as root through
// setpriv as the saving user): what the user's rights allow, what stays of
// the file whichever way the save goes, a closed folder, and a save killed
// at any moment.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "platform/TextSpans.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/Outcomes.h"
#include "tests/document/SaverProcess.h"
#include "tests/document/ScratchFolder.h"
#include "tests/support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace {

// The users of the ownership cases: the one who saves and a member of the
// shared group (SaverProcess.h), and another one.
constexpr uid_t kOther = 60002;

std::optional<QByteArray> Attribute(const QString& path, const char* name)
{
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
    QByteArray acl;
    auto put = [&](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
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

Kept KeptOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), Attribute(path, "system.posix_acl_access"),
            Attribute(path, "user.kartolin")};
}

char* toString(const Kept& k)
{
    return QTest::toString(QString("owner %1 group %2 mode %3 acl %4 attribute %5")
                               .arg(k.owner)
                               .arg(k.group)
                               .arg(k.mode, 4, 8, QChar('0'))
                               .arg(k.acl ? QString(k.acl->toHex()) : "none")
                               .arg(k.attribute ? QString(*k.attribute) : "none"));
}

// The file a row saves over: `doc` in `folder`, which is the saving user's
// own (0755) until the row's setup says otherwise, with the old content and
// the text the saver is given; a mount made there is handed to `scratch`.
struct Scene {
    QString folder;
    QString doc;
    uid_t saver;
    gid_t group;
    ScratchFolder* scratch;
    QByteArray old = "old content\n";
    QByteArray text = "new\r\ncontent";
};

// Sets a row's file up: "" when it is ready, else why this machine cannot.
using Situation = std::function<QString(Scene&)>;

// The old content in the saving user's own file.
void PutOwnFile(const Scene& s, mode_t mode)
{
    WriteFile(s.doc, s.old);
    Own(s.doc, s.saver, s.group, mode);
}

bool SetAttribute(const QString& path, const char* name, const QByteArray& value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0) == 0;
}

}  // namespace

Q_DECLARE_METATYPE(Situation)

class TestAsAnotherUser : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<ScratchFolder>();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void closedFolderWritesInPlace();

    void savingAsAnOrdinaryUser_data();
    void savingAsAnOrdinaryUser();
    void killedSaveLeavesOldOrNew();

private:
    QString Path(const QString& name) const { return dir->filePath(name); }

    std::unique_ptr<ScratchFolder> dir;
};

// A folder the user may not write into keeps files the user may write: those
// are saved in place, as no temporary file can be put beside them.
void TestAsAnotherUser::closedFolderWritesInPlace()
{
    const QString closed = Path("closed");
    QVERIFY(QDir(dir->path()).mkdir("closed"));
    WriteFile(closed + "/doc.txt", "old content");
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(closed + "/doc.txt").constData(), kNobody, kNobody), 0);
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // The old content is kept meanwhile in the user's own state folder.
    QVERIFY(QDir(dir->path()).mkdir("state"));
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(Path("state")).constData(), kNobody, kNobody), 0);
    qputenv("XDG_STATE_HOME", QFile::encodeName(Path("state")));
    const Unprivileged ordinaryUser(dir->path());
    if (!ordinaryUser.ok)
        QSKIP("cannot take an ordinary user's file system identity, and root writes into any folder");

    const auto saved = FailureOf([&] { ZapiszLinie((closed + "/doc.txt").toStdString(), OneSpan("new")); });
    qunsetenv("XDG_STATE_HOME");
    QVERIFY(!saved);
    QCOMPARE(ReadFile(closed + "/doc.txt"), QByteArray("new"));
    QCOMPARE(Contents(Path("state/kartolin")).keys(), QStringList());

    // A new file has no place there at all.
    const auto failure = FailureOf([&] { ZapiszLinie((closed + "/new.txt").toStdString(), OneSpan("new")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 5);
    QCOMPARE(Contents(closed).keys(), QStringList({"doc.txt"}));
}

// ---- Saving as other users ---------------------------------------------------

void TestAsAnotherUser::savingAsAnOrdinaryUser_data()
{
    QTest::addColumn<bool>("needsRoot");  // to give files to other users, or to mount
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QString>("failure");  // empty: saved

    struct Row {
        const char* name;
        bool needsRoot;
        Situation situation;
        const char* failure;
    };
    const Row rows[] = {
        {"another user's 0644 file, writable folder", true,
         [](Scene& s) {
             Own(s.folder, 0, 0, 0777);
             WriteFile(s.doc, s.old);
             Own(s.doc, kOther, kOther, 0644);
             return QString();
         },
         "File access denied"},
        {"own 0466 file", false,
         [](Scene& s) {
             PutOwnFile(s, 0466);
             return QString();
         },
         "File access denied"},
        {"another user's group file, shared folder", true,
         [](Scene& s) {
             Own(s.folder, 0, kShared, 02775);
             WriteFile(s.doc, s.old);
             Own(s.doc, kOther, kShared, 0664);
             return QString();
         },
         ""},
        {"ACL entry", false,
         [](Scene& s) {
             PutOwnFile(s, 0640);
             return SetAttribute(s.doc, "system.posix_acl_access", AclGranting(kOther, 0640))
                        ? QString()
                        : "this file system keeps no ACLs";
         },
         ""},
        {"user attribute", false,
         [](Scene& s) {
             PutOwnFile(s, 0644);
             return SetAttribute(s.doc, "user.kartolin", "kept") ? QString() : "this file system keeps no user attributes";
         },
         ""},
        {"no ACL, folder with a default ACL", false,
         [](Scene& s) {
             PutOwnFile(s, 0644);
             return SetAttribute(s.folder, "system.posix_acl_default", AclGranting(kOther, 0755))
                        ? QString()
                        : "this file system keeps no ACLs";
         },
         ""},
        {"hard link on a full disk", true,
         [](Scene& s) {
             if (::mount("tmpfs", QFile::encodeName(s.folder).constData(), "tmpfs", 0, "size=16k,mode=0755") != 0)
                 return "cannot mount a small tmpfs: " + QString::fromLocal8Bit(std::strerror(errno));
             s.scratch->Mounted(s.folder);
             Own(s.folder, s.saver, s.group, 0755);
             s.old = QByteArray("old line\n").repeated(1000);
             PutOwnFile(s, 0644);
             if (::link(QFile::encodeName(s.doc).constData(), QFile::encodeName(s.folder + "/other.txt").constData()) != 0)
                 qFatal("cannot link %s: %s", qPrintable(s.doc), std::strerror(errno));
             s.text = QByteArray("a new line that does not fit\r\n").repeated(1000);
             return QString();
         },
         "I/O error 112"},
    };
    for (const Row& row : rows)
        QTest::newRow(row.name) << row.needsRoot << row.situation << QString(row.failure);
}

// Everything but the bytes stays as it was, whichever way the save went; the
// bytes are the new ones after a save and the old ones after a failure.
void TestAsAnotherUser::savingAsAnOrdinaryUser()
{
    QFETCH(bool, needsRoot);
    QFETCH(Situation, situation);
    QFETCH(QString, failure);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("giving files to other users and mounting a small disk need root");
    const bool root = ::geteuid() == 0;

    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    Scene s{Path("folder"), Path("folder/doc.txt"), root ? kSaver : ::geteuid(), root ? kSaver : ::getegid(), dir.get()};
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(s.folder, s.saver, s.group, 0755);
    const QString unavailable = situation(s);
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    WriteFile(Path("text"), s.text);
    Own(Path("text"), 0, 0, 0644);
    const Kept before = KeptOf(s.doc);
    const QStringList names = Contents(s.folder).keys();

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {s.doc, Path("text")}), failure);

    QCOMPARE(KeptOf(s.doc), before);
    QCOMPARE(ReadFile(s.doc), failure.isEmpty() ? QByteArray("new\ncontent") : s.old);
    QCOMPARE(Contents(s.folder).keys(), names);
}

// A save killed at any moment leaves the old file or the new one, whole, and
// nothing else: first at points inside the writing, then at moments spread
// over the whole save, its flush and its rename included (the saver is run as
// an ordinary user, as root through setpriv).
void TestAsAnotherUser::killedSaveLeavesOldOrNew()
{
    constexpr std::size_t kLines = 200'000;  // about 20 MB
    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    const QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, ::geteuid() == 0 ? kSaver : ::geteuid(), ::geteuid() == 0 ? kSaver : ::getegid(), 0755);
    const QString doc = folder + "/doc.txt";
    const QByteArray old = "old content";
    WriteFile(doc, old);
    Own(doc, ::geteuid() == 0 ? kSaver : ::geteuid(), ::geteuid() == 0 ? kSaver : ::getegid(), 0644);
    QByteArray whole;
    for (std::size_t i = 0; i < kLines; ++i)
        whole += (i ? "\n" : "") + QByteArray::fromStdString(GeneratedLine(i));

    const QStringList command =
        AsSaver(SaverIn(dir->path())) + QStringList{doc, "--generate", QString::number(kLines)};
    auto run = [&](std::optional<std::size_t> stopAt, std::chrono::milliseconds delay) {
        RunAndKill(command, stopAt, delay);
        if (QTest::currentTestFailed())
            return;
        auto contents = Contents(folder);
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
        QCOMPARE(contents.keys(), QStringList());
    };

    for (const std::size_t line : KillLines(kLines))
        run(line, {});
    for (const auto moment : kKillMoments)
        run(std::nullopt, moment);
}

QTEST_APPLESS_MAIN(TestAsAnotherUser)
#include "tst_asanotheruser.moc"
