// The view: painting and the caret's blink.

#include "text/view/TextView.h"

#include "text/core/TextBounds.h"
#include "text/view/QtText.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <array>
#include <vector>

// One column or a run of them (a tab) of a line on screen.
struct TextView::Cell {
    char16_t glyph;
    std::int64_t col;
    std::int64_t width;
    unsigned char byte;
    bool selected;
    bool composing;
};

namespace {

// The input method's preview, shown at the caret's column and pushing the
// rest of the line to the right.
template <typename Cells>
void InsertPreedit(Cells& cells, const QString& preedit, std::int64_t at, std::int64_t c0, std::int64_t c1)
{
    using Cell = typename Cells::value_type;
    const std::int64_t shift = preedit.size();
    for (Cell& c : cells)
        if (c.col >= at)
            c.col += shift;
    Cells composed;
    for (std::int64_t i = 0; i < shift; ++i)
        composed.push_back(Cell{preedit.at(i).unicode(), at + i, 1, 'x', false, true});
    const auto place = std::find_if(cells.begin(), cells.end(), [at](const Cell& c) { return c.col >= at; });
    cells.insert(place, composed.begin(), composed.end());
    cells.erase(std::remove_if(cells.begin(), cells.end(),
                               [&](const Cell& c) { return c.col + c.width <= c0 || c.col >= c1; }),
                cells.end());
}

}  // namespace

// Only what the update asks for: a caret's blink repaints a few columns
// of one line, however long the line.
void TextView::paintEvent(QPaintEvent* e)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect r = e->rect();
    const TextGeometry g = Geometry();
    const auto [c0, c1] = g.ColumnsIn(r.left(), r.right());
    const auto [first, last] = g.LinesIn(r.top(), r.bottom());
    for (std::int64_t line = first; line <= last; ++line)
        PaintLine(p, g, line, c0, c1);

    const QColor text = palette().color(QPalette::Text);
    if (CaretShown())
        p.fillRect(CaretRect(), text);
    if (gesture.DropCaret() >= 0) {
        const QRectF r = g.CharacterRect(gesture.DropCaret());
        p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), text);
    }
}

void TextView::PaintLine(QPainter& p, const TextGeometry& g, std::int64_t line, std::int64_t c0,
                         std::int64_t c1) const
{
    const std::vector<Cell> cells = LineCells(line, c0, c1);
    const int y = g.Y(line);
    const QColor highlight = palette().color(QPalette::Highlight);
    for (const Cell& c : cells)
        if (c.selected)
            p.fillRect(QRectF(g.X(c.col), y, c.width * metrics.charWidth, metrics.lineHeight), highlight);
    DrawCells(p, g, cells, y);
}

// What shows of a line in the columns [c0, c1), with its selection and
// the input method's preview.
std::vector<TextView::Cell> TextView::LineCells(std::int64_t line, std::int64_t c0, std::int64_t c1) const
{
    const TextBuffer& buffer = core.Buffer();
    const bool showSelection = core.HasSelection() && hasFocus();
    const std::int64_t selFrom = core.SelectionStart();
    const std::int64_t selTo = core.SelectionEnd();
    const std::int64_t end = buffer.LineEnd(line);
    const bool caretLine = !preedit.isEmpty() && line == buffer.LineOf(core.Caret());
    const std::int64_t from = std::max<std::int64_t>(0, c0 - (caretLine ? preedit.size() : 0));

    // The bytes of the visible columns, widened by the preview's length:
    // from the character at the first column, no more bytes than columns.
    const TextColumns& columns = core.Columns();
    const auto [pos, startCol] = columns.CharAtColumn(line, from);
    const std::int64_t until = std::min(end, pos + std::max<std::int64_t>(0, c1 - startCol));
    std::vector<char> bytes(static_cast<std::size_t>(until - pos));
    buffer.Copy(pos, until - pos, bytes.data());
    std::vector<Cell> cells;
    std::int64_t col = startCol;
    for (std::int64_t i = 0; pos + i < until; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        const std::int64_t at = pos + i;
        const std::int64_t w = b == '\t' ? NextTabStop(col) - col : 1;
        if (col >= c1)
            break;
        cells.push_back(Cell{b == '\t' ? u' ' : ViewGlyph(b), col, w, b, showSelection && at >= selFrom && at < selTo, false});
        col += w;
    }
    // The selected line break shows as one cell after the text.
    if (showSelection && end < buffer.Length() && selFrom <= end && selTo > end) {
        const bool lastPiece = pos + static_cast<std::int64_t>(bytes.size()) == end;
        const std::int64_t breakCol = lastPiece ? col : columns.LineColumns(line);
        if (breakCol < c1)
            cells.push_back(Cell{u' ', breakCol, 1, ' ', true, false});
    }
    if (caretLine)
        InsertPreedit(cells, preedit, columns.Column(line, core.Caret()), c0, c1);
    return cells;
}

// The text in runs of equal colour; a glyph of another width than the
// column's alone, centred in its cell, so that the columns after it stay
// where arithmetic puts them.
void TextView::DrawCells(QPainter& p, const TextGeometry& g, const std::vector<Cell>& cells, int y) const
{
    const QPalette& pal = palette();
    QString run;
    for (std::size_t i = 0; i < cells.size();) {
        const Cell& head = cells[i];
        p.setPen(pal.color(head.selected ? QPalette::HighlightedText : QPalette::Text));
        if (!head.composing && !metrics.Fits(head.byte)) {
            const QRectF cell(g.X(head.col), y, head.width * metrics.charWidth, metrics.lineHeight);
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
               (cells[j].composing || metrics.Fits(cells[j].byte)) &&
               cells[j].col == head.col + static_cast<std::int64_t>(run.size())) {
            run += QChar(cells[j].glyph);
            // A tab's further columns are spaces of the run.
            for (std::int64_t k = 1; k < cells[j].width; ++k)
                run += u' ';
            ++j;
        }
        p.drawText(QPointF(g.X(head.col), y + metrics.ascent), run);
        if (head.composing) {
            const int under = y + metrics.lineHeight - 1;
            p.drawLine(QPointF(g.X(head.col), under), QPointF(g.X(head.col + run.size()), under));
        }
        i = j;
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
        metrics = TextMetrics::Of(font());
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
