// A power cut at any moment of a save: each writer's save is recorded on a
// loop device that logs its writes and flushes, and the disks a power cut
// could have left are mounted and looked at (powercut_row, a process per
// row, all rows at once). The editor's saver, every way, must leave the
// file old or new whole, or, written in place, torn with the old content
// whole in a copy that the next Open names, and nothing of its own that it
// would not recognise. Two writers known to be unsafe must be caught at it,
// or the test could not fail.
//
// Runs as root, with loop devices and FUSE; a file system whose tools are
// missing, or that will not mount here, skips its rows.
// KARTOLIN_POWERCUT_STATES raises the states explored per row (at least
// 100); KARTOLIN_POWERCUT_SEED picks other ones.

#include <QDir>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace {

enum class Expect { Safe, Torn, EmptyOrZeros, Anything };

struct Row {
    const char* fs;
    const char* writer;
    Expect expect;
    // Its crash states must come back under the device number the save saw
    // (a copy's marks name it); btrfs gives one only while no other btrfs
    // row mounts (see Disk.h), so such a row waits until it is the only one.
    bool numbered = false;
};

// Numbered rows go on in this order. btrfs copies on write: writing over a
// file is not expected to tear it there.
const Row kRows[] = {
    {"btrfs", "replace", Expect::Safe},
    {"btrfs", "write-over", Expect::Anything},
    {"btrfs", "no-file-sync", Expect::EmptyOrZeros},
    {"btrfs", "links", Expect::Safe, true},
    {"btrfs", "state", Expect::Safe, true},
    {"xfs", "replace", Expect::Safe},
    {"xfs", "links", Expect::Safe},
    {"xfs", "state", Expect::Safe},
    {"xfs", "write-over", Expect::Torn},
    {"xfs", "no-file-sync", Expect::EmptyOrZeros},
    {"ext4", "replace", Expect::Safe},
    {"ext4", "links", Expect::Safe},
    {"ext4", "state", Expect::Safe},
    {"ext4", "write-over", Expect::Torn},
    {"ext4", "no-file-sync", Expect::EmptyOrZeros},
};

// What the rows take turns with, binding loop devices and asking for device
// numbers; held on the loop devices' own control, so that two runs of the
// test on one machine (two builds) take turns too, and nothing is left.
const char kLock[] = "/dev/loop-control";

QString Tag(const Row& row)
{
    return QString("%1 %2").arg(row.fs, row.writer);
}

// What a row's process reported, and how.
struct Outcome {
    QString skip, error;
    qulonglong states = 0;
    QMap<QString, qulonglong> kinds;
    qulonglong beside = 0, inState = 0;
    QStringList faults;
    QString kept;
    double recordSeconds = 0, replaySeconds = 0;

    void Take(const QString& line)
    {
        const QString word = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1);
        const QStringList parts = rest.split(' ');
        if (word == "skip")
            skip = rest;
        else if (word == "error")
            error = rest;
        else if (word == "states")
            states = rest.toULongLong();
        else if (word == "kind" && parts.size() == 2)
            kinds[parts[0]] = parts[1].toULongLong();
        else if (word == "copies" && parts.size() == 4)
            beside = parts[1].toULongLong(), inState = parts[3].toULongLong();
        else if (word == "fault")
            faults << rest;
        else if (word == "kept")
            kept = rest;
        else if (word == "seconds" && parts.size() == 2)
            recordSeconds = parts[0].toDouble(), replaySeconds = parts[1].toDouble();
    }
};

// A row's process: its report read line by line; a line on its input lets
// it go on from recording to the crash states.
class RowProcess {
public:
    bool Start(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const bool started = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
        return started;
    }
    ~RowProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(input);
        ::close(output);
    }

    void GoOn()
    {
        going = true;
        if (!ended && ::write(input, "go\n", 3) != 3)
            ended = true;
    }

    // Takes what it wrote meanwhile.
    void Read(Outcome& outcome)
    {
        char buffer[4096];
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            ::waitpid(pid, nullptr, 0);
            pid = -1;
            return;
        }
        pending.append(buffer, static_cast<int>(n));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QString line = QString::fromUtf8(pending.left(end));
            recorded = recorded || line.startsWith("recorded");
            outcome.Take(line);
        }
    }

    int output = -1;
    bool recorded = false, going = false, ended = false;

private:
    pid_t pid = -1;
    int input = -1;
    QByteArray pending;
};

// Waits for the rows `waited` picks, and reads what any of them wrote;
// false when none was to be waited for.
template <class Waited>
bool ReadSome(std::vector<RowProcess>& rows, std::vector<Outcome>& outcomes, Waited waited)
{
    std::vector<pollfd> waiting;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].ended && waited(rows[i])) {
            waiting.push_back({rows[i].output, POLLIN, 0});
            which.push_back(i);
        }
    if (waiting.empty())
        return false;
    if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR)
        qFatal("poll: %s", strerror(errno));
    for (std::size_t k = 0; k < waiting.size(); ++k)
        if (waiting[k].revents)
            rows[which[k]].Read(outcomes[which[k]]);
    return true;
}

unsigned long long FromEnvironment(const char* name, unsigned long long otherwise)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? otherwise : value.toULongLong();
}

}  // namespace

class TestPowerCut : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void cleanupTestCase();

private:
    QTemporaryDir folder;
    std::map<QString, Outcome> outcomes;
    unsigned long long atLeast = 100;
};

void TestPowerCut::initTestCase()
{
#ifndef KARTOLIN_POWERCUT_ROW
    QSKIP("the recorder was not built (no libfuse3)");
#else
    if (::geteuid() != 0)
        QSKIP("needs root, to make file systems on loop devices and mount them");
    if (::access("/dev/loop-control", R_OK | W_OK) != 0)
        QSKIP("no loop devices here (/dev/loop-control)");
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        QSKIP("no FUSE here (/dev/fuse)");
    QVERIFY(folder.isValid());
    ::signal(SIGPIPE, SIG_IGN);  // a row that ended early is told nothing more
    // The saving user looks into the rows' folders.
    QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther);
    atLeast = std::max(100ull, FromEnvironment("KARTOLIN_POWERCUT_STATES", 100));
    const unsigned long long seed = FromEnvironment("KARTOLIN_POWERCUT_SEED", 1);
    qInfo("seed %llu (KARTOLIN_POWERCUT_SEED), at least %llu states a row (KARTOLIN_POWERCUT_STATES)", seed, atLeast);

    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = std::size(kRows);
    std::vector<RowProcess> rows(count);
    std::vector<Outcome> reports(count);
    for (std::size_t i = 0; i < count; ++i) {
        const QString at = folder.filePath(QString::number(i));
        QVERIFY(QDir().mkdir(at));
        QFile::setPermissions(at, QFile::permissions(at) | QFileDevice::ExeOther | QFileDevice::ReadOther);
        const QString saver = at + "/saver";  // where the saving user can run it
        QVERIFY(QFile::copy(KARTOLIN_SAVER, saver));
        QVERIFY(rows[i].Start({KARTOLIN_POWERCUT_ROW, at.toStdString(), kRows[i].fs, kRows[i].writer,
                               std::to_string(seed), std::to_string(atLeast), KARTOLIN_POWERCUT_RECORDER,
                               saver.toStdString(), kLock}));
    }
    // Every row records first: a mount while another row looks would take
    // the device numbers the crash states are to come back with.
    while (ReadSome(rows, reports, [](const RowProcess& r) { return !r.recorded; })) {
    }
    // All at once, as far as the rule of numbered rows lets them: each row
    // waits on the kernel's mounts most of the time.
    const auto startable = [&](std::size_t i) {
        if (rows[i].going)
            return false;
        for (std::size_t k = 0; k < count; ++k)
            if (k != i && kRows[i].numbered && !std::strcmp(kRows[k].fs, kRows[i].fs) && !rows[k].ended &&
                (rows[k].going || k < i))
                return false;
        return true;
    };
    do {
        for (std::size_t i = 0; i < count; ++i)
            if (startable(i))
                rows[i].GoOn();
    } while (ReadSome(rows, reports, [](const RowProcess& r) { return r.going; }));
    for (std::size_t i = 0; i < count; ++i)
        outcomes[Tag(kRows[i])] = reports[i];
    qInfo("all rows in %.1f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
#endif
}

void TestPowerCut::rows_data()
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        QTest::newRow(qPrintable(Tag(kRows[i]))) << static_cast<int>(i);
}

void TestPowerCut::rows()
{
    QFETCH(int, row);
    const Row& r = kRows[row];
    const Outcome& o = outcomes[Tag(r)];
    if (!o.skip.isEmpty())
        QSKIP(qPrintable(o.skip));
    QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
    QString kinds;
    for (auto k = o.kinds.begin(); k != o.kinds.end(); ++k)
        if (k.value())
            kinds += QString(" %1 %2").arg(k.key()).arg(k.value());
    qInfo("%s: %llu states (%.1f s, recorded in %.1f s):%s; copies named beside %llu, in the state folder %llu",
          qPrintable(Tag(r)), o.states, o.replaySeconds, o.recordSeconds, qPrintable(kinds), o.beside, o.inState);
    QVERIFY2(o.states >= atLeast, "fewer crash states than asked for");
    switch (r.expect) {
    case Expect::Safe:
        if (!o.faults.isEmpty()) {
            folder.setAutoRemove(false);
            QFAIL(qPrintable(QString("%1 of %2 states: %3%4").arg(o.faults.size()).arg(o.states)
                                 .arg(o.faults.mid(0, 5).join("; "))
                                 .arg(o.kept.isEmpty() ? "" : ". The first is kept in " + o.kept)));
        }
        if (QString(r.writer) == "links")
            QVERIFY2(o.beside > 0, "no state had a copy beside the file: the save did not make one there");
        if (QString(r.writer) == "state")
            QVERIFY2(o.inState > 0, "no state had a copy in the state folder: the save did not make one there");
        break;
    case Expect::Torn:
        QVERIFY2(o.kinds["torn"] > 0, "writing over the file never tore it: the crash states miss what a power cut does");
        break;
    case Expect::EmptyOrZeros:
        QVERIFY2(o.kinds["empty"] + o.kinds["zeros"] > 0,
                 "renaming without the file's sync never left it empty: the crash states miss what a power cut does");
        break;
    case Expect::Anything:
        break;
    }
}

void TestPowerCut::cleanupTestCase()
{
    if (!folder.autoRemove())
        qInfo("the recordings are kept in %s", qPrintable(folder.path()));
}

QTEST_APPLESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
