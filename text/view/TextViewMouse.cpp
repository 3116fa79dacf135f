// The view: mouse, context menu, drag and drop, the X11 selection.

#include "text/view/TextView.h"

#include "text/view/ClipboardText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <chrono>
#include <optional>

namespace {

QString Translated(const char* text)
{
    // The QWidgetTextControl context lets the menu use the translations Qt ships for its own text
    // widgets.
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// The context menu's entries carry their shortcuts when the platform shows them.
QString WithShortcut(const char* text, QKeySequence::StandardKey key)
{
    QString caption = Translated(text);
    // Both the application attribute and the platform's style hint must allow shortcuts; a
    // standard key with no binding on this platform adds nothing to the caption.
    if (!QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
        QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
        const QKeySequence sequence(key);
        if (!sequence.isEmpty())
            caption += u'\t' + sequence.toString(QKeySequence::NativeText);
    }
    return caption;
}

// The X11 selection follows the selected text without copying it up front:
// a whole 50 MB document may be selected with Ctrl+A. Asked for, it is
// produced as the clipboard's copy is, the selection's bytes weighed too.
class SelectionData : public QMimeData {
public:
    // Holds a guarded pointer to the view and a reference to the core; retrieveData checks the
    // pointer first, since the core is only known to live while its view does.
    SelectionData(const TextView* view, const TextCore& core) : view(view), core(core) {}
    QStringList formats() const override { return OfferedText::Formats(); }
    bool hasFormat(const QString& mime) const override { return OfferedText::Formats().contains(mime); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override
    {
        // Runs when another application asks for the selection: the core's selection is copied at
        // that moment, not when it was offered. An exception while copying yields no data instead
        // of escaping into Qt.
        if (!view || !hasFormat(mime))
            return {};
        try {
            return OfferedForm(*core.CopySelection(), type);
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    // While the view lives, so does its core.
    QPointer<const TextView> view;
    const TextCore& core;
};

}  // namespace

// ---------------------------------------------------------------------------
// Mouse

namespace {

MouseGesture::Time Now()
{
    using namespace std::chrono;
    // A steady clock, so the gesture's timings do not jump when the wall clock is changed.
    return duration_cast<MouseGesture::Time>(steady_clock::now().time_since_epoch());
}

MouseGesture::Limits PlatformLimits()
{
    // The double-click interval and the drag distance are read on each event, so a changed system
    // setting applies at once.
    return {MouseGesture::Time(QApplication::doubleClickInterval()), QApplication::startDragDistance()};
}

}  // namespace

void TextView::Do(const MouseGesture::Answer& answer)
{
    // The selection is set first, so offering the X11 selection and starting a drag both see the
    // new one.
    if (answer.select)
        core.SetSelection(answer.select->first, answer.select->second);
    if (answer.offerSelection)
        SetClipboardSelection();
    if (answer.startDrag)
        StartDrag();
}

void TextView::mousePressEvent(QMouseEvent* e)
{
    // A press commits any pending preedit before the click acts, so the composed text lands where
    // it was being typed.
    if (!preedit.isEmpty())
        QGuiApplication::inputMethod()->commit();
    const std::int64_t pos = Geometry().PositionAt(e->position());
    // A middle click pastes the X11 selection at the clicked position, and only where the platform
    // has such a selection; otherwise the middle button is ignored below.
    if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        Edit([&] { PasteSelectionAt(pos); });
        e->accept();
        return;
    }
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    // Shift extends the selection. The gesture gets the time and the platform's limits with the
    // position, and Do applies its answer.
    Do(gesture.Press(pos, e->position().toPoint(), extend, Now(), PlatformLimits()));
    e->accept();
}

void TextView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    Do(gesture.DoubleClick(Geometry().PositionAt(e->position()), e->position().toPoint(), Now()));
    e->accept();
}

void TextView::mouseMoveEvent(QMouseEvent* e)
{
    // Only moves with the left button held are tracked; plain hovering does nothing.
    if (!(e->buttons() & Qt::LeftButton))
        return;
    const QPoint at = e->position().toPoint();
    Do(gesture.Move(Geometry().PositionAt(at), at, PlatformLimits()));
    if (!gesture.Selecting())
        return;
    // Inside the viewport the selection follows the mouse through the gesture; outside it, a 50 ms
    // timer drives AutoScroll, started once and left running while the mouse stays out.
    if (viewport()->rect().contains(at))
        scrollTimer.stop();
    else if (!scrollTimer.isActive())
        scrollTimer.start(50, this);
}

// While the mouse is held outside the view, the view scrolls towards it and
// the selection follows.
void TextView::AutoScroll()
{
    const std::optional<MouseGesture::Follow> step = gesture.FollowStep(viewport()->rect(), metrics.lineHeight);
    // No step means the gesture no longer follows the mouse, which ends the timer.
    if (!step) {
        scrollTimer.stop();
        return;
    }
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    if (step->lines != 0)
        v->setValue(v->value() + step->lines);
    // Vertical steps are lines; horizontal steps are columns, scaled by the scroll bar's single
    // step.
    if (step->columns != 0)
        h->setValue(h->value() + step->columns * h->singleStep());
    following = true;
    // The anchor stays, and the far end moves to the position under the point the gesture placed
    // inside the viewport.
    core.SetSelection(core.Anchor(), Geometry().PositionAt(step->inside));
    following = false;
}

void TextView::mouseReleaseEvent(QMouseEvent* e)
{
    // The timer stops on the release of any button.
    scrollTimer.stop();
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    Do(gesture.Release(Geometry().PositionAt(e->position())));
    e->accept();
}

// ---------------------------------------------------------------------------
// Context menu

QMenu* TextView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    // Each entry gets its caption, an object name, its enabled state, and an edit that runs
    // through Edit when triggered, as a keyboard edit does.
    auto add = [&](const char* text, QKeySequence::StandardKey key, const char* name, bool enabled, auto edit) {
        QAction* a = key == QKeySequence::UnknownKey ? menu->addAction(Translated(text))
                                                     : menu->addAction(WithShortcut(text, key));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, edit] { Edit(edit); });
    };
    // Whether there is text, never the text: it may be hundreds of megabytes.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = OffersText(clip);
    const bool selected = core.HasSelection();
    add("&Undo", QKeySequence::Undo, "edit-undo", core.CanUndo(), [this] { core.Undo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", selected, [this] { Cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", selected, [this] { Copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", canPaste, [this] { Paste(); });
    add("Delete", QKeySequence::UnknownKey, "edit-delete", selected, [this] { core.DeleteSelection(); });
    menu->addSeparator();
    // Enabled for any non-empty text, even one already wholly selected.
    add("Select All", QKeySequence::SelectAll, "select-all", core.Buffer().Length() > 0, [this] { SelectAll(); });
    return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = CreateContextMenu();
    // popup returns at once, so the menu frees itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at = e->globalPos();
    // Opened from the keyboard, the menu appears under the caret instead of at the mouse.
    if (e->reason() == QContextMenuEvent::Keyboard)
        at = viewport()->mapToGlobal(CaretRect().bottomLeft());
    menu->popup(at);
    e->accept();
}

// ---------------------------------------------------------------------------
// Drag and drop

void TextView::StartDrag()
{
    // The range is taken before the drag so the move-out check below can compare it with the text
    // afterwards.
    const std::int64_t from = core.SelectionStart();
    const std::int64_t to = core.SelectionEnd();
    TextCore::Snapshot moved;
    Edit([&] { moved = core.CopySelection(); });
    // If the copy yields nothing, no drag starts.
    if (!moved)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(new OfferedText(moved));
    // exec blocks until the drag ends; a move is the default action.
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved out to another widget: the text leaves this one. A move within
    // the view was done by the drop itself.
    QObject* target = drag->target();
    // The range must still hold exactly the dragged text; if the text changed during the drag,
    // nothing is removed.
    if (action == Qt::MoveAction && target != this && target != viewport() &&
        core.Buffer().Slice(from, to - from) == *moved)
        Edit([&] { core.Remove(from, to); });
}

void TextView::dragEnterEvent(QDragEnterEvent* e)
{
    if (!OffersText(e->mimeData())) {
        e->ignore();
        return;
    }
    // DropAt tells the gesture where a drop would land, and the viewport repaints to show it.
    gesture.DropAt(Geometry().PositionAt(e->position()));
    viewport()->update();
    e->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent* e)
{
    if (!OffersText(e->mimeData())) {
        e->ignore();
        return;
    }
    // Within one line height of the top or bottom edge, each move event scrolls one line, so the
    // drag must keep moving for scrolling to go on.
    const QPoint at = e->position().toPoint();
    // Near the edges the view scrolls, so that a drop can reach any line.
    if (at.y() < metrics.lineHeight)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (at.y() > viewport()->height() - metrics.lineHeight)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    gesture.DropAt(Geometry().PositionAt(e->position()));
    viewport()->update();
    e->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent* e)
{
    // Clears the drop position, and the repaint removes its mark.
    gesture.DropGone();
    viewport()->update();
    e->accept();
}

void TextView::dropEvent(QDropEvent* e)
{
    gesture.DropGone();
    viewport()->update();
    if (!OffersText(e->mimeData())) {
        e->ignore();
        return;
    }
    const std::int64_t pos = Geometry().PositionAt(e->position());
    // A move from this view with a selection moves the selection within the core as one edit;
    // anything else inserts the dropped text at the position.
    const bool local = e->source() == this || e->source() == viewport();
    if (local && e->dropAction() == Qt::MoveAction && core.HasSelection()) {
        Edit([&] { core.MoveSelection(pos); });
        e->acceptProposedAction();
        return;
    }
    Edit([&] { TakeOffered(e->mimeData(), [&](const Incoming& text) { core.InsertAt(pos, text); }); });
    // A local drop is reported as a copy, so the source does not take it for a move.
    e->setDropAction(local ? Qt::CopyAction : e->proposedAction());
    e->accept();
    // After the drop the view takes the focus, so the next keys go to it.
    setFocus(Qt::MouseFocusReason);
}

// ---------------------------------------------------------------------------
// The X11 selection

void TextView::SetClipboardSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Nothing is offered without a selection, so the previous X11 selection stays in place.
    if (!clipboard->supportsSelection() || !core.HasSelection())
        return;
    // The clipboard takes ownership of the data; the text is produced only when another
    // application asks for it.
    clipboard->setMimeData(new SelectionData(this, core), QClipboard::Selection);
}

void TextView::PasteSelectionAt(std::int64_t pos)
{
    TakeClipboard(QClipboard::Selection, [&](const Incoming& text) { core.InsertAt(pos, text); });
}
