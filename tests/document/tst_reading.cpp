// The reader: what a file's bytes become in the editor, the six letters
// recoded both ways, the text's length limit, the file it leaves open, and
// files that say they are empty.

#include "document/EInOutError.h"
#include "document/Kodowanie.h"
#include "document/Wczytaj.h"
#include "platform/LineStarts.h"
#include "tests/document/Files.h"
#include "tests/document/Outcomes.h"
#include "tests/document/ScratchFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class TestReading : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<ScratchFolder>();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void recodingTables();

    void reading_data();
    void reading();
    void readerLeavesTheFileOpen();
    void lengthLimit_data();
    void lengthLimit();
    void readsAProcFileToItsEnd();
    void unsizedFilesAnswerWithoutWaiting_data();
    void unsizedFilesAnswerWithoutWaiting();

private:
    QString Path(const QString& name) const { return dir->filePath(name); }

    std::unique_ptr<ScratchFolder> dir;
};

// ---- Recoding ------------------------------------------------------------

void TestReading::recodingTables()
{
    // Ą Ś Ź ą ś ź: ISO-8859-2 in the file, Windows-1250 in the editor.
    const QMap<int, int> fileToEditor = {{0xA1, 0xA5}, {0xA6, 0x8C}, {0xAC, 0x8F}, {0xB1, 0xB9}, {0xB6, 0x9C}, {0xBC, 0x9F}};
    QMap<int, int> editorToFile;
    for (auto it = fileToEditor.begin(); it != fileToEditor.end(); ++it)
        editorToFile[it.value()] = it.key();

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

void TestReading::reading_data()
{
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
    QTest::newRow("lone CR opens a last line") << Spelled("a LF CR") << Spelled("a CR LF");
    QTest::newRow("Ctrl+Z inside a line") << Spelled("abc ^Z def LF ghi") << Spelled("abc");
    QTest::newRow("Ctrl+Z after a break") << Spelled("abc LF ^Z def") << Spelled("abc");
    QTest::newRow("Ctrl+Z first") << Spelled("^Z abc LF def") << QByteArray();
    QTest::newRow("Ctrl+Z after CR") << Spelled("abc CR ^Z LF") << Spelled("abc");
    QTest::newRow("six letters") << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC") << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F");
    QTest::newRow("Windows-1250 codes pass") << Spelled("0x8C 0x8F 0x9C 0x9F 0xA5 0xB9") << Spelled("0x8C 0x8F 0x9C 0x9F 0xA5 0xB9");
    // Long enough to be recoded many bytes at a time, breaks among them.
    QTest::newRow("six letters in a long line")
        << Spelled("0xA1 0xA6 0xAC 0xB1 0xB6 0xBC 0xB3 0x8C").repeated(6) + Spelled("a CR b LF 0xB1")
        << Spelled("0xA5 0x8C 0x8F 0xB9 0x9C 0x9F 0xB3 0x8C").repeated(6) + Spelled("ab CR LF 0xB9");
    QTest::newRow("NUL kept") << Spelled("a NUL b LF NUL") << Spelled("a NUL b CR LF NUL");

    const QByteArray million(1'000'000, 'x');
    QTest::newRow("a million-character line") << million + "\ny" << million + "\r\ny";
    // Nine bytes a line put a CR LF across every power-of-two block boundary.
    QTest::newRow("CR LF across read blocks") << QByteArray("abcdefg\r\n").repeated(100'000)
                                              << QByteArray("abcdefg\r\n").repeated(100'000).chopped(2);
    // The breaks come late, after the text's size has been guessed from the start.
    QTest::newRow("long line then many breaks") << QByteArray(300'000, 'x') + QByteArray(300'000, '\n') + "end"
                                                << QByteArray(300'000, 'x') + QByteArray("\r\n").repeated(300'000) + "end";

    // The reader takes sixteen bytes at a time: what falls on their seams.
    const QByteArray x(15, 'x');
    const QByteArray y(20, 'y');
    QTest::newRow("CR LF across sixteen bytes") << x + "\r\n" + y << x + "\r\n" + y;
    QTest::newRow("LF as the sixteenth byte") << x + "\n" + y << x + "\r\n" + y;
    QTest::newRow("lone CR as the sixteenth byte") << x + "\r" + y << x + y;
    QTest::newRow("Ctrl+Z as the sixteenth byte") << x + "\x1a" + y << x;
    QTest::newRow("Ctrl+Z as the seventeenth byte") << x + "x\x1a" + y << x + "x";
    QTest::newRow("a break in every byte of sixteen") << QByteArray(16, '\n') + y << QByteArray("\r\n").repeated(16) + y;
    QTest::newRow("several breaks of each kind in sixteen")
        << Spelled("a LF LF CR LF 0xA1 CR b CR CR LF c LF d LF").repeated(3) + y
        << Spelled("a CR LF CR LF CR LF 0xA5 b CR LF c CR LF d CR LF").repeated(3) + y;
    QTest::newRow("line of sixteen between breaks") << "\n" + x + "x\n" + y << "\r\n" + x + "x\r\n" + y;
    // A tab widens its line to the next tab stop: the widest line is
    // measured as the text is read, the tab in each place of the pieces read
    // together.
    QTest::newRow("tabs") << Spelled("a TAB b LF TAB TAB c LF abcdefghijklmnop") << Spelled("a TAB b CR LF TAB TAB c CR LF abcdefghijklmnop");
    const QByteArray tabs = QByteArray("\t").repeated(40);
    for (int at : {0, 15, 16, 31, 32, 33})
        QTest::newRow(qPrintable(QStringLiteral("tabs from byte %1").arg(at)))
            << QByteArray(at, 'x') + tabs + "\n" + tabs.left(3) + "\n" << QByteArray(at, 'x') + tabs + "\r\n" + tabs.left(3);
}

// The line starts an index of the text finds: after every LF, the widest
// line measured with its tabs.
LineStarts StartsOf(const QByteArray& text)
{
    LineStarts starts;
    IndexText(text.constData(), static_cast<std::size_t>(text.size()), starts);
    return starts;
}

void TestReading::reading()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);

    WriteFile(Path("in.txt"), file);
    OtwartyPlik plik;
    EditorText read;
    QVERIFY_THROWS_NO_EXCEPTION(read = WczytajTekst(Path("in.txt").toStdString(), plik, kNoLimit));
    QCOMPARE(QByteArray(read.bytes.get(), static_cast<qsizetype>(read.length)), text);
    // The line starts handed over are those an index of the text finds.
    const LineStarts expected = StartsOf(text);
    QCOMPARE(read.lines.Lines(), expected.Lines());
    QCOMPARE(read.lines.Widest(), expected.Widest());
    QVERIFY(read.lines == expected);
}

void TestReading::readerLeavesTheFileOpen()
{
    WriteFile(Path("in.txt"), "abc");
    const int before = OpenDescriptors();

    OtwartyPlik plik;
    QVERIFY(!plik.IsOpen());
    QVERIFY_THROWS_NO_EXCEPTION(Wczytaj(Path("in.txt").toStdString(), plik, kNoLimit));
    QVERIFY(plik.IsOpen());
    QCOMPARE(OpenDescriptors(), before + 1);

    OtwartyPlik moved(std::move(plik));
    QVERIFY(!plik.IsOpen());
    QVERIFY(moved.IsOpen());
    moved.Close();
    QVERIFY(!moved.IsOpen());
    QCOMPARE(OpenDescriptors(), before);
    moved.Close();  // nothing left to close

    // Dropped without Close, it still lets go of the file.
    {
        OtwartyPlik dropped;
        QVERIFY_THROWS_NO_EXCEPTION(Wczytaj(Path("in.txt").toStdString(), dropped, kNoLimit));
    }
    QCOMPARE(OpenDescriptors(), before);
}

// The limit is the text's: a file within it whose breaks grow past it is
// refused once they do.
void TestReading::lengthLimit_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qulonglong>("maxLength");
    QTest::addColumn<QByteArray>("text");   // empty: refused

    QTest::newRow("as long as the limit") << Spelled("abc") << qulonglong(3) << Spelled("abc");
    QTest::newRow("a byte over") << Spelled("abcd") << qulonglong(3) << QByteArray();
    QTest::newRow("a final break that comes off") << Spelled("abc LF") << qulonglong(4) << Spelled("abc");
    QTest::newRow("breaks grow past the limit") << Spelled("a LF b") << qulonglong(3) << QByteArray();
    QTest::newRow("breaks that fit") << Spelled("a LF b") << qulonglong(4) << Spelled("a CR LF b");
    QTest::newRow("a Ctrl+Z ends the text early") << Spelled("ab ^Z") + QByteArray(2000, 'x') << qulonglong(2010)
                                                  << Spelled("ab");
}

void TestReading::lengthLimit()
{
    QFETCH(QByteArray, file);
    QFETCH(qulonglong, maxLength);
    QFETCH(QByteArray, text);

    WriteFile(Path("in.txt"), file);
    OtwartyPlik plik;
    if (text.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(std::length_error, Wczytaj(Path("in.txt").toStdString(), plik, maxLength));
        QVERIFY(!plik.IsOpen());
    } else {
        QCOMPARE(QByteArray::fromStdString(Wczytaj(Path("in.txt").toStdString(), plik, maxLength)), text);
    }
}

// /proc's files say they are empty and hold text all the same.
void TestReading::readsAProcFileToItsEnd()
{
    const QString path = QStringLiteral("/proc/filesystems");
    QCOMPARE(QFileInfo(path).size(), 0);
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
void TestReading::unsizedFilesAnswerWithoutWaiting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("rootOnly");
    QTest::addColumn<bool>("tooLong");

    QTest::newRow("kernel messages, waiting for the next") << "/proc/kmsg" << true << false;
    QTest::newRow("page map, without end") << "/proc/self/pagemap" << false << true;
}

void TestReading::unsizedFilesAnswerWithoutWaiting()
{
    QFETCH(QString, path);
    QFETCH(bool, rootOnly);
    QFETCH(bool, tooLong);
    if (rootOnly && ::geteuid() != 0)
        QSKIP(qPrintable("only root may read " + path));
    QCOMPARE(QFileInfo(path).size(), 0);

    OtwartyPlik plik;
    try {
        const std::string text = Wczytaj(path.toStdString(), plik, kNoLimit);
        QVERIFY2(!tooLong, "read to an end");
        QVERIFY(plik.IsOpen());
    } catch (const std::length_error& e) {
        QVERIFY2(tooLong, e.what());
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("The text is too long"));
        QVERIFY(!plik.IsOpen());
    } catch (const EInOutError& e) {
        if (e.ErrorCode == 5 && rootOnly)
            QSKIP(qPrintable("this machine keeps " + path + " from root here (no CAP_SYSLOG)"));
        QFAIL(e.what());
    }
}

QTEST_APPLESS_MAIN(TestReading)
#include "tst_reading.moc"
