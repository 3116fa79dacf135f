/*
 * Prints the parent's result tables by running each case as a fresh process of this same program,
 * given by self, with command-line flags choosing the case. The child's standard output is read
 * back as name and number pairs separated by whitespace. Figures holds those pairs and answers -1
 * for any name the child did not print, and Print shows a negative value as a dash, so a failed or
 * skipped measurement leaves a row empty and the table goes on. LargeFiles, TabLine and WideLine
 * write their own files into folder before running and remove them afterwards. EditPeaks may first
 * start an X server and an offering program that live as long as the call.
 */
#include "bench/memo/Tables.h"

#include "bench/BenchFiles.h"
#include "bench/memo/Measure.h"
#include "bench/memo/Texts.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

struct Figures {
    std::vector<std::pair<std::string, double>> values;
    // A linear search over a few names: the first pair with the key wins, and -1 means the key is
    // absent, which Print and the callers read as no figure.
    double Get(const std::string& key) const
    {
        for (const auto& [k, v] : values)
            if (k == key)
                return v;
        return -1;
    }
};

Figures RunCommand(const std::string& command)
{
    Figures f;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return f;
    char key[64];
    double value = 0;
    // Reads pairs in order until one fails to parse or the output ends; a child that printed
    // nothing, or a popen that failed, leaves values empty, so every Get answers -1.
    while (std::fscanf(pipe, "%63s %lf", key, &value) == 2)
        f.values.emplace_back(key, value);
    ::pclose(pipe);
    return f;
}

Figures RunChild(const std::string& self, const std::string& way, const fs::path& file, const std::string& mode)
{
    // Builds the child's form --child WAY FILE MODE; self and the path are quoted for the shell
    // that popen runs.
    return RunCommand(Quote(self) + " --child " + way + " " + Quote(file.string()) + " " + mode);
}

void Print(const char* label, double ms, const char* unit = "ms")
{
    // A negative value means the child gave no figure for this label.
    if (ms < 0)
        std::printf("  %-44s %10s\n", label, "-");
    else
        std::printf("  %-44s %10.2f %s\n", label, ms, unit);
}

}  // namespace

void WaysTable(const std::string& self, const std::vector<std::string>& ways, const std::vector<File>& files)
{
    std::printf("1 MB = 10^6 bytes; times in ms, medians; peak = resident set above the empty editor's\n");
    for (const std::string& way : ways) {
        std::printf("\n%s\n", way.c_str());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const File& f = files[i];
            // The 80-character file is only opened: its typing costs are those
            // of the short lines.
            const Figures r = RunChild(self, way, f.path, i != 1 && way != "read" ? "full" : "open");
            std::printf(" %s (%.1f MB)\n", f.label, static_cast<double>(fs::file_size(f.path)) / 1e6);
            Print("open (read, recode, place, first paint)", r.Get("open"));
            Print("  of which read and recode", r.Get("read"));
            Print("  of which placing the text in the widget", r.Get("place"));
            Print("peak memory", r.Get("peak"), "MB");
            // The 80-character file (index 1) and the read way stop after open and peak, matching
            // the open mode their child ran in, so no rows of dashes are printed for keys and
            // save.
            if (i == 1 || way == "read")
                continue;
            // The short-lines file (index 0) and the long line share these rows; the labels say
            // where the caret stands in each.
            Print(i == 0 ? "keystroke at the end" : "keystroke at the end of the line", r.Get("key-end"));
            Print(i == 0 ? "keystroke in the middle line" : "keystroke in the middle", r.Get("key-middle"));
            Print("typing 200 keys on from there: median", r.Get("typing-median"));
            Print("  the worst of them", r.Get("typing-worst"));
            Print("Left", r.Get("left"));
            Print("End", r.Get("end"));
            Print("Ctrl+End", r.Get("ctrl-end"));
            Print("Page Down", r.Get("page-down"));
            Print("save through the lines", r.Get("save"));
        }
    }
}

void AccessibilityTable(const std::string& self, const std::vector<File>& files)
{
    std::printf("\naccessibility off / on (memo, a screen reader listening)\n");
    std::printf("  %-36s %10s %10s %7s\n", "", "off", "on", "on/off");
    // A row shows dashes when either side lacks the figure; on/off shows 0 when off is 0, so there
    // is no division by zero.
    auto row = [](const char* label, double off, double on, const char* unit) {
        if (off < 0 || on < 0) {
            std::printf("  %-36s %10s %10s\n", label, "-", "-");
            return;
        }
        std::printf("  %-36s %7.1f %-2s %7.1f %-2s %7.2f\n", label, off, unit, on, unit, off > 0 ? on / off : 0.0);
    };
    // Off and on take turns, so that whatever else the machine does weighs
    // on both alike; each figure is the median of its runs.
    constexpr int kRuns = 3;
    // Keys come from the first run, so a key missing from a later run enters its median as -1;
    // runs always holds kRuns entries here.
    auto median = [](const std::vector<Figures>& runs) {
        Figures m;
        for (const auto& [key, value] : runs.front().values) {
            std::vector<double> v;
            for (const Figures& r : runs)
                v.push_back(r.Get(key));
            m.values.emplace_back(key, Median(v));
        }
        return m;
    };
    for (const File& f : files) {
        std::vector<Figures> offRuns;
        std::vector<Figures> onRuns;
        for (int i = 0; i < kRuns; ++i) {
            // Each pass runs one child with accessibility off and one with it on, back to back.
            offRuns.push_back(RunChild(self, "memo", f.path, "edits"));
            onRuns.push_back(RunChild(self, "memo+a11y", f.path, "edits"));
        }
        // Only the first run of each side is checked: if that child printed nothing, the whole
        // file is reported as failed.
        if (offRuns.front().values.empty() || onRuns.front().values.empty()) {
            std::printf(" %s: the measurement failed\n", f.label);
            continue;
        }
        const Figures off = median(offRuns);
        const Figures on = median(onRuns);
        std::printf(" %s (%.1f MB)\n", f.label, static_cast<double>(fs::file_size(f.path)) / 1e6);
        row("open", off.Get("open"), on.Get("open"), "ms");
        row("peak memory after the open", off.Get("peak"), on.Get("peak"), "MB");
        row("cut the whole text", off.Get("cut"), on.Get("cut"), "ms");
        row("paste it back", off.Get("paste"), on.Get("paste"), "ms");
        row("peak memory after cut and paste", off.Get("peak-edits"), on.Get("peak-edits"), "MB");
        // Figures for what is sent to the reader exist only with accessibility on, so these rows
        // have no off column.
        std::printf("  %-36s %10s %7.3f MB\n", "sent to the reader: open", "", on.Get("sent-open"));
        std::printf("  %-36s %10s %7.3f MB\n", "sent to the reader: cut and paste", "", on.Get("sent-edits"));
    }
}

namespace {

// Files of a gigabyte and more are made at run time where the machine can
// hold them.
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// MemAvailable in bytes, 0 when unknown.
std::uint64_t MemoryAvailable()
{
    // MeminfoKb answers -1 when unknown; the max turns that into 0 before the unsigned cast, so an
    // unknown figure reads as no memory instead of a huge amount.
    return static_cast<std::uint64_t>(std::max(0L, MeminfoKb("MemAvailable"))) * 1024;
}

// `unit` (whole lines) repeated up to `size` bytes, cut after a whole line;
// written and on disk before anything is timed.
void SpillRepeated(const fs::path& path, const std::string& unit, std::uint64_t size)
{
    {
        // The inner scope closes the stream, and so flushes it, before sync runs.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::uint64_t written = 0;
        // Writes whole copies of unit while they still fit within size.
        for (; written + unit.size() <= size; written += unit.size())
            out.write(unit.data(), static_cast<std::streamsize>(unit.size()));
        // For the remaining r = size - written bytes, the last newline at or before index r-1 ends
        // the partial copy, so the file stays within size and ends on a whole line; for example,
        // unit ab LF cd LF (6 bytes) and size 10 give one copy, r = 4, a newline found at index 2,
        // three more bytes and a file of 9 bytes. If no newline is in reach, nothing more is
        // written.
        const std::size_t cut = size > written ? unit.rfind('\n', static_cast<std::size_t>(size - written - 1)) : std::string::npos;
        if (cut != std::string::npos)
            out.write(unit.data(), static_cast<std::streamsize>(cut + 1));
    }
    ::sync();
}

// Why a file of `size` bytes cannot be measured here, or nothing.
std::string NoRoomFor(const fs::path& folder, std::uint64_t size)
{
    const std::uint64_t memory = MemoryAvailable();
    // Available memory must cover one and a half times the file plus half a GiB: a 1 GiB file
    // needs 2048 MiB. Shifting by 20 turns bytes into MiB.
    if (memory < size + size / 2 + kGiB / 2)
        return "skipped: needs " + std::to_string((size + size / 2 + kGiB / 2) >> 20) + " MiB of memory available, has " +
               std::to_string(memory >> 20);
    const std::uintmax_t disk = fs::space(folder).available;
    // The disk must hold the file plus a quarter GiB.
    if (disk < size + kGiB / 4)
        return "skipped: needs " + std::to_string((size + kGiB / 4) >> 20) + " MiB free in " + folder.string() +
               ", has " + std::to_string(disk >> 20);
    return {};
}

// One column of the table: a way of running the editor.
struct Condition {
    const char* label;
    const char* way;
};

}  // namespace

void LargeFiles(const std::string& self, const fs::path& folder, const fs::path& fifty, const std::string& shortUnit,
                const std::string& wideUnit)
{
    // One row of the table: a null unit uses the 50 MB file already made, which is neither checked
    // for room nor removed; size is in bytes.
    struct Large {
        const char* label;
        const std::string* unit;   // null: the 50 MB file as made
        std::uint64_t size;
    };
    const std::vector<Large> files = {
        {"50 MB of short lines", nullptr, 0},
        {"1 GiB of 80-character lines", &wideUnit, kGiB},
        {"1 GiB of short lines", &shortUnit, kGiB},
        {"3 GiB of 80-character lines", &wideUnit, 3 * kGiB},
    };
    // way is passed to the child as its WAY argument; label heads the column.
    const std::vector<Condition> conditions = {{"accessibility off", "memo"}, {"accessibility on", "memo+a11y"}};

    std::printf("\nOpening through the text area, each in a fresh process: time and processor time (ms; on a busy "
                "machine the first grows, the second hardly), peak resident set above the empty editor's (MB) and "
                "its ratio to the file, memory of the line index (MB)\n");
    std::printf("  %-30s %10s", "file", "size MB");
    for (const Condition& c : conditions)
        std::printf(" | %-43s", c.label);
    std::printf("\n  %-30s %10s", "", "");
    for (std::size_t i = 0; i < conditions.size(); ++i)
        std::printf(" | %8s %8s %9s %6s %8s", "open", "cpu", "peak", "x", "index");
    std::printf("\n");
    for (const Large& f : files) {
        // Every file made here uses the same name in folder and is removed after its row, so at
        // most one large file is on disk at a time.
        const fs::path path = f.unit ? folder / "large.txt" : fifty;
        if (f.unit) {
            const std::string reason = NoRoomFor(folder, f.size);
            if (!reason.empty()) {
                // A skipped file prints its reason in place of its columns and is never written.
                std::printf("  %-30s %10.1f   %s\n", f.label, static_cast<double>(f.size) / 1e6, reason.c_str());
                continue;
            }
            SpillRepeated(path, *f.unit, f.size);
        }
        const double size = static_cast<double>(fs::file_size(path)) / 1e6;
        std::printf("  %-30s %10.1f", f.label, size);
        for (const Condition& c : conditions) {
            const Figures r = RunChild(self, c.way, path, "open");
            // A child with no open figure marks only its own column as failed; the other condition
            // still runs.
            if (r.Get("open") < 0)
                std::printf(" | %-43s", "failed");
            else
                std::printf(" | %8.0f %8.0f %9.1f %6.2f %8.1f", r.Get("open"), r.Get("cpu"), r.Get("peak"), r.Get("peak") / size,
                            r.Get("index"));
        }
        std::printf("\n");
        // Flushed after each row so the row shows before the next, slower file is made and
        // measured.
        std::fflush(stdout);
        if (f.unit)
            fs::remove(path);
    }
}

void TabLine(const std::string& self, const fs::path& folder, const std::vector<std::string>& words)
{
    const fs::path path = folder / "tabs.txt";
    {
        // With size 1, JoinedLines stops after its first line, so this is a single line of exactly
        // 100,000,000 characters followed by a newline.
        std::string line = JoinedLines(words, 100'000'000, 1);
        // The first space becomes the tab near the start of the line.
        line[line.find(' ')] = '\t';
        // Every millionth position becomes a tab, whatever character stood there; the bound size -
        // 1 keeps the final newline.
        for (std::size_t at = 1'000'000; at < line.size() - 1; at += 1'000'000)
            line[at] = '\t';
        Spill(path, line);
    }
    (void)Slurp(path);
    const Figures r = RunCommand(Quote(self) + " --tabs " + Quote(path.string()));
    std::printf("\ntabs\n one line of 100 MB holding tabs (%.1f MB)\n", static_cast<double>(fs::file_size(path)) / 1e6);
    Print("open (read, recode, place, first paint)", r.Get("open"));
    Print("idle CPU over 3 s, caret blinking", r.Get("idle"), "%");
    Print("keystroke in the middle", r.Get("key-middle"));
    Print("keystroke at the end of the line", r.Get("key-end"));
    Print("End", r.Get("end"));
    fs::remove(path);
}

void WideLine(const std::string& self, const fs::path& folder, const std::vector<std::string>& words)
{
    const fs::path path = folder / "wide-line.txt";
    {
        std::string line = JoinedLines(words, 300'000'000, 1);
        // Drops the newline, so the file holds no line break.
        line.pop_back();
        // Every space becomes a tab, so each word is parted from the next by one tab.
        std::replace(line.begin(), line.end(), ' ', '\t');
        Spill(path, line);
    }
    (void)Slurp(path);
    const Figures r = RunCommand(Quote(self) + " --wide " + Quote(path.string()));
    std::printf("\nwide\n one line of 300 MB, words parted by tabs (%.1f MB)\n", static_cast<double>(fs::file_size(path)) / 1e6);
    Print("open (read, recode, place, first paint)", r.Get("open"));
    Print("width", r.Get("width"), "million px");
    Print("End from the start", r.Get("end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("end-shown"), "");
    Print("Ctrl+End from the start", r.Get("ctrl-end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("ctrl-end-shown"), "");
    Print("keystroke at the end", r.Get("key-end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("key-end-shown"), "");
    fs::remove(path);
}

namespace {

// An X server and another program offering the pasted text on it, for as
// long as this lives; `display` is empty where there is none.
struct OtherProgram {
    std::string display;
    std::string why;
    std::vector<long> pids;

    OtherProgram(const std::string& self, const File& file)
    {
        // Without Xvfb the object stays empty, with display empty and why set, and EditPeaks runs
        // its child without an X display.
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
            why = "no Xvfb";
            return;
        }
        // A display number from 400 to 799, taken from this process id, so concurrent runs are
        // unlikely to share one.
        const std::string shown = ":" + std::to_string(400 + ::getpid() % 400);
        const fs::path log = fs::temp_directory_path() / ("bench-offer-" + std::to_string(::getpid()));
        pids.push_back(Started("Xvfb " + shown + " -nolisten tcp >/dev/null 2>&1"));
        // Waits up to 100 × 50 ms = 5 s for the server's socket, then goes on either way; the
        // offering program's own wait decides the outcome.
        for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + shown.substr(1)); ++i)
            ::usleep(50'000);
        pids.push_back(Started("DISPLAY=" + shown + " QT_QPA_PLATFORM=xcb " + Quote(self) + " --offer " +
                               Quote(file.path.string()) + " >" + Quote(log.string()) + " 2>/dev/null"));
        // Waits up to 1200 × 50 ms = 60 s for the offering program to write offered to its log;
        // display is set only then, so an empty display means no other program.
        for (int i = 0; i < 1200 && Slurp(log).find("offered") == std::string::npos; ++i)
            ::usleep(50'000);
        if (Slurp(log).find("offered") == std::string::npos)
            why = "the offering program did not start";
        else
            display = shown;
        fs::remove(log);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram()
    {
        // Stops the newest first, so the offering program goes before its X server; an id of -1
        // from a failed start is skipped.
        for (auto it = pids.rbegin(); it != pids.rend(); ++it)
            if (*it > 0)
                ::kill(static_cast<pid_t>(*it), SIGTERM);
    }

    // The id of a command started in the background, its output sent
    // elsewhere by the command itself.
    static long Started(const std::string& command)
    {
        // The shell runs the command in the background and echoes its process id, the only thing
        // the pipe carries; a failed pipe or an unreadable number gives -1.
        FILE* pipe = ::popen((command + " </dev/null & echo $!").c_str(), "r");
        long pid = -1;
        if (pipe) {
            if (std::fscanf(pipe, "%ld", &pid) != 1)
                pid = -1;
            ::pclose(pipe);
        }
        return pid;
    }
};

}  // namespace

void EditPeaks(const std::string& self, const File& file)
{
    const OtherProgram other(self, file);
    // The DISPLAY and platform prefix is added only when the other program came up; otherwise the
    // child runs under the environment as inherited.
    const std::string on = other.display.empty() ? "" : "DISPLAY=" + other.display + " QT_QPA_PLATFORM=xcb ";
    const Figures r = RunCommand(on + Quote(self) + " --peaks " + Quote(file.path.string()));
    std::printf("\npeaks\n %s (%.1f MB), %.0f MB pasted at its end, each step's peak above the state before it\n",
                file.label, r.Get("document"), r.Get("pasted"));
    // other is 1 only when the child reports that it used the other program's clipboard; any other
    // value, -1 included, prints the own-clipboard line with the reason kept in why.
    if (r.Get("other") == 1)
        std::printf(" the clipboard another program's on an X server, the copy asked for by xclip\n");
    else
        std::printf(" the clipboard this program's own (%s)\n", other.why.c_str());
    const double pasted = r.Get("pasted");
    for (const char* step : {"paste", "cut", "undo", "copy"}) {
        // A step that frees what it replaces may peak below where it began.
        const double peak = std::max(0.0, r.Get(std::string(step) + "-peak"));
        // Figures are looked up as step-peak and step-ms; a missing time marks the step as failed,
        // whatever its peak.
        if (r.Get(std::string(step) + "-ms") < 0) {
            std::printf("  %-10s %10s\n", step, "failed");
            continue;
        }
        // The ratio of the peak to the size pasted: a 400 MB peak for 200 MB pasted prints 2.00 x.
        std::printf("  %-10s %10.1f MB %6.2f x %10.1f ms\n", step, peak, peak / pasted, r.Get(std::string(step) + "-ms"));
    }
    // Only an explicit 0 prints this line; an absent figure (-1) prints nothing.
    if (r.Get("restored") == 0)
        std::printf("  the undo did not bring the pasted text back\n");
    // Checked only when the other program's clipboard was used.
    if (r.Get("other") == 1 && r.Get("asked") != 1)
        std::printf("  the copy was not read by the program that asked\n");
}
