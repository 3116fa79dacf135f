// Start-up to a mapped window: the editor beside a bare Qt window with the
// same menus, a status bar and a QPlainTextEdit (menu_baseline), both built
// with the same flags. Each is started afresh and timed from its start to
// the moment the X server maps its window, on an X server of the
// benchmark's own (no window manager) with a session bus of its own, as a
// desktop gives one. The rounds are interleaved, the order turned each
// round; the figures are medians, the ratio that of each round's pair.
//
//   bench_startup [--rounds N] [--editor PATH]
//
// N is 15 unless given; PATH, another build of the editor to start.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The environment with `extra` ("NAME=value") put over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(extra.begin(), extra.end(), [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; }))
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// An X server and a session bus of the benchmark's own, for as long as
// this lives.
struct Desktop {
    std::string display;
    std::string bus;
    pid_t server = -1;
    pid_t busDaemon = -1;

    Desktop()
    {
        const std::string number = std::to_string(500 + ::getpid() % 400);
        server = Spawn({"/usr/bin/Xvfb", ":" + number, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                       Environment({}));
        for (int i = 0; i < 200 && !std::filesystem::exists("/tmp/.X11-unix/X" + number); ++i)
            ::usleep(50'000);
        display = ":" + number;
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char address[512] = {};
        long pid = -1;
        if (out && std::fscanf(out, "%511s %ld", address, &pid) == 2) {
            bus = address;
            busDaemon = static_cast<pid_t>(pid);
        }
        if (out)
            ::pclose(out);
    }
    ~Desktop()
    {
        if (busDaemon > 0)
            ::kill(busDaemon, SIGTERM);
        Stop(server);
    }
};

// From the program's start to the first window the server maps, in ms; -1
// where none is mapped within 30 s.
double TimeToMap(xcb_connection_t* c, const std::string& program, const std::vector<std::string>& env)
{
    xcb_flush(c);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        std::free(e);
    const auto start = Clock::now();
    const pid_t pid = Spawn({program}, env);
    double ms = -1;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    while (ms < 0 && pid > 0 && MsSince(start) < 30'000) {
        ::poll(&p, 1, 100);
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            if ((e->response_type & ~0x80) == XCB_MAP_NOTIFY && ms < 0)
                ms = MsSince(start);
            std::free(e);
        }
    }
    Stop(pid);
    return ms;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 15;
    std::string editor = KARTOLIN_PROGRAM;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--editor") == 0)
            editor = argv[++i];
    }
    const Desktop desktop;
    xcb_connection_t* c = xcb_connect(desktop.display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server on %s\n", desktop.display.c_str());
        return 1;
    }
    // Every window mapped at the top is heard of.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<std::string> extra = {"DISPLAY=" + desktop.display, "QT_QPA_PLATFORM=xcb"};
    if (!desktop.bus.empty())
        extra.push_back("DBUS_SESSION_BUS_ADDRESS=" + desktop.bus);
    const std::vector<std::string> env = Environment(extra);
    const std::string baseline = BASELINE_PROGRAM;
    // Once each first, so that both start from the page cache.
    TimeToMap(c, editor, env);
    TimeToMap(c, baseline, env);

    std::vector<double> editorMs, baselineMs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double e = 0;
        double b = 0;
        if (r % 2 == 0) {
            e = TimeToMap(c, editor, env);
            b = TimeToMap(c, baseline, env);
        } else {
            b = TimeToMap(c, baseline, env);
            e = TimeToMap(c, editor, env);
        }
        if (e < 0 || b < 0) {
            std::fprintf(stderr, "a window was not mapped\n");
            return 1;
        }
        editorMs.push_back(e);
        baselineMs.push_back(b);
        ratios.push_back(e / b);
    }
    xcb_disconnect(c);
    std::printf("start-up to a mapped window, medians of %d interleaved rounds%s\n", rounds,
                desktop.bus.empty() ? " (no session bus)" : ", a session bus running");
    std::printf("  Kartolin %8.1f ms   baseline %8.1f ms   ratio %5.2f (rounds %.2f to %.2f)\n", Median(editorMs),
                Median(baselineMs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
