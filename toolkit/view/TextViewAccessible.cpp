/*
 * Exposes a TextView to assistive tools as one editable, multi-line text. A factory, installed
 * once, gives Qt's accessibility layer a TextViewAccessible for each TextView. Qt counts in
 * characters while the view counts in byte positions, so Position and Offset convert between the
 * two through the buffer, and every query and edit passes through them. Reads come from the
 * buffer. The selection, the caret and edits go to the view, so a screen reader's changes take the
 * same path as the user's. Word and sentence lookups run a QTextBoundaryFinder over at most
 * kWindow characters on each side of the offset, within its line.
 */
#include "toolkit/view/TextViewAccessible.h"

#include "toolkit/view/TextView.h"
#include "toolkit/view/ViewText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Answers only for widget objects whose class name is TextView, which is what backs the
// static_cast; every other object gets null.
QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TextView") && object && object->isWidgetType())
        return new TextViewAccessible(static_cast<TextView*>(object));
    return nullptr;
}

// Words and sentences are looked for within this many characters of the
// offset: a line may hold millions of them.
constexpr int kWindow = 4000;

}  // namespace

void TextViewAccessible::Install()
{
    // A function-local static is initialised once, so repeated calls to Install register the
    // factory only the first time.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

TextViewAccessible::TextViewAccessible(TextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

TextView* TextViewAccessible::View() const
{
    return static_cast<TextView*>(widget());
}

// The offset is clamped to [0, CharCount] first, so -3 maps to position 0 and count + 5 maps to
// the end of the text.
qint64 TextViewAccessible::Position(int offset) const
{
    const TextBuffer& b = View()->Buffer();
    return b.PositionOfCharOffset(std::clamp<qint64>(offset, 0, b.CharCount()));
}

// Qt's accessibility interfaces count offsets in int, hence the narrowing cast.
int TextViewAccessible::Offset(qint64 pos) const
{
    return static_cast<int>(View()->Buffer().CharOffset(pos));
}

QAccessible::Role TextViewAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State TextViewAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    s.focusable = true;
    return s;
}

// Only the Value text is the document itself, converted from the view's bytes; the other texts
// come from QAccessibleWidget.
QString TextViewAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return ViewToUnicode(View()->Core().Text());
    return QAccessibleWidget::text(t);
}

// Without these casts, tools could not reach the text and editing interfaces and would see a plain
// widget.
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
    // The view has at most one selection, so any other index, or an empty selection, reports 0 to
    // 0.
    if (selectionIndex != 0 || !View()->Core().HasSelection())
        return;
    *startOffset = Offset(View()->Core().SelectionStart());
    *endOffset = Offset(View()->Core().SelectionEnd());
}

int TextViewAccessible::selectionCount() const
{
    return View()->Core().HasSelection() ? 1 : 0;
}

void TextViewAccessible::addSelection(int startOffset, int endOffset)
{
    // With a single selection, adding one replaces the current one.
    setSelection(0, startOffset, endOffset);
}

void TextViewAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, so the caret stays where it is.
    if (selectionIndex == 0)
        View()->Core().SetSelection(View()->Core().Caret(), View()->Core().Caret());
}

void TextViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start offset becomes the anchor and the end offset the caret, so a reversed range leaves
    // the caret at its lower end.
    if (selectionIndex == 0)
        View()->Core().SetSelection(Position(startOffset), Position(endOffset));
}

int TextViewAccessible::cursorPosition() const
{
    return Offset(View()->Core().Caret());
}

void TextViewAccessible::setCursorPosition(int position)
{
    const qint64 pos = Position(position);
    // An empty selection at the converted position places the caret and drops any selection in one
    // call.
    View()->Core().SetSelection(pos, pos);
}

QString TextViewAccessible::text(int startOffset, int endOffset) const
{
    // A reversed or empty range gives an empty string. Otherwise both ends are clamped by
    // Position, and the bytes between them are sliced and converted.
    if (endOffset <= startOffset)
        return {};
    const qint64 from = Position(startOffset);
    const qint64 to = Position(endOffset);
    return ViewToUnicode(View()->Buffer().Slice(from, to - from));
}

int TextViewAccessible::characterCount() const
{
    return static_cast<int>(View()->Buffer().CharCount());
}

QString TextViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    const int count = characterCount();
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset > count)
        return {};
    if (boundaryType == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = count;
        return text(0, count);
    }
    const TextBuffer& b = View()->Buffer();
    // At the end of a non-empty text, the last character is used, so a query at the end returns
    // the final line, word or character instead of nothing.
    if (offset == count && offset > 0)
        --offset;
    const qint64 line = b.LineOf(Position(offset));
    const int lineStart = Offset(b.LineStart(line));
    // A line includes its break.
    const int lineEnd = Offset(b.LineEnd(line)) + (line + 1 < b.LineCount() ? 1 : 0);
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary) {
        *startOffset = lineStart;
        *endOffset = lineEnd;
        return text(lineStart, lineEnd);
    }
    // One character wide, never past the end.
    if (boundaryType == QAccessible::CharBoundary) {
        *startOffset = offset;
        *endOffset = std::min(offset + 1, count);
        return text(*startOffset, *endOffset);
    }
    // Words and sentences: a boundary finder over the line around the offset.
    const int from = std::max(lineStart, offset - kWindow);
    const int to = std::min(lineEnd, offset + kWindow);
    const QString part = text(from, to);
    const QTextBoundaryFinder::BoundaryType type =
        boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder finder(type, part);
    // The finder counts within the part, so offsets are shifted by from on the way in and on the
    // way out.
    finder.setPosition(offset - from);
    int start = offset - from;
    // Off a boundary, the unit starts at the previous boundary; -1 (none found) becomes the part's
    // start.
    if (!finder.isAtBoundary())
        start = std::max<qsizetype>(0, finder.toPreviousBoundary());
    finder.setPosition(start);
    int end = static_cast<int>(finder.toNextBoundary());
    // -1 means there is no later boundary in the part, so the unit runs to the part's end.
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
    textAtOffset(offset, boundaryType, &s, &e);
    // The unit before is the one holding the character just before the current unit. A unit
    // starting at 0, or an invalid offset (-1), has nothing before it.
    if (s <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(s - 1, boundaryType, startOffset, endOffset);
}

QString TextViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const
{
    int s = 0;
    int e = 0;
    textAtOffset(offset, boundaryType, &s, &e);
    // The unit after is the one starting where the current unit ends. A unit reaching the last
    // character, or an invalid offset, has nothing after it.
    if (e < 0 || e >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(e, boundaryType, startOffset, endOffset);
}

QRect TextViewAccessible::characterRect(int offset) const
{
    // CharacterRect is in viewport coordinates; only the top-left corner is mapped to the screen,
    // and the size is kept.
    const QRect local = View()->CharacterRect(Position(offset)).toAlignedRect();
    return QRect(View()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = View()->viewport()->mapFromGlobal(point);
    // A point outside the viewport gives -1, not the nearest character.
    if (!View()->viewport()->rect().contains(local))
        return -1;
    return Offset(View()->PositionAt(local));
}

void TextViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    View()->EnsureVisible(Position(endIndex));
    // The later call is made for the start, so the start is the one made visible.
    View()->EnsureVisible(Position(startIndex));
}

QString TextViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One font and colour throughout.
    *startOffset = 0;
    *endOffset = characterCount();
    (void)offset;
    return {};
}

// Edits from a screen reader run as the view's own do.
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
    const qint64 from = Position(startOffset);
    const qint64 to = Position(endOffset);
    // Both offsets are clamped by Position, and the replacement runs inside the view's Edit call
    // as a single ReplaceRange.
    View()->Edit([&] { View()->Core().ReplaceRange(from, to, Utf16(text)); });
}
