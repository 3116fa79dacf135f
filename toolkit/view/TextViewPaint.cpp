// The view: painting and the caret.

#include "toolkit/view/TextView.h"

#include "toolkit/Cp1250.h"
#include "toolkit/view/TextViewAccessible.h"
#include "toolkit/view/TextViewLayout.h"
#include "toolkit/view/ViewText.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The X11 selection follows the selected text without copying it up front:
// a whole 50 MB document may be selected with Ctrl+A.
class SelectionData : public QMimeData {
public:
    // Holds only a guarded pointer, so the clipboard can outlive the view and then hands out empty
    // data.
    explicit SelectionData(const TextView* view) : view(view) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mime) const override { return mime == QLatin1String("text/plain"); }

protected:
    // Runs when another application asks for the text, so it returns whatever is selected at that
    // moment, not what was selected when the selection was offered.
    QVariant retrieveData(const QString& mime, QMetaType) const override
    {
        if (!view || mime != QLatin1String("text/plain"))
            return {};
        return ViewToUnicode(view->SelectedBytes());
    }

private:
    QPointer<const TextView> view;
};

}  // namespace

using namespace textview;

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
    // Without focus the selection is kept but not highlighted.
    const bool showSelection = HasSelection() && hasFocus();
    const qint64 selFrom = SelectionStart();
    const qint64 selTo = SelectionEnd();
    const int width = viewport()->width();
    const int scroll = horizontalScrollBar()->value();
    // First visible column. With scroll − kMargin = 96 and charWidth 8, c0 = 12; a negative
    // result, when scrolled inside the margin, is clamped to 0.
    const qint64 c0 = std::max<qint64>(0, static_cast<qint64>(std::floor((scroll - kMargin) / charWidth)));
    // One past the last column drawn, with 2 columns of slack for partly visible characters: an
    // 800-pixel viewport at charWidth 8 gives c1 = c0 + 102.
    const qint64 c1 = c0 + static_cast<qint64>(std::ceil(width / charWidth)) + 2;
    const qint64 caretLine = buffer.LineOf(caret);
    const qint64 first = FirstVisibleLine();
    // One line past the fully visible ones is drawn for a partly shown bottom line, clamped to the
    // buffer's last line.
    const qint64 last = std::min(buffer.LineCount() - 1, first + VisibleLines() + 1);

    // One drawn span: col and width are in columns, so a tab covers several, and byte is the
    // source byte used for the fits lookup.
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
        // On the caret's line the preedit text pushes later columns right by its length, so
        // columns down to c0 − shift are read to be sure nothing that slides into view is missed.
        const qint64 shift = line == caretLine ? preedit.size() : 0;
        const qint64 from = std::max<qint64>(0, c0 - shift);
        cells.clear();

        // The bytes of the visible columns, widened by the preview's length.
        qint64 pos = start;
        qint64 col = 0;
        // With a tab, byte offsets no longer equal columns, so the line is walked from its start;
        // without one, reading can jump straight to byte `from`.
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
            // A tab runs to the next multiple of kTab: with kTab 4 and col 5 it is 3 columns wide
            // and ends at 8.
            const qint64 w = b == '\t' ? (col / kTab + 1) * kTab - col : 1;
            // A cell that straddles `from`, such as a wide tab, is still kept.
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
            // Cells at or after the caret move right to make room for the composition.
            const qint64 at = Column(line, caret);
            for (Cell& c : cells)
                if (c.col >= at)
                    c.col += shift;
            std::vector<Cell> composed;
            for (qint64 i = 0; i < shift; ++i)
                composed.push_back(Cell{preedit.at(i).unicode(), at + i, 1, 'x', false, true});
            const auto place = std::find_if(cells.begin(), cells.end(), [at](const Cell& c) { return c.col >= at; });
            cells.insert(place, composed.begin(), composed.end());
            // The window was widened by `shift`, so cells outside [c0, c1) are dropped only now,
            // after the move.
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
            // Bytes whose fits entry is false are drawn singly; all others join runs drawn with
            // one drawText call.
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
            // A run needs the same selection and composing state and no gap: each next cell must
            // start at head.col plus the run's length so far, tab spaces included.
            while (j < cells.size() && cells[j].selected == head.selected && cells[j].composing == head.composing &&
                   (cells[j].composing || fits[cells[j].byte]) && cells[j].col == head.col + static_cast<qint64>(run.size())) {
                run += QChar(cells[j].glyph);
                // A tab's further columns are spaces of the run.
                for (qint64 k = 1; k < cells[j].width; ++k)
                    run += u' ';
                ++j;
            }
            // Text is drawn on the baseline, ascent below the line's top.
            p.drawText(QPointF(X(head.col), y + ascent), run);
            // Composing text is underlined along the bottom pixel row of the line.
            if (head.composing)
                p.drawLine(QPointF(X(head.col), y + lineHeight - 1),
                           QPointF(X(head.col + run.size()), y + lineHeight - 1));
            i = j;
        }
    }

    if (CaretShown())
        p.fillRect(CaretRect(), overwrite ? QColor(text.red(), text.green(), text.blue(), 96) : text);
    // A drop target is shown as a 1-pixel bar at the left edge of its character.
    if (dropCaret >= 0) {
        const QRectF r = CharacterRect(dropCaret);
        p.fillRect(QRectF(r.left(), r.top(), 1, r.height()), text);
    }
}

void TextView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The scroll ranges depend on the viewport size.
    UpdateScrollBars();
}

void TextView::scrollContentsBy(int, int)
{
    // Painting reads the scroll bar values directly, so the deltas are ignored and everything is
    // repainted; the input method is told that the caret rectangle has moved.
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void TextView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // Metrics are updated first so the new scroll ranges use the new font.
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
    // The caret is shown at once after each restart, then toggles every half flash time; a flash
    // time under 2, including 0 for no blinking, leaves it steadily on.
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
        // Only the caret's rectangle, one pixel wider on each side, is repainted.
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
    // A plain move collapses the selection to the caret.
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
    // Vertical moves pass keepColumn so they keep returning to the same x position across short
    // lines.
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
    // The accessibility events take a non-const object.
    auto* self = const_cast<TextView*>(this);
    if (HasSelection()) {
        // Screen readers count characters, so byte positions are converted with CharOffset.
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
    // Only platforms with a selection clipboard take part, and only while text is selected.
    if (!clipboard->supportsSelection() || !HasSelection())
        return;
    // The clipboard takes ownership of the mime data.
    clipboard->setMimeData(new SelectionData(this), QClipboard::Selection);
}

void TextView::PasteSelectionAt(qint64 pos)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
    // An empty or non-text selection leaves the buffer untouched.
    if (!data || !data->hasText() || data->text().isEmpty())
        return;
    const std::string bytes = ViewFromUnicode(data->text());
    pos = Valid(pos);
    // An insertion: from and to are the same position.
    Replace(pos, pos, bytes, Kind::Other);
}

