/*
 * Reports the text area's edits, whole-text replacements, selection and caret moves to Qt's
 * accessibility layer, and only while accessibility is active and the widget pointer is set.
 * PlacingText and TextPlaced pair up around a whole-text replacement: the first keeps the old head
 * in placedBefore and the second reports it against the new head. TextChanged reports one edit.
 * Both end in SelectionChanged, which compares against the state last kept in heard.
 */
#include "text/view/TextViewNews.h"

#include "text/view/TextViewAccessible.h"
#include "text/view/ReaderText.h"

#include <QAccessible>

#include <algorithm>
#include <utility>

TextViewNews::TextViewNews(TextCore& core, QWidget& widget) : core(core), widget(&widget)
{
    TextViewAccessible::Install();
    core.Register(this);
}

TextViewNews::~TextViewNews()
{
    core.Unregister(this);
}

QString TextViewNews::Head() const
{
    const TextBuffer& b = core.Buffer();
    return reader::Excerpt(b.Slice(0, std::min<std::int64_t>(b.Length(), 2 * reader::kMost + 1)));
}

void TextViewNews::PlacingText()
{
    if (QAccessible::isActive() && widget)
        placedBefore = Head();
}

void TextViewNews::TextPlaced()
{
    // The kept head is cleared even when nothing is reported, so a stale head never feeds a later
    // placement.
    const QString before = std::exchange(placedBefore, QString());
    if (!QAccessible::isActive() || !widget)
        return;
    // The whole head is replaced at offset 0, old text against new.
    QAccessibleTextUpdateEvent event(widget, 0, before, Head());
    event.setCursorPosition(0);
    QAccessible::updateAccessibility(&event);
    SelectionChanged();
}

void TextViewNews::TextChanged(const TextChange& change)
{
    if (!QAccessible::isActive() || !widget)
        return;
    // Lines before the change keep their count, so the offset is the one before.
    const TextBuffer& b = core.Buffer();
    const int at = reader::Clamped(b.CharOffset(change.from));
    const int caret = reader::Clamped(b.CharOffset(core.Caret()));
    // Removal is sent before insertion, both at the same offset, so a replacement reads as a
    // delete followed by an insert.
    if (!change.removed.empty()) {
        QAccessibleTextRemoveEvent event(widget, at, reader::Excerpt(change.removed));
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
    if (!change.inserted.empty()) {
        QAccessibleTextInsertEvent event(widget, at, reader::Excerpt(change.inserted));
        event.setCursorPosition(caret);
        QAccessible::updateAccessibility(&event);
    }
    SelectionChanged();
}

void TextViewNews::SelectionChanged()
{
    if (!QAccessible::isActive() || !widget)
        return;
    const TextBuffer& b = core.Buffer();
    Heard now;
    now.caret = reader::Clamped(b.CharOffset(core.Caret()));
    // Without a selection, start and end both equal the caret, so start == end means nothing is
    // selected.
    now.start = core.HasSelection() ? reader::Clamped(b.CharOffset(core.SelectionStart())) : now.caret;
    now.end = core.HasSelection() ? reader::Clamped(b.CharOffset(core.SelectionEnd())) : now.caret;
    // heard holds the new state before any event is sent.
    const Heard was = std::exchange(heard, now);
    const bool selected = now.start != now.end;
    const bool wasSelected = was.start != was.end;
    // With the caret moving from 5 to 7 and nothing selected before or after, no selection event
    // is sent, only the cursor event. With 3..5 selected and then cleared at caret 5, wasSelected
    // holds and start moves from 3 to 5, so the event 5..5 reports the selection gone.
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
