// The writer: what the editor's lines become in the file, and what a save
// keeps of the file it replaces: mode, owner and group, the links on the
// way to it and the other names it has.

#include "document/EInOutError.h"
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

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// What a symbolic link stores, given the scratch folder.
using LinkTarget = std::function<QString(const QString& folder)>;

// Gives a link target that ignores the scratch folder and is stored exactly as given; only the
// absolute row needs the folder, so it builds its own lambda instead.
LinkTarget Stored(const QString& target)
{
    return [target](const QString&) { return target; };
}

}  // namespace

// Lets a LinkTarget be a QTest data column, so addColumn<LinkTarget> and QFETCH can carry it.
Q_DECLARE_METATYPE(LinkTarget)

class TestWriting : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row as well as each test, so every row starts in a fresh folder;
    // writing() relies on this because new.txt must not exist yet and only its two names may be
    // there afterwards.
    void init()
    {
        dir = std::make_unique<ScratchFolder>();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void writing_data();
    void writing();
    void writingAcrossTheGap_data();
    void writingAcrossTheGap();

    void saveReplacesTheFileWhole();
    void saveKeepsPermissions_data();
    void saveKeepsPermissions();
    void saveKeepsOwnerAndGroup();
    void newFileGetsUmaskMode_data();
    void newFileGetsUmaskMode();
    void saveThroughSymbolicLinks_data();
    void saveThroughSymbolicLinks();
    void hardLinkedFileIsWrittenInPlace();

private:
    // Every file a test touches is named inside the current scratch folder, so rows never see each
    // other's files.
    QString Path(const QString& name) const { return dir->filePath(name); }

    std::unique_ptr<ScratchFolder> dir;
};

// ---- Writing -------------------------------------------------------------

void TestWriting::writing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("file");

    // Empty text gives an empty file, not a file holding one break.
    QTest::newRow("no lines") << QByteArray() << QByteArray();
    QTest::newRow("one line") << Spelled("abc") << Spelled("abc");
    QTest::newRow("two lines") << Spelled("a CR LF b") << Spelled("a LF b");
    // The break after the last line is dropped, so a file never ends in a break that came from the
    // text's end.
    QTest::newRow("final break not written") << Spelled("abc CR LF") << Spelled("abc");
    QTest::newRow("only a break") << Spelled("CR LF") << QByteArray();
    // Of the two breaks only the last is dropped, so one LF remains and the empty line survives.
    QTest::newRow("one empty line kept") << Spelled("abc CR LF CR LF") << Spelled("abc LF");
    QTest::newRow("empty lines first") << Spelled("CR LF CR LF abc") << Spelled("LF LF abc");
    // Each of these six codes becomes the code at the same place in the second list.
    QTest::newRow("six letters") << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC");
    // Ć ć Ę ę Ł ł Ń ń Ó ó Ż ż have one code in both code pages.
    QTest::newRow("other Polish letters") << Spelled("0xC6 0xE6 0xCA 0xEA 0xA3 0xB3 0xD1 0xF1 0xD3 0xF3 0xAF 0xBF")
                                          << Spelled("0xC6 0xE6 0xCA 0xEA 0xA3 0xB3 0xD1 0xF1 0xD3 0xF3 0xAF 0xBF");
    QTest::newRow("ISO-8859-2 codes pass") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC");
    // Ctrl+Z and NUL are ordinary content: neither ends the text nor is dropped.
    QTest::newRow("Ctrl+Z and NUL written") << Spelled("a ^Z b NUL c") << Spelled("a ^Z b NUL c");
    // Only CR followed by LF is a break; a lone CR is written unchanged.
    QTest::newRow("CR inside a line kept") << Spelled("a CR b") << Spelled("a CR b");

    const QByteArray million(1'000'000, 'x');
    // A line of a million bytes checks that line length has no limit.
    QTest::newRow("a million-character line") << "a\r\n" + million + "\r\nb" << "a\n" + million + "\nb";
    // chopped(1) drops the last LF, because the final break is not written.
    QTest::newRow("many lines") << QByteArray("abcdefg\r\n").repeated(100'000)
                                << QByteArray("abcdefg\n").repeated(100'000).chopped(1);
}

void TestWriting::writing()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, file);

    const std::string bytes = text.toStdString();
    const OneSpan lines(bytes);
    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("new.txt").toStdString(), lines));
    QCOMPARE(ReadFile(Path("new.txt")), file);

    // old.txt is filled with two million bytes, more than any expected file, so any part of the
    // old content left behind would fail the comparison that follows.
    WriteFile(Path("old.txt"), QByteArray(2'000'000, 'o'));
    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("old.txt").toStdString(), lines));
    QCOMPARE(ReadFile(Path("old.txt")), file);

    // Only these two names may remain, so no temporary or backup file is left next to the saved
    // ones.
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"new.txt", "old.txt"}));
}

// The text in two runs, as the text area's buffer holds it on the two sides
// of its gap.
class TwoRuns : public TextSpans {
public:
    // whole is built from text, so text must stay declared before whole. Size, Breaks and
    // EndsWithBreak come from the joined text, so only the span split differs from OneSpan.
    TwoRuns(const QByteArray& before, const QByteArray& after)
        : text((before + after).toStdString()), gap(static_cast<std::size_t>(before.size())), whole(text)
    {
    }
    std::size_t SpanCount() const override { return 2; }
    std::string_view Span(std::size_t index) const override
    {
        // Span 0 is [0, gap) and span 1 is [gap, end); before "a\r" and after "\nb" give the spans
        // "a\r" and "\nb".
        return index == 0 ? std::string_view(text).substr(0, gap) : std::string_view(text).substr(gap);
    }
    std::size_t Size() const override { return whole.Size(); }
    std::size_t Breaks() const override { return whole.Breaks(); }
    bool EndsWithBreak() const override { return whole.EndsWithBreak(); }

private:
    std::string text;
    std::size_t gap;
    OneSpan whole;
};

void TestWriting::writingAcrossTheGap_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QByteArray>("file");

    // A CR at the end of one run and an LF at the start of the next still form a single break.
    QTest::newRow("between CR and LF") << Spelled("a CR") << Spelled("LF b") << Spelled("a LF b");
    QTest::newRow("before a CR LF") << Spelled("a") << Spelled("CR LF b") << Spelled("a LF b");
    QTest::newRow("after a CR LF") << Spelled("a CR LF") << Spelled("b") << Spelled("a LF b");
    QTest::newRow("after a lone CR") << Spelled("a CR") << Spelled("b") << Spelled("a CR b");
    // The first CR is followed by another CR, so it stays; the second pairs with the LF in the
    // next run.
    QTest::newRow("between CR CR and LF") << Spelled("a CR CR") << Spelled("LF b") << Spelled("a CR LF b");
    QTest::newRow("between two of the six letters") << Spelled("x 0xA5") << Spelled("0x8C y") << Spelled("x 0xA1 0xA6 y");
    QTest::newRow("at the end, after empty lines") << Spelled("abc CR LF CR LF") << QByteArray() << Spelled("abc LF");
    // The final break is still dropped when the gap splits it.
    QTest::newRow("inside the last break") << Spelled("abc CR LF CR") << Spelled("LF") << Spelled("abc LF");
    QTest::newRow("before the last break") << Spelled("abc CR LF") << Spelled("CR LF") << Spelled("abc LF");
    // An empty first run must not change the result: a text that is only a break gives an empty
    // file.
    QTest::newRow("at the start of a mere break") << QByteArray() << Spelled("CR LF") << QByteArray();
    QTest::newRow("after a lone CR at the end") << Spelled("abc CR") << QByteArray() << Spelled("abc CR");

    // Runs long enough to be converted sixteen bytes at a time.
    const QByteArray x(15, 'x');
    const QByteArray y(20, 'y');
    // x is 15 bytes, so the CR is the 16th byte and its LF is the 17th, and the break straddles
    // the end of a sixteen-byte block.
    QTest::newRow("a CR LF across sixteen bytes") << QByteArray() << x + "\r\n" + y << x + "\n" + y;
    // The CR is the 16th byte and a 'y' follows, so it must stay a lone CR.
    QTest::newRow("a lone CR at the sixteenth byte") << x + "\r" + y << QByteArray() << x + "\r" + y;
    // The gap falls right after that 16th-byte CR, so the pair is split across both the block end
    // and the runs.
    QTest::newRow("the gap in a CR LF at the sixteenth byte") << x + "\r" << "\n" + y << x + "\n" + y;
    // Twenty CR LF pairs minus the last LF leave 39 bytes ending in CR; the LF that opens the
    // second run completes the twentieth break, giving 20 LFs and then "abc".
    QTest::newRow("breaks in every other byte") << QByteArray("\r\n").repeated(20).chopped(1) << QByteArray("\nabc")
                                                << QByteArray("\n").repeated(20) + "abc";
    // The expected bytes follow the same six-letter mapping as the "six letters" row, with each CR
    // LF becoming LF.
    QTest::newRow("six letters among breaks") << Spelled("0xA5 CR LF 0x8C CR LF 0xB9").repeated(4)
                                              << Spelled("CR LF").repeated(3) + y
                                              << Spelled("0xA1 LF 0xA6 LF 0xB1").repeated(4) + Spelled("LF LF LF") + y;
}

// Wherever the gap lies, the file is the one the whole text gives.
void TestWriting::writingAcrossTheGap()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, file);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("new.txt").toStdString(), TwoRuns(before, after)));
    QCOMPARE(ReadFile(Path("new.txt")), file);
}

// ---- What a save keeps -----------------------------------------------------

// A reader that holds the old file while it is saved over still sees the old
// content: the file was replaced, never emptied.
void TestWriting::saveReplacesTheFileWhole()
{
    const QString path = Path("doc.txt");
    WriteFile(path, "old content");
    QFile held(path);
    // The file is opened before the save, so the handle keeps whatever file the name pointed to
    // then.
    QVERIFY(held.open(QIODevice::ReadOnly));

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), OneSpan("new\r\ncontent")));

    // This reads the old content only if the save put a new file in the name's place; truncating
    // and rewriting the open file would show "new\ncontent" here.
    QCOMPARE(held.readAll(), QByteArray("old content"));
    QCOMPARE(ReadFile(path), QByteArray("new\ncontent"));
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"doc.txt"}));
}

void TestWriting::saveKeepsPermissions_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("rw-------") << 0600;
    QTest::newRow("rw-r-----") << 0640;
    QTest::newRow("rwxr-xr-x") << 0755;
    QTest::newRow("rw----r--") << 0604;
    // The owner cannot read a 0200 file, so the save must not need to read the old file to keep
    // its mode.
    QTest::newRow("-w-------") << 0200;
}

void TestWriting::saveKeepsPermissions()
{
    QFETCH(int, mode);
    const QString path = Path("doc.txt");
    WriteFile(path, "old");
    // chmod sets the exact mode; the umask does not apply to it.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), OneSpan("new")));

    QCOMPARE(ModeOf(path), static_cast<mode_t>(mode));
    // The mode is widened only after it has been checked, so ReadFile can also open the 0200 row.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(ReadFile(path), QByteArray("new"));
}

void TestWriting::saveKeepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    const QByteArray path = QFile::encodeName(Path("doc.txt"));
    WriteFile(Path("doc.txt"), "old");
    // Both the owner and the group are set to kNobody, so the save must restore both, not just
    // one.
    QCOMPARE(::chown(path.constData(), kNobody, kNobody), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(path.toStdString(), OneSpan("new")));

    struct stat st;
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, kNobody);
    QCOMPARE(st.st_gid, static_cast<gid_t>(kNobody));
    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
}

void TestWriting::newFileGetsUmaskMode_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("mode");
    QTest::newRow("022") << 022 << 0644;
    QTest::newRow("027") << 027 << 0640;
    QTest::newRow("077") << 077 << 0600;
    QTest::newRow("002") << 002 << 0664;
}

void TestWriting::newFileGetsUmaskMode()
{
    QFETCH(int, mask);
    QFETCH(int, mode);
    const mode_t previous = ::umask(static_cast<mode_t>(mask));
    // The umask applies to the whole process, so the failure is caught and the mask restored
    // before any check can end the test. The expected mode is 0666 with the mask's bits cleared:
    // 0666 & ~027 = 0640.
    const auto failure = FailureOf([&] { ZapiszLinie(Path("new.txt").toStdString(), OneSpan("abc")); });
    ::umask(previous);
    QVERIFY(!failure);
    QCOMPARE(ModeOf(Path("new.txt")), static_cast<mode_t>(mode));
}

void TestWriting::saveThroughSymbolicLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<LinkTarget>("linkTarget");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fileExists");

    QTest::newRow("same folder") << "a/link" << Stored("doc.txt") << "a/doc.txt" << true;
    QTest::newRow("other folder") << "a/link" << Stored("../b/doc.txt") << "b/doc.txt" << true;
    QTest::newRow("absolute") << "a/link" << LinkTarget([](const QString& folder) { return folder + "/b/doc.txt"; })
                              << "b/doc.txt" << true;
    // a/link leads to b/link2, which leads to ../a/doc.txt, so the file reached is a/doc.txt.
    QTest::newRow("chain") << "a/link" << Stored("../b/link2") << "a/doc.txt" << true;
    // The link points to a file that does not exist yet, so the save must create b/doc.txt through
    // it.
    QTest::newRow("dangling") << "a/link" << Stored("../b/doc.txt") << "b/doc.txt" << false;
}

void TestWriting::saveThroughSymbolicLinks()
{
    QFETCH(QString, link);
    QFETCH(LinkTarget, linkTarget);
    QFETCH(QString, file);
    QFETCH(bool, fileExists);

    QVERIFY(QDir(dir->path()).mkpath("a"));
    QVERIFY(QDir(dir->path()).mkpath("b"));
    const QString target = linkTarget(dir->path());
    const QByteArray linkPath = QFile::encodeName(Path(link));
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), linkPath.constData()), 0);
    // b/link2 is made in every row, so each row's listing of b includes it.
    QCOMPARE(::symlink("../a/doc.txt", QFile::encodeName(Path("b/link2")).constData()), 0);
    if (fileExists) {
        WriteFile(Path(file), "old");
        // Mode 0640 is set here so the check after the save can show the mode was kept.
        QVERIFY(QFile::setPermissions(Path(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }
    // The names in each folder afterwards: as before, and the file's own.
    QMap<QString, QStringList> names{{"a", Contents(Path("a")).keys()}, {"b", Contents(Path("b")).keys()}};
    // The file's name is added to its folder's names; where the file already existed,
    // removeDuplicates drops the second copy.
    names[QFileInfo(file).path()].append(QFileInfo(file).fileName());

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(linkPath.toStdString(), OneSpan("new")));

    // The link itself must still be a symbolic link, not replaced by a regular file.
    QVERIFY(QFileInfo(Path(link)).isSymLink());
    char stored[4096];
    // readlink adds no terminating NUL, so n bytes are the whole stored target.
    const ssize_t n = ::readlink(linkPath.constData(), stored, sizeof stored);
    QCOMPARE(QString::fromLocal8Bit(stored, n), target);
    QCOMPARE(ReadFile(Path(file)), QByteArray("new"));
    if (fileExists)
        QCOMPARE(ModeOf(Path(file)), static_cast<mode_t>(0640));
    // Each folder must hold its earlier names plus the file and nothing else, so no temporary file
    // is left on either side of the link.
    for (auto folder = names.begin(); folder != names.end(); ++folder) {
        folder->removeDuplicates();
        folder->sort();
        QCOMPARE(Contents(Path(folder.key())).keys(), *folder);
    }
}

void TestWriting::hardLinkedFileIsWrittenInPlace()
{
    WriteFile(Path("doc.txt"), "old content");
    // Both names now refer to the same file, so a save that put a new file under doc.txt would
    // leave other.txt with "old content".
    QCOMPARE(::link(QFile::encodeName(Path("doc.txt")).constData(), QFile::encodeName(Path("other.txt")).constData()), 0);

    QVERIFY_THROWS_NO_EXCEPTION(ZapiszLinie(Path("doc.txt").toStdString(), OneSpan("new")));

    QCOMPARE(ReadFile(Path("doc.txt")), QByteArray("new"));
    QCOMPARE(ReadFile(Path("other.txt")), QByteArray("new"));
    QCOMPARE(Contents(dir->path()).keys(), QStringList({"doc.txt", "other.txt"}));
}

// The tests create no widgets, so no QApplication is made.
QTEST_APPLESS_MAIN(TestWriting)
#include "tst_writing.moc"
