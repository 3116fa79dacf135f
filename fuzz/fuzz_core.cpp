// For any run of edits, moves and undos through the text area's editing
// core: every change it reports, applied to a plain string, gives the text
// it holds; the text stays normal (every LF after its CR) and the caret and
// the anchor stay on the text, never between a CR and its LF; an Undo
// followed by another gives back the text as it was; and a failed edit
// changes nothing.

#include "text/core/TextCore.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "%s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Keeps a copy of the text from the change reports alone.
class Model : public TextCore::Client {
public:
    explicit Model(const TextCore& core) : core(core) {}
    std::string text;
    int lastEdit = -1;

    void TextChanged(const TextChange& c) override
    {
        if (c.from < 0 || static_cast<std::size_t>(c.from) + c.removed.size() > text.size() ||
            text.compare(static_cast<std::size_t>(c.from), c.removed.size(), c.removed) != 0)
            Fail("reported removal is not in the text", c.from, static_cast<long long>(c.removed.size()));
        if (c.removed.empty() && c.inserted.empty())
            Fail("a change that changes nothing was reported", c.from, lastEdit);
        text.replace(static_cast<std::size_t>(c.from), c.removed.size(), c.inserted);
    }
    void TextPlaced() override { text = core.Text(); }
    void SelectionChanged() override {}

private:
    const TextCore& core;
};

std::u16string Piece(FuzzedDataProvider& in, std::size_t most)
{
    // Breaks, a lone CR, a tab, Ctrl+Z, a Polish letter, a sign whose byte
    // a file gives back as a letter, a character Windows-1250 lacks, and
    // half a surrogate pair.
    static const char16_t kLetters[] = {u'a', u' ', u'.', u'\r', u'\n', u'\t', 0x1A, 0x105, 0xB1, 0x4E2D, 0xD83D};
    std::u16string s(in.ConsumeIntegralInRange<std::size_t>(0, most), u' ');
    for (char16_t& c : s)
        c = kLetters[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLetters) - 1)];
    return s;
}

std::int64_t Anywhere(FuzzedDataProvider& in, const TextCore& core)
{
    return in.ConsumeIntegralInRange<std::int64_t>(-2, core.Buffer().Length() + 2);
}

void CheckPosition(const TextBuffer& b, std::int64_t pos, const char* what)
{
    if (pos < 0 || pos > b.Length() || (pos > 0 && pos < b.Length() && b.At(pos) == '\n' && b.At(pos - 1) == '\r'))
        Fail(what, pos, b.Length());
}

void Check(const TextCore& core, const Model& model)
{
    const std::string text = core.Text();
    if (text != model.text)
        Fail("the change reports do not give the text", static_cast<long long>(text.size()),
             static_cast<long long>(model.text.size()));
    if (!TextBuffer::IsNormal(text))
        Fail("a LF without its CR");
    if (text.find('\x1A') != std::string::npos)
        Fail("Ctrl+Z entered the text");
    if (text.find('\xB1') != std::string::npos)
        Fail("a byte that a file gives back as a letter entered the text");
    CheckPosition(core.Buffer(), core.Caret(), "caret");
    CheckPosition(core.Buffer(), core.Anchor(), "anchor");
}

void Edit(FuzzedDataProvider& in, TextCore& core, Model& model)
{
    const auto unit = static_cast<Unit>(in.ConsumeIntegralInRange<int>(0, 4));
    const auto direction = in.ConsumeBool() ? Direction::Forward : Direction::Backward;
    model.lastEdit = in.ConsumeIntegralInRange<int>(0, 10);
    switch (model.lastEdit) {
    case 0: core.Type(Piece(in, 6)); break;
    case 1: core.BreakLine(); break;
    case 2: core.Delete(unit == Unit::Word ? Unit::Word : Unit::Char, direction); break;
    case 3: core.InsertText(Piece(in, 12)); break;
    case 4: core.InsertAt(Anywhere(in, core), Piece(in, 12)); break;
    case 5: {
        const std::int64_t from = Anywhere(in, core);
        core.ReplaceRange(from, Anywhere(in, core), Piece(in, 8));
        break;
    }
    case 6:
        core.Commit(Piece(in, 4), in.ConsumeIntegralInRange<std::int64_t>(-3, 3),
                    in.ConsumeIntegralInRange<std::int64_t>(0, 3));
        break;
    case 7: {
        const std::int64_t from = Anywhere(in, core);
        core.Remove(from, Anywhere(in, core));
        break;
    }
    case 8: core.MoveSelection(Anywhere(in, core)); break;
    case 9: core.Move(unit, direction, in.ConsumeBool(), in.ConsumeIntegralInRange<std::int64_t>(1, 3)); break;
    default: {
        const std::int64_t anchor = Anywhere(in, core);
        core.SetSelection(anchor, Anywhere(in, core));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    TextCore core;
    Model model(core);
    core.Register(&model);
    core.SetText(in.ConsumeBool() ? std::string("ab\r\ncd") : std::string());

    while (in.remaining_bytes() > 0) {
        const int what = in.ConsumeIntegralInRange<int>(0, 9);
        if (what == 0 && core.CanUndo()) {
            const std::string before = core.Text();
            core.Undo();
            Check(core, model);
            core.Undo();
            if (core.Text() != before)
                Fail("two Undos do not give back the text", static_cast<long long>(before.size()));
        } else if (what == 1) {
            // A limit at or just below the text: an edit that would pass it
            // is refused and changes nothing.
            const std::string before = core.Text();
            core.SetMaxLength(core.Buffer().Length() + in.ConsumeIntegralInRange<std::int64_t>(0, 2));
            try {
                Edit(in, core, model);
            } catch (const std::length_error&) {
                if (core.Text() != before)
                    Fail("a refused edit changed the text");
            }
            core.SetMaxLength(TextBuffer::kMaxLength);
        } else {
            Edit(in, core, model);
        }
        Check(core, model);
    }
    return 0;
}
