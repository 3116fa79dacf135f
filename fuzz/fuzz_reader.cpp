// For any bytes: the reader neither crashes nor strays from the line rules
// (it is checked against a byte-by-byte reading of them), the line starts
// it hands over are those an index of its text finds, and a saved file
// reads back as the lines saved. The one exception is a last line that is
// empty: it is written as a final LF, which reading takes for the end of the
// line before it, so that line is gone after the reload. Once the text no
// longer ends in an empty line the format is stable: saving the text read
// back gives the same bytes again.

#include "document/Kodowanie.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "platform/LineStarts.h"
#include "platform/TextSpans.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

std::string folder;

std::string In() { return folder + "/in"; }
std::string Out1() { return folder + "/out1"; }
std::string Out2() { return folder + "/out2"; }

void RemoveFolder()
{
    for (const std::string& file : {In(), Out1(), Out2()})
        ::unlink(file.c_str());
    ::rmdir(folder.c_str());
}

// The lines as the text area counts them: CR LF separates, a last empty
// line is not counted, an empty text has none.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find("\r\n", from);
        if (at == std::string::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i > 0 ? "\r\n" : "") + lines[i];
    return text;
}

// The line rules taken literally, one byte at a time.
std::string ReadByRules(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    std::size_t i = 0;
    bool first = true;
    while (i < size && data[i] != 0x1A) {
        std::string line;
        while (i < size) {
            const std::uint8_t c = data[i];
            if (c == '\n') {
                ++i;
                break;
            }
            if (c == '\r') {
                if (i + 1 < size && data[i + 1] == '\n') {
                    i += 2;
                    break;
                }
                ++i;
                continue;
            }
            if (c == 0x1A)
                break;
            line += static_cast<char>(c);
            ++i;
        }
        if (!first)
            text += "\r\n";
        text += DekodujZPliku(line);
        first = false;
    }
    return text;
}

std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    RemoveFolder();
    std::abort();
}

// The line starts an index of the text finds: after every LF, the widest
// line measured with its tabs.
LineStarts StartsOf(const std::string& text)
{
    LineStarts starts;
    IndexText(text.data(), text.size(), starts);
    return starts;
}

// The text read, checked to come with the line starts an index of it finds.
std::string Read(const std::string& path)
{
    OtwartyPlik file;
    const EditorText read = WczytajTekst(path, file, std::numeric_limits<std::size_t>::max());
    file.Close();
    std::string text(read.bytes.get(), read.length);
    if (!(read.lines == StartsOf(text)))
        Fail("the reader hands over other line starts than the text's");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(base) + "/kartolin-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail("cannot make a temporary folder");
    folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(In(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            Fail("cannot write the input");
    }

    const std::string text = Read(In());
    if (text != ReadByRules(data, size))
        Fail("the reader strays from the line rules");

    ZapiszLinie(Out1(), OneSpan(text));
    const std::string saved = Bytes(Out1());

    std::vector<std::string> kept = LinesOf(text);
    const bool endsEmpty = !kept.empty() && kept.back().empty();
    if (endsEmpty)
        kept.pop_back();
    const std::string reloaded = Read(Out1());
    if (reloaded != Join(kept))
        Fail("the saved file does not read back as the lines saved");

    ZapiszLinie(Out2(), OneSpan(reloaded));
    if (!endsEmpty && Bytes(Out2()) != saved)
        Fail("a second save changes the file");
    return 0;
}
