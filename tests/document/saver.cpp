// Saves a document the way the editor does, in a process of its own, so that
// tests can run a save as another user or kill it halfway.
//
//   saver <path> <text file>           the lines of a CR LF text
//   saver <path> --generate <count> <stop>...
//                                      <count> generated lines (GeneratedLine);
//                                      stops itself (SIGSTOP) as the writer comes to
//                                      each listed line; at `rename`: once the new
//                                      content bears its hidden name, before it is
//                                      renamed over the file; at `<call>:<n>` (a slot
//                                      of the kernel floor's table, `fsync:2`): just
//                                      before the save's nth call of that kind
//
// Exit 0 after a save; otherwise the I/O failure's code, its message on stderr.

#include "document/EInOutError.h"
#include "document/ZapiszLinie.h"
#include "platform/TextSpans.h"
#include "tests/document/GeneratedLines.h"
#include "tests/support/KernelFaults.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The generated lines as one run each, with their CR LF; stops itself
// (SIGSTOP) when the writer comes to one of the listed lines.
class StoppingSpans : public TextSpans {
public:
    StoppingSpans(std::size_t count, std::set<std::size_t> stops) : stops(std::move(stops))
    {
        for (std::size_t i = 0; i < count; ++i) {
            starts.push_back(text.size());
            text += GeneratedLine(i) + (i + 1 < count ? "\r\n" : "");
        }
        starts.push_back(text.size());
    }
    std::size_t SpanCount() const override { return starts.size() - 1; }
    std::string_view Span(std::size_t index) const override
    {
        if (stops.count(index))
            ::raise(SIGSTOP);
        return std::string_view(text).substr(starts[index], starts[index + 1] - starts[index]);
    }
    std::size_t Size() const override { return text.size(); }
    std::size_t Breaks() const override { return SpanCount() > 0 ? SpanCount() - 1 : 0; }
    bool EndsWithBreak() const override { return false; }

private:
    std::string text;
    std::vector<std::size_t> starts;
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
            const std::string text(std::istreambuf_iterator<char>(in), {});
            ZapiszLinie(argv[1], OneSpan(text));
        } else {
            std::set<std::size_t> stops;
            KernelFaults faults;
            for (int i = 4; i < argc; ++i) {
                const std::string stop = argv[i];
                const std::size_t colon = stop.find(':');
                if (stop == "rename")
                    faults.At(Call::renameat2, 1, KernelFaults::Act::Stop);
                else if (colon != std::string::npos && CallNamed(stop.substr(0, colon)) != Call::Count)
                    faults.At(CallNamed(stop.substr(0, colon)), std::atoi(stop.c_str() + colon + 1), KernelFaults::Act::Stop);
                else
                    stops.insert(std::strtoull(argv[i], nullptr, 10));
            }
            ZapiszLinie(argv[1], StoppingSpans(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0, stops));
        }
    } catch (const EInOutError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return e.ErrorCode;
    }
    return 0;
}
