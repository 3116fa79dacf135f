// For any run of edits, the text area's buffer holds what a plain string
// given the same edits holds, and its line queries agree with the string's
// line breaks: line starts and ends, the line of a position, the offsets a
// screen reader counts. The line index is cut into blocks of a few lines
// and a few bytes, so that splitting, rechunking and the lazily shifted
// blocks after an edit are reached by small inputs. (Undo lives in the
// core, above the buffer; what it undoes is an edit like these.)

#include "text/core/TextBuffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "%s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// A LF not after a CR becomes CR LF, as text comes into the buffer.
std::string Normal(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

// Text drawn from a small alphabet, so breaks and lone CRs are common.
std::string Piece(FuzzedDataProvider& in, std::size_t most)
{
    static const char kLetters[] = {'a', 'b', '\r', '\n', '\t', '\0', '\xA5'};
    std::string s(in.ConsumeIntegralInRange<std::size_t>(0, most), ' ');
    for (char& c : s)
        c = kLetters[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kLetters - 1)];
    return s;
}

bool InsideBreak(const std::string& model, std::size_t pos)
{
    return pos > 0 && pos < model.size() && model[pos] == '\n' && model[pos - 1] == '\r';
}

// A position between characters: never between the CR and the LF of a break.
std::size_t Position(FuzzedDataProvider& in, const std::string& model)
{
    std::size_t pos = in.ConsumeIntegralInRange<std::size_t>(0, model.size());
    if (InsideBreak(model, pos))
        --pos;
    return pos;
}

void Check(const TextBuffer& b, const std::string& model, FuzzedDataProvider& in)
{
    if (b.Length() != static_cast<std::int64_t>(model.size()) || !b.Equals(model) || b.Text() != model)
        Fail("text differs", b.Length(), static_cast<long long>(model.size()));
    std::vector<std::int64_t> starts{0};
    for (std::size_t i = 0; i < model.size(); ++i)
        if (model[i] == '\n')
            starts.push_back(static_cast<std::int64_t>(i) + 1);
    const auto lines = static_cast<std::int64_t>(starts.size());
    if (b.LineCount() != lines)
        Fail("line count", b.LineCount(), lines);
    for (std::int64_t line = 0; line < lines; ++line) {
        const std::int64_t start = starts[static_cast<std::size_t>(line)];
        const std::int64_t end = line + 1 < lines ? starts[static_cast<std::size_t>(line) + 1] - 2 : b.Length();
        if (b.LineStart(line) != start || b.LineEnd(line) != end)
            Fail("line start or end", line, b.LineStart(line));
        if (b.Line(line) != model.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))
            Fail("line text", line);
    }
    const std::int64_t last = lines - 1;
    const std::int64_t textLines = b.LineLength(last) == 0 ? last : lines;
    if (b.TextLineCount() != textLines || b.CharCount() != b.Length() - last)
        Fail("text lines or characters", b.TextLineCount(), textLines);
    // A few positions at random: the lookups start from where the last one
    // ended, so their order matters.
    for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
        const auto pos = static_cast<std::int64_t>(Position(in, model));
        std::int64_t line = 0;
        while (line + 1 < lines && starts[static_cast<std::size_t>(line) + 1] <= pos)
            ++line;
        if (b.LineOf(pos) != line)
            Fail("line of a position", pos, b.LineOf(pos));
        if (b.CharOffset(pos) != pos - line || b.PositionOfCharOffset(pos - line) != pos)
            Fail("character offset", pos, b.CharOffset(pos));
        if (pos < b.Length() && b.At(pos) != model[static_cast<std::size_t>(pos)])
            Fail("byte", pos);
        const std::int64_t to = in.ConsumeIntegralInRange<std::int64_t>(pos, b.Length());
        const auto hit = model.find('\r', static_cast<std::size_t>(pos));
        const auto found = static_cast<std::int64_t>(hit);
        const std::int64_t expected = hit == std::string::npos || found >= to ? -1 : found;
        if (b.Find('\r', pos, to) != expected)
            Fail("find", pos, to);
        if (b.Slice(pos, to - pos) != model.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(to - pos)))
            Fail("slice", pos, to);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    TextBuffer::IndexShape shape;
    shape.linesPerBlock = in.ConsumeIntegralInRange<std::int64_t>(1, 6);
    shape.blockSpan = in.ConsumeIntegralInRange<std::int64_t>(1, 48);
    TextBuffer b(shape);

    // Placed copied or taken over; normalised on the way in either way.
    std::string placed = Piece(in, 64);
    std::string model = Normal(placed);
    if (in.ConsumeBool())
        b.SetText(std::move(placed));
    else
        b.SetText(placed);

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1: {
            const std::size_t pos = Position(in, model);
            const std::string piece = Normal(Piece(in, 24));
            b.Insert(static_cast<std::int64_t>(pos), piece);
            model.insert(pos, piece);
            break;
        }
        case 2:
        case 3: {
            std::size_t pos = Position(in, model);
            std::size_t end = Position(in, model);
            if (end < pos)
                std::swap(pos, end);
            b.Remove(static_cast<std::int64_t>(pos), static_cast<std::int64_t>(end - pos));
            model.erase(pos, end - pos);
            break;
        }
        default: {
            // A limit just above or below what an insert would need.
            const std::string piece = Normal(Piece(in, 8));
            const std::int64_t room = in.ConsumeIntegralInRange<std::int64_t>(-1, 1);
            b.SetMaxLength(b.Length() + static_cast<std::int64_t>(piece.size()) + room);
            const std::size_t pos = Position(in, model);
            bool refused = false;
            try {
                b.Insert(static_cast<std::int64_t>(pos), piece);
                model.insert(pos, piece);
            } catch (const std::length_error&) {
                refused = true;
            }
            if (refused != (room < 0 && !piece.empty()))
                Fail("limit", room, static_cast<long long>(piece.size()));
            b.SetMaxLength(TextBuffer::kMaxLength);
            break;
        }
        }
        Check(b, model, in);
    }
    return 0;
}
