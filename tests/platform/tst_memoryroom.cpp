// The memory room read from made-up systems: the files of /proc and of the
// cgroup hierarchies laid out under a temporary folder.

#include "platform/MemoryRoom.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// This is 1048576 bytes.
constexpr qulonglong kMiB = 1 << 20;

// name=content pairs, each a file under the root; folders are made.
using Layout = QList<QPair<QString, QByteArray>>;

bool Lay(const QString& root, const Layout& files)
{
    for (const auto& [name, content] : files) {
        // Each name begins with '/', so appending it to the root gives a path below the root.
        const QString path = root + name;
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

QByteArray Mi(qulonglong n)
{
    return QByteArray::number(n * kMiB);
}

// MemAvailable of 16777216 kB is 16 GiB, the figure the no-cgroup row expects. MemFree differs
// from it, so reading the wrong line would show.
const QByteArray kMeminfo = "MemTotal:       33554432 kB\nMemFree:  1000 kB\nMemAvailable:   16777216 kB\n";

}  // namespace

class TestMemoryRoom : public QObject {
    Q_OBJECT

private slots:
    void room_data();
    void room();
    void thisProcess();
};

void TestMemoryRoom::room_data()
{
    QTest::addColumn<Layout>("files");
    QTest::addColumn<qulonglong>("expected");   // bytes; 0 for none given

    const QByteArray v2Mount = "30 20 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
    const QByteArray v1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                               "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
    const QString v2 = "/sys/fs/cgroup";
    const QString v1 = "/sys/fs/cgroup/memory";

    QTest::newRow("no cgroup: the memory available") << Layout{{"/proc/meminfo", kMeminfo}} << 16 * 1024 * kMiB;
    QTest::newRow("nothing readable: no figure") << Layout{{"/nothing", ""}} << qulonglong(kNoFigure);
    // A 400 MiB limit less 150 MiB in use, plus 10 MiB of inactive file cache, gives 260 MiB. Only
    // inactive_file counts, not file, and the parent's max sets no limit.
    QTest::newRow("v2: max less current, the group's inactive file cache counted")
        << Layout{{"/proc/meminfo", kMeminfo}, {"/proc/self/mountinfo", v2Mount}, {"/proc/self/cgroup", "0::/app/editor\n"},
                  {v2 + "/app/editor/memory.max", Mi(400) + "\n"}, {v2 + "/app/editor/memory.current", Mi(150) + "\n"},
                  {v2 + "/app/editor/memory.stat", "anon 1\nfile 2\ninactive_anon 9\ninactive_file " + Mi(10) + "\n"},
                  {v2 + "/app/memory.max", "max\n"}, {v2 + "/app/memory.current", Mi(500) + "\n"}}
        << 260 * kMiB;
    // The group has no limit, while the parent leaves 300 less 200, so the answer is 100 MiB.
    QTest::newRow("v2: a parent's tighter limit binds")
        << Layout{{"/proc/meminfo", kMeminfo}, {"/proc/self/mountinfo", v2Mount}, {"/proc/self/cgroup", "0::/app/editor\n"},
                  {v2 + "/app/editor/memory.max", "max\n"}, {v2 + "/app/editor/memory.current", Mi(150) + "\n"},
                  {v2 + "/app/memory.max", Mi(300) + "\n"}, {v2 + "/app/memory.current", Mi(200) + "\n"}}
        << 100 * kMiB;
    // 120 MiB in use over a 100 MiB limit is expected to give 0, not a negative or wrapped figure.
    QTest::newRow("v2: over its limit, no room")
        << Layout{{"/proc/meminfo", kMeminfo}, {"/proc/self/mountinfo", v2Mount}, {"/proc/self/cgroup", "0::/g\n"},
                  {v2 + "/g/memory.max", Mi(100) + "\n"}, {v2 + "/g/memory.current", Mi(120) + "\n"}}
        << qulonglong(0);
    // 600 less 100, plus total_inactive_file of 20, is 520 MiB. Counting inactive_file's 1 byte
    // instead would miss it. The root's limit less its 9000 MiB usage is far larger, and the cpu
    // hierarchy's limit of 1 would leave almost nothing if it were read.
    QTest::newRow("v1: limit less usage, inactive file of the hierarchy counted, other hierarchies ignored")
        << Layout{{"/proc/meminfo", kMeminfo}, {"/proc/self/mountinfo", v1Mount},
                  {"/proc/self/cgroup", "5:cpu:/elsewhere\n4:memory:/job\n0::/\n"},
                  {v1 + "/job/memory.limit_in_bytes", Mi(600) + "\n"}, {v1 + "/job/memory.usage_in_bytes", Mi(100) + "\n"},
                  {v1 + "/job/memory.stat", "inactive_file 1\ntotal_inactive_file " + Mi(20) + "\n"},
                  {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}, {v1 + "/memory.usage_in_bytes", Mi(9000) + "\n"},
                  {"/sys/fs/cgroup/cpu/elsewhere/memory.limit_in_bytes", "1\n"}}
        << 520 * kMiB;
    // A container's mount shows only its own part of the hierarchy, while
    // /proc/self/cgroup names the whole path.
    QTest::newRow("v1: the path within a mount of part of the hierarchy")
        << Layout{{"/proc/meminfo", kMeminfo},
                  {"/proc/self/mountinfo", "35 31 0:32 /docker/c1 /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
                  {"/proc/self/cgroup", "4:memory:/docker/c1/inner\n"},
                  {v1 + "/inner/memory.limit_in_bytes", Mi(50) + "\n"}, {v1 + "/inner/memory.usage_in_bytes", Mi(20) + "\n"},
                  {v1 + "/memory.limit_in_bytes", Mi(1000) + "\n"}, {v1 + "/memory.usage_in_bytes", Mi(20) + "\n"}}
        << 30 * kMiB;
    // \040 is mountinfo's octal escape for a space. 64 less 60 gives 4 MiB, and no meminfo exists
    // to bound it.
    QTest::newRow("v2 mount with spaces in its path")
        << Layout{{"/proc/self/mountinfo", "30 20 0:26 / /my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
                  {"/proc/self/cgroup", "0::/\n"}, {"/my cgroups/memory.max", Mi(64) + "\n"},
                  {"/my cgroups/memory.current", Mi(60) + "\n"}}
        << 4 * kMiB;
    // 1024 kB available is 1 MiB, below the group's 99 MiB, so the smaller figure wins.
    QTest::newRow("the memory available is less than the group's room")
        << Layout{{"/proc/meminfo", "MemAvailable: 1024 kB\n"}, {"/proc/self/mountinfo", v2Mount}, {"/proc/self/cgroup", "0::/g\n"},
                  {v2 + "/g/memory.max", Mi(100) + "\n"}, {v2 + "/g/memory.current", Mi(1) + "\n"}}
        << kMiB;
}

void TestMemoryRoom::room()
{
    QFETCH(Layout, files);
    QFETCH(qulonglong, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(Lay(dir.path(), files));
    // The temporary folder serves as the root under which the /proc and /sys paths are looked up.
    QCOMPARE(qulonglong(MemoryRoomUnder(dir.path().toStdString())), expected);
}

// The real system: never more than the machine has available.
void TestMemoryRoom::thisProcess()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    qulonglong available = 0;
    for (const QByteArray& line : meminfo.readAll().split('\n'))
        if (line.startsWith("MemAvailable:"))
            available = line.mid(13).trimmed().split(' ').value(0).toULongLong() * 1024;
    QVERIFY(available > 0);
    const qulonglong room = MemoryRoom();
    QVERIFY(room > 0);
    // A tenth of slack is allowed: with 10 GiB read as available, up to 11 GiB of room passes.
    QVERIFY2(room <= available + available / 10, qPrintable(QString::number(room)));
    QVERIFY(FitsInMemory(1, 1.0));
    // A single byte with 1.0 fits, while the whole room with 2.0 must not.
    QVERIFY(!FitsInMemory(room, 2.0));
}

QTEST_GUILESS_MAIN(TestMemoryRoom)
#include "tst_memoryroom.moc"
