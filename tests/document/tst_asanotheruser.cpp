// Saves by an ordinary user, in a process of its own (as root through
// setpriv as the saving user): what the user's rights allow, what stays of
// the file whichever way the save goes, a closed folder, and a save killed
// at any moment.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/Outcomes.h"
#include "tests/document/SaverProcess.h"
#include "tests/document/ScratchFolder.h"
#include "tests/document/TextLines.h"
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

    const auto saved = FailureOf([&] { ZapiszLinie((closed + "/doc.txt").toStdString(), TextLines("new")); });
    qunsetenv("XDG_STATE_HOME");
    QVERIFY(!saved);
    QCOMPARE(ReadFile(closed + "/doc.txt"), QByteArray("new"));
    QCOMPARE(Contents(Path("state/kartolin")).keys(), QStringList());

    // A new file has no place there at all.
    const auto failure = FailureOf([&] { ZapiszLinie((closed + "/new.txt").toStdString(), TextLines("new")); });
    QVERIFY(failure);
    QCOMPARE(failure->ErrorCode, 5);
    QCOMPARE(Contents(closed).keys(), QStringList({"doc.txt"}));
}

// ---- Saving as other users ---------------------------------------------------

void TestAsAnotherUser::savingAsAnOrdinaryUser_data()
{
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
void TestAsAnotherUser::savingAsAnOrdinaryUser()
{
    QFETCH(Case, situation);
    QFETCH(QString, failure);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("giving files to other users and mounting a small disk need root");
    const bool root = ::geteuid() == 0;
    const uid_t saver = root ? kSaver : ::geteuid();
    const gid_t saverGroup = root ? kSaver : ::getegid();

    QVERIFY(QFile::setPermissions(dir->path(), QFile::permissions(dir->path()) | QFileDevice::ExeOther));
    QString folder = Path("folder");
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    Own(folder, saver, saverGroup, 0755);
    const QString doc = folder + "/doc.txt";
    QByteArray old = "old content\n";
    QByteArray text = "new\r\ncontent";
    QByteArray saved = "new\ncontent";

    switch (situation) {
    case Case::OthersFileInOpenFolder:
        Own(folder, 0, 0, 0777);
        WriteFile(doc, old);
        Own(doc, kOther, kOther, 0644);
        break;
    case Case::OwnReadOnlyForOwner:
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0466);
        break;
    case Case::OthersGroupFileInSharedFolder:
        Own(folder, 0, kShared, 02775);
        WriteFile(doc, old);
        Own(doc, kOther, kShared, 0664);
        break;
    case Case::FileWithAcl: {
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0640);
        const QByteArray acl = AclGranting(kOther, 0640);
        if (::setxattr(QFile::encodeName(doc).constData(), "system.posix_acl_access", acl.constData(), acl.size(), 0) != 0)
            QSKIP("this file system keeps no ACLs");
        break;
    }
    case Case::FileWithAttribute:
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        if (::setxattr(QFile::encodeName(doc).constData(), "user.kartolin", "kept", 4, 0) != 0)
            QSKIP("this file system keeps no user attributes");
        break;
    case Case::NoAclInFolderWithDefaultAcl: {
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        const QByteArray acl = AclGranting(kOther, 0755);
        if (::setxattr(QFile::encodeName(folder).constData(), "system.posix_acl_default", acl.constData(), acl.size(), 0) != 0)
            QSKIP("this file system keeps no ACLs");
        break;
    }
    case Case::HardLinkOnFullDisk: {
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=16k,mode=0755") != 0)
            QSKIP(qPrintable(QString("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno))));
        dir->Mounted(folder);
        Own(folder, saver, saverGroup, 0755);
        old = QByteArray("old line\n").repeated(1000);
        WriteFile(doc, old);
        Own(doc, saver, saverGroup, 0644);
        QCOMPARE(::link(QFile::encodeName(doc).constData(), QFile::encodeName(folder + "/other.txt").constData()), 0);
        text = QByteArray("a new line that does not fit\r\n").repeated(1000);
        break;
    }
    }
    WriteFile(Path("text"), text);
    Own(Path("text"), 0, 0, 0644);
    const Kept before = KeptOf(doc);
    const QStringList names = Contents(folder).keys();

    QCOMPARE(SaveAsUser(SaverIn(dir->path()), {doc, Path("text")}), failure);

    QCOMPARE(KeptOf(doc), before);
    QCOMPARE(ReadFile(doc), failure.isEmpty() ? saved : old);
    QCOMPARE(Contents(folder).keys(), names);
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
