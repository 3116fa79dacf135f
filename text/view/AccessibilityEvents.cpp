/*
 * Tells screen readers what the text core reports, through Qt accessibility events, as one of the
 * core's clients from construction to destruction. Each report is skipped while accessibility is
 * inactive or there is no widget. Positions go out as clamped character offsets. The last caret
 * and selection told are kept in `told`, so SelectionChanged sends only what differs. A whole new
 * text is told as an update from the head of the old text, saved in PlacingText, to the head of
 * the new one.
 */
#include "text/view/AccessibilityEvents.h"

#include "text/view/TextViewAccessible.h"
#include "text/view/AccessibleText.h"

#include <QAccessible>

#include <algorithm>
#include <utility>

AccessibilityEvents::AccessibilityEvents(TextCore& core, QWidget& widget) : core(core), widget(&widget)
{
    TextViewAccessible::Install();
    core.Register(this);
}

AccessibilityEvents::~AccessibilityEvents()
{
    core.Unregister(this);
}

QString AccessibilityEvents::Head() const
{
    const TextBuffer& b = core.Buffer();
    // Only the first 2 * kMost + 1 bytes are sliced, so a huge text is not copied whole for its
    // excerpt.
    return accessible::Excerpt(b.Slice(0, std::min<std::int64_t>(b.Length(), 2 * accessible::kMost + 1)));
}

void AccessibilityEvents::PlacingText()
{
    if (QAccessible::isActive() && widget)
        placedBefore = Head();
}

void AccessibilityEvents::TextPlaced()
{
    // Taken and emptied first, so the old head is not held after this report, whether it is sent
    // or skipped.
    const QString before = std::exchange(placedBefore, QString());
    if (!QAccessible::isActive() || !widget)
        return;
    QAccessibleTextUpdateEvent event(widget, 0, before, Head());
    event.setCursorPosition(0);
    QAccessible::updateAccessibility(&event);
    SelectionChanged();
}

void AccessibilityEvents::TextChanged(const TextChange& change)
{
    if (!QAccessible::isActive() || !widget)
        return;
    // Lines before the change keep their count, so the offset is the one before.
    const TextBuffer& b = core.Buffer();
    const int at = accessible::Clamped(b.CharOffset(change.from));
    const int caret = accessible::Clamped(b.CharOffset(core.Caret()));
    if (!change.removed.empty()) {
        QAccessibleTextRemoveEvent event(widget, at, accessible::Excerpt(change.removed));
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
    if (!change.inserted.empty()) {
        QAccessibleTextInsertEvent event(widget, at, accessible::Excerpt(change.inserted));
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
    SelectionChanged();
}

void AccessibilityEvents::SelectionChanged()
{
    if (!QAccessible::isActive() || !widget)
        return;
    const TextBuffer& b = core.Buffer();
    Told now;
    now.caret = accessible::Clamped(b.CharOffset(core.Caret()));
    now.start = core.HasSelection() ? accessible::Clamped(b.CharOffset(core.SelectionStart())) : now.caret;
    now.end = core.HasSelection() ? accessible::Clamped(b.CharOffset(core.SelectionEnd())) : now.caret;
    const Told was = std::exchange(told, now);
    const bool selected = now.start != now.end;
    const bool wasSelected = was.start != was.end;
    // A selection event goes out only when there is a selection now or was one before, and its
    // ends moved; caret moves with no selection on either side send none.
    if ((selected || wasSelected) && (now.start != was.start || now.end != was.end)) {
        QAccessibleTextSelectionEvent event(widget, now.start, now.end);
        event.setCursorPosition(now.caret);
        QAccessible::updateAccessibility(&event);
    }
    if (now.caret != was.caret) {
        QAccessibleTextCursorEvent event(widget, now.caret);
        QAccessible::updateAccessibility(&event);
    }
}
