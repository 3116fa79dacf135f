// The view: what the core reports, the clipboard commands and scrolling.

#include "text/view/TextView.h"

#include "text/view/ClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

TextView::TextView(TextCore& core, QWidget* parent) : QAbstractScrollArea(parent), core(core)
{
    // Paired with the destructor's Unregister, so the core has to outlive the view.
    core.Register(this);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // Measured before UpdateScrollBars, which reads the metrics.
    metrics = TextMetrics::Of(font());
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
    // Only the lines the insertion spans are measured, so an edit can widen the scrollable area
    // but never narrow it.
    const std::int64_t end = change.from + static_cast<std::int64_t>(change.inserted.size());
    GrowWidest(buffer.LineOf(change.from), buffer.LineOf(end));
    UpdateScrollBars();
    // Scroll bars first, so the caret can be scrolled to lines the edit has just added.
    EnsureVisible(core.Caret());
    RestartBlink();
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
}

void TextView::TextPlaced()
{
    preedit.clear();
    // A new text drops the input method's preview, takes its widest line from the index and starts
    // at the top left; everything the input method asked about is queried again.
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
    // Only a snapshot that tests true replaces the clipboard; the clipboard takes ownership of the
    // OfferedText.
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
    // Each incoming text goes straight to the core; when the X11 read fails or is refused, nothing
    // is pasted.
    TakeClipboard(QClipboard::Clipboard, [this](const Incoming& text) { core.InsertText(text); });
}

void TextView::SelectAll()
{
    core.SelectAll();
    SetClipboardSelection();
}

// ---------------------------------------------------------------------------
// Geometry

TextGeometry TextView::Geometry() const
{
    // Read back from the scroll bars on each call; hUnit is the view's own, kept in step with the
    // bar's range by UpdateScrollBars.
    const TextScroll scroll{verticalScrollBar()->value(), horizontalScrollBar()->value(), hUnit};
    return TextGeometry(core, metrics, scroll, viewport()->size());
}

QRect TextView::CaretRect() const
{
    // With an input method's preview, the caret is drawn preeditCursor columns further on.
    return Geometry().CaretRect(core.Caret(), preedit.isEmpty() ? 0 : preeditCursor);
}

void TextView::SetScrollX(qreal x, bool up)
{
    QScrollBar* h = horizontalScrollBar();
    const qreal steps = x / static_cast<qreal>(hUnit);
    // Pixels become bar steps and are clamped to the bar's range: 408 px at hUnit 3 is 136 steps.
    h->setValue(static_cast<int>(std::clamp<qreal>(up ? std::ceil(steps) : std::floor(steps), 0, h->maximum())));
}

void TextView::EnsureVisible(std::int64_t pos)
{
    const TextGeometry::Reveal reveal = Geometry().Revealing(pos);
    QScrollBar* v = verticalScrollBar();
    if (reveal.firstLine)
        v->setValue(static_cast<int>(std::min<std::int64_t>(*reveal.firstLine, v->maximum())));
    if (reveal.scrollX)
        SetScrollX(*reveal.scrollX, reveal.up);
}

// The index measured the widest line, tabs and all, as the text was placed.
void TextView::RecomputeWidest()
{
    widest = core.Buffer().PlacedWidest();
}

// Edits only widen the scrollable area: shrinking it would mean measuring
// every line again.
void TextView::GrowWidest(std::int64_t fromLine, std::int64_t toLine)
{
    // Inclusive of both lines, since the change's first and last lines can both have grown.
    for (std::int64_t i = fromLine; i <= toLine; ++i)
        widest = std::max(widest, core.Columns().LineColumns(i));
}

void TextView::UpdateScrollBars()
{
    // Taken before hUnit changes: when the unit changes, the bar's old value would stand for other
    // pixels, so the same offset is set again in the new steps (100 px at unit 1 becomes 50 at
    // unit 2).
    const qreal scroll = Geometry().ScrollX();
    const ScrollUnits u = ScrollUnits::For(core.Buffer().LineCount(), widest, metrics, viewport()->size());
    QScrollBar* v = verticalScrollBar();
    v->setRange(0, u.vMaximum);
    v->setPageStep(u.vPage);
    v->setSingleStep(u.vStep);

    QScrollBar* h = horizontalScrollBar();
    const bool rescaled = u.hUnit != hUnit;
    hUnit = u.hUnit;
    h->setRange(0, u.hMaximum);
    h->setPageStep(u.hPage);
    h->setSingleStep(u.hStep);
    // After setRange, so SetScrollX clamps to the new maximum.
    if (rescaled)
        SetScrollX(scroll, false);
}
