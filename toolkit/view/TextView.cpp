#include "toolkit/view/TextView.h"

#include "toolkit/Cp1250.h"
#include "toolkit/view/TextViewAccessible.h"
#include "toolkit/view/ViewText.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kMargin = 4;
constexpr int kTab = 8;
// Input methods and screen readers get at most this much text around the
// caret: a line may hold millions of characters.
constexpr qint64 kSurrounding = 1000;

enum CharClass { kSpace, kWord, kOther, kBreak };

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
    static const std::array<unsigned char, 256> table = ClassTable();
    return table;
}

// The X11 selection follows the selected text without copying it up front:
// a whole 50 MB document may be selected with Ctrl+A.
class SelectionData : public QMimeData {
public:
    explicit SelectionData(const TextView* view) : view(view) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mime) const override { return mime == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override
    {
        if (!view || mime != QLatin1String("text/plain"))
            return {};
        return ViewToUnicode(view->SelectedBytes());
    }

private:
    QPointer<const TextView> view;
};

QString Translated(const char* text)
{
    return QCoreApplication::translate("QWidgetTextControl", text);
}

// The context menu's entries carry their shortcuts when the platform shows them.
QString WithShortcut(const char* text, QKeySequence::StandardKey key)
{
    QString caption = Translated(text);
    if (!QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
        QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
        const QKeySequence sequence(key);
        if (!sequence.isEmpty())
            caption += u'\t' + sequence.toString(QKeySequence::NativeText);
    }
    return caption;
}

}  // namespace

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
    UpdateMetrics();
    UpdateScrollBars();
}

TextView::~TextView() = default;

// ---------------------------------------------------------------------------
// Text and edits

void TextView::SetText(std::string_view text)
{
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
    Replace(from, to, TextBuffer::IsNormal(bytes) ? std::string(bytes) : TextBuffer::Normalise(bytes), Kind::Other);
}

// One edit: recorded for Undo (merged with the edit before when both are
// typing, or both deleting in the same direction, next to each other),
// applied, shown and reported.
bool TextView::Replace(qint64 from, qint64 to, std::string_view bytes, Kind kind)
{
    if (from == to && bytes.empty())
        return false;
    std::string removed = buffer.Slice(from, to - from);
    const qint64 n = static_cast<qint64>(bytes.size());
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
    const qint64 charFrom = tell ? buffer.CharOffset(from) : 0;
    buffer.Remove(from, to - from);
    buffer.Insert(from, bytes);
    caret = anchor = from + n;
    desiredX = -1;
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
    record = Record{true, Kind::Undo, last.pos, buffer.Slice(last.pos, last.inserted),
                    static_cast<qint64>(last.removed.size())};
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
    if (overwrite && from == to) {
        // Overwriting stops at the end of the line.
        const qint64 end = buffer.LineEnd(buffer.LineOf(from));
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
    if (buffer.Find('\t', start, pos) < 0)
        return pos - start;
    qint64 col = 0;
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
        const qint64 c = static_cast<qint64>(std::floor(column + 0.5));
        return start + std::clamp<qint64>(c, 0, end - start);
    }
    qint64 col = 0;
    for (qint64 p = start; p < end; ++p) {
        const qint64 next = buffer.At(p) == '\t' ? (col / kTab + 1) * kTab : col + 1;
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
    return kMargin + static_cast<int>(line - FirstVisibleLine()) * lineHeight;
}

qint64 TextView::FirstVisibleLine() const
{
    return verticalScrollBar()->value();
}

int TextView::VisibleLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight);
}

QRectF TextView::CharacterRect(qint64 pos) const
{
    pos = Valid(pos);
    const qint64 line = buffer.LineOf(pos);
    const qint64 col = Column(line, pos);
    qreal width = charWidth;
    if (pos < buffer.LineEnd(line) && buffer.At(pos) == '\t')
        width = ((col / kTab + 1) * kTab - col) * charWidth;
    return QRectF(X(col), Y(line), width, lineHeight);
}

QRect TextView::CaretRect() const
{
    const qint64 line = buffer.LineOf(caret);
    qint64 col = Column(line, caret);
    if (!preedit.isEmpty())
        col += preeditCursor;
    const int x = static_cast<int>(std::floor(X(col)));
    return QRect(x, Y(line), overwrite ? std::max(1, qRound(charWidth)) : 1, lineHeight);
}

qint64 TextView::PositionAt(QPointF point) const
{
    const qint64 line = std::clamp<qint64>(
        FirstVisibleLine() + static_cast<qint64>(std::floor((point.y() - kMargin) / lineHeight)), 0,
        buffer.LineCount() - 1);
    const qreal column = (point.x() + horizontalScrollBar()->value() - kMargin) / charWidth;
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
    if (x < scroll + kMargin)
        horizontalScrollBar()->setValue(std::max(0, static_cast<int>(x - kMargin - width / 4)));
    else if (x + charWidth > scroll + width)
        horizontalScrollBar()->setValue(static_cast<int>(std::ceil(x + charWidth - width + width / 4)));
}

void TextView::UpdateMetrics()
{
    const QFontMetricsF metrics(font());
    charWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    if (charWidth <= 0)
        charWidth = 8;
    lineHeight = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    ascent = static_cast<int>(std::ceil(metrics.ascent()));
    for (int b = 0; b < 256; ++b)
        fits[b] = std::abs(metrics.horizontalAdvance(QChar(ViewGlyph(static_cast<unsigned char>(b)))) - charWidth) < 0.01;
}

void TextView::RecomputeWidest()
{
    widest = 0;
    const qint64 lines = buffer.LineCount();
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
    const qreal content = 2 * kMargin + (widest + 1) * charWidth;
    h->setRange(0, std::max(0, static_cast<int>(std::ceil(content - viewport()->width()))));
    h->setPageStep(viewport()->width());
    h->setSingleStep(std::max(1, qRound(charWidth * 2)));
}

// ---------------------------------------------------------------------------
// Painting

void TextView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setFont(font());
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlighted = pal.color(QPalette::HighlightedText);
    const bool showSelection = HasSelection() && hasFocus();
    const qint64 selFrom = SelectionStart();
    const qint64 selTo = SelectionEnd();
    const int width = viewport()->width();
    const int scroll = horizontalScrollBar()->value();
    const qint64 c0 = std::max<qint64>(0, static_cast<qint64>(std::floor((scroll - kMargin) / charWidth)));
    const qint64 c1 = c0 + static_cast<qint64>(std::ceil(width / charWidth)) + 2;
    const qint64 caretLine = buffer.LineOf(caret);
    const qint64 first = FirstVisibleLine();
    const qint64 last = std::min(buffer.LineCount() - 1, first + VisibleLines() + 1);

    struct Cell {
        char16_t glyph;
        qint64 col;
        qint64 width;
        unsigned char byte;
        bool selected;
        bool composing;
    };
    std::vector<Cell> cells;
    std::vector<char> bytes;

    for (qint64 line = first; line <= last; ++line) {
        const qint64 start = buffer.LineStart(line);
        const qint64 end = buffer.LineEnd(line);
        const int y = Y(line);
        const qint64 shift = line == caretLine ? preedit.size() : 0;
        const qint64 from = std::max<qint64>(0, c0 - shift);
        cells.clear();

        // The bytes of the visible columns, widened by the preview's length.
        qint64 pos = start;
        qint64 col = 0;
        const bool tabs = buffer.Find('\t', start, end) >= 0;
        if (!tabs) {
            pos = start + std::min(from, end - start);
            col = pos - start;
        }
        const qint64 until = std::min(end, tabs ? end : start + c1);
        bytes.resize(static_cast<std::size_t>(std::max<qint64>(0, until - pos)));
        buffer.Copy(pos, until - pos, bytes.data());
        for (qint64 i = 0; pos + i < until; ++i) {
            const unsigned char b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
            const qint64 at = pos + i;
            const qint64 w = b == '\t' ? (col / kTab + 1) * kTab - col : 1;
            if (col + w > from) {
                if (col >= c1)
                    break;
                cells.push_back(Cell{b == '\t' ? u' ' : ViewGlyph(b), col, w, b,
                                     showSelection && at >= selFrom && at < selTo, false});
            }
            col += w;
        }
        // The selected line break shows as one cell after the text.
        const bool breakSelected = showSelection && end < buffer.Length() && selFrom <= end && selTo > end;
        if (breakSelected)
            cells.push_back(Cell{u' ', tabs ? LineColumns(line) : end - start, 1, ' ', true, false});

        if (shift) {
            const qint64 at = Column(line, caret);
            for (Cell& c : cells)
                if (c.col >= at)
                    c.col += shift;
            std::vector<Cell> composed;
            for (qint64 i = 0; i < shift; ++i)
                composed.push_back(Cell{preedit.at(i).unicode(), at + i, 1, 'x', false, true});
            const auto place = std::find_if(cells.begin(), cells.end(), [at](const Cell& c) { return c.col >= at; });
            cells.insert(place, composed.begin(), composed.end());
            cells.erase(std::remove_if(cells.begin(), cells.end(),
                                       [&](const Cell& c) { return c.col + c.width <= c0 || c.col >= c1; }),
                        cells.end());
        }

        // Selection first, then the text in runs of equal colour.
        for (const Cell& c : cells)
            if (c.selected)
                p.fillRect(QRectF(X(c.col), y, c.width * charWidth, lineHeight), highlight);
        QString run;
        for (std::size_t i = 0; i < cells.size();) {
            const Cell& head = cells[i];
            const bool fitting = head.composing || fits[head.byte];
            p.setPen(head.selected ? highlighted : text);
            if (!fitting) {
                // A glyph of another width is centred in its cell, so the
                // columns after it stay where arithmetic puts them.
                const QRectF cell(X(head.col), y, head.width * charWidth, lineHeight);
                p.save();
                p.setClipRect(cell);
                p.drawText(cell, Qt::AlignCenter, QString(QChar(head.glyph)));
                p.restore();
                ++i;
                continue;
            }
            run.clear();
            std::size_t j = i;
            while (j < cells.size() && cells[j].selected == head.selected && cells[j].composing == head.composing &&
                   (cells[j].composing || fits[cells[j].byte]) && cells[j].col == head.col + static_cast<qint64>(run.size())) {
                run += QChar(cells[j].glyph);
                // A tab's further columns are spaces of the run.
                for (qint64 k = 1; k < cells[j].width; ++k)
                    run += u' ';
                ++j;
            }
            p.drawText(QPointF(X(head.col), y + ascent), run);
            if (head.composing)
                p.drawLine(QPointF(X(head.col), y + lineHeight - 1),
                           QPointF(X(head.col + run.size()), y + lineHeight - 1));
            i = j;
        }
    }

    if (CaretShown())
        p.fillRect(CaretRect(), overwrite ? QColor(text.red(), text.green(), text.blue(), 96) : text);
    if (dropCaret >= 0) {
        const QRectF r = CharacterRect(dropCaret);
        p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), text);
    }
}

void TextView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

void TextView::scrollContentsBy(int, int)
{
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void TextView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        UpdateMetrics();
        UpdateScrollBars();
        viewport()->update();
    } else if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        viewport()->update();
    }
}

// ---------------------------------------------------------------------------
// Caret

void TextView::RestartBlink()
{
    caretOn = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash >= 2)
        blink.start(flash / 2, this);
    else
        blink.stop();
}

void TextView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == blink.timerId()) {
        caretOn = !caretOn;
        viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
    } else if (e->timerId() == scrollTimer.timerId()) {
        AutoScroll();
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void TextView::MoveCaret(qint64 pos, bool select)
{
    caret = Valid(pos);
    if (!select)
        anchor = caret;
    CaretMoved();
}

void TextView::SetSelection(qint64 anchorPos, qint64 caretPos)
{
    anchor = Valid(anchorPos);
    caret = Valid(caretPos);
    CaretMoved();
}

void TextView::CaretMoved(bool keepColumn)
{
    if (!keepColumn)
        desiredX = -1;
    EnsureVisible(caret);
    RestartBlink();
    viewport()->update();
    NotifyCaret();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TextView::NotifyCaret() const
{
    if (!QAccessible::isActive())
        return;
    auto* self = const_cast<TextView*>(this);
    if (HasSelection()) {
        QAccessibleTextSelectionEvent event(self, static_cast<int>(buffer.CharOffset(SelectionStart())),
                                            static_cast<int>(buffer.CharOffset(SelectionEnd())));
        event.setCursorPosition(static_cast<int>(buffer.CharOffset(caret)));
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextCursorEvent event(self, static_cast<int>(buffer.CharOffset(caret)));
        QAccessible::updateAccessibility(&event);
    }
}

void TextView::SetClipboardSelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !HasSelection())
        return;
    clipboard->setMimeData(new SelectionData(this), QClipboard::Selection);
}

void TextView::PasteSelectionAt(qint64 pos)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
    if (!data || !data->hasText() || data->text().isEmpty())
        return;
    const std::string bytes = ViewFromUnicode(data->text());
    pos = Valid(pos);
    Replace(pos, pos, bytes, Kind::Other);
}

// ---------------------------------------------------------------------------
// Keyboard

bool TextView::event(QEvent* e)
{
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
        for (QKeySequence::StandardKey key : own) {
            if (k->matches(key)) {
                k->accept();
                return true;
            }
        }
        const Qt::KeyboardModifiers mods = k->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (mods == Qt::NoModifier && k->key() < Qt::Key_Escape) {
            k->accept();
            return true;
        }
        if (mods == Qt::NoModifier && (k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Insert)) {
            k->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

bool TextView::HandleShortcut(QKeyEvent* e)
{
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

    const qint64 line = buffer.LineOf(caret);
    auto vertical = [&](qint64 target) {
        if (desiredX < 0)
            desiredX = Column(line, caret) * charWidth;
        target = std::clamp<qint64>(target, 0, buffer.LineCount() - 1);
        caret = PositionOfColumn(target, desiredX / charWidth);
        if (!select)
            anchor = caret;
        CaretMoved(true);
    };
    switch (found->what) {
    case kNextChar:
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
    if (select)
        SetClipboardSelection();
    return true;
}

void TextView::keyPressEvent(QKeyEvent* e)
{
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
    const bool command = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    bool printable = !text.isEmpty() && !command;
    for (QChar c : text)
        if (!c.isPrint() && !c.isSurrogate())
            printable = false;
    if (printable) {
        TypeBytes(ViewFromTyped(text));
        e->accept();
        return;
    }
    e->ignore();
}

// ---------------------------------------------------------------------------
// Input methods

void TextView::inputMethodEvent(QInputMethodEvent* e)
{
    const QString commit = e->commitString();
    if (!commit.isEmpty() || e->replacementLength() > 0) {
        qint64 from = SelectionStart();
        qint64 to = SelectionEnd();
        if (from == to && (e->replacementStart() || e->replacementLength())) {
            // The replacement counts characters on the caret's line.
            const qint64 line = buffer.LineOf(caret);
            from = std::clamp<qint64>(caret + e->replacementStart(), buffer.LineStart(line), buffer.LineEnd(line));
            to = std::clamp<qint64>(from + e->replacementLength(), from, buffer.LineEnd(line));
        }
        preedit.clear();
        Replace(from, to, ViewFromUnicode(commit), Kind::Typing);
    }
    const QString before = preedit;
    preedit = e->preeditString();
    preeditCursor = static_cast<int>(preedit.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor = std::clamp(a.start, 0, static_cast<int>(preedit.size()));
    if (before != preedit || !preedit.isEmpty())
        viewport()->update();
    e->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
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
        return QRectF(CaretRect()).translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
        return CharacterRect(anchor).translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return static_cast<int>(caret - from);
    case Qt::ImAnchorPosition:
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
    if (!preedit.isEmpty())
        QGuiApplication::inputMethod()->commit();
    const qint64 pos = PositionAt(e->position());
    if (e->button() == Qt::LeftButton) {
        lastMouse = e->position().toPoint();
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
        if (pos < wordAnchorFrom)
            SetSelection(wordAnchorTo, from);
        else
            SetSelection(wordAnchorFrom, std::max(to, wordAnchorTo));
    } else {
        MoveCaret(pos, true);
    }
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
    if (lastMouse.y() < r.top())
        v->setValue(v->value() - std::max(1, (r.top() - lastMouse.y()) / lineHeight));
    else if (lastMouse.y() > r.bottom())
        v->setValue(v->value() + std::max(1, (lastMouse.y() - r.bottom()) / lineHeight));
    if (lastMouse.x() < r.left())
        h->setValue(h->value() - h->singleStep());
    else if (lastMouse.x() > r.right())
        h->setValue(h->value() + h->singleStep());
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
        QAction* a = key == QKeySequence::UnknownKey ? menu->addAction(Translated(text))
                                                     : menu->addAction(WithShortcut(text, key));
        a->setObjectName(QLatin1String(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = clip && clip->hasText() && !clip->text().isEmpty();
    add("&Undo", QKeySequence::Undo, "edit-undo", CanUndo(), [this] { Undo(); });
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, "edit-cut", HasSelection(), [this] { Cut(); });
    add("&Copy", QKeySequence::Copy, "edit-copy", HasSelection(), [this] { Copy(); });
    add("&Paste", QKeySequence::Paste, "edit-paste", canPaste, [this] { Paste(); });
    add("Delete", QKeySequence::UnknownKey, "edit-delete", HasSelection(), [this] { DeleteSelection(); });
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, "select-all", buffer.Length() > 0, [this] { SelectAll(); });
    return menu;
}

void TextView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at = e->globalPos();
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
    const qint64 from = SelectionStart();
    const qint64 to = SelectionEnd();
    const std::string moved = SelectedBytes();
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Moved out to another widget: the text leaves this one. A move within
    // the view was done by the drop itself.
    QObject* target = drag->target();
    if (action == Qt::MoveAction && target != this && target != viewport() && buffer.Slice(from, to - from) == moved)
        Replace(from, to, {}, Kind::Other);
}

void TextView::dragEnterEvent(QDragEnterEvent* e)
{
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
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
    dropCaret = PositionAt(e->position());
    viewport()->update();
    e->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent* e)
{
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
    const bool local = e->source() == this || e->source() == viewport();
    if (local && e->dropAction() == Qt::MoveAction && HasSelection()) {
        MoveSelection(pos);
        e->acceptProposedAction();
        return;
    }
    Replace(pos, pos, ViewFromUnicode(text), Kind::Other);
    e->setDropAction(local ? Qt::CopyAction : e->proposedAction());
    e->accept();
    setFocus(Qt::MouseFocusReason);
}

// One edit over the span from the old place to the new one, so that a
// single Undo puts the text back.
void TextView::MoveSelection(qint64 to)
{
    to = Valid(to);
    const qint64 from = SelectionStart();
    const qint64 end = SelectionEnd();
    if (to >= from && to <= end)
        return;
    const std::string moved = SelectedBytes();
    const qint64 n = static_cast<qint64>(moved.size());
    if (to < from) {
        Replace(to, end, moved + buffer.Slice(to, from - to), Kind::Other);
        SetSelection(to, to + n);
    } else {
        Replace(from, to, buffer.Slice(end, to - end) + moved, Kind::Other);
        SetSelection(to - n, to);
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
    if (!preedit.isEmpty() && e->reason() != Qt::PopupFocusReason)
        QGuiApplication::inputMethod()->commit();
    viewport()->update();
}
