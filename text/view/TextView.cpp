// The view: what the core reports, the clipboard commands, geometry and
// scrolling.

#include "text/view/TextView.h"

#include "text/core/TextBounds.h"
#include "text/view/ClipboardText.h"
#include "text/view/TextViewLayout.h"
#include "text/view/ViewText.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace textview;

TextView::TextView(TextCore& core, QWidget* parent) : QAbstractScrollArea(parent), core(core)
{
    core.Register(this);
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

TextView::~TextView()
{
    core.Unregister(this);
}

void TextView::Edit(const std::function<void()>& edit)
{
    if (runEdit)
        runEdit(edit);
    else
        edit();
}

// ---------------------------------------------------------------------------
// What the core reports

void TextView::TextChanged(const TextChange& change)
{
    const TextBuffer& buffer = core.Buffer();
    const std::int64_t end = change.from + static_cast<std::int64_t>(change.inserted.size());
    GrowWidest(buffer.LineOf(change.from), buffer.LineOf(end));
    UpdateScrollBars();
    EnsureVisible(core.Caret());
    RestartBlink();
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TextView::TextPlaced()
{
    preedit.clear();
    RecomputeWidest();
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

void TextView::SelectionChanged()
{
    // While the mouse drags outside, the view scrolls itself.
    if (!following)
        EnsureVisible(core.Caret());
    RestartBlink();
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

// ---------------------------------------------------------------------------
// The clipboard: one copy of the selected bytes, shared by the clipboard and
// a cut's undo step (ClipboardText.h).

void TextView::Copy() const
{
    if (TextCore::Snapshot bytes = core.CopySelection())
        QGuiApplication::clipboard()->setMimeData(new OfferedText(std::move(bytes)));
}

void TextView::Cut()
{
    if (TextCore::Snapshot bytes = core.CutSelection())
        QGuiApplication::clipboard()->setMimeData(new OfferedText(std::move(bytes)));
}

void TextView::Paste()
{
    TakeClipboard(QClipboard::Clipboard, [this](const Incoming& text) { core.InsertText(text); });
}

void TextView::SelectAll()
{
    core.SelectAll();
    SetClipboardSelection();
}

// ---------------------------------------------------------------------------
// Geometry

// Positions far off the screen stay far off, in a range no pixel
// arithmetic overflows.
constexpr std::int64_t kFarOff = 1 << 30;

qreal TextView::X(std::int64_t column) const
{
    const qreal far = kFarOff;
    return std::clamp<qreal>(kMargin + static_cast<qreal>(column) * charWidth - ScrollX(), -far, far);
}

int TextView::Y(std::int64_t line) const
{
    const std::int64_t far = kFarOff / lineHeight;
    const std::int64_t rows = std::clamp<std::int64_t>(line - FirstVisibleLine(), -far, far);
    return kMargin + static_cast<int>(rows) * lineHeight;
}

// The horizontal scroll bar counts steps of hUnit pixels: one each, unless
// the widest line is wider than a scroll bar's int reaches.
qreal TextView::ScrollX() const
{
    return static_cast<qreal>(horizontalScrollBar()->value()) * static_cast<qreal>(hUnit);
}

void TextView::SetScrollX(qreal x, bool up)
{
    QScrollBar* h = horizontalScrollBar();
    const qreal steps = x / static_cast<qreal>(hUnit);
    h->setValue(static_cast<int>(std::clamp<qreal>(up ? std::ceil(steps) : std::floor(steps), 0, h->maximum())));
}

std::int64_t TextView::FirstVisibleLine() const
{
    return verticalScrollBar()->value();
}

int TextView::VisibleLines() const
{
    return std::max(1, (viewport()->height() - kMargin) / lineHeight);
}

QRectF TextView::CharacterRect(std::int64_t pos) const
{
    const TextBuffer& buffer = core.Buffer();
    pos = ClampPosition(buffer, pos);
    const std::int64_t line = buffer.LineOf(pos);
    const std::int64_t col = core.Columns().Column(line, pos);
    qreal width = charWidth;
    if (pos < buffer.LineEnd(line) && buffer.At(pos) == '\t')
        width = static_cast<qreal>(NextTabStop(col) - col) * charWidth;
    return QRectF(X(col), Y(line), width, lineHeight);
}

QRect TextView::CaretRect() const
{
    const std::int64_t line = core.Buffer().LineOf(core.Caret());
    std::int64_t col = core.Columns().Column(line, core.Caret());
    if (!preedit.isEmpty())
        col += preeditCursor;
    const int x = static_cast<int>(std::floor(X(col)));
    return QRect(x, Y(line), 1, lineHeight);
}

std::int64_t TextView::PositionAt(QPointF point) const
{
    const qreal far = kFarOff;
    const qreal rows = std::clamp<qreal>(std::floor((point.y() - kMargin) / lineHeight), -far, far);
    const std::int64_t line =
        std::clamp<std::int64_t>(FirstVisibleLine() + static_cast<std::int64_t>(rows), 0,
                                 core.Buffer().LineCount() - 1);
    const qreal column = (point.x() + ScrollX() - kMargin) / charWidth;
    return core.Columns().PositionOfColumn(line, column);
}

void TextView::EnsureVisible(std::int64_t pos)
{
    const std::int64_t line = core.Buffer().LineOf(pos);
    const std::int64_t first = FirstVisibleLine();
    const int visible = VisibleLines();
    QScrollBar* v = verticalScrollBar();
    if (line < first)
        v->setValue(static_cast<int>(std::min<std::int64_t>(line, v->maximum())));
    else if (line >= first + visible)
        v->setValue(static_cast<int>(std::min<std::int64_t>(line - visible + 1, v->maximum())));

    // In content pixels, which a long line takes past an int.
    const qreal x = kMargin + static_cast<qreal>(core.Columns().Column(line, pos)) * charWidth;
    const qreal scroll = ScrollX();
    const int width = viewport()->width();
    if (x < scroll + kMargin)
        SetScrollX(std::max<qreal>(0, x - kMargin - width / 4), false);
    else if (x + charWidth > scroll + width)
        SetScrollX(x + charWidth - width + width / 4, true);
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

// The index knows the longest line in bytes, which is its width unless a tab
// widens it: only the lines that hold one are measured by the column rule.
void TextView::RecomputeWidest()
{
    const TextBuffer& buffer = core.Buffer();
    widest = buffer.PlacedWidest();
    for (std::int64_t tab = buffer.Find('\t', 0, buffer.Length()); tab >= 0;) {
        const std::int64_t line = buffer.LineOf(tab);
        widest = std::max(widest, core.Columns().LineColumns(line));
        if (line + 1 >= buffer.LineCount())
            break;
        tab = buffer.Find('\t', buffer.LineStart(line + 1), buffer.Length());
    }
}

// Edits only widen the scrollable area: shrinking it would mean measuring
// every line again.
void TextView::GrowWidest(std::int64_t fromLine, std::int64_t toLine)
{
    for (std::int64_t i = fromLine; i <= toLine; ++i)
        widest = std::max(widest, core.Columns().LineColumns(i));
}

void TextView::UpdateScrollBars()
{
    // Past this a scroll bar's int arithmetic (value plus page) could overflow.
    constexpr std::int64_t kMaxScroll = 1 << 30;
    const int visible = VisibleLines();
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, static_cast<int>(std::clamp<std::int64_t>(core.Buffer().LineCount() - visible, 0, kMaxScroll)));
    v->setPageStep(visible);
    v->setSingleStep(1);

    QScrollBar* h = horizontalScrollBar();
    const qreal scroll = ScrollX();
    const qreal range = std::max<qreal>(0, 2 * kMargin + (widest + 1) * charWidth - viewport()->width());
    const std::int64_t unit = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(range / kMaxScroll)));
    const bool rescaled = unit != hUnit;
    hUnit = unit;
    h->setRange(0, static_cast<int>(std::ceil(range / static_cast<qreal>(hUnit))));
    h->setPageStep(std::max(1, static_cast<int>(viewport()->width() / hUnit)));
    h->setSingleStep(std::max(1, static_cast<int>(std::round(charWidth * 2 / static_cast<qreal>(hUnit)))));
    if (rescaled)
        SetScrollX(scroll, false);
}
