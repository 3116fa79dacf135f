// How far the program's open and save of each shape of text are from the
// machine's floor, measured in the same run: each round opens the file the
// program's way and bare (read in blocks, the lines found by memchr and
// copied into the final buffer with CR LF), saves it the program's two ways
// and bare (a new file written, synced and renamed over, the folder synced;
// in place: the old bytes copied aside and synced, the new written over and
// synced, the copy removed; Floors.h). The ratios are of each round's pair; the
// figures are medians over the rounds. Peak: the memory an open adds, in a
// child process of its own, against the editor's text (the file and a CR a
// line) and against the file.
//
//   bench_floor [--large] [--rounds N] [--only NAME]
//
// Shapes of 50 MB and 200 MB; --large adds the 1 GiB ones, where the
// machine has the memory and the disk for them. --only runs the shapes
// whose name holds NAME. Files go to $TMPDIR (or /tmp), in a folder removed
// afterwards.

#include "bench/BenchFiles.h"
#include "bench/floor/Floors.h"
#include "bench/floor/Program.h"
#include "bench/floor/Shapes.h"
#include "text/core/TextCore.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One way measured against its floor, round by round.
struct Pair {
    std::vector<double> program, floor;
    void Add(double p, double f)
    {
        program.push_back(p);
        floor.push_back(f);
    }
    void Print(const char* what) const
    {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < program.size(); ++i)
            ratios.push_back(program[i] / floor[i]);
        std::printf("  %-9s %8.1f ms  floor %8.1f ms  ratio %5.2f (rounds %.2f to %.2f)\n", what,
                    Median(program) * 1e3, Median(floor) * 1e3, Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
};

long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

// What opening `path` adds to a process at its peak, in bytes.
double PeakOf(const std::string& path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = StatusKiB("VmRSS:");
        const auto core = Open(path);
        const double added = static_cast<double>(StatusKiB("VmHWM:") - before) * 1024;
        (void)!::write(fds[1], &added, sizeof added);
        ::_exit(0);
    }
    ::close(fds[1]);
    double added = -1;
    if (::read(fds[0], &added, sizeof added) != sizeof added)
        added = -1;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return added;
}

long MeminfoKiB(const char* field)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return std::strtol(line.c_str() + n, nullptr, 10);
    return -1;
}

// Why a shape cannot be measured here, or nothing: the run holds about
// five texts at once (the file made, two cores, the floor's text, the saved
// bytes) and writes about six files.
std::string NoRoomFor(const fs::path& folder, const Shape& shape)
{
    const double gib = static_cast<double>(1 << 30);
    const double memory = static_cast<double>(MeminfoKiB("MemAvailable:")) * 1024;
    const double disk = static_cast<double>(fs::space(folder).available);
    const double need = static_cast<double>(shape.bytes);
    if (memory < 5 * 1.2 * need + gib)
        return "needs " + std::to_string(static_cast<long>((6 * need + gib) / 1e6)) + " MB of memory";
    if (disk < 6 * need + gib)
        return "needs " + std::to_string(static_cast<long>((6 * need + gib) / 1e6)) + " MB of disk";
    return {};
}

void Measure(const fs::path& folder, const Shape& shape, int rounds)
{
    if (const std::string why = NoRoomFor(folder, shape); !why.empty()) {
        std::printf("\n%s: skipped, %s\n", shape.name, why.c_str());
        return;
    }
    const std::string doc = (folder / "doc.txt").string();
    Spill(doc, MakeFile(shape));
    const std::size_t size = fs::file_size(doc);
    std::printf("\n%s: %zu bytes\n", shape.name, size);
    std::fflush(stdout);
    const double peak = PeakOf(doc);

    const std::string replaced = (folder / "replaced.txt").string();
    const std::string inPlace = (folder / "inplace.txt").string();
    const std::string floorReplaced = (folder / "floor-replaced.txt").string();
    const std::string floorInPlace = (folder / "floor-inplace.txt").string();
    (void)FloorOpen(doc);
    std::unique_ptr<TextCore> core = Open(doc);
    Save(*core, replaced);
    const std::string saved = Slurp(replaced);
    Spill(inPlace, saved);
    Spill(floorInPlace, saved);
    // A second name keeps the save in place.
    fs::create_hard_link(inPlace, folder / "inplace-link.txt");

    Pair open, replace, place;
    for (int r = 0; r < rounds; ++r) {
        std::unique_ptr<TextCore> opened;
        const double p = Seconds([&] { opened = Open(doc); });
        opened.reset();
        FloorText bare;
        open.Add(p, Seconds([&] { bare = FloorOpen(doc); }));
        if (bare.length != static_cast<std::size_t>(core->Buffer().Length()))
            throw std::logic_error("the floor's text is not the program's");
        replace.Add(Seconds([&] { Save(*core, replaced); }), Seconds([&] { FloorReplace(floorReplaced, saved); }));
        place.Add(Seconds([&] { Save(*core, inPlace); }), Seconds([&] { FloorInPlace(floorInPlace, saved); }));
    }
    open.Print("open");
    replace.Print("replace");
    place.Print("in place");
    const auto text = static_cast<double>(core->Buffer().Length());
    std::printf("  peak at open %.3f x the editor's text (%.3f x the file)\n", peak / text,
                peak / static_cast<double>(size));
    std::fflush(stdout);
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        fs::remove(e.path());
}

}  // namespace

int main(int argc, char** argv)
{
    bool large = false;
    int rounds = 7;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kartolin-floor-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("temporary folder");
        return 1;
    }
    const fs::path folder = pattern;
    int status = 0;
    try {
        std::printf("medians of %d interleaved rounds; ratio: the program over its floor in the same round\n", rounds);
        for (const Shape& shape : Shapes(large))
            if (only.empty() || std::strstr(shape.name, only.c_str()))
                Measure(folder, shape, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(folder);
    return status;
}
