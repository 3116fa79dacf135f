#pragma once
// The saver (saver.cpp) in a process of its own: run as the saving user, to
// see what an ordinary user's save does, or stopped and killed halfway, to
// see what a save killed at any moment leaves behind.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

// The saving user and a group it belongs to, when the tests run as root.
constexpr uid_t kSaver = 60001;
constexpr gid_t kShared = 60100;

// The saver is built beside the test; the test's folder may be closed to
// other users, so it is run from a copy in `folder`.
inline QString SaverIn(const QString& folder)
{
    const QString built = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).dir().filePath("saver");
    const QString copy = folder + "/saver";
    if (!QFile::exists(copy) && !QFile::copy(built, copy))
        qFatal("cannot copy the saver from %s", qPrintable(built));
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    return copy;
}

// The saver's command: as root through setpriv as the saving user, with no
// capabilities; otherwise as the user running the tests.
inline QStringList AsSaver(const QString& saver)
{
    if (::geteuid() != 0)
        return {saver};
    return {"/usr/bin/setpriv", "--reuid=" + QString::number(kSaver), "--regid=" + QString::number(kSaver),
            "--groups=" + QString::number(kShared), "--inh-caps=-all", "--", saver};
}

// "" after a save as the saving user, else its failure's message.
inline QString SaveAsUser(const QString& saver, const QStringList& saverArguments)
{
    QStringList arguments = AsSaver(saver) + saverArguments;
    QProcess process;
    process.start(arguments.takeFirst(), arguments);
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        qFatal("the saver did not finish: %s", qPrintable(process.errorString()));
    return process.exitCode() == 0 ? QString() : QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
}

// Where a killed save is stopped: at lines inside the writing (the saver
// stops itself there), then at moments spread over the whole save.
inline std::vector<std::size_t> KillLines(std::size_t lines)
{
    return {0, lines / 2, lines - 1};
}
inline const std::vector<std::chrono::milliseconds> kKillMoments = {
    std::chrono::milliseconds(0),  std::chrono::milliseconds(2),   std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(20),  std::chrono::milliseconds(40),
    std::chrono::milliseconds(70), std::chrono::milliseconds(100), std::chrono::milliseconds(150),
    std::chrono::milliseconds(250), std::chrono::milliseconds(400)};

// Starts `command`, waits until it stops itself (no `delay`) or for `delay`,
// and kills it; the wait's status, or -1 where it could not be started.
inline int KillWhen(const QStringList& command, std::optional<std::chrono::milliseconds> delay)
{
    std::vector<QByteArray> words;
    for (const QString& w : command)
        words.push_back(QFile::encodeName(w));
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (!delay)
        ::waitpid(pid, &status, WUNTRACED);
    else
        std::this_thread::sleep_for(*delay);
    ::kill(pid, SIGKILL);
    int ended = 0;
    ::waitpid(pid, &ended, 0);
    return delay ? ended : status;
}

// The same; the test has failed when the saver could not be stopped.
inline void KillWhenStopped(const QStringList& command, std::optional<std::chrono::milliseconds> delay)
{
    const int status = KillWhen(command, delay);
    QVERIFY2(status != -1, "the saver could not be started");
    if (!delay)
        QVERIFY2(WIFSTOPPED(status), qPrintable(QString("the saver ended before the point it stops at (%1 %2)")
                                                    .arg(WIFEXITED(status) ? "exit" : "signal")
                                                    .arg(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))));
}

// The saver lets it reach the line `stopAt` (where it stops itself) or run
// for `delay`, and is killed.
inline void RunAndKill(const QStringList& command, std::optional<std::size_t> stopAt, std::chrono::milliseconds delay)
{
    if (stopAt)
        KillWhenStopped(command + QStringList{QString::number(*stopAt)}, std::nullopt);
    else
        KillWhenStopped(command, delay);
}
