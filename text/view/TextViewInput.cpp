// The view: keyboard, input methods and focus, each mapped to a call of
// the core.

#include "text/view/TextView.h"

#include "text/view/QtText.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// Input methods get at most this much text around the caret: a line may
// hold millions of characters.
constexpr std::int64_t kSurrounding = 1000;

// The keys that edit or command, in the order they are tried.
struct KeyCommandEntry {
    // Matched with QKeyEvent::matches, so the platform's bindings decide which physical keys an
    // entry covers.
    QKeySequence::StandardKey key;
    // A plain function pointer: the table's lambdas capture nothing, so they convert to it.
    void (*run)(TextView& view, TextCore& core);
};

// KeyCommand runs only the first entry that matches, and it tries this table before kMoves, so the
// order decides which action a key bound twice gets.
const KeyCommandEntry kCommands[] = {
    {QKeySequence::Undo, [](TextView&, TextCore& c) { c.Undo(); }},
    {QKeySequence::Redo, [](TextView&, TextCore&) {}},   // one level only: Undo itself goes back and forth
    {QKeySequence::Copy, [](TextView& v, TextCore&) { v.Copy(); }},
    {QKeySequence::Cut, [](TextView& v, TextCore&) { v.Cut(); }},
    {QKeySequence::Paste, [](TextView& v, TextCore&) { v.Paste(); }},
    {QKeySequence::SelectAll, [](TextView& v, TextCore&) { v.SelectAll(); }},
    {QKeySequence::InsertParagraphSeparator, [](TextView&, TextCore& c) { c.BreakLine(); }},
    {QKeySequence::InsertLineSeparator, [](TextView&, TextCore& c) { c.BreakLine(); }},
    {QKeySequence::Delete, [](TextView&, TextCore& c) { c.Delete(Unit::Char, Direction::Forward); }},
    {QKeySequence::DeleteStartOfWord, [](TextView&, TextCore& c) { c.Delete(Unit::Word, Direction::Backward); }},
    {QKeySequence::DeleteEndOfWord, [](TextView&, TextCore& c) { c.Delete(Unit::Word, Direction::Forward); }},
};

// The keys that move the caret, and with Shift select. A page is as many
// lines as show.
struct KeyMoveEntry {
    QKeySequence::StandardKey move;
    // The Shift binding of the same step; matching it moves the caret and also extends the
    // selection.
    QKeySequence::StandardKey select;
    Unit unit;
    Direction direction;
    // For a page entry, the count becomes the number of visible lines and the view scrolls by the
    // same number.
    bool page;
};

constexpr Direction kBack = Direction::Backward;
constexpr Direction kOn = Direction::Forward;

const KeyMoveEntry kMoves[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Unit::Char, kOn, false},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Unit::Char, kBack, false},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, Unit::Word, kOn, false},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, Unit::Word, kBack, false},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Unit::Line, kOn, false},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Unit::Line, kBack, false},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Unit::Line, kOn, true},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Unit::Line, kBack, true},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Unit::LineEdge, kBack, false},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Unit::LineEdge, kOn, false},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Unit::Document, kBack, false},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Unit::Document, kOn, false},
};

bool Unmodified(const QKeyEvent* e)
{
    // True when no modifier other than Shift or Keypad is held, so Shift+letter and keypad digits
    // count as plain keys; e.g. Ctrl+A fails.
    return !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
}

}  // namespace

// ---------------------------------------------------------------------------
// Keyboard

bool TextView::event(QEvent* e)
{
    // ShortcutOverride arrives before the shortcut system acts; accepting it makes Qt deliver the
    // key to keyPressEvent instead of triggering a window shortcut.
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the text area handles itself win over the window's shortcuts.
        auto* k = static_cast<QKeyEvent*>(e);
        // Plain keys whose codes lie below Key_Escape are the character keys; Backspace is added
        // because KeyCommand handles it. Any key the two tables match is claimed too, whatever its
        // modifiers.
        bool own = Unmodified(k) && (k->key() < Qt::Key_Escape || k->key() == Qt::Key_Backspace);
        for (const KeyCommandEntry& c : kCommands)
            own = own || k->matches(c.key);
        for (const KeyMoveEntry& m : kMoves)
            own = own || k->matches(m.move) || k->matches(m.select);
        if (own) {
            k->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

void TextView::keyPressEvent(QKeyEvent* e)
{
    // The event is accepted up front and ignored only if no handler takes it, so an unhandled key
    // goes on to the parent. All three handlers run inside Edit, under the owner's runEdit.
    e->accept();
    Edit([&] {
        if (!KeyCommand(e) && !KeyMove(e) && !KeyText(e))
            e->ignore();
    });
}

bool TextView::KeyCommand(QKeyEvent* e)
{
    // Backspace has no standard key sequence, so it is checked before the table; with a modifier
    // it falls through to the table, where it may match DeleteStartOfWord.
    if (e->key() == Qt::Key_Backspace && Unmodified(e)) {
        core.Delete(Unit::Char, Direction::Backward);
        return true;
    }
    for (const KeyCommandEntry& c : kCommands) {
        if (e->matches(c.key)) {
            c.run(*this, core);
            return true;
        }
    }
    return false;
}

bool TextView::KeyMove(QKeyEvent* e)
{
    for (const KeyMoveEntry& m : kMoves) {
        const bool select = e->matches(m.select);
        if (!select && !e->matches(m.move))
            continue;
        std::int64_t count = 1;
        if (m.page) {
            // For a page, the scroll bar moves by count lines and the caret by the same count, so
            // the page and the caret move together; e.g. with 30 visible lines both go 30 lines.
            count = Geometry().VisibleLines();
            QScrollBar* v = verticalScrollBar();
            v->setValue(v->value() + static_cast<int>(m.direction == kOn ? count : -count));
        }
        core.Move(m.unit, m.direction, select, count);
        // A Shift move offers the new selection as the X11 selection, as selecting with the mouse
        // does.
        if (select)
            SetClipboardSelection();
        return true;
    }
    return false;
}

// Printable text types; Tab belongs to focus navigation. A key with Ctrl
// or Alt is a command and types nothing, whether or not a menu takes it;
// the two together are how some keyboards send AltGr. The layouts' own
// AltGr (their third level) is neither.
bool TextView::KeyText(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab)
        return false;
    const QString text = e->text();
    const Qt::KeyboardModifiers mods = e->modifiers();
    // command is true when exactly one of Ctrl and Alt is held: Ctrl alone gives false != true,
    // which is true, while Ctrl and Alt together give false != false, which is false and lets the
    // text type.
    const bool command = !(mods & Qt::ControlModifier) != !(mods & Qt::AltModifier);
    if (text.isEmpty() || command)
        return false;
    // Text holding any control character is refused whole; surrogates pass, so characters outside
    // the Basic Multilingual Plane can be typed.
    for (QChar c : text)
        if (!c.isPrint() && !c.isSurrogate())
            return false;
    core.Type(Utf16(text));
    return true;
}

// ---------------------------------------------------------------------------
// Input methods

void TextView::inputMethodEvent(QInputMethodEvent* e)
{
    const QString commit = e->commitString();
    // A commit, or a replacement of text around the caret even with an empty commit, first drops
    // the preedit and edits the core; the new preedit, which may be empty, is taken afterwards.
    if (!commit.isEmpty() || e->replacementLength() > 0) {
        preedit.clear();
        Edit([&] { core.Commit(Utf16(commit), e->replacementStart(), e->replacementLength()); });
    }
    const QString before = preedit;
    preedit = e->preeditString();
    // The preedit's caret defaults to its end and moves to a Cursor attribute's start, clamped to
    // the preedit's length.
    preeditCursor = static_cast<int>(preedit.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor = std::clamp(a.start, 0, static_cast<int>(preedit.size()));
    // Repaints when the preedit changed or is still showing, since its caret may have moved within
    // it.
    if (before != preedit || !preedit.isEmpty())
        viewport()->update();
    e->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const TextBuffer& buffer = core.Buffer();
    const std::int64_t caret = core.Caret();
    const std::int64_t line = buffer.LineOf(caret);
    // The text around the caret on its line, cut to a window for long lines.
    const std::int64_t from = std::max(buffer.LineStart(line), caret - kSurrounding);
    const std::int64_t to = std::min(buffer.LineEnd(line), caret + kSurrounding);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        // The rectangles are in viewport coordinates and are shifted by the viewport's position
        // into the view's own.
        return QRectF(CaretRect()).translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
        return Geometry().CharacterRect(core.Anchor()).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(caret - from);
    case Qt::ImAnchorPosition:
        // The anchor is clamped into the window, so an anchor on another line or far off reports
        // the window's nearer edge.
        return static_cast<int>(std::clamp(core.Anchor(), from, to) - from);
    case Qt::ImSurroundingText:
        return ViewToUnicode(buffer.Slice(from, to - from));
    case Qt::ImCurrentSelection: {
        const std::int64_t a = std::max(core.SelectionStart(), from);
        const std::int64_t b = std::min(core.SelectionEnd(), to);
        return b > a ? ViewToUnicode(buffer.Slice(a, b - a)) : QString();
    }
    case Qt::ImTextBeforeCursor:
        return ViewToUnicode(buffer.Slice(from, caret - from));
    case Qt::ImTextAfterCursor:
        return ViewToUnicode(buffer.Slice(caret, to - caret));
    case Qt::ImAbsolutePosition:
        // Unlike the other positions, this is the caret's character offset in the whole text.
        return static_cast<qlonglong>(buffer.CharOffset(caret));
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImReadOnly:
        return false;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---------------------------------------------------------------------------
// Focus

void TextView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    RestartBlink();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    blink.stop();
    caretOn = false;
    // Losing focus to a popup, such as the context menu, keeps the preedit; any other loss of
    // focus commits it, so the composed text is not lost.
    if (!preedit.isEmpty() && e->reason() != Qt::PopupFocusReason)
        QGuiApplication::inputMethod()->commit();
    viewport()->update();
}
