#include "text/core/TextCore.h"

#include "platform/MemoryRoom.h"
#include "platform/SixLetters.h"
#include "platform/TooLong.h"
#include "text/core/Cp1250.h"
#include "text/core/TextBounds.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace {

// Whether a byte comes back from a file as itself. Ctrl+Z does not (reading
// stops there), nor do the bytes of ˇ ¦ ¬ ± ¶ Ľ: a file holds them
// unchanged, and they are the codes it gives Ą Ś Ź ą ś ź.
constexpr std::array<bool, 256> FileKeepsTable()
{
    std::array<bool, 256> keeps{};
    for (std::size_t b = 0; b < keeps.size(); ++b)
        keeps[b] = b != 0x1A;
    for (const LetterCodes& l : kSixLetters)
        keeps[l.file] = false;
    for (const LetterCodes& l : kSixLetters)
        keeps[l.editor] = true;
    return keeps;
}

constexpr std::array<bool, 256> kFileKeeps = FileKeepsTable();

// What may enter from outside: what Windows-1250 holds and a file gives
// back as it was. Anything else enters as "?", so that what shows is what
// a reload shows.
void Admit(char* bytes, std::size_t n)
{
    for (char* c = bytes; c != bytes + n; ++c)
        if (!kFileKeeps[static_cast<unsigned char>(*c)])
            *c = '?';
}

std::string Admitted(std::u16string_view text)
{
    std::string bytes = Cp1250Encode(text);
    Admit(bytes.data(), bytes.size());
    return bytes;
}

// Texts from this length on are weighed against the memory room before
// they are taken, and a text from outside is written straight into the
// buffer's gap; below it they are too small to matter.
constexpr std::size_t kLarge = 1 << 20;

// What the line index takes at its peak for each line break of a text
// coming in: two bytes a line in its blocks, and half as much again for
// what a block holds spare before it is split (measured at about two).
constexpr std::size_t kIndexPerBreak = 3;

// Whether `bytes` more, with the index of `breaks` lines, fit in the room.
bool Fits(std::size_t bytes, std::size_t breaks)
{
    return bytes + breaks * kIndexPerBreak < kLarge || FitsInMemory(bytes + breaks * kIndexPerBreak, 1.0);
}

}  // namespace

void TextCore::Register(Client* client)
{
    clients.push_back(client);
}

void TextCore::Unregister(Client* client)
{
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

// The text in place of [from, to), as the bytes that go in. A large one is
// measured in the form it came in, weighed, and then written where it goes,
// in the buffer's gap, so that it is never held twice; the caller's
// clipboard or drop already holds it.
std::string_view TextCore::Entering(std::int64_t from, std::int64_t to, const Incoming& text, std::string& small)
{
    if (text.Units() < kLarge) {
        small = text.Encoded();
        Admit(small.data(), small.size());
        return small;
    }
    const Cp1250Size size = text.Measure();
    const std::size_t n = size.bytes;
    if (static_cast<std::int64_t>(n) > MaxLength() - (buffer.Length() - (to - from)) || !Fits(n, size.breaks))
        ThrowTooLong();
    char* out = buffer.Gap(to, static_cast<std::int64_t>(n));
    text.WriteTo(out);
    Admit(out, n);
    return {out, n};
}

// The bytes [from, to) held apart from the text, as an undo step or a copy
// keeps them; weighed first when large.
std::string TextCore::Kept(std::int64_t from, std::int64_t to) const
{
    const auto n = static_cast<std::size_t>(to - from);
    if (!Fits(n, 0))
        ThrowTooLong();
    return buffer.Slice(from, to - from);
}

void TextCore::SetText(std::string text)
{
    if (static_cast<std::int64_t>(text.size()) > MaxLength())
        ThrowTooLong();
    Tell([](Client& c) { c.PlacingText(); });
    buffer.SetText(std::move(text));
    Placed();
}

void TextCore::SetText(EditorText text)
{
    if (text.length > static_cast<std::size_t>(MaxLength()))
        ThrowTooLong();
    Tell([](Client& c) { c.PlacingText(); });
    buffer.SetText(std::move(text));
    Placed();
}

// What follows a new text, whichever way it came.
void TextCore::Placed()
{
    columns.Clear();
    caret = anchor = 0;
    wantedColumn = -1;
    undo.Clear();
    Tell([](Client& c) { c.TextPlaced(); });
}

// Normalising only lengthens a text, so a longer one is never held; the
// common case of a new text is told apart without reading it.
bool TextCore::Holds(const std::string& text) const
{
    if (buffer.Length() < static_cast<std::int64_t>(text.size()))
        return false;
    if (buffer.Equals(text))
        return true;
    return !TextBuffer::IsNormal(text) && buffer.Equals(TextBuffer::Normalise(text));
}

std::string TextCore::SelectedBytes() const
{
    return buffer.Slice(SelectionStart(), SelectionEnd() - SelectionStart());
}

TextCore::Snapshot TextCore::CopySelection() const
{
    if (!HasSelection())
        return {};
    return std::make_shared<const std::string>(Kept(SelectionStart(), SelectionEnd()));
}

TextCore::Snapshot TextCore::CutSelection()
{
    Snapshot copy = CopySelection();
    if (copy)
        Replace(SelectionStart(), SelectionEnd(), {}, EditKind::Other, copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Caret and selection

void TextCore::SetSelection(std::int64_t anchorPos, std::int64_t caretPos)
{
    anchor = ClampPosition(buffer, anchorPos);
    caret = ClampPosition(buffer, caretPos);
    Selected();
}

void TextCore::Move(Unit unit, Direction direction, bool select, std::int64_t count)
{
    const bool forward = direction == Direction::Forward;
    const std::int64_t line = buffer.LineOf(caret);
    std::int64_t to = caret;
    switch (unit) {
    case Unit::Char:
        if (!select && HasSelection())
            to = forward ? SelectionEnd() : SelectionStart();
        else
            to = forward ? NextChar(buffer, caret) : PreviousChar(buffer, caret);
        break;
    case Unit::Word:
        to = forward ? NextWord(buffer, caret) : PreviousWord(buffer, caret);
        break;
    case Unit::Line: {
        if (wantedColumn < 0)
            wantedColumn = columns.Column(line, caret);
        const std::int64_t target =
            std::clamp<std::int64_t>(line + (forward ? count : -count), 0, buffer.LineCount() - 1);
        caret = columns.PositionOfColumn(target, static_cast<double>(wantedColumn));
        if (!select)
            anchor = caret;
        Selected(true);
        return;
    }
    case Unit::LineEdge:
        to = forward ? buffer.LineEnd(line) : buffer.LineStart(line);
        break;
    case Unit::Document:
        to = forward ? buffer.Length() : 0;
        break;
    }
    caret = ClampPosition(buffer, to);
    if (!select)
        anchor = caret;
    Selected();
}

void TextCore::Selected(bool keepColumn)
{
    if (!keepColumn)
        wantedColumn = -1;
    Tell([](Client& c) { c.SelectionChanged(); });
}

// ---------------------------------------------------------------------------
// Edits

void TextCore::Type(std::u16string_view text)
{
    const std::string bytes = Admitted(text);
    if (bytes.empty())
        return;
    Replace(SelectionStart(), SelectionEnd(), bytes, EditKind::Typing);
}

// Enter is an edit of its own, never joined to the typing around it.
void TextCore::BreakLine()
{
    Replace(SelectionStart(), SelectionEnd(), "\r\n", EditKind::Other);
}

void TextCore::Delete(Unit unit, Direction direction)
{
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    const bool forward = direction == Direction::Forward;
    if (unit == Unit::Word) {
        if (forward)
            Replace(caret, NextWord(buffer, caret), {}, EditKind::Other);
        else
            Replace(PreviousWord(buffer, caret), caret, {}, EditKind::Other);
    } else if (forward) {
        Replace(caret, NextChar(buffer, caret), {}, EditKind::DeleteForward);
    } else {
        Replace(PreviousChar(buffer, caret), caret, {}, EditKind::DeleteBack);
    }
}

void TextCore::DeleteSelection()
{
    if (HasSelection())
        Replace(SelectionStart(), SelectionEnd(), {}, EditKind::Other);
}

void TextCore::InsertText(const Incoming& text)
{
    std::string small;
    Replace(SelectionStart(), SelectionEnd(), Entering(SelectionStart(), SelectionEnd(), text, small), EditKind::Other);
}

void TextCore::InsertAt(std::int64_t pos, const Incoming& text)
{
    pos = ClampPosition(buffer, pos);
    std::string small;
    Replace(pos, pos, Entering(pos, pos, text, small), EditKind::Other);
}

void TextCore::ReplaceRange(std::int64_t from, std::int64_t to, std::u16string_view text)
{
    from = ClampPosition(buffer, from);
    to = ClampPosition(buffer, to);
    if (from > to)
        std::swap(from, to);
    std::string small;
    Replace(from, to, Entering(from, to, Incoming::Utf16(text), small), EditKind::Other);
}

void TextCore::Commit(std::u16string_view text, std::int64_t replacementStart, std::int64_t replacementLength)
{
    std::int64_t from = SelectionStart();
    std::int64_t to = SelectionEnd();
    if (from == to && (replacementStart || replacementLength)) {
        const std::int64_t line = buffer.LineOf(caret);
        from = std::clamp<std::int64_t>(caret + replacementStart, buffer.LineStart(line), buffer.LineEnd(line));
        to = std::clamp<std::int64_t>(from + replacementLength, from, buffer.LineEnd(line));
    }
    std::string small;
    Replace(from, to, Entering(from, to, Incoming::Utf16(text), small), EditKind::Typing);
}

void TextCore::Remove(std::int64_t from, std::int64_t to)
{
    from = ClampPosition(buffer, from);
    to = ClampPosition(buffer, to);
    if (from < to)
        Replace(from, to, {}, EditKind::Other);
}

// One edit over the span from the old place to the new one, so that a
// single Undo puts the text back.
void TextCore::MoveSelection(std::int64_t to)
{
    to = ClampPosition(buffer, to);
    const std::int64_t from = SelectionStart();
    const std::int64_t end = SelectionEnd();
    if (to >= from && to <= end)
        return;
    const std::string moved = SelectedBytes();
    const std::int64_t n = static_cast<std::int64_t>(moved.size());
    if (to < from) {
        Replace(to, end, moved + buffer.Slice(to, from - to), EditKind::Other);
        SetSelection(to, to + n);
    } else {
        Replace(from, to, buffer.Slice(end, to - end) + moved, EditKind::Other);
        SetSelection(to - n, to);
    }
}

// One edit: applied, recorded for Undo (joined to the step before where
// the rules allow) and reported. Whatever may fail comes before the text
// changes. `shared`, when given, is a copy of [from, to) that the undo step
// keeps in place of one of its own.
bool TextCore::Replace(std::int64_t from, std::int64_t to, std::string_view bytes, EditKind kind, Snapshot shared)
{
    if (from == to && bytes.empty())
        return false;
    std::string removed = shared ? std::string() : Kept(from, to);
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    const bool joins = !shared && undo.Joins(kind, from, to, n);
    if (joins)
        undo.ReserveJoin(removed);
    Apply(from, to, bytes);
    if (shared)
        undo.Record(from, std::move(shared), n);
    else
        undo.Record(kind, from, removed, n, joins);
    // The bytes as they now lie in the text: they may have been written
    // into the gap, which the edit has moved since.
    const TextChange change{from, joins ? std::string_view(removed) : std::string_view(undo.Removed()),
                            buffer.Piece(from, n)};
    Tell([&](Client& c) { c.TextChanged(change); });
    return true;
}

void TextCore::Undo()
{
    if (!undo.Valid())
        return;
    const std::int64_t pos = undo.Pos();
    const std::int64_t inserted = undo.Inserted();
    // What comes back goes into the buffer, which weighs its own growth,
    // and into the line index, weighed here with the copy of what leaves.
    const std::string& back = undo.Removed();
    if (!Fits(static_cast<std::size_t>(inserted), static_cast<std::size_t>(std::count(back.begin(), back.end(), '\n'))))
        ThrowTooLong();
    UndoStep reversal = UndoStep::Reversal(pos, buffer.Slice(pos, inserted), static_cast<std::int64_t>(back.size()));
    Apply(pos, pos + inserted, undo.Removed());
    const UndoStep undone = std::exchange(undo, std::move(reversal));
    const TextChange change{pos, undo.Removed(), undone.Removed()};
    Tell([&](Client& c) { c.TextChanged(change); });
}

// The text changes last: inserting is the one step that may fail, and
// taking away the replaced bytes cannot.
void TextCore::Apply(std::int64_t from, std::int64_t to, std::string_view bytes)
{
    const std::int64_t n = static_cast<std::int64_t>(bytes.size());
    if (buffer.Length() - (to - from) > MaxLength() - n)
        ThrowTooLong();
    buffer.Insert(to, bytes);
    buffer.Remove(from, to - from);
    columns.Changed(from, to - from, n);
    caret = anchor = from + n;
    wantedColumn = -1;
}
