/*
 * Answers pixel questions from values copied in at construction, reading the core only for lines
 * and columns. X and Y clamp far-off coordinates to kFarOff and PositionAt inverts them.
 * ScrollUnits counts the horizontal bar in steps of hUnit pixels so its range fits an int, and
 * ScrollX multiplies the bar's value back. TextMetrics measures each byte's glyph once and caches
 * whether it fits.
 */
#include "text/view/TextGeometry.h"

#include "text/core/TextBounds.h"
#include "text/view/QtText.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = TextGeometry::kMargin;

// Positions far off the screen stay far off, in a range no pixel
// arithmetic overflows.
constexpr std::int64_t kFarOff = 1 << 30;

// Past this a scroll bar's int arithmetic (value plus page) could overflow.
constexpr std::int64_t kMaxScroll = 1 << 30;

// At least one line, even for a viewport shorter than the margin and a line, so page steps are
// never zero.
int VisibleLinesOf(int height, int lineHeight)
{
    return std::max(1, (height - kMargin) / lineHeight);
}

}  // namespace

TextMetrics TextMetrics::Of(const QFont& font)
{
    const QFontMetricsF metrics(font);
    TextMetrics m;
    m.charWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    // A font with no advance for 'M' gets 8 px, so every division by charWidth stays defined.
    if (m.charWidth <= 0)
        m.charWidth = 8;
    m.lineHeight = std::max(1, static_cast<int>(std::ceil(metrics.lineSpacing())));
    m.ascent = static_cast<int>(std::ceil(metrics.ascent()));
    m.font = font;
    return m;
}

bool TextMetrics::Fits(unsigned char byte) const
{
    // The cache is mutable so this const query can fill it; glyphs within 0.01 px of the column
    // width count as fitting.
    if (fits[byte] == 0) {
        const QChar glyph(ViewGlyph(byte));
        fits[byte] = std::abs(QFontMetricsF(font).horizontalAdvance(glyph) - charWidth) < 0.01 ? 1 : -1;
    }
    return fits[byte] > 0;
}

ScrollUnits ScrollUnits::For(std::int64_t lines, std::int64_t widest, const TextMetrics& metrics, QSize viewport)
{
    ScrollUnits u;
    const int visible = VisibleLinesOf(viewport.height(), metrics.lineHeight);
    // 100 lines with 20 visible give a maximum of 80, putting the last line at the bottom; a text
    // shorter than the view gives 0.
    u.vMaximum = static_cast<int>(std::clamp<std::int64_t>(lines - visible, 0, kMaxScroll));
    u.vPage = visible;
    u.vStep = 1;

    const qreal range = std::max<qreal>(0, 2 * kMargin + (widest + 1) * metrics.charWidth - viewport.width());
    // A range of 3e9 px gives hUnit ceil(3e9 / 2^30) = 3 and a maximum of 1e9 steps; any range up
    // to 2^30 keeps one pixel a step. The extra column leaves room for the caret past the widest
    // line.
    u.hUnit = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(range / kMaxScroll)));
    const auto unit = static_cast<qreal>(u.hUnit);
    u.hMaximum = static_cast<int>(std::ceil(range / unit));
    u.hPage = std::max(1, static_cast<int>(viewport.width() / u.hUnit));
    // An arrow click scrolls two columns, at least one step.
    u.hStep = std::max(1, static_cast<int>(std::round(metrics.charWidth * 2 / unit)));
    return u;
}

TextGeometry::TextGeometry(const TextCore& core, const TextMetrics& metrics, TextScroll scroll, QSize viewport)
    : core(core), charWidth(metrics.charWidth), lineHeight(metrics.lineHeight), scroll(scroll), viewport(viewport)
{
}

qreal TextGeometry::X(std::int64_t column) const
{
    const qreal far = kFarOff;
    return std::clamp<qreal>(kMargin + static_cast<qreal>(column) * charWidth - ScrollX(), -far, far);
}

int TextGeometry::Y(std::int64_t line) const
{
    // The limit is divided by the line height so that rows times lineHeight stays within kFarOff.
    const std::int64_t far = kFarOff / lineHeight;
    const std::int64_t rows = std::clamp<std::int64_t>(line - FirstVisibleLine(), -far, far);
    return kMargin + static_cast<int>(rows) * lineHeight;
}

qreal TextGeometry::ScrollX() const
{
    return static_cast<qreal>(scroll.hSteps) * static_cast<qreal>(scroll.hUnit);
}

int TextGeometry::VisibleLines() const
{
    return VisibleLinesOf(viewport.height(), lineHeight);
}

QRectF TextGeometry::CharacterRect(std::int64_t pos) const
{
    const TextBuffer& buffer = core.Buffer();
    pos = ClampPosition(buffer, pos);
    const std::int64_t line = buffer.LineOf(pos);
    const std::int64_t col = core.Columns().Column(line, pos);
    qreal width = charWidth;
    // At the line's end there is no character to read, so the cell keeps one column; a tab at
    // column 5 whose next stop is 8 is three cells wide.
    if (pos < buffer.LineEnd(line) && buffer.At(pos) == '\t')
        width = static_cast<qreal>(NextTabStop(col) - col) * charWidth;
    return QRectF(X(col), Y(line), width, lineHeight);
}

QRect TextGeometry::CaretRect(std::int64_t pos, std::int64_t shift) const
{
    const std::int64_t line = core.Buffer().LineOf(pos);
    const std::int64_t col = core.Columns().Column(line, pos) + shift;
    // Floored so the one-pixel caret falls on the cell's left pixel.
    const int x = static_cast<int>(std::floor(X(col)));
    return QRect(x, Y(line), 1, lineHeight);
}

std::int64_t TextGeometry::PositionAt(QPointF point) const
{
    const qreal far = kFarOff;
    // Rows are clamped before the conversion to an integer, and the line to the text's lines.
    const qreal rows = std::clamp<qreal>(std::floor((point.y() - kMargin) / lineHeight), -far, far);
    const std::int64_t line = std::clamp<std::int64_t>(FirstVisibleLine() + static_cast<std::int64_t>(rows), 0,
                                                       core.Buffer().LineCount() - 1);
    const qreal column = (point.x() + ScrollX() - kMargin) / charWidth;
    return core.Columns().PositionOfColumn(line, column);
}

TextGeometry::Reveal TextGeometry::Revealing(std::int64_t pos) const
{
    Reveal r;
    const std::int64_t line = core.Buffer().LineOf(pos);
    const std::int64_t first = FirstVisibleLine();
    const int visible = VisibleLines();
    if (line < first)
        r.firstLine = line;
    else if (line >= first + visible)
        r.firstLine = line - visible + 1;

    // In content pixels, which a long line takes past an int.
    const qreal x = kMargin + static_cast<qreal>(core.Columns().Column(line, pos)) * charWidth;
    const qreal scrolled = ScrollX();
    const int width = viewport.width();
    // Scrolling left puts the caret a quarter view in, never below 0; to the right, with width
    // 800, scrolled 0 and an 8 px cell at x 1000, the new scroll is 1008 - 800 + 200 = 408.
    if (x < scrolled + kMargin) {
        r.scrollX = std::max<qreal>(0, x - kMargin - width / 4);
    } else if (x + charWidth > scrolled + width) {
        r.scrollX = x + charWidth - width + width / 4;
        r.up = true;
    }
    return r;
}

std::pair<std::int64_t, std::int64_t> TextGeometry::ColumnsIn(int from, int to) const
{
    const qreal scrolled = ScrollX();
    // One column is added on each side, and the first is clamped at 0.
    const auto first = static_cast<std::int64_t>(std::floor((scrolled + from - kMargin) / charWidth));
    const auto last = static_cast<std::int64_t>(std::ceil((scrolled + to + 1 - kMargin) / charWidth));
    return {std::max<std::int64_t>(0, first - 1), last + 1};
}

std::pair<std::int64_t, std::int64_t> TextGeometry::LinesIn(int from, int to) const
{
    const std::int64_t top = FirstVisibleLine();
    // Pixels in the top margin count as the first visible row; the last line is clamped to the
    // text's last.
    const std::int64_t first = top + std::max(0, (from - kMargin) / lineHeight);
    const std::int64_t rows = std::max(0, (to - kMargin) / lineHeight);
    return {first, std::min(core.Buffer().LineCount() - 1, top + rows)};
}
