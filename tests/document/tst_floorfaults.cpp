// Every kind of call a save and an Open make of the kernel, failed, cut
// short, interrupted or stopped there through the floor's table: a save
// leaves the file with its old content or its new one, whole, or names the
// copy that holds the old; its failure says what the kernel said; an Open
// hands over the whole text or nothing. Each way of saving is probed first,
// so a call the save comes to make gets its rows by itself.

#include "document/Copies.h"
#include "document/Descriptor.h"
#include "document/EInOutError.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "platform/TextSpans.h"
#include "tests/document/Files.h"
#include "tests/document/GeneratedLines.h"
#include "tests/document/Outcomes.h"
#include "tests/document/SaverProcess.h"
#include "tests/document/ScratchFolder.h"
#include "tests/support/KernelFaults.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Way { Replace, InPlace };

QString WayName(Way way)
{
    return way == Way::Replace ? "replaced" : "in place";
}

const QByteArray kOld = QByteArray("old line\n").repeated(250'000);  // 2.25 MB: a few blocks each way
const std::string kNewText = [] {
    std::string text;
    for (int i = 0; i < 23'000; ++i)
        text += (i ? "\r\n" : "") + GeneratedLine(static_cast<std::size_t>(i));
    return text;
}();
const QByteArray kNew = [] {
    QByteArray bytes;
    for (int i = 0; i < 23'000; ++i)
        bytes += (i ? "\n" : "") + QByteArray::fromStdString(GeneratedLine(static_cast<std::size_t>(i)));
    return bytes;
}();

QByteArray Enc(const QString& path)
{
    return QFile::encodeName(path);
}

QStringList Names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The document in `folder`, old; in place, a second name keeps it so.
QString Prepare(const QString& folder, Way way)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString doc = folder + "/doc.txt";
    WriteFile(doc, kOld);
    if (way == Way::InPlace && ::link(Enc(doc).constData(), Enc(folder + "/other.txt").constData()) != 0)
        qFatal("cannot link %s", Enc(doc).constData());
    return doc;
}

// The message of a save's failure; empty after a save.
QString Save(const QString& doc)
{
    try {
        ZapiszLinie(Enc(doc).toStdString(), OneSpan(kNewText));
    } catch (const EInOutError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString Expected(int error)
{
    return QString::fromStdString(IoErrorMessage(WindowsCodeFor(error)));
}

// What a save's end leaves, whatever happened to it: the file old or new
// whole, or the old kept in a copy that the message (or the next Open) names.
void CheckLeft(const QString& doc, const QString& copy)
{
    const QByteArray now = ReadFile(doc);
    if (!copy.isEmpty()) {
        QCOMPARE(ReadFile(copy), kOld);
        return;
    }
    QVERIFY2(now == kOld || now == kNew, qPrintable(QString("%1 bytes, neither old nor new").arg(now.size())));
}

const QString kCopyNamed = QStringLiteral(". Poprzednia zawartość pliku jest w ");

}  // namespace

Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(KernelFaults::Act)

class TestFloorFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { dir.reset(); }

    void saveFaults_data();
    void saveFaults();
    void saveStopped_data();
    void saveStopped();
    void openFaults_data();
    void openFaults();
    void withoutProc();

private:
    QString Folder() const { return dir->filePath("files"); }
    // The kinds a save of each way calls, with how often.
    QMap<Call, int> Probe(Way way);
    QMap<Call, int> ProbeOpen();

    std::unique_ptr<ScratchFolder> dir;
};

// Copies go to a state folder of the test's own, made afresh for each row,
// where they cannot lie beside.
void TestFloorFaults::init()
{
    dir = std::make_unique<ScratchFolder>();
    QVERIFY(dir->isValid());
    qputenv("XDG_STATE_HOME", Enc(dir->filePath("state")));
}

QMap<Call, int> TestFloorFaults::Probe(Way way)
{
    ScratchFolder probe;
    qputenv("XDG_STATE_HOME", Enc(probe.filePath("state")));
    const QString doc = Prepare(probe.filePath("files"), way);
    KernelFaults faults;
    if (!Save(doc).isEmpty())
        qFatal("the probing save failed");
    QMap<Call, int> calls;
    for (const Call kind : faults.Called())
        calls[kind] = faults.Count(kind);
    return calls;
}

QMap<Call, int> TestFloorFaults::ProbeOpen()
{
    ScratchFolder probe;
    const QString doc = Prepare(probe.filePath("files"), Way::Replace);
    KernelFaults faults;
    OtwartyPlik plik;
    Wczytaj(Enc(doc).toStdString(), plik, kNoLimit);
    plik.Close();
    QMap<Call, int> calls;
    for (const Call kind : faults.Called())
        calls[kind] = faults.Count(kind);
    return calls;
}

// Each kind a save calls: failed at its first three calls with EIO and
// ENOSPC, interrupted at its first (retried), and for writes and reads cut
// short at each of their first three (continued).
void TestFloorFaults::saveFaults_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<Call>("kind");
    QTest::addColumn<int>("nth");
    QTest::addColumn<KernelFaults::Act>("act");
    QTest::addColumn<int>("error");

    for (const Way way : {Way::Replace, Way::InPlace}) {
        const QMap<Call, int> calls = Probe(way);
        for (auto c = calls.begin(); c != calls.end(); ++c) {
            const Call kind = c.key();
            const QString name = WayName(way) + ", " + NameOf(kind);
            for (int nth = 1; nth <= std::min(3, c.value()); ++nth) {
                for (const int error : {EIO, ENOSPC})
                    QTest::addRow("%s #%d fails: %s", qPrintable(name), nth, error == EIO ? "EIO" : "ENOSPC")
                        << way << kind << nth << KernelFaults::Act::Fail << error;
                if (kind == Call::write || kind == Call::pwrite || kind == Call::read || kind == Call::pread)
                    QTest::addRow("%s #%d short", qPrintable(name), nth) << way << kind << nth << KernelFaults::Act::Short << 0;
            }
            // close is never retried (the descriptor is gone), and the
            // folder's stream calls are the C library's, not the kernel's.
            if (kind != Call::close && kind != Call::fdopendir && kind != Call::readdir && kind != Call::closedir &&
                kind != Call::lseek)
                QTest::addRow("%s #1 interrupted", qPrintable(name)) << way << kind << 1 << KernelFaults::Act::Interrupt << EINTR;
        }
    }
}

void TestFloorFaults::saveFaults()
{
    QFETCH(Way, way);
    QFETCH(Call, kind);
    QFETCH(int, nth);
    QFETCH(KernelFaults::Act, act);
    QFETCH(int, error);
    const QString doc = Prepare(Folder(), way);
    const int descriptors = OpenDescriptors();

    QString message;
    int calls = 0;
    {
        KernelFaults faults;
        faults.At(kind, nth, act, error);
        message = Save(doc);
        QVERIFY(faults.Hit());
        calls = faults.Count(kind);
    }

    QCOMPARE(OpenDescriptors(), descriptors);
    if (act != KernelFaults::Act::Fail) {
        // Retried or continued: the save is whole.
        QCOMPARE(message, QString());
        QCOMPARE(ReadFile(doc), kNew);
        if (act == KernelFaults::Act::Interrupt)
            QVERIFY2(calls > nth, "not called again");
        return;
    }
    QString copy;
    if (!message.isEmpty()) {
        QVERIFY2(message.startsWith(Expected(error)), qPrintable(message));
        const qsizetype at = message.indexOf(kCopyNamed);
        if (at >= 0)
            copy = message.mid(at + kCopyNamed.size());
        else
            QCOMPARE(message, Expected(error));
    } else {
        QCOMPARE(ReadFile(doc), kNew);  // a failure that changes nothing of the outcome
    }
    CheckLeft(doc, copy);
    if (way == Way::InPlace)
        QCOMPARE(ReadFile(Folder() + "/other.txt"), ReadFile(doc));
    // Beside the file, only what the message names; hidden files of a save
    // are the next one's to clear.
    for (const QString& name : Names(Folder()))
        QVERIFY2(name == "doc.txt" || name == "other.txt" || Folder() + "/" + name == copy || name.startsWith(".doc.txt"),
                 qPrintable(name));
}

// A save stopped just before the first call of each kind and killed there:
// the next Open finds the old content or the new, whole, or is told where
// the copy of the old is.
void TestFloorFaults::saveStopped_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<Call>("kind");
    for (const Way way : {Way::Replace, Way::InPlace})
        for (const Call kind : Probe(way).keys())
            QTest::addRow("%s, %s", qPrintable(WayName(way)), NameOf(kind)) << way << kind;
}

void TestFloorFaults::saveStopped()
{
    QFETCH(Way, way);
    QFETCH(Call, kind);
    const QString doc = Prepare(Folder(), way);

    KillWhenStopped({SaverIn(dir->path()), doc, "--generate", "23000", QString(NameOf(kind)) + ":1"}, std::nullopt);

    OtwartyPlik plik;
    const std::string text = Wczytaj(Enc(doc).toStdString(), plik, kNoLimit);
    const QString copy = QString::fromStdString(CopyLeftOf(Enc(doc).toStdString(), plik.Get()));
    plik.Close();
    const QByteArray read = QByteArray::fromStdString(text).replace("\r\n", "\n");
    if (copy.isEmpty())
        QVERIFY2(read + "\n" == kOld || read == kNew, qPrintable(QString("%1 bytes, neither old nor new").arg(read.size())));
    else
        QCOMPARE(ReadFile(copy), kOld);
}

// Each kind an Open calls, failed at its first three calls, interrupted and
// cut short: the whole text, or nothing and the kernel's failure; nothing
// left open.
void TestFloorFaults::openFaults_data()
{
    QTest::addColumn<Call>("kind");
    QTest::addColumn<int>("nth");
    QTest::addColumn<KernelFaults::Act>("act");
    QTest::addColumn<int>("error");
    const QMap<Call, int> calls = ProbeOpen();
    for (auto c = calls.begin(); c != calls.end(); ++c) {
        const Call kind = c.key();
        for (int nth = 1; nth <= std::min(3, c.value()); ++nth) {
            for (const int error : {EIO, ENOSPC})
                QTest::addRow("%s #%d fails: %s", NameOf(kind), nth, error == EIO ? "EIO" : "ENOSPC")
                    << kind << nth << KernelFaults::Act::Fail << error;
            if (kind == Call::read)
                QTest::addRow("%s #%d short", NameOf(kind), nth) << kind << nth << KernelFaults::Act::Short << 0;
        }
        if (kind != Call::close && kind != Call::lseek)
            QTest::addRow("%s #1 interrupted", NameOf(kind)) << kind << 1 << KernelFaults::Act::Interrupt << EINTR;
    }
}

void TestFloorFaults::openFaults()
{
    QFETCH(Call, kind);
    QFETCH(int, nth);
    QFETCH(KernelFaults::Act, act);
    QFETCH(int, error);
    const QString doc = Prepare(Folder(), Way::Replace);
    const int descriptors = OpenDescriptors();

    QString message;
    std::string text;
    {
        KernelFaults faults;
        faults.At(kind, nth, act, error);
        OtwartyPlik plik;
        try {
            text = Wczytaj(Enc(doc).toStdString(), plik, kNoLimit);
            plik.Close();
        } catch (const EInOutError& e) {
            message = QString::fromUtf8(e.what());
        }
        QVERIFY(faults.Hit());
    }

    QCOMPARE(OpenDescriptors(), descriptors);
    if (act != KernelFaults::Act::Fail || message.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(QByteArray::fromStdString(text).replace("\r\n", "\n") + "\n", kOld);
        return;
    }
    QCOMPARE(message, Expected(error));
    if (kind == Call::close)  // the text is in place: only the close is reported
        QCOMPARE(QByteArray::fromStdString(text).replace("\r\n", "\n") + "\n", kOld);
    else
        QVERIFY(text.empty());
}

namespace {

// /proc not mounted, as the floor's table shows it: nothing under it opens.
class NoProc {
public:
    NoProc() : previous(kernel::table.openat)
    {
        before = previous;
        kernel::table.openat = &Open;
    }
    ~NoProc() { kernel::table.openat = previous; }
    NoProc(const NoProc&) = delete;
    NoProc& operator=(const NoProc&) = delete;

private:
    using OpenAt = int (*)(int, const char*, int, mode_t);
    static int Open(int folder, const char* name, int flags, mode_t mode)
    {
        if (std::string(name).rfind("/proc/", 0) == 0) {
            errno = ENOENT;
            return -1;
        }
        return before(folder, name, flags, mode);
    }
    static inline OpenAt before = nullptr;
    OpenAt previous;
};

}  // namespace

// Where /proc is not mounted, a descriptor cannot be reopened: the reader
// and both ways of the writer open the file by its name again.
void TestFloorFaults::withoutProc()
{
    for (const Way way : {Way::Replace, Way::InPlace}) {
        const QString doc = Prepare(Folder(), way);
        const NoProc noProc;
        OtwartyPlik plik;
        QCOMPARE(QByteArray::fromStdString(Wczytaj(Enc(doc).toStdString(), plik, kNoLimit)).replace("\r\n", "\n") + "\n",
                 kOld);
        plik.Close();
        QCOMPARE(Save(doc), QString());
        QCOMPARE(ReadFile(doc), kNew);
    }
}

QTEST_GUILESS_MAIN(TestFloorFaults)
#include "tst_floorfaults.moc"
