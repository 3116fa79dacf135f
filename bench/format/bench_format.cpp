// Throughput of the reader and the writer on a ~100 MB Polish text, next to
// `iconv -f ISO-8859-2 -t CP1250` on the same file as the reference.
//
// The text is made at run time from the system's Polish word list, in a
// temporary folder that is removed afterwards.

#include "bench/BenchFiles.h"
#include "document/EInOutError.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// main converts this UTF-8 list to ISO-8859-2 with iconv before use, and exits with status 1 when
// the list is absent.
constexpr const char* kWordList = "/usr/share/dict/polish";
// MakeText stops once the text reaches this size, so it overshoots by at most one word and its
// separator.
constexpr std::size_t kTargetSize = 100'000'000;
// Each measured step runs this many times, and only the fastest run counts.
constexpr int kRuns = 3;

// Best of a few runs, in seconds.
double Best(const std::function<void()>& run)
{
    // Starts above any real duration, so the first run always replaces it.
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The word list repeated up to the target size, cut after a whole line;
// either a word a line, or words joined by spaces into lines of prose width.
std::string MakeText(const std::string& words, bool prose)
{
    std::string text;
    text.reserve(kTargetSize + 256);
    std::size_t lineStart = 0;
    while (text.size() < kTargetSize) {
        std::size_t from = 0;
        // Each outer pass repeats the whole list. This check stops midway through the list once
        // the target is reached.
        while (from < words.size() && text.size() < kTargetSize) {
            std::size_t at = words.find('\n', from);
            // A last word without a line break ends at the string's end.
            if (at == std::string::npos)
                at = words.size();
            text.append(words, from, at - from);
            from = at + 1;
            // A prose line is measured after its word and before its separator. From lineStart, 70
            // bytes stay under 72 and get a space; a further 5-byte word makes 76 and gets a line
            // break.
            const bool endLine = !prose || text.size() - lineStart >= 72;
            text += endLine ? '\n' : ' ';
            if (endLine)
                lineStart = text.size();
        }
    }
    // A prose text cut at the target ends with a space, which becomes a line break so the file
    // ends in a whole line.
    if (text.back() == ' ')
        text.back() = '\n';
    return text;
}

double Mb(std::size_t bytes)
{
    // Decimal megabytes, as the printed note says.
    return static_cast<double>(bytes) / 1e6;
}

void Measure(const fs::path& folder, const fs::path& fastFolder, const std::string& file, const char* shape)
{
    const fs::path in = folder / "text.txt";
    Spill(in, file);
    // Counted only to print the file's shape.
    const std::size_t lineCount = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n'));
    std::printf("\n%s: %.1f MB, %zu lines\n", shape, Mb(file.size()), lineCount);

    std::string text;
    auto read = [&] {
        OtwartyPlik plik;
        text = Wczytaj(in.string(), plik, std::numeric_limits<std::size_t>::max());
        plik.Close();
    };
    // An untimed read first puts the file into the page cache, so the timed runs measure the
    // reader rather than the disk.
    read();  // into the page cache
    const double readSeconds = Best(read);

    const OneSpan lines(text);
    const fs::path out = folder / "out.txt";
    const double writeSeconds = Best([&] { ZapiszLinie(out.string(), lines); });
    // The write rows divide by the bytes on disk, not by the input size.
    const std::size_t written = fs::file_size(out);
    fs::remove(out);

    // Stays 0, and its row is skipped, when there is no tmpfs folder.
    double fastWriteSeconds = 0;
    if (!fastFolder.empty()) {
        const fs::path fastOut = fastFolder / "out.txt";
        fastWriteSeconds = Best([&] { ZapiszLinie(fastOut.string(), lines); });
        fs::remove(fastOut);
    }

    // The output goes to /dev/null, so only reading and conversion count. The input must still
    // exist here, which is why it is removed only afterwards.
    const std::string command = "iconv -f ISO-8859-2 -t CP1250 " + Quote(in.string()) + " > /dev/null";
    const double iconvSeconds = Best([&] {
        // A failing iconv throws out of Best; main catches it and returns 1.
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("iconv failed");
    });
    fs::remove(in);

    // Each row prints its rate over this one: 300 MB/s against an iconv rate of 150 MB/s shows
    // 2.00x.
    const double iconvRate = Mb(file.size()) / iconvSeconds;
    auto row = [&](const char* what, std::size_t bytes, double seconds) {
        const double rate = Mb(bytes) / seconds;
        std::printf("  %-34s %8.1f MB/s  %5.2fx iconv\n", what, rate, rate / iconvRate);
    };
    row("read", file.size(), readSeconds);
    row("write (with fsync, beside input)", written, writeSeconds);
    if (!fastFolder.empty())
        row("write (tmpfs, fsync costs nothing)", written, fastWriteSeconds);
    std::printf("  %-34s %8.1f MB/s\n", "iconv ISO-8859-2 -> CP1250", iconvRate);
}

fs::path MakeFolder(const fs::path& parent)
{
    std::string pattern = (parent / "kartolin-bench-XXXXXX").string();
    // mkdtemp creates the folder and writes its unique name over the XXXXXX in the buffer. An
    // empty path signals failure to callers.
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

}  // namespace

int main()
{
    // Both prerequisites are checked before anything is created, so an early exit leaves nothing
    // behind.
    if (!fs::exists(kWordList)) {
        std::fprintf(stderr, "%s is missing (Debian package wpolish)\n", kWordList);
        return 1;
    }
    if (std::system("iconv --version > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "iconv is missing\n");
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and non-empty; otherwise /tmp.
    const fs::path folder = MakeFolder(tmp && *tmp ? tmp : "/tmp");
    if (folder.empty()) {
        std::perror("temporary folder");
        return 1;
    }
    fs::path fastFolder;
    // /dev/shm is used only when it is a directory with more than three times the target size
    // free. Otherwise, or if MakeFolder fails there, fastFolder stays empty.
    if (struct stat st; ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && fs::space("/dev/shm").available > 3 * kTargetSize)
        fastFolder = MakeFolder("/dev/shm");

    int status = 0;
    try {
        const fs::path words = folder / "words.txt";
        // -c drops characters that ISO-8859-2 cannot hold, so the conversion still succeeds.
        const std::string convert = "iconv -c -f UTF-8 -t ISO-8859-2 " + Quote(kWordList) + " > " + Quote(words.string());
        if (std::system(convert.c_str()) != 0)
            throw std::runtime_error("cannot convert the word list");
        const std::string list = Slurp(words);
        fs::remove(words);

        std::printf("1 MB = 10^6 bytes; best of %d runs each\n", kRuns);
        Measure(folder, fastFolder, MakeText(list, false), "word list, a word a line");
        Measure(folder, fastFolder, MakeText(list, true), "words joined into lines of ~75 bytes");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    // Reached both after success and after a caught exception, so the temporary folders are
    // removed either way.
    fs::remove_all(folder);
    if (!fastFolder.empty())
        fs::remove_all(fastFolder);
    return status;
}
