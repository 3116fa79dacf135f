/*
 * Answers the questions Qt's accessibility layer asks about a TextView by translating between the
 * int character offsets screen readers use and the core's 64-bit positions. Reads of text go to
 * the core's buffer through Buffer(), Position() and Offset(); the caret and the selection are
 * read from and set on the core directly; rectangles and hit tests come from the view's Geometry()
 * and are mapped to global coordinates. The before and after boundary queries are each built from
 * two calls of textAtOffset. Every edit ends in replaceText, which runs through the view's Edit.
 * Install() registers the factory that creates one of these for each TextView that Qt asks about.
 */
#include "text/view/TextViewAccessible.h"

#include "text/view/TextView.h"
#include "text/view/AccessibleText.h"
#include "text/view/QtText.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>
#include <vector>

using accessible::Clamped;
using accessible::kMost;
using accessible::kWhole;
using accessible::kWindow;

namespace {

// Qt calls this for each object it needs an interface for. Only objects whose class name is
// exactly TextView get one, and qobject_cast guards against another class that shares the name.
// Returning null lets Qt try its other factories.
QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (className != QLatin1String("TextView"))
        return nullptr;
    auto* view = qobject_cast<TextView*>(object);
    return view ? new TextViewAccessible(view) : nullptr;
}

}  // namespace

void TextViewAccessible::Install()
{
    QAccessible::installFactory(Factory);   // Qt keeps a factory once
}

// ---------------------------------------------------------------------------
// What screen readers ask

TextViewAccessible::TextViewAccessible(TextView* view)
    : QAccessibleWidget(view, QAccessible::EditableText), view(*view), core(view->Core())
{
}

const TextBuffer& TextViewAccessible::Buffer() const
{
    return core.Buffer();
}

// The offset is clamped to [0, CharCount] before it is converted, so a negative or past-the-end
// offset maps to the text's start or end instead of failing; e.g. with 10 characters, offset 15
// gives the position of offset 10.
std::int64_t TextViewAccessible::Position(int offset) const
{
    const TextBuffer& b = Buffer();
    return b.PositionOfCharOffset(std::clamp<std::int64_t>(offset, 0, b.CharCount()));
}

// Converts a core position to the int offset the accessibility interface carries, through Clamped,
// because the buffer counts characters in 64 bits.
int TextViewAccessible::Offset(std::int64_t pos) const
{
    return Clamped(Buffer().CharOffset(pos));
}

QAccessible::Role TextViewAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State TextViewAccessible::state() const
{
    // Starts from the widget's own state, so focus and visibility still come from
    // QAccessibleWidget, and adds the text flags on top.
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
}

// The value is the text around the caret. Unless its owner names it, the
// text area is the document's text.
QString TextViewAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return QStringLiteral("Tekst dokumentu");
    // The value is read from max(0, c − kWindow) to c + kWindow around caret c; the end is clamped
    // to the text by text(int, int).
    if (t == QAccessible::Value) {
        const int caret = cursorPosition();
        return text(std::max(0, caret - kWindow), caret + kWindow);
    }
    return QAccessibleWidget::text(t);
}

// The text and editable-text interfaces are base subobjects of this same object, so the
// static_casts adjust the pointer to the right base.
void* TextViewAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TextViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // Only one selection exists, at index 0; any other index, or no selection at all, reports the
    // empty range (0, 0).
    if (selectionIndex != 0 || !core.HasSelection())
        return;
    *startOffset = Offset(core.SelectionStart());
    *endOffset = Offset(core.SelectionEnd());
}

int TextViewAccessible::selectionCount() const
{
    return core.HasSelection() ? 1 : 0;
}

void TextViewAccessible::addSelection(int startOffset, int endOffset)
{
    // With at most one selection, adding a selection replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void TextViewAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which stays where it is.
    if (selectionIndex == 0)
        core.SetSelection(core.Caret(), core.Caret());
}

// From the start to the end, the caret at the end: a reversed pair selects
// backwards.
void TextViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // Both offsets must lie within [0, characterCount]; unlike reads, which clamp, an out-of-range
    // request changes nothing.
    if (selectionIndex == 0 && InText(startOffset) && InText(endOffset))
        core.SetSelection(Position(startOffset), Position(endOffset));
}

int TextViewAccessible::cursorPosition() const
{
    return Offset(core.Caret());
}

void TextViewAccessible::setCursorPosition(int position)
{
    if (!InText(position))
        return;
    const std::int64_t pos = Position(position);
    // Both ends at the same position: moving the caret drops any selection.
    core.SetSelection(pos, pos);
}

QString TextViewAccessible::text(int startOffset, int endOffset) const
{
    const int count = characterCount();
    // start is clamped into [0, count] and end into [start, count], so a reversed range reads as
    // empty. A range longer than kWhole is cut to its first kMost characters. Clamping happens
    // before the conversion to positions, so the casts to int stay in range.
    const std::int64_t start = std::clamp(startOffset, 0, count);
    std::int64_t end = std::clamp<std::int64_t>(endOffset, start, count);
    if (end - start > kWhole)
        end = start + kMost;
    if (end <= start)
        return {};
    const std::int64_t from = Position(static_cast<int>(start));
    const std::int64_t to = Position(static_cast<int>(end));
    return accessible::Shown(Buffer().Slice(from, to - from));
}

int TextViewAccessible::characterCount() const
{
    return Clamped(Buffer().CharCount());
}

// The line holding the offset, with its break; at the end of a text that
// ends in a break, the empty line after it.
void TextViewAccessible::LineAround(int offset, int* start, int* end) const
{
    // The end includes the line's break only when another line follows; e.g. in "ab\ncd", offset 1
    // gives (0, 3) and offset 4 gives (3, 5). A text ending in a break has a last empty line whose
    // start and end coincide.
    const TextBuffer& b = Buffer();
    const std::int64_t line = b.LineOf(Position(offset));
    *start = Offset(b.LineStart(line));
    *end = Offset(b.LineEnd(line)) + (line + 1 < b.LineCount() ? 1 : 0);
}

QString TextViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    *startOffset = *endOffset = -1;
    // An offset outside the text returns empty text with (-1, -1).
    if (!InText(offset))
        return {};
    if (boundaryType == QAccessible::WordBoundary || boundaryType == QAccessible::SentenceBoundary)
        return SegmentAt(offset, boundaryType, startOffset, endOffset);
    // A character boundary gives one character, or the empty (count, count) at the end; NoBoundary
    // gives the whole text; line, paragraph and any other kind take the line from LineAround. The
    // piece is then cut to kWindow on each side of the offset, and the offsets returned are those
    // of the cut range.
    const int count = characterCount();
    int start = offset;
    int end = offset;
    if (boundaryType == QAccessible::CharBoundary) {
        end = std::min(offset + 1, count);   // at the end: nothing, at (count, count)
    } else if (boundaryType == QAccessible::NoBoundary) {
        start = 0;
        end = count;
    } else {
        LineAround(offset, &start, &end);
    }
    *startOffset = static_cast<int>(std::max<std::int64_t>(start, std::int64_t(offset) - kWindow));
    *endOffset = static_cast<int>(std::min<std::int64_t>(end, std::int64_t(offset) + kWindow));
    return text(*startOffset, *endOffset);
}

// Words and sentences: a boundary finder over the line's part around the
// offset.
QString TextViewAccessible::SegmentAt(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const
{
    int lineStart = 0;
    int lineEnd = 0;
    // The finder runs on at most kWindow characters on each side of the offset, within its line,
    // so a search on a line of millions of characters stays bounded and a segment never reaches
    // past its line.
    LineAround(offset, &lineStart, &lineEnd);
    const int from = static_cast<int>(std::max<std::int64_t>(lineStart, std::int64_t(offset) - kWindow));
    const int to = static_cast<int>(std::min<std::int64_t>(lineEnd, std::int64_t(offset) + kWindow));
    const QString part = text(from, to);
    const QTextBoundaryFinder::BoundaryType type =
        boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, part);
    // Finder positions are relative to from. An offset inside a segment steps back to the previous
    // boundary (0 if none), and the end is the next boundary after that start, or the part's end;
    // e.g. in "hello world" at offset 2, start is 0 and end is 5.
    finder.setPosition(offset - from);
    int start = offset - from;
    if (!finder.isAtBoundary())
        start = static_cast<int>(std::max<qsizetype>(0, finder.toPreviousBoundary()));
    finder.setPosition(start);
    int end = static_cast<int>(finder.toNextBoundary());
    if (end < 0)
        end = static_cast<int>(part.size());
    *startOffset = from + start;
    *endOffset = from + end;
    return part.mid(start, end - start);
}

QString TextViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const
{
    int s = 0;
    int e = 0;
    // A piece that starts at 0, or an offset out of range (s = -1), has nothing before it;
    // otherwise the answer is the piece holding the character just before s.
    textAtOffset(offset, boundaryType, &s, &e);
    if (s <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(s - 1, boundaryType, startOffset, endOffset);
}

// What starts where the piece at the offset ends. Past the last piece
// there is nothing, save the empty line after a last line break.
QString TextViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    int s = 0;
    int e = 0;
    textAtOffset(offset, boundaryType, &s, &e);
    // e > s rules out the empty piece at the end of the text. The piece found at e counts only if
    // it starts at or after e and is not empty; line and paragraph boundaries also accept an empty
    // one, which is the empty last line after a final break.
    if (e >= 0 && e > s) {
        const QString next = textAtOffset(e, boundaryType, startOffset, endOffset);
        const bool line = boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary;
        if (*startOffset >= e && (*endOffset > *startOffset || line))
            return next;
    }
    *startOffset = *endOffset = -1;
    return {};
}

QRect TextViewAccessible::characterRect(int offset) const
{
    if (!InText(offset))
        return {};
    // Geometry gives a rectangle in viewport coordinates; it is aligned to whole pixels, and its
    // top-left corner is mapped to global screen coordinates.
    const QRect local = view.Geometry().CharacterRect(Position(offset)).toAlignedRect();
    return QRect(view.viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const TextGeometry geometry = view.Geometry();
    const QPoint local = view.viewport()->mapFromGlobal(point);
    // Only points within the viewport map to an offset; any other point answers -1.
    if (!geometry.Viewport().contains(local))
        return -1;
    return Offset(geometry.PositionAt(local));
}

void TextViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The later end is scrolled to first and the earlier end second, so the last scroll is the one
    // that brings the substring's start into view.
    view.EnsureVisible(Position(std::max(startIndex, endIndex)));
    view.EnsureVisible(Position(std::min(startIndex, endIndex)));
}

// One font and colour throughout; the run reported is the window around
// the offset.
QString TextViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    const int count = characterCount();
    // An offset out of range is clamped rather than rejected, and the run is clamped to [0,
    // count].
    const std::int64_t at = std::clamp(offset, 0, count);
    *startOffset = static_cast<int>(std::max<std::int64_t>(0, at - kWindow));
    *endOffset = static_cast<int>(std::min<std::int64_t>(count, at + kWindow));
    return {};
}

// Edits from a screen reader run as the view's own do, on ranges of the
// text only.
void TextViewAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TextViewAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TextViewAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    // Out-of-range or reversed ranges are rejected without an edit. The edit runs through the
    // view's Edit, so the owner's runEdit wraps it as it wraps a keyboard edit.
    if (!InText(startOffset) || !InText(endOffset) || endOffset < startOffset)
        return;
    const std::int64_t from = Position(startOffset);
    const std::int64_t to = Position(endOffset);
    view.Edit([&] { core.ReplaceRange(from, to, Utf16(text)); });
}
