// Large documents in the text area: open (read, recode, place, first paint),
// peak memory, a keystroke with its repaint, caret moves and save, on three
// files made at run time from the system's Polish word list:
//   - 50 MB of short lines (a word a line),
//   - 50 MB of 80-character lines,
//   - one line of 1,000,000 characters.
//
// Each measurement runs in a fresh process of its own so that the peak
// memory belongs to that file alone. The parent prints one table.
//
//   bench_memo              every way below, then the large files, accessibility
//                           off and on, and the tab line
//   bench_memo memo read    only those
//   bench_memo large        only the large files: 50 MB, 1 GiB and 3 GiB
//                           through the text area, open time and peak,
//                           accessibility off and on
//   bench_memo a11y         only accessibility off and on for 50 MB,
//                           with cutting and pasting
//   bench_memo tabs         only the tab line
//   bench_memo wide         only the wide line (never by default)
//   bench_memo peaks        only the peaks of a 200 MB paste, its cut and
//                           its undo, in the 50 MB document of short lines
//
// The tab line: one line of 100 MB holding a tab near its start and one
// every megabyte, in the real TMemo: idle CPU over 3 s with the caret
// blinking in the middle, and a keystroke there and at the end.
//
// The wide line: one line of 300 MB, its words parted by tabs, wider than an
// int of pixels; open, End, Ctrl+End and a keystroke there, each with
// whether the caret shows. Built with the undefined-behaviour sanitizer by
// scripts/wide-line.
//
// The ways: "read", the reader alone with nothing placed; "memo", the real
// TMemo; "view", the plain-text view filled with a copy of the text;
// "view-adopting", the view taking over the reader's string; "plain-detached" and
// "plain-chunked", a QPlainTextEdit whose document is built apart with its
// history off and attached once, filled whole or in 1 MB pieces.
//
// Last, the real TMemo with accessibility off and on, side by side: open,
// cutting the whole text and pasting it back, with what a listening screen
// reader would be sent.

#include "bench/BenchFiles.h"
#include "bench/memo/Children.h"
#include "bench/memo/EditPeaks.h"
#include "bench/memo/Tables.h"
#include "bench/memo/Texts.h"

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A child's run: --child WAY FILE [MODE], --tabs FILE, --wide FILE or
// --peaks FILE; -1 when the arguments ask for none.
int RunAsChild(int argc, char** argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--tabs") == 0)
            return TabChild(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--wide") == 0)
            return WideChild(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--peaks") == 0)
            return EditPeaksChild(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "--offer") == 0)
            return OfferChild(argv[2]);
        if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
            return Child(argv[2], argv[3], argc > 4 ? argv[4] : "open");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return -1;
}

// Takes `name` out of the list, telling whether it was there.
bool Take(std::vector<std::string>& ways, const char* name)
{
    const auto at = std::find(ways.begin(), ways.end(), name);
    if (at == ways.end())
        return false;
    ways.erase(at);
    return true;
}

// The three files every way is measured on, made in `folder` and read once
// into the page cache.
std::vector<File> MakeFiles(const fs::path& folder, const std::vector<std::string>& words,
                            const std::string& shortUnit, const std::string& wideUnit)
{
    const std::vector<File> files = {
        {"50 MB of short lines", folder / "short.txt"},
        {"50 MB of 80-character lines", folder / "wide.txt"},
        {"one line of 1,000,000 characters", folder / "long.txt"},
    };
    Spill(files[0].path, shortUnit);
    Spill(files[1].path, wideUnit);
    Spill(files[2].path, JoinedLines(words, kLongLine, 1));
    for (const File& f : files)
        (void)Slurp(f.path);
    return files;
}

void RunTables(std::vector<std::string> ways, const fs::path& folder)
{
    const bool largeFiles = Take(ways, "large");
    const bool accessibility = Take(ways, "a11y");
    const bool tabs = Take(ways, "tabs");
    const bool wide = Take(ways, "wide");
    const bool peaks = Take(ways, "peaks");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> words = Words(folder);
    const std::string shortUnit = ShortLines(words);
    const std::string wideUnit = JoinedLines(words, 80, kSize);
    const std::vector<File> files = MakeFiles(folder, words, shortUnit, wideUnit);
    WaysTable(self, ways, files);
    if (largeFiles)
        LargeFiles(self, folder, files[0].path, shortUnit, wideUnit);
    if (accessibility)
        AccessibilityTable(self, {files[0]});
    if (tabs)
        TabLine(self, folder, words);
    if (wide)
        WideLine(self, folder, words);
    if (peaks)
        EditPeaks(self, files[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const int child = RunAsChild(argc, argv); child >= 0)
        return child;
    if (!fs::exists(kWordList)) {
        std::fprintf(stderr, "%s is missing (Debian package wpolish)\n", kWordList);
        return 1;
    }
    std::vector<std::string> ways = {"read", "memo", "view", "view-adopting", "plain-detached", "plain-chunked",
                                     "large", "a11y", "tabs", "peaks"};
    if (argc > 1)
        ways.assign(argv + 1, argv + argc);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kartolin-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("temporary folder");
        return 1;
    }
    const fs::path folder = pattern;
    int status = 0;
    try {
        RunTables(ways, folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(folder);
    return status;
}
