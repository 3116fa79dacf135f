// The editor where memory runs short: inside a memory cgroup made for the
// test, where the kernel kills a process that takes more than the group
// allows, and under an address-space limit, where allocations fail. The
// editor in a group runs as a child process of this test (this program
// again), so that a kill ends the child and the test sees it.

#include "app/Unit1.h"
#include "tests/support/TestApplication.h"
#include "toolkit/TApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <xcb/xcb.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

constexpr qint64 kMiB = 1 << 20;
// The characters of a large paste: far above what the text area weighs
// (a megabyte), far below what would make its time depend on the machine.
constexpr qint64 kPaste = 16 * kMiB;
// How long a program of the test's own may take to start or to end its
// command on a loaded machine: a ceiling, not a time anything takes.
constexpr int kPatience = 100'000;

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// The clipboard text of a paste: `chars` characters of short lines.
QString Lines(qint64 chars)
{
    const QString line = QStringLiteral("kartolin\n");
    QString text = line.repeated(static_cast<qsizetype>(chars / line.size()));
    return text;
}

// A memory cgroup of the test's own, made inside the test's own group (so
// that whatever limits that has still apply), in the v1 memory hierarchy or
// in a v2 one whose group hands the memory controller down; removed when
// the test ends, its processes gone by then. `why` says why none could be
// made.
class MemoryGroup {
public:
    MemoryGroup()
    {
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly)) {
            why = "no /proc/self/mountinfo";
            return;
        }
        QString v1;
        QString v2;
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            const qsizetype dash = parts.indexOf("-");
            if (dash < 5 || dash + 3 >= parts.size() || parts[3] != "/")
                continue;
            if (parts[dash + 1] == "cgroup" && parts[dash + 3].split(',').contains("memory"))
                v1 = QString::fromUtf8(parts[4]);
            if (parts[dash + 1] == "cgroup2")
                v2 = QString::fromUtf8(parts[4]);
        }
        QString own;
        for (const QByteArray& line : ReadAll(QStringLiteral("/proc/self/cgroup")).split('\n')) {
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() < 3)
                continue;
            if (!v1.isEmpty() && parts[1].split(',').contains("memory"))
                own = v1 + QString::fromUtf8(parts[2]);
            if (v1.isEmpty() && !v2.isEmpty() && parts[0] == "0" && parts[1].isEmpty())
                own = v2 + QString::fromUtf8(parts[2]);
        }
        if (own.isEmpty()) {
            why = "no memory cgroup hierarchy is mounted here";
            return;
        }
        if (v1.isEmpty() && !ReadAll(own + "/cgroup.subtree_control").contains("memory")) {
            why = "the test's cgroup (" + own + ") hands no memory controller down to a group of its own";
            return;
        }
        // A group an earlier run left behind (ended before it could remove
        // it) may hold the name of this process; the next name is taken.
        for (int n = 0; n < 100; ++n) {
            const QString name = own + QStringLiteral("/kartolin-test-%1-%2").arg(::getpid()).arg(n);
            if (::mkdir(QFile::encodeName(name).constData(), 0755) == 0) {
                folder = name;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (folder.isEmpty() || !QFile::exists(folder + "/cgroup.procs")) {
            why = "cannot make a memory cgroup in " + own + " (" + std::strerror(errno) + ")";
            folder.clear();
        }
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;
    ~MemoryGroup()
    {
        // The kernel may hold a group busy a while after its last process
        // has ended.
        const QDeadlineTimer deadline(kPatience);
        while (!folder.isEmpty() && ::rmdir(QFile::encodeName(folder).constData()) != 0 && errno == EBUSY &&
               !deadline.hasExpired())
            QThread::msleep(50);
    }

    bool Made() const { return !folder.isEmpty(); }
    QString Folder() const { return folder; }

    QString why;

private:
    QString folder;
};

// In the child: joins the group at `folder`, the calling process alone.
bool Join(const QString& folder)
{
    return WriteTo(folder + "/cgroup.procs", QByteArray::number(::getpid()));
}

// In the child: the group lets it take `room` bytes more than it has now.
bool Cap(const QString& folder, qint64 room)
{
    const bool v2 = QFile::exists(folder + "/memory.max");
    const qint64 usage = ReadAll(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes")).trimmed().toLongLong();
    return usage > 0 && WriteTo(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), QByteArray::number(usage + room));
}

// The first line `program` writes, once it is whole; empty where the
// program ends without one or writes none in the test's patience.
QByteArray FirstLine(QProcess& program)
{
    const QDeadlineTimer deadline(kPatience);
    while (!program.canReadLine() && program.state() != QProcess::NotRunning && !deadline.hasExpired())
        program.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return program.canReadLine() ? program.readLine().trimmed() : QByteArray();
}

// An X server of the test's own, where the clipboard is another program's
// as on a desktop; `why` says why none could be started.
class XServer {
public:
    XServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            why = "no Xvfb here to give the clipboard another program";
            return;
        }
        // A display no other server holds, written once it takes clients.
        server.start(program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        const QByteArray number = FirstLine(server);
        if (number.isEmpty())
            why = "Xvfb did not start";
        display = ":" + QString::fromLatin1(number);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        server.terminate();
        server.waitForFinished();
    }

    bool Started() const { return why.isEmpty(); }
    // What a program needs to run there.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }

    QString why;

private:
    QString display;
    QProcess server;
};

// What the other program does when asked for its text.
enum class Owner {
    Answers,
    // Only some seconds after it is asked, as a program busy on a loaded
    // machine may.
    AnswersLate,
    // Ends once the reader has taken the first piece of a text in steps.
    EndsMidTransfer,
};

// Another program (this one again) holding `chars` characters of lines on
// the X server's clipboard, from its start until it is ended.
class Offer {
public:
    Offer(const XServer& x, qint64 chars, Owner does)
    {
        program.setProcessEnvironment(x.Environment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(),
                      {"--offer", QString::number(chars), QString::number(static_cast<int>(does))});
        ready = FirstLine(program) == "offered";
    }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;
    ~Offer()
    {
        program.kill();
        program.waitForFinished();
    }
    bool ready = false;

private:
    QProcess program;
};

// The pieces a text larger than this is handed over in.
constexpr qint64 kPiece = 4 * kMiB;

xcb_atom_t Intern(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

// Tells the reader of `r` where its answer is: `property`, or none.
void Answer(xcb_connection_t* c, const xcb_selection_request_event_t& r, xcb_atom_t property)
{
    xcb_selection_notify_event_t n{};
    n.response_type = XCB_SELECTION_NOTIFY;
    n.time = r.time;
    n.requestor = r.requestor;
    n.selection = r.selection;
    n.target = r.target;
    n.property = property;
    xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

// The other program's side, spoken in the X protocol itself: the text as
// UTF-8, the form it is asked for, in pieces where it is large. Qt's own
// side gives a reader five seconds for each piece and then drops the
// transfer, which a loaded machine outruns; this one waits for the reader
// as long as it takes, as a patient program does.
int Offering(qint64 chars, Owner does)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t clipboard = Intern(c, "CLIPBOARD");
    const xcb_atom_t utf8 = Intern(c, "UTF8_STRING");
    const xcb_atom_t incr = Intern(c, "INCR");
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    const bool owns = owner && owner->owner == window;
    std::free(owner);
    if (!owns)
        return 1;
    const QByteArray text = QByteArray("kartolin\n").repeated(chars / 9);
    std::printf("offered\n");
    std::fflush(stdout);
    bool late = does == Owner::AnswersLate;
    // The transfer in pieces: where they go, and how much has gone.
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    qint64 sent = -1;
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        const int type = e->response_type & 0x7F;
        if (type == XCB_SELECTION_REQUEST) {
            const auto r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
            if (std::exchange(late, false))
                QThread::sleep(6);
            if (r.target != utf8) {
                Answer(c, r, XCB_NONE);
            } else if (text.size() <= kPiece) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, utf8, 8,
                                    static_cast<std::uint32_t>(text.size()), text.constData());
                Answer(c, r, r.property);
            } else {
                const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, r.requestor, XCB_CW_EVENT_MASK, &events);
                const auto size = static_cast<std::uint32_t>(text.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, incr, 32, 1, &size);
                requestor = r.requestor;
                property = r.property;
                sent = 0;
                Answer(c, r, r.property);
            }
        }
        // The reader deletes what it has taken: the size first, then each
        // piece; an empty piece ends the text.
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        if (type == XCB_PROPERTY_NOTIFY && sent >= 0 && p->window == requestor && p->atom == property &&
            p->state == XCB_PROPERTY_DELETE) {
            if (does == Owner::EndsMidTransfer && sent > 0)
                std::_Exit(0);
            const qint64 n = std::min(kPiece, text.size() - sent);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8, static_cast<std::uint32_t>(n),
                                text.constData() + sent);
            sent = n > 0 ? sent + n : -1;
        }
        std::free(e);
        xcb_flush(c);
    }
    return 0;
}

// The child's part: the editor in the group (if any), one command, and what
// it showed, as "key value" lines.
int Child(const QStringList& args)
{
    int argc = 1;
    char name[] = "tst_memory";
    char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    const QString mode = args.value(0);
    const QString folder = args.value(1);
    const qint64 room = args.value(2).toLongLong();
    if (!folder.isEmpty() && !Join(folder)) {
        std::printf("failed to join the group\n");
        return 2;
    }
    ScriptedModal* modal = nullptr;
    std::unique_ptr<TApplication> app = StartTestApplication(modal);
    app->CreateForm(FMain);
    FMain->Show();
    if (mode == "open") {
        modal->files.push_back(args.value(3).toStdString());
        if (!folder.isEmpty() && !Cap(folder, room))
            return 3;
        FMain->Otwrz1->Click();
    } else if (mode == "cut") {
        // The whole file cut, and the cut undone.
        modal->files.push_back(args.value(3).toStdString());
        if (!folder.isEmpty() && !Cap(folder, room))
            return 3;
        FMain->Otwrz1->Click();
        FMain->Pole->Core().SelectAll();
        FMain->Wytnij1->Click();
        std::printf("cut %zu\n", FMain->Pole->Text().size());
        FMain->Cofnij1->Click();
    } else {
        QTest::keyClicks(FMain->Pole->Widget(), QStringLiteral("abc"));
        // Held here, or by another program already ("paste-other").
        if (mode == "paste")
            QApplication::clipboard()->setText(Lines(args.value(3).toLongLong()));
        if (!folder.isEmpty() && !Cap(folder, room))
            return 3;
        FMain->Wklej1->Click();
    }
    for (const MessageBoxRequest& box : modal->boxes)
        std::printf("box %s\n", box.Text.toUtf8().constData());
    const std::string text = FMain->Pole->Text();
    std::printf("length %zu\nstarts %s\nmodified %d\n", text.size(), text.substr(0, 3).c_str(),
                FMain->GetZmieniony() ? 1 : 0);
    std::fflush(stdout);
    app.reset();
    return 0;
}

struct Outcome {
    bool killed = false;
    int exitCode = -1;
    QStringList boxes;
    qint64 length = -1;
    QString starts;
    bool modified = false;
    qint64 cut = -1;   // the length after a cut
};

Outcome RunChild(const QStringList& args, const XServer* x = nullptr)
{
    QProcess child;
    if (x)
        child.setProcessEnvironment(x->Environment());
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + args);
    Outcome o;
    if (!child.waitForFinished(kPatience)) {
        child.kill();
        child.waitForFinished();
    }
    o.killed = child.exitStatus() == QProcess::CrashExit;
    o.exitCode = child.exitCode();
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QByteArray key = line.left(line.indexOf(' '));
        const QString value = QString::fromUtf8(line.mid(key.size() + 1));
        if (key == "box")
            o.boxes << value;
        else if (key == "length")
            o.length = value.toLongLong();
        else if (key == "starts")
            o.starts = value;
        else if (key == "modified")
            o.modified = value == "1";
        else if (key == "cut")
            o.cut = value.toLongLong();
    }
    return o;
}

// Makes ready what the text area cannot hold, from the clipboard or a file
// at `path`, and gives the command that takes it in.
using Attempt = std::function<TMenuItem*(ScriptedModal& modal, const QString& path)>;

}  // namespace

Q_DECLARE_METATYPE(Attempt)
Q_DECLARE_METATYPE(Owner)

class TestMemory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // A file larger than the group's room: refused before it is read, with
    // the text area's message, and the editor goes on.
    void openLargerThanTheRoomIsRefused()
    {
        MemoryGroup group;
        if (!group.Made())
            QSKIP(qPrintable(group.why));
        // Sparse: it takes no disk, and reads as fast as memory fills.
        const QString path = dir->filePath(QStringLiteral("large.txt"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(600 * kMiB));
        }
        const Outcome o = RunChild({"open", group.Folder(), QString::number(300 * kMiB), path});
        QVERIFY2(!o.killed, "the editor was killed");
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.boxes, QStringList{"The text is too long."});
        QCOMPARE(o.length, 0);
    }

    // A paste that the group has no room for is refused and the modified
    // document stays as it was; the same paste in a group with room for it
    // goes in. Both rows run in a group of their own, so that what else
    // the machine holds decides neither; the paste is large enough to pass
    // the text area's weighing and small enough to cost little.
    void pasteLargerThanTheRoom_data()
    {
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("goesIn");
        QTest::newRow("in a group with room for half of it") << kPaste / 2 << false;
        QTest::newRow("in a group with room for it") << 16 * kPaste << true;
    }

    void pasteLargerThanTheRoom()
    {
        QFETCH(qint64, room);
        QFETCH(bool, goesIn);
        MemoryGroup group;
        if (!group.Made())
            QSKIP(qPrintable(group.why));
        const Outcome o =
            RunChild({"paste", group.Folder(), QString::number(room), QString::number(kPaste)});
        QVERIFY2(!o.killed, "the editor was killed");
        QCOMPARE(o.exitCode, 0);
        QVERIFY(o.modified);
        QCOMPARE(o.starts, QStringLiteral("abc"));
        if (goesIn) {
            QCOMPARE(o.boxes, QStringList());
            QVERIFY2(o.length > kPaste, qPrintable(QString::number(o.length)));
        } else {
            QCOMPARE(o.boxes, QStringList{"The text is too long."});
            QCOMPARE(o.length, 3);
        }
    }

    // Another program's clipboard, on an X server of the test's own: a
    // paste with room for it goes in whole, one twice the group's room is
    // refused before it is taken (the size its owner announces is weighed
    // first), however late the owner answers; an owner that ends before
    // the last piece leaves nothing pasted and nothing said. The editor is
    // never killed.
    void pasteOfAnotherProgram_data()
    {
        QTest::addColumn<qint64>("chars");
        QTest::addColumn<qint64>("room");
        QTest::addColumn<Owner>("owner");
        QTest::addColumn<bool>("goesIn");
        QTest::addColumn<QStringList>("boxes");
        const QStringList tooLong{"The text is too long."};
        QTest::newRow("60 MB into a 160 MiB group") << 60'000'000LL << 160 * kMiB << Owner::Answers << true
                                                    << QStringList();
        QTest::newRow("twice the group's room") << 2 * 64 * kMiB << 64 * kMiB << Owner::Answers << false << tooLong;
        QTest::newRow("twice the group's room, the owner answers late")
            << 2 * 64 * kMiB << 64 * kMiB << Owner::AnswersLate << false << tooLong;
        QTest::newRow("the owner ends mid-transfer") << 60'000'000LL << 160 * kMiB << Owner::EndsMidTransfer << false
                                                     << QStringList();
    }

    void pasteOfAnotherProgram()
    {
        QFETCH(qint64, chars);
        QFETCH(qint64, room);
        QFETCH(Owner, owner);
        QFETCH(bool, goesIn);
        QFETCH(QStringList, boxes);
        MemoryGroup group;
        if (!group.Made())
            QSKIP(qPrintable(group.why));
        const XServer x;
        if (!x.Started())
            QSKIP(qPrintable(x.why));
        const Offer offer(x, chars, owner);
        QVERIFY(offer.ready);
        const Outcome o = RunChild({"paste-other", group.Folder(), QString::number(room)}, &x);
        QVERIFY2(!o.killed, "the editor was killed");
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.starts, QStringLiteral("abc"));
        // Each line of nine characters is ten bytes in the text.
        QCOMPARE(o.length, goesIn ? 3 + chars / 9 * 10 : 3);
        QCOMPARE(o.boxes, boxes);
    }

    // The whole of a 100 MB file cut and the cut undone, in a group with
    // room for four times the file: the cut holds one copy of the text,
    // shared by the clipboard and the undo step, and the undo takes none.
    void cutAndUndoOfALargeFile()
    {
        MemoryGroup group;
        if (!group.Made())
            QSKIP(qPrintable(group.why));
        const XServer x;
        if (!x.Started())
            QSKIP(qPrintable(x.why));
        const QString path = dir->filePath(QStringLiteral("large.txt"));
        const QByteArray lines = QByteArray("kartolin\n").repeated(100'000'000 / 9);
        QVERIFY(WriteTo(path, lines));
        // CR LF between the lines, none after the last.
        const qint64 length = lines.size() / 9 * 10 - 2;
        const Outcome o = RunChild({"cut", group.Folder(), QString::number(400 * kMiB), path}, &x);
        QVERIFY2(!o.killed, "the editor was killed");
        QCOMPARE(o.exitCode, 0);
        QCOMPARE(o.boxes, QStringList());
        QCOMPARE(o.cut, 0);
        QCOMPARE(o.length, length);
    }

    // Where an allocation fails all the same (an address-space limit), the
    // box says so in the platform's words; a paste leaves the document as
    // it was, an open leaves the document empty and untitled, as any failed
    // open does.
    void failedAllocationSaysOutOfMemory_data()
    {
        QTest::addColumn<Attempt>("attempt");
        QTest::addColumn<int>("boxes");  // the last one says so
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("modified");
        QTest::newRow("paste") << Attempt([](ScriptedModal&, const QString&) {
            QApplication::clipboard()->setText(Lines(2 * kPaste));
            return FMain->Wklej1;
        }) << 1 << QByteArray("abc") << true;
        QTest::newRow("open") << Attempt([](ScriptedModal& modal, const QString& path) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || !file.resize(4 * kPaste))
                qFatal("cannot make %s", qPrintable(path));
            modal.answers.push_back(mrNo);   // not to be saved
            modal.files.push_back(path.toStdString());
            return FMain->Otwrz1;
        }) << 2 << QByteArray() << false;
    }

    void failedAllocationSaysOutOfMemory()
    {
        QFETCH(Attempt, attempt);
        QFETCH(int, boxes);
        QFETCH(QByteArray, text);
        QFETCH(bool, modified);
        ScriptedModal* modal = nullptr;
        std::unique_ptr<TApplication> app = StartTestApplication(modal);
        app->CreateForm(FMain);
        FMain->Show();
        QTest::keyClicks(FMain->Pole->Widget(), QStringLiteral("abc"));
        TMenuItem* command = attempt(*modal, dir->filePath(QStringLiteral("large.txt")));
        rlimit saved{};
        ::getrlimit(RLIMIT_AS, &saved);
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        qint64 size = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                size = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        QVERIFY(size > 0);
        // Room for kPaste more: the paste (twice that) and the open (four
        // times) cannot be held, whatever else the process allocates.
        const rlimit tight{static_cast<rlim_t>(size + kPaste), saved.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
        command->Click();
        ::setrlimit(RLIMIT_AS, &saved);
        QApplication::clipboard()->clear();
        QCOMPARE(modal->boxes.size(), std::size_t(boxes));
        QCOMPARE(modal->boxes.back().Text, QStringLiteral("Out of memory."));
        QCOMPARE(FMain->Pole->Text(), text.toStdString());
        QCOMPARE(FMain->GetNazwa(), std::string());
        QCOMPARE(FMain->GetZmieniony(), modified);
        app.reset();
        FMain = nullptr;
    }
};

int main(int argc, char** argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--offer") == 0)
        return Offering(std::strtoll(argv[2], nullptr, 10), static_cast<Owner>(std::atoi(argv[3])));
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return Child(args);
    }
    QApplication app(argc, argv);
    TestMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_memory.moc"
