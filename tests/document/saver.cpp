// Saves a document the way the editor does, in a process of its own, so that
// tests can run a save as another user or kill it halfway.
//
//   saver <path> <text file>           the lines of a CR LF text
//   saver <path> --generate <count> <stop>...
//                                      <count> generated lines (GeneratedLine);
//                                      stops itself (SIGSTOP) before each listed line
//
// Exit 0 after a save; otherwise the I/O failure's code, its message on stderr.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "tests/document/GeneratedLines.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

class TextLines : public Linie {
public:
    explicit TextLines(const std::string& text)
    {
        std::size_t from = 0;
        while (!text.empty()) {
            const auto at = text.find("\r\n", from);
            lines.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos)
                break;
            from = at + 2;
        }
        if (!lines.empty() && lines.back().empty())
            lines.pop_back();
    }
    std::size_t Count() const override { return lines.size(); }
    std::string operator[](std::size_t index) const override { return lines.at(index); }

private:
    std::vector<std::string> lines;
};

class StoppingLines : public Linie {
public:
    StoppingLines(std::size_t count, std::set<std::size_t> stops) : count(count), stops(std::move(stops)) {}
    std::size_t Count() const override { return count; }
    std::string operator[](std::size_t index) const override
    {
        if (stops.count(index))
            ::raise(SIGSTOP);
        return GeneratedLine(index);
    }

private:
    std::size_t count;
    std::set<std::size_t> stops;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    try {
        if (std::string(argv[2]) != "--generate") {
            std::ifstream in(argv[2], std::ios::binary);
            ZapiszLinie(argv[1], TextLines(std::string(std::istreambuf_iterator<char>(in), {})));
        } else {
            std::set<std::size_t> stops;
            for (int i = 4; i < argc; ++i)
                stops.insert(std::strtoull(argv[i], nullptr, 10));
            ZapiszLinie(argv[1], StoppingLines(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0, stops));
        }
    } catch (const EInOutError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return e.ErrorCode;
    }
    return 0;
}
