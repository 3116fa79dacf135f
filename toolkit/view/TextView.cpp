/*
 * A scroll area that edits a TextBuffer of view bytes and keeps a caret, an anchor and one undo
 * record. Every edit goes through Replace, which records for Undo, changes the buffer, moves the
 * caret, widens the horizontal range, scrolls, and then tells screen readers, the input method and
 * the changed callback. Positions are byte offsets; Valid, NextChar and PreviousChar keep them off
 * the middle of a CR LF pair. Columns expand tabs to multiples of kTab. The vertical scroll bar
 * counts lines and the horizontal one counts pixels.
 */
#include "toolkit/view/TextView.h"

#include "toolkit/Cp1250.h"
#include "toolkit/view/TextViewAccessible.h"
#include "toolkit/view/TextViewLayout.h"
#include "toolkit/view/ViewText.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// kBreak is never stored in the table; CharClass returns it only for a CR that is followed by a
// LF.
enum CharClass { kSpace, kWord, kOther, kBreak };

// Each byte is classed by its Cp1250 character: space and tab always count as space, and
// underscore counts as part of a word.
std::array<unsigned char, 256> ClassTable()
{
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const QChar c(Cp1250ToUnicode(static_cast<unsigned char>(b)));
        if (b == ' ' || b == '\t' || c.isSpace())
            t[b] = kSpace;
        else if (c.isLetterOrNumber() || b == '_')
            t[b] = kWord;
        else
            t[b] = kOther;
    }
    return t;
}

const std::array<unsigned char, 256>& Classes()
{
    // Built on first use, and only once.
    static const std::array<unsigned char, 256> table = ClassTable();
    return table;
}

}  // namespace

using namespace textview;

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    TextViewAccessible::Install();
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Metrics come first: UpdateScrollBars divides by lineHeight through VisibleLines and scales
    // by charWidth.
    UpdateMetrics();
    UpdateScrollBars();
}

TextView::~TextView() = default;

// ---------------------------------------------------------------------------
// Text and edits

void TextView::SetText(std::string_view text)
{
    // The old text is copied only when a screen reader listens, because the update event needs
    // both the old and the new text.
    const QString before = QAccessible::isActive() ? ViewToUnicode(buffer.Text()) : QString();
    buffer.SetText(text);
    Placed(before);
}

void TextView::AdoptText(std::string&& text)
{
    const QString before = QAccessible::isActive() ? ViewToUnicode(buffer.Text()) : QString();
    buffer.Adopt(std::move(text));
    Placed(before);
}

void TextView::Placed(const QString& before)
{
    // A new text resets the caret, the undo record and any preedit, and measures every line again
    // for the widest.
    caret = anchor = 0;
    desiredX = -1;
    record = Record{};
    preedit.clear();
    RecomputeWidest();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, 0, before, ViewToUnicode(buffer.Text()));
        QAccessible::updateAccessibility(&event);
    }
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

void TextView::ReplaceRange(qint64 from, qint64 to, std::string_view bytes)
{
    from = Valid(from);
    to = Valid(to);
    if (from > to)
        std::swap(from, to);
    // The text is copied as it is when it is already normal; otherwise every lone LF gets its CR.
    Replace(from, to, TextBuffer::IsNormal(bytes) ? std::string(bytes) : TextBuffer::Normalise(bytes), Kind::Other);
}

// One edit: recorded for Undo (merged with the edit before when both are
// typing, or both deleting in the same direction, next to each other),
// applied, shown and reported.
bool TextView::Replace(qint64 from, qint64 to, std::string_view bytes, Kind kind)
{
    // An empty edit changes nothing and is not recorded; false tells the caller so.
    if (from == to && bytes.empty())
        return false;
    // Taken before the buffer changes: Undo puts these bytes back, and the remove event reports
    // them.
    std::string removed = buffer.Slice(from, to - from);
    const qint64 n = static_cast<qint64>(bytes.size());
    // Worked examples: a DeleteBack record at 20 with nothing inserted takes a Backspace over [19,
    // 20), because to equals its pos; its bytes go in front and pos becomes 19. A DeleteForward
    // record takes a Delete only at its own pos, and the bytes go at the end.
    const bool merge = record.valid && record.kind == kind &&
                       ((kind == Kind::Typing && from == to && from == record.pos + record.inserted) ||
                        (kind == Kind::DeleteBack && n == 0 && record.inserted == 0 && to == record.pos) ||
                        (kind == Kind::DeleteForward && n == 0 && record.inserted == 0 && from == record.pos));
    if (merge) {
        if (kind == Kind::Typing) {
            record.inserted += n;
        } else if (kind == Kind::DeleteBack) {
            record.removed.insert(0, removed);
            record.pos = from;
        } else {
            record.removed += removed;
        }
    } else if (kind != Kind::Undo) {
        record = Record{true, kind, from, removed, n};
    }

    const bool tell = QAccessible::isActive();
    // Counted against the text before the edit, which is the text the remove event refers to.
    const qint64 charFrom = tell ? buffer.CharOffset(from) : 0;
    buffer.Remove(from, to - from);
    buffer.Insert(from, bytes);
    caret = anchor = from + n;
    desiredX = -1;
    // Only the lines from the edit's start to the end of the inserted bytes can have grown wider.
    GrowWidest(buffer.LineOf(from), buffer.LineOf(from + n));
    UpdateScrollBars();
    EnsureVisible(caret);
    RestartBlink();
    viewport()->update();
    if (tell) {
        if (!removed.empty()) {
            QAccessibleTextRemoveEvent event(this, static_cast<int>(charFrom), ViewToUnicode(removed));
            QAccessible::updateAccessibility(&event);
        }
        if (n) {
            QAccessibleTextInsertEvent event(this, static_cast<int>(charFrom), ViewToUnicode(bytes));
            QAccessible::updateAccessibility(&event);
        }
        // The caret is reported after the text events, once it has moved to the end of the insert.
        NotifyCaret();
    }
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    if (changed)
        changed();
    return true;
}

void TextView::Undo()
{
    if (!record.valid)
        return;
    const Record last = record;
    // The new record reverses this Undo, so a second Undo redoes the edit. For example, a record
    // at 5 that removed "ab" and inserted 3 bytes becomes a record at 5 holding those 3 bytes,
    // with 2 inserted; Replace then puts "ab" back over them.
    record = Record{true, Kind::Undo, last.pos, buffer.Slice(last.pos, last.inserted),
                    static_cast<qint64>(last.removed.size())};
    // Kind Undo meets none of the merge conditions and does not overwrite the record, so the
    // record set above stays as it is.
    Replace(last.pos, last.pos + last.inserted, last.removed, Kind::Undo);
}

void TextView::ClearUndo()
{
    record = Record{};
}

std::string TextView::SelectedBytes() const
{
    return buffer.Slice(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TextView::Copy() const
{
    if (!HasSelection())
        return;
    QGuiApplication::clipboard()->setText(ViewToUnicode(SelectedBytes()));
}

void TextView::Cut()
{
    if (!HasSelection())
        return;
    // Copied first, while the selection still holds the bytes.
    Copy();
    Replace(SelectionStart(), SelectionEnd(), {}, Kind::Other);
}

void TextView::Paste()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    if (text.isEmpty())
        return;
    Replace(SelectionStart(), SelectionEnd(), ViewFromUnicode(text), Kind::Other);
}

void TextView::DeleteSelection()
{
    if (HasSelection())
        Replace(SelectionStart(), SelectionEnd(), {}, Kind::Other);
}

void TextView::SelectAll()
{
    // Select All also fills the clipboard's selection.
    SetSelection(0, buffer.Length());
    SetClipboardSelection();
}

void TextView::InsertText(const QString& text)
{
    Replace(SelectionStart(), SelectionEnd(), ViewFromUnicode(text), Kind::Other);
}

void TextView::TypeBytes(const std::string& bytes)
{
    if (bytes.empty())
        return;
    qint64 from = SelectionStart();
    qint64 to = SelectionEnd();
    // In overwrite mode, each typed byte replaces one character. With "abc" and the caret at 1,
    // typing "xy" replaces [1, 3). At the end of a line it inserts instead. The edit is recorded
    // as Other, so it never merges with typing.
    if (overwrite && from == to) {
        // Overwriting stops at the end of the line.
        const qint64 end = buffer.LineEnd(buffer.LineOf(from));
        // A CR LF counts as one character, but the loop stops at the line's end, which lies before
        // its CR.
        for (std::size_t i = 0; i < bytes.size() && to < end; ++i)
            to = NextChar(to);
        Replace(from, to, bytes, Kind::Other);
        return;
    }
    Replace(from, to, bytes, Kind::Typing);
}

// ---------------------------------------------------------------------------
// Positions

qint64 TextView::Valid(qint64 pos) const
{
    pos = std::clamp<qint64>(pos, 0, buffer.Length());
    // Example: in "a\r\nb", position 2 falls between the CR and the LF and becomes 1.
    if (pos > 0 && pos < buffer.Length() && buffer.At(pos) == '\n' && buffer.At(pos - 1) == '\r')
        --pos;
    return pos;
}

qint64 TextView::NextChar(qint64 pos) const
{
    if (pos >= buffer.Length())
        return buffer.Length();
    if (buffer.At(pos) == '\r' && pos + 1 < buffer.Length() && buffer.At(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

qint64 TextView::PreviousChar(qint64 pos) const
{
    if (pos <= 0)
        return 0;
    if (pos >= 2 && buffer.At(pos - 1) == '\n' && buffer.At(pos - 2) == '\r')
        return pos - 2;
    return pos - 1;
}

int TextView::CharClass(qint64 pos) const
{
    const char b = buffer.At(pos);
    // A CR of its own is classed through the table like any other byte.
    if (b == '\r' && pos + 1 < buffer.Length() && buffer.At(pos + 1) == '\n')
        return kBreak;
    return Classes()[static_cast<unsigned char>(b)];
}

// To the start of the next word, as Ctrl+Right does.
qint64 TextView::NextWord(qint64 pos) const
{
    const qint64 n = buffer.Length();
    if (pos >= n)
        return n;
    // Skips the run of the character's class, or steps over one line break, then any spaces. In
    // "foo  bar", from 0 it goes to 3, then to 5.
    const int c = CharClass(pos);
    if (c == kBreak) {
        pos = NextChar(pos);
    } else if (c != kSpace) {
        while (pos < n && CharClass(pos) == c)
            ++pos;
    }
    while (pos < n && CharClass(pos) == kSpace)
        ++pos;
    return pos;
}

// To the start of this or the previous word, as Ctrl+Left does.
qint64 TextView::PreviousWord(qint64 pos) const
{
    // Backs over spaces first. If a line break comes next and spaces were skipped, it stops at the
    // line's start. Only a move that starts right at a line start crosses the break and the spaces
    // before it.
    qint64 p = pos;
    while (p > 0 && CharClass(PreviousChar(p)) == kSpace)
        p = PreviousChar(p);
    if (p > 0 && CharClass(PreviousChar(p)) == kBreak) {
        if (p != pos)
            return p;
        p = PreviousChar(p);
        while (p > 0 && CharClass(PreviousChar(p)) == kSpace)
            p = PreviousChar(p);
    }
    // Then backs over the run of whatever class precedes p, unless that is a line break.
    if (p > 0) {
        const int c = CharClass(PreviousChar(p));
        if (c != kBreak)
            while (p > 0 && CharClass(PreviousChar(p)) == c)
                p = PreviousChar(p);
    }
    return p;
}

void TextView::WordAt(qint64 pos, qint64& from, qint64& to) const
{
    const qint64 line = buffer.LineOf(pos);
    const qint64 start = buffer.LineStart(line);
    const qint64 end = buffer.LineEnd(line);
    if (start == end) {
        from = to = start;
        return;
    }
    // At the end of a line, its last character is used.
    qint64 at = pos < end ? pos : end - 1;
    // Between a word and what follows it, the word is meant.
    if (at > start && CharClass(at) != kWord && CharClass(at - 1) == kWord)
        --at;
    const int c = CharClass(at);
    from = at;
    to = at + 1;
    while (from > start && CharClass(from - 1) == c)
        --from;
    while (to < end && CharClass(to) == c)
        ++to;
}

// ---------------------------------------------------------------------------
// Columns and geometry

qint64 TextView::Column(qint64 line, qint64 pos) const
{
    const qint64 start = buffer.LineStart(line);
    // Without a tab before pos, columns are simply bytes.
    if (buffer.Find('\t', start, pos) < 0)
        return pos - start;
    qint64 col = 0;
    // A tab runs to the next multiple of kTab: with kTab 8, "ab\tc" puts c at column 8.
    for (qint64 p = start; p < pos; ++p)
        col = buffer.At(p) == '\t' ? (col / kTab + 1) * kTab : col + 1;
    return col;
}

qint64 TextView::LineColumns(qint64 line) const
{
    return Column(line, buffer.LineEnd(line));
}

// The position nearest to a column (a fraction rounds to the nearer side).
qint64 TextView::PositionOfColumn(qint64 line, qreal column) const
{
    const qint64 start = buffer.LineStart(line);
    const qint64 end = buffer.LineEnd(line);
    if (buffer.Find('\t', start, end) < 0) {
        // Rounds to the nearest character edge: 2.4 gives 2 and 2.6 gives 3, clamped to the line.
        const qint64 c = static_cast<qint64>(std::floor(column + 0.5));
        return start + std::clamp<qint64>(c, 0, end - start);
    }
    qint64 col = 0;
    for (qint64 p = start; p < end; ++p) {
        const qint64 next = buffer.At(p) == '\t' ? (col / kTab + 1) * kTab : col + 1;
        // A position goes before a character until the column passes that character's middle; for
        // a tab, the middle of the whole run to its stop.
        if (column < (col + next) / 2.0)
            return p;
        col = next;
    }
    return end;
}

qreal TextView::X(qint64 column) const
{
    return kMargin + column * charWidth - horizontalScrollBar()->value();
}

int TextView::Y(qint64 line) const
{
    // The vertical scroll value is a line number, so rows are counted from the first visible line.
    return kMargin + static_cast<int>(line - FirstVisibleLine()) * lineHeight;
}

qint64 TextView::FirstVisibleLine() const
{
    return verticalScrollBar()->value();
}

int TextView::VisibleLines() const
{
    // At least 1, so the page step and the scroll range never come out of a zero-height viewport.
    return std::max(1, (viewport()->height() - kMargin) / lineHeight);
}

QRectF TextView::CharacterRect(qint64 pos) const
{
    pos = Valid(pos);
    const qint64 line = buffer.LineOf(pos);
    const qint64 col = Column(line, pos);
    qreal width = charWidth;
    // A tab's cell is as wide as the run to its stop.
    if (pos < buffer.LineEnd(line) && buffer.At(pos) == '\t')
        width = ((col / kTab + 1) * kTab - col) * charWidth;
    return QRectF(X(col), Y(line), width, lineHeight);
}

QRect TextView::CaretRect() const
{
    const qint64 line = buffer.LineOf(caret);
    qint64 col = Column(line, caret);
    // During composition, the caret sits inside the preedit text, preeditCursor columns past the
    // insert point.
    if (!preedit.isEmpty())
        col += preeditCursor;
    const int x = static_cast<int>(std::floor(X(col)));
    return QRect(x, Y(line), overwrite ? std::max(1, qRound(charWidth)) : 1, lineHeight);
}

qint64 TextView::PositionAt(QPointF point) const
{
    // A point above or below the text maps to the first or the last line.
    const qint64 line = std::clamp<qint64>(
        FirstVisibleLine() + static_cast<qint64>(std::floor((point.y() - kMargin) / lineHeight)), 0,
        buffer.LineCount() - 1);
    const qreal column = (point.x() + horizontalScrollBar()->value() - kMargin) / charWidth;
    // A point in the left margin maps to column 0.
    return PositionOfColumn(line, std::max<qreal>(column, 0));
}

void TextView::EnsureVisible(qint64 pos)
{
    const qint64 line = buffer.LineOf(pos);
    const qint64 first = FirstVisibleLine();
    const int visible = VisibleLines();
    if (line < first)
        verticalScrollBar()->setValue(static_cast<int>(line));
    else if (line >= first + visible)
        verticalScrollBar()->setValue(static_cast<int>(line - visible + 1));

    const qreal x = kMargin + Column(line, pos) * charWidth;
    const int scroll = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // Scrolls a quarter of the viewport past the caret, so short moves beyond the edge do not
    // scroll at every keystroke.
    if (x < scroll + kMargin)
        horizontalScrollBar()->setValue(std::max(0, static_cast<int>(x - kMargin - width / 4)));
    else if (x + charWidth > scroll + width)
        horizontalScrollBar()->setValue(static_cast<int>(std::ceil(x + charWidth - width + width / 4)));
}

void TextView::UpdateMetrics()
{
    const QFontMetricsF metrics(font());
    // Every cell is as wide as an M; 8 is used if the font reports no width.
    charWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    if (charWidth <= 0)
        charWidth = 8;
    lineHeight = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent = static_cast<int>(std::ceil(metrics.ascent()));
    // Records, for each byte, whether its glyph is as wide as a cell to within 0.01 pixel.
    for (int b = 0; b < 256; ++b)
        fits[b] = std::abs(metrics.horizontalAdvance(QChar(ViewGlyph(static_cast<unsigned char>(b)))) - charWidth) < 0.01;
}

void TextView::RecomputeWidest()
{
    widest = 0;
    const qint64 lines = buffer.LineCount();
    // With no tab anywhere, a line's columns are its length, so no line needs to be scanned.
    if (buffer.Find('\t', 0, buffer.Length()) < 0) {
        for (qint64 i = 0; i < lines; ++i)
            widest = std::max(widest, buffer.LineLength(i));
    } else {
        for (qint64 i = 0; i < lines; ++i)
            widest = std::max(widest, LineColumns(i));
    }
}

// Edits only widen the scrollable area: shrinking it would mean measuring
// every line again.
void TextView::GrowWidest(qint64 fromLine, qint64 toLine)
{
    // Counts the columns only of the lines the edit touched.
    for (qint64 i = fromLine; i <= toLine; ++i)
        widest = std::max(widest, LineColumns(i));
}

void TextView::UpdateScrollBars()
{
    const int visible = VisibleLines();
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, static_cast<int>(std::max<qint64>(0, buffer.LineCount() - visible)));
    v->setPageStep(visible);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    // Room for widest + 1 columns, so the caret fits past the longest line, plus a margin on each
    // side.
    const qreal content = 2 * kMargin + (widest + 1) * charWidth;
    h->setRange(0, std::max(0, static_cast<int>(std::ceil(content - viewport()->width()))));
    h->setPageStep(viewport()->width());
    h->setSingleStep(std::max(1, qRound(charWidth * 2)));
}
