#pragma once
// The editing core of the text area, knowing no widget: it owns the text
// (Windows-1250 bytes with CR LF between lines), the caret and the
// selection, the edits with their one-level undo, the moves, and the
// filter of what may enter. Its owner (the text area) hands it to a view,
// which maps keys, mouse and input methods to these calls; the view, what
// screen readers are told and the owner itself each hear what the core
// reports as clients of their own, in the order they registered.
//
// The rules are those of a plain edit control: what enters is what the
// document can hold (anything Windows-1250 lacks, Ctrl+Z, which ends a file
// when read, and ˇ ¦ ¬ ± ¶ Ľ, whose bytes a file gives back as Ą Ś Ź ą ś ź,
// become "?"); every real change is reported once,
// synchronously; undo has one level, and a second Undo reverses the first.
// Typing next to typing, and Backspaces or Deletes next to each other in
// one direction, undo as one step.
//
// A failed edit (std::length_error past the maximum length, std::bad_alloc)
// changes nothing: not the text, not the caret, not the undo step. Whatever
// large an edit is about to hold is weighed against the memory this process
// may still take, and refused as too long before anything is allocated for
// it: a text from outside (a paste, a drop, an input method, a screen
// reader), measured in the form it came in and then written straight into
// the text; a copy of the selection; what an undo step keeps and what an
// Undo brings back.

#include "text/core/Incoming.h"
#include "text/core/TextBuffer.h"
#include "text/core/TextColumns.h"
#include "text/core/TextUndo.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum class Unit { Char, Word, Line, LineEdge, Document };
enum class Direction { Backward, Forward };

// One real change of the text: at byte `from`, `removed` gave way to
// `inserted`. The views are valid during the report only.
struct TextChange {
    std::int64_t from = 0;
    std::string_view removed;
    std::string_view inserted;
};

class TextCore {
public:
    class Client {
    public:
        // After each real edit, with the caret already at its new place.
        virtual void TextChanged(const TextChange& change) = 0;
        // Before a whole text is placed, the old one still held.
        virtual void PlacingText() {}
        // After a whole text was placed: no change report, caret at the start.
        virtual void TextPlaced() = 0;
        // The caret or the selection moved, the text unchanged.
        virtual void SelectionChanged() = 0;

    protected:
        ~Client() = default;
    };

    TextCore() = default;
    TextCore(const TextCore&) = delete;
    TextCore& operator=(const TextCore&) = delete;

    // A client hears every report from its registration until it leaves;
    // it must leave before it is destroyed.
    void Register(Client* client);
    void Unregister(Client* client);

    const TextBuffer& Buffer() const { return buffer; }
    const TextColumns& Columns() const { return columns; }
    std::string Text() const { return buffer.Text(); }
    // Replaces the whole text, taken over without a copy; empties the undo
    // step. Not filtered: a text read from a file holds only what a file can.
    void SetText(std::string text);
    // The same for a text a reader hands over with its line starts.
    void SetText(EditorText text);
    // Whether placing `text` would leave the text as it is.
    bool Holds(const std::string& text) const;

    // Longer texts are refused with std::length_error; the buffer's own
    // limit unless set lower.
    void SetMaxLength(std::int64_t length) { buffer.SetMaxLength(length); }
    std::int64_t MaxLength() const { return buffer.MaxLength(); }

    std::int64_t Caret() const { return caret; }
    std::int64_t Anchor() const { return anchor; }
    bool HasSelection() const { return caret != anchor; }
    std::int64_t SelectionStart() const { return std::min(caret, anchor); }
    std::int64_t SelectionEnd() const { return std::max(caret, anchor); }
    std::string SelectedBytes() const;
    // The selection as one copy that never changes, to be shared by whoever
    // holds on to it (the clipboard); null without a selection.
    using Snapshot = std::shared_ptr<const std::string>;
    Snapshot CopySelection() const;
    // The same, the selection then taken away as one edit whose undo step
    // holds that very copy.
    Snapshot CutSelection();
    // Positions inside a CR LF go to its start.
    void SetSelection(std::int64_t anchor, std::int64_t caret);
    void SelectAll() { SetSelection(0, buffer.Length()); }
    // Moves the caret, the anchor staying when `select`. Without `select`,
    // a character step from a selection lands at its edge. Line steps
    // (`count` of them, a page at a time) keep the column of the first.
    void Move(Unit unit, Direction direction, bool select, std::int64_t count = 1);

    // Edits; each changes the text at most once.
    void Type(std::u16string_view text);
    void BreakLine();
    // The selection, else the character or the run of a word before or
    // after the caret.
    void Delete(Unit unit, Direction direction);
    void DeleteSelection();
    // In place of the selection, as pasting does; at a position, as a drop.
    void InsertText(const Incoming& text);
    void InsertAt(std::int64_t pos, const Incoming& text);
    void InsertText(std::u16string_view text) { InsertText(Incoming::Utf16(text)); }
    void InsertAt(std::int64_t pos, std::u16string_view text) { InsertAt(pos, Incoming::Utf16(text)); }
    // Text in place of [from, to), as screen readers edit.
    void ReplaceRange(std::int64_t from, std::int64_t to, std::u16string_view text);
    // An input method's commit; the replacement counts characters from the
    // caret, within its line, and applies only without a selection.
    void Commit(std::u16string_view text, std::int64_t replacementStart, std::int64_t replacementLength);
    // The bytes [from, to) taken away, as a drag moving text out does.
    void Remove(std::int64_t from, std::int64_t to);
    // The selected text to `to`, as one edit; a place inside the selection
    // changes nothing. The moved text stays selected.
    void MoveSelection(std::int64_t to);

    void Undo();
    bool CanUndo() const { return undo.Valid(); }
    void ClearUndo() { undo.Clear(); }

private:
    void Placed();
    std::string_view Entering(std::int64_t from, std::int64_t to, const Incoming& text, std::string& small);
    std::string Kept(std::int64_t from, std::int64_t to) const;
    bool Replace(std::int64_t from, std::int64_t to, std::string_view bytes, EditKind kind, Snapshot removed = {});
    void Apply(std::int64_t from, std::int64_t to, std::string_view bytes);
    void Selected(bool keepColumn = false);
    template <typename Report>
    void Tell(Report report) const
    {
        // By index: a client may register another while it hears.
        for (std::size_t i = 0; i < clients.size(); ++i)
            report(*clients[i]);
    }

    TextBuffer buffer;
    TextColumns columns{buffer};
    UndoStep undo;
    std::vector<Client*> clients;
    std::int64_t caret = 0;
    std::int64_t anchor = 0;
    std::int64_t wantedColumn = -1;   // kept over line steps
};
