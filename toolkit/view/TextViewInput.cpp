// The view: keyboard, input methods, mouse, context menu, drag and drop, focus.

#include "toolkit/view/TextView.h"

#include "toolkit/Cp1250.h"
#include "toolkit/view/TextViewAccessible.h"
#include "toolkit/view/TextViewLayout.h"
#include "toolkit/view/ViewText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Uses the QWidgetTextControl translation context, so the menu captions pick up any translations
// loaded for Qt's own text controls.
QString Translated(const char* text)
{
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// The context menu's entries carry their shortcuts when the platform shows them.
QString WithShortcut(const char* text, QKeySequence::StandardKey key)
{
    QString caption = Translated(text);
    // Both the application attribute and the style hint must allow it. A standard key with no
    // binding on this platform gives an empty sequence, which adds nothing. The tab puts the
    // shortcut in QMenu's shortcut column.
    if (!QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
        QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
        const QKeySequence sequence(key);
        if (!sequence.isEmpty())
            caption += u'\t' + sequence.toString(QKeySequence::NativeText);
    }
    return caption;
}

}  // namespace

using namespace textview;

// ---------------------------------------------------------------------------
// Keyboard

bool TextView::event(QEvent* e)
{
    // Qt sends ShortcutOverride before the key press. Accepting it keeps the key for
    // keyPressEvent, so a window action bound to the same key does not take it.
    if (e->type() == QEvent::ShortcutOverride) {
        // Keys the text area handles itself win over the window's shortcuts.
        auto* k = static_cast<QKeyEvent*>(e);
        static const QKeySequence::StandardKey own[] = {
            QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo,
            QKeySequence::SelectAll, QKeySequence::Delete, QKeySequence::DeleteStartOfWord,
            QKeySequence::DeleteEndOfWord, QKeySequence::MoveToNextChar, QKeySequence::MoveToPreviousChar,
            QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord, QKeySequence::MoveToNextLine,
            QKeySequence::MoveToPreviousLine, QKeySequence::MoveToNextPage, QKeySequence::MoveToPreviousPage,
            QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine, QKeySequence::MoveToStartOfDocument,
            QKeySequence::MoveToEndOfDocument, QKeySequence::SelectNextChar, QKeySequence::SelectPreviousChar,
            QKeySequence::SelectNextWord, QKeySequence::SelectPreviousWord, QKeySequence::SelectNextLine,
            QKeySequence::SelectPreviousLine, QKeySequence::SelectNextPage, QKeySequence::SelectPreviousPage,
            QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfDocument,
            QKeySequence::SelectEndOfDocument, QKeySequence::InsertParagraphSeparator,
            QKeySequence::InsertLineSeparator};
        // These keys are the ones HandleShortcut and MoveKey act on. Redo is claimed as well, so
        // it does nothing here rather than trigger a window action.
        for (QKeySequence::StandardKey key : own) {
            if (k->matches(key)) {
                k->accept();
                return true;
            }
        }
        // Shift and keypad are ignored, and codes below Key_Escape are Qt's character keys. So
        // Shift+A or keypad 5 stays with the view as typing.
        const Qt::KeyboardModifiers mods = k->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (mods == Qt::NoModifier && k->key() < Qt::Key_Escape) {
            k->accept();
            return true;
        }
        // Backspace and Insert have codes above Key_Escape, so they are claimed by name.
        if (mods == Qt::NoModifier && (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Insert)) {
            k->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

bool TextView::HandleShortcut(QKeyEvent* e)
{
    // Tries the editing keys in order and returns false for any other key, so keyPressEvent can
    // try movement and then typing. Each branch changes the text at most once.
    if (e->matches(QKeySequence::Undo)) {
        Undo();
    } else if (e->matches(QKeySequence::Redo)) {
        // One level only: Undo itself goes back and forth.
    } else if (e->matches(QKeySequence::Copy)) {
        Copy();
    } else if (e->matches(QKeySequence::Cut)) {
        Cut();
    } else if (e->matches(QKeySequence::Paste)) {
        Paste();
    } else if (e->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if (e->matches(QKeySequence::InsertParagraphSeparator) || e->matches(QKeySequence::InsertLineSeparator)) {
        // Enter is an edit of its own, never merged with the typing around it.
        Replace(SelectionStart(), SelectionEnd(), "\r\n", Kind::Other);
    } else if (e->matches(QKeySequence::Delete)) {
        // With a selection, Delete removes only the selection. Otherwise it removes one character
        // forward, tagged DeleteForward for the undo record.
        if (HasSelection())
            DeleteSelection();
        else
            Replace(caret, NextChar(caret), {}, Kind::DeleteForward);
    } else if (e->key() == Qt::Key_Backspace && !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
        if (HasSelection())
            DeleteSelection();
        else
            Replace(PreviousChar(caret), caret, {}, Kind::DeleteBack);
    } else if (e->matches(QKeySequence::DeleteStartOfWord)) {
        if (HasSelection())
            DeleteSelection();
        else
            Replace(PreviousWord(caret), caret, {}, Kind::Other);
    } else if (e->matches(QKeySequence::DeleteEndOfWord)) {
        if (HasSelection())
            DeleteSelection();
        else
            Replace(caret, NextWord(caret), {}, Kind::Other);
    } else if (e->key() == Qt::Key_Insert && e->modifiers() == Qt::NoModifier) {
        overwrite = !overwrite;
        viewport()->update();
    } else {
        return false;
    }
    return true;
}

bool TextView::MoveKey(QKeyEvent* e)
{
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        int what;
    };
    enum { kNextChar, kPreviousChar, kNextWord, kPreviousWord, kNextLine, kPreviousLine, kNextPage,
           kPreviousPage, kLineStart, kLineEnd, kStart, kEnd };
    // Twelve moves, each with a plain and a Shift-selecting sequence; in each row the plain one is
    // tried first.
    static const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, kNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, kPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, kNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, kPreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, kNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, kPreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, kNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, kPreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, kLineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, kLineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, kStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, kEnd},
    };
    const Move* found = nullptr;
    bool select = false;
    for (const Move& m : moves) {
        if (e->matches(m.move)) {
            found = &m;
            break;
        }
        if (e->matches(m.select)) {
            found = &m;
            select = true;
            break;
        }
    }
    if (!found)
        return false;

    // The caret's line before the move; vertical targets are counted from it.
    const qint64 line = buffer.LineOf(caret);
    auto vertical = [&](qint64 target) {
        // desiredX is set only when negative, that is, on the first vertical move after other
        // motion. CaretMoved(true) keeps it, so Down through a short line does not lose the column
        // for the longer lines after it.
        if (desiredX < 0)
            desiredX = Column(line, caret) * charWidth;
        // Targets past either end land on the first or last line, so Page Down near the end stops
        // on the last line.
        target = std::clamp<qint64>(target, 0, buffer.LineCount() - 1);
        caret = PositionOfColumn(target, desiredX / charWidth);
        if (!select)
            anchor = caret;
        CaretMoved(true);
    };
    switch (found->what) {
    case kNextChar:
        // Without Shift, Right on a selection collapses it to its end instead of moving one past
        // it; Left does the same at the start.
        if (!select && HasSelection())
            MoveCaret(SelectionEnd(), false);
        else
            MoveCaret(NextChar(caret), select);
        break;
    case kPreviousChar:
        if (!select && HasSelection())
            MoveCaret(SelectionStart(), false);
        else
            MoveCaret(PreviousChar(caret), select);
        break;
    case kNextWord:
        MoveCaret(NextWord(caret), select);
        break;
    case kPreviousWord:
        MoveCaret(PreviousWord(caret), select);
        break;
    case kNextLine:
        vertical(line + 1);
        break;
    case kPreviousLine:
        vertical(line - 1);
        break;
    case kNextPage:
    case kPreviousPage: {
        // The scroll bar counts lines, as in AutoScroll. The view scrolls by a page and the caret
        // moves the same number of lines, so it keeps its place on the screen.
        const int page = VisibleLines() * (found->what == kNextPage ? 1 : -1);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + page);
        vertical(line + page);
        break;
    }
    case kLineStart:
        MoveCaret(buffer.LineStart(line), select);
        break;
    case kLineEnd:
        MoveCaret(buffer.LineEnd(line), select);
        break;
    case kStart:
        MoveCaret(0, select);
        break;
    case kEnd:
        MoveCaret(buffer.Length(), select);
        break;
    }
    // Keyboard selection goes to SetClipboardSelection, as mouse selection does.
    if (select)
        SetClipboardSelection();
    return true;
}

void TextView::keyPressEvent(QKeyEvent* e)
{
    // Editing keys first, then movement, then typing.
    if (HandleShortcut(e) || MoveKey(e)) {
        e->accept();
        return;
    }
    // Tab belongs to focus navigation (QWidget moves the focus before this).
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        e->ignore();
        return;
    }
    const QString text = e->text();
    const Qt::KeyboardModifiers mods = e->modifiers();
    // Ctrl with Alt is not a command, so characters typed with AltGr, which Windows reports as
    // Ctrl+Alt, still go in.
    const bool command = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    bool printable = !text.isEmpty() && !command;
    // One control character, such as the code Ctrl+letter produces, rejects the whole key.
    // Surrogates pass, so characters outside the BMP count as printable and reach ViewFromTyped.
    for (QChar c : text)
        if (!c.isPrint() && !c.isSurrogate())
            printable = false;
    if (printable) {
        TypeBytes(ViewFromTyped(text));
        e->accept();
        return;
    }
    // Ignored keys go on to the parent, so shortcuts the view does not handle still reach the
    // window.
    e->ignore();
}

// ---------------------------------------------------------------------------
// Input methods

void TextView::inputMethodEvent(QInputMethodEvent* e)
{
    const QString commit = e->commitString();
    // A commit replaces the selection. With an empty selection, it replaces the range the input
    // method names relative to the caret. The composition is cleared before Replace runs.
    if (!commit.isEmpty() || e->replacementLength() > 0) {
        qint64 from = SelectionStart();
        qint64 to = SelectionEnd();
        // For example, with the caret at 10, replacementStart -2 and length 2 replace positions 8
        // to 10. Both ends are kept within the caret's line.
        if (from == to && (e->replacementStart() || e->replacementLength())) {
            // The replacement counts characters on the caret's line.
            const qint64 line = buffer.LineOf(caret);
            from = std::clamp<qint64>(caret + e->replacementStart(), buffer.LineStart(line), buffer.LineEnd(line));
            to = std::clamp<qint64>(from + e->replacementLength(), from, buffer.LineEnd(line));
        }
        preedit.clear();
        // Recorded as typing, like keys that insert characters.
        Replace(from, to, ViewFromUnicode(commit), Kind::Typing);
    }
    const QString before = preedit;
    preedit = e->preeditString();
    // The preedit cursor defaults to the end of the preedit. A Cursor attribute moves it, clamped
    // to the preedit's length.
    preeditCursor = static_cast<int>(preedit.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor = std::clamp(a.start, 0, static_cast<int>(preedit.size()));
    // Repaints whenever the composition changed or is still being shown.
    if (before != preedit || !preedit.isEmpty())
        viewport()->update();
    e->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Every position answered below is relative to from, the start of this window, not to the
    // line. ImCursorPosition is caret - from.
    const qint64 line = buffer.LineOf(caret);
    // The text around the caret on its line, cut to a window for long lines.
    const qint64 from = std::max(buffer.LineStart(line), caret - kSurrounding);
    const qint64 to = std::min(buffer.LineEnd(line), caret + kSurrounding);
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
        // Rectangles are moved from viewport to widget coordinates, the frame a widget's input
        // method query is read in.
        return QRectF(CaretRect()).translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
        return CharacterRect(anchor).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(caret - from);
    case Qt::ImAnchorPosition:
        // The anchor may lie outside the window, so it is clamped into it before the shift.
        return static_cast<int>(std::clamp(anchor, from, to) - from);
    case Qt::ImSurroundingText:
        return ViewToUnicode(buffer.Slice(from, to - from));
    case Qt::ImCurrentSelection: {
        const qint64 a = std::max(SelectionStart(), from);
        const qint64 b = std::min(SelectionEnd(), to);
        return b > a ? ViewToUnicode(buffer.Slice(a, b - a)) : QString();
    }
    case Qt::ImTextBeforeCursor:
        return ViewToUnicode(buffer.Slice(from, caret - from));
    case Qt::ImTextAfterCursor:
        return ViewToUnicode(buffer.Slice(caret, to - caret));
    case Qt::ImAbsolutePosition:
        // The only answer counted in characters from the start of the document.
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
// Mouse

void TextView::mousePressEvent(QMouseEvent* e)
{
    // An unfinished composition is committed first, so the click acts on the text as it will stay.
    if (!preedit.isEmpty())
        QGuiApplication::inputMethod()->commit();
    const qint64 pos = PositionAt(e->position());
    if (e->button() == Qt::LeftButton) {
        lastMouse = e->position().toPoint();
        // A press within the double-click interval and drag distance of the last double click is a
        // third click. It selects the whole line with its break; the last line runs to the end of
        // the text.
        if (sinceDoubleClick.isValid() && sinceDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
            (lastMouse - doubleClickAt).manhattanLength() < QApplication::startDragDistance()) {
            sinceDoubleClick.invalidate();
            const qint64 line = buffer.LineOf(pos);
            SetSelection(buffer.LineStart(line),
                         line + 1 < buffer.LineCount() ? buffer.LineStart(line + 1) : buffer.Length());
            selecting = false;
            SetClipboardSelection();
        } else if (e->modifiers() & Qt::ShiftModifier) {
            MoveCaret(pos, true);
            selecting = true;
        } else if (HasSelection() && pos >= SelectionStart() && pos < SelectionEnd()) {
            dragCandidate = true;
            dragStart = e->position().toPoint();
        } else {
            MoveCaret(pos, false);
            selecting = true;
        }
        selectingWords = false;
        e->accept();
    } else if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        PasteSelectionAt(pos);
        e->accept();
    } else {
        e->ignore();
    }
}

void TextView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    qint64 from = 0;
    qint64 to = 0;
    // The double-clicked word becomes the fixed anchor for selecting by words while the button
    // stays down.
    WordAt(PositionAt(e->position()), from, to);
    SetSelection(from, to);
    sinceDoubleClick.start();
    doubleClickAt = e->position().toPoint();
    wordAnchorFrom = from;
    wordAnchorTo = to;
    selecting = true;
    selectingWords = true;
    dragCandidate = false;
    SetClipboardSelection();
    e->accept();
}

void TextView::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->position().toPoint();
    if (dragCandidate) {
        // The drag begins only once the mouse has moved the platform's drag distance from the
        // press.
        if ((at - dragStart).manhattanLength() >= QApplication::startDragDistance()) {
            dragCandidate = false;
            StartDrag();
        }
        return;
    }
    if (!selecting)
        return;
    lastMouse = at;
    const qint64 pos = PositionAt(at);
    if (selectingWords) {
        qint64 from = 0;
        qint64 to = 0;
        WordAt(pos, from, to);
        // The double-clicked word always stays selected. Going back before it, the selection runs
        // from its end to the start of the word under the mouse. Going forward, it runs from its
        // start to the later of the two word ends.
        if (pos < wordAnchorFrom)
            SetSelection(wordAnchorTo, from);
        else
            SetSelection(wordAnchorFrom, std::max(to, wordAnchorTo));
    } else {
        MoveCaret(pos, true);
    }
    // Outside the viewport, AutoScroll runs every 50 ms; coming back inside stops it.
    if (viewport()->rect().contains(at))
        scrollTimer.stop();
    else if (!scrollTimer.isActive())
        scrollTimer.start(50, this);
}

// While the mouse is held outside the view, the view scrolls towards it and
// the selection follows.
void TextView::AutoScroll()
{
    if (!selecting) {
        scrollTimer.stop();
        return;
    }
    const QRect r = viewport()->rect();
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // Speed grows with distance: one line per lineHeight pixels outside the viewport, and at least
    // one. For example, 40 px above with lineHeight 16 scrolls 2 lines per tick.
    if (lastMouse.y() < r.top())
        v->setValue(v->value() - std::max(1, (r.top() - lastMouse.y()) / lineHeight));
    else if (lastMouse.y() > r.bottom())
        v->setValue(v->value() + std::max(1, (lastMouse.y() - r.bottom()) / lineHeight));
    if (lastMouse.x() < r.left())
        h->setValue(h->value() - h->singleStep());
    else if (lastMouse.x() > r.right())
        h->setValue(h->value() + h->singleStep());
    // The caret is set directly and the anchor kept, so the selection grows with each tick toward
    // the clamped mouse point.
    const QPoint inside(std::clamp(lastMouse.x(), r.left(), r.right()), std::clamp(lastMouse.y(), r.top(), r.bottom()));
    caret = PositionAt(inside);
    viewport()->update();
    NotifyCaret();
}

void TextView::mouseReleaseEvent(QMouseEvent* e)
{
    scrollTimer.stop();
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // A press inside the selection that never became a drag is a plain click: the selection goes
    // and the caret lands there.
    if (dragCandidate) {
        dragCandidate = false;
        MoveCaret(PositionAt(e->position()), false);
    }
    if (selecting)
        SetClipboardSelection();
    selecting = false;
    selectingWords = false;
    e->accept();
}

// ---------------------------------------------------------------------------
// Context menu

QMenu* TextView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    auto add = [&](const char* text, QKeySequence::StandardKey key, const char* name, bool enabled, auto slot) {
        // UnknownKey means the entry shows no shortcut. The object names let the entries be found
        // by name.
        QAction* a = key == QKeySequence::UnknownKey ? menu->addAction(Translated(text))
                                                     : menu->addAction(WithShortcut(text, key));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // Paste is enabled only for non-empty text on the clipboard.
    const bool canPaste = clip && clip->hasText() && !clip->text().isEmpty();
    add("&Undo", QKeySequence::Undo, "edit-undo", CanUndo(), [this] { Undo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", HasSelection(), [this] { Cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", HasSelection(), [this] { Copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", canPaste, [this] { Paste(); });
    add("Delete", QKeySequence::UnknownKey, "edit-delete", HasSelection(), [this] { DeleteSelection(); });
    menu->addSeparator();
    // Select All is enabled only when there is text.
    add("Select All", QKeySequence::SelectAll, "select-all", buffer.Length() > 0, [this] { SelectAll(); });
    return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = CreateContextMenu();
    // The menu deletes itself when closed, so each popup is built afresh with current enabled
    // states.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at = e->globalPos();
    // When the menu is opened from the keyboard, it appears under the caret rather than at the
    // mouse.
    if (e->reason() == QContextMenuEvent::Keyboard)
        at = viewport()->mapToGlobal(CaretRect().bottomLeft());
    menu->popup(at);
    e->accept();
}

// ---------------------------------------------------------------------------
// Drag and drop

void TextView::StartDrag()
{
    auto* data = new QMimeData;
    data->setText(ViewToUnicode(SelectedBytes()));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The range and bytes are captured before exec, because a drop inside this view edits the text
    // while exec's loop runs.
    const qint64 from = SelectionStart();
    const qint64 to = SelectionEnd();
    const std::string moved = SelectedBytes();
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved out to another widget: the text leaves this one. A move within
    // the view was done by the drop itself.
    QObject* target = drag->target();
    // The text is removed only if the move was accepted elsewhere and the old range still holds
    // the dragged bytes. If the drop or another edit changed them, nothing is deleted.
    if (action == Qt::MoveAction && target != this && target != viewport() && buffer.Slice(from, to - from) == moved)
        Replace(from, to, {}, Kind::Other);
}

void TextView::dragEnterEvent(QDragEnterEvent* e)
{
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    // The drop caret follows the pointer, and the repaint shows it.
    dropCaret = PositionAt(e->position());
    viewport()->update();
    e->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent* e)
{
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    const QPoint at = e->position().toPoint();
    // Near the edges the view scrolls, so that a drop can reach any line.
    if (at.y() < lineHeight)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (at.y() > viewport()->height() - lineHeight)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // Scrolls one step per move event.
    dropCaret = PositionAt(e->position());
    viewport()->update();
    e->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent* e)
{
    // -1 hides the drop caret.
    dropCaret = -1;
    viewport()->update();
    e->accept();
}

void TextView::dropEvent(QDropEvent* e)
{
    dropCaret = -1;
    viewport()->update();
    const QString text = e->mimeData()->hasText() ? e->mimeData()->text() : QString();
    if (text.isEmpty()) {
        e->ignore();
        return;
    }
    const qint64 pos = PositionAt(e->position());
    // A local move of a selection becomes one MoveSelection edit. Every other drop inserts at the
    // drop point.
    const bool local = e->source() == this || e->source() == viewport();
    if (local && e->dropAction() == Qt::MoveAction && HasSelection()) {
        MoveSelection(pos);
        e->acceptProposedAction();
        return;
    }
    Replace(pos, pos, ViewFromUnicode(text), Kind::Other);
    // A local drop that is not a move is reported as a copy, so StartDrag does not also delete the
    // source text.
    e->setDropAction(local ? Qt::CopyAction : e->proposedAction());
    e->accept();
    setFocus(Qt::MouseFocusReason);
}

// One edit over the span from the old place to the new one, so that a
// single Undo puts the text back.
void TextView::MoveSelection(qint64 to)
{
    // For example, in "abcdef" with "de" (3 to 5) selected and to 1, bytes 1 to 5 become "debc".
    // That gives "adebcf" with 1 to 3 selected.
    to = Valid(to);
    const qint64 from = SelectionStart();
    const qint64 end = SelectionEnd();
    // A target inside the selection or at either of its edges changes nothing.
    if (to >= from && to <= end)
        return;
    const std::string moved = SelectedBytes();
    const qint64 n = static_cast<qint64>(moved.size());
    if (to < from) {
        Replace(to, end, moved + buffer.Slice(to, from - to), Kind::Other);
        SetSelection(to, to + n);
    } else {
        // For example, in "abcdef" with "bc" (1 to 3) selected and to 5, bytes 1 to 5 become
        // "debc". That gives "adebcf" with 3 to 5 selected.
        Replace(from, to, buffer.Slice(end, to - end) + moved, Kind::Other);
        SetSelection(to - n, to);
    }
}

// ---------------------------------------------------------------------------
// Focus

void TextView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The caret blink restarts on focus, so the caret shows at once.
    RestartBlink();
    viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    blink.stop();
    caretOn = false;
    // Losing focus to a popup, such as the context menu, keeps the composition; any other loss
    // commits it.
    if (!preedit.isEmpty() && e->reason() != Qt::PopupFocusReason)
        QGuiApplication::inputMethod()->commit();
    viewport()->update();
}
