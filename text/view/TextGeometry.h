#pragma once
// Where the text of a view stands on its viewport: a value made from the
// core it shows, the font's figures, the scroll position and the viewport's
// size, and asked where a character or the caret is, what is at a point,
// which columns and lines a rectangle shows, and what the scroll bars count.
// It holds no widget: the view makes one whenever it asks.
//
// The font is taken as monospace and nothing wraps, so a column's x is
// arithmetic: a margin, then one cell a column, a tab running to the next
// stop. Coordinates far off the screen are kept in a range no pixel
// arithmetic overflows, however long a line or the text is.

#include "text/core/TextCore.h"

#include <QFont>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

class QFont;

// What the view's font gives it.
struct TextMetrics {
    qreal charWidth = 8;
    int lineHeight = 16;
    int ascent = 12;

    static TextMetrics Of(const QFont& font);
    // Whether the byte's glyph has exactly the column width. Each is
    // measured the first time it is asked about: a glyph the font lacks is
    // looked for through the system's fonts, which an empty window should
    // not wait for.
    bool Fits(unsigned char byte) const;

private:
    QFont font;
    mutable std::array<signed char, 256> fits{};   // 1 it fits, -1 not, 0 not measured yet
};

// Where the view is scrolled to: its first line, and the horizontal scroll
// bar's value in steps of `hUnit` pixels.
struct TextScroll {
    std::int64_t firstLine = 0;
    int hSteps = 0;
    std::int64_t hUnit = 1;
};

// What the scroll bars count. The horizontal bar counts steps of `hUnit`
// pixels: one each, unless the widest line is wider than a scroll bar's int
// reaches.
struct ScrollUnits {
    int vMaximum = 0;
    int vPage = 1;
    int vStep = 1;
    std::int64_t hUnit = 1;
    int hMaximum = 0;
    int hPage = 1;
    int hStep = 1;

    // For a text of `lines` lines, the widest `widest` columns wide.
    static ScrollUnits For(std::int64_t lines, std::int64_t widest, const TextMetrics& metrics, QSize viewport);
};

class TextGeometry {
public:
    // Pixels between the viewport's edges and the text.
    static constexpr int kMargin = 4;

    TextGeometry(const TextCore& core, const TextMetrics& metrics, TextScroll scroll, QSize viewport);

    // Of a column, of a line (the top of its row).
    qreal X(std::int64_t column) const;
    int Y(std::int64_t line) const;
    // How far the text is scrolled to the left, in pixels.
    qreal ScrollX() const;
    std::int64_t FirstVisibleLine() const { return scroll.firstLine; }
    int VisibleLines() const;

    // The cell of the character at `pos`; a tab's runs to the next stop.
    QRectF CharacterRect(std::int64_t pos) const;
    // The caret before `pos`, `shift` columns further (an input method's
    // preview before it).
    QRect CaretRect(std::int64_t pos, std::int64_t shift = 0) const;
    // The position nearest the point: past a line's end its end, above or
    // below the text its first or last line.
    std::int64_t PositionAt(QPointF point) const;

    // How the view scrolls to show the caret at `pos`: to the first line
    // it is to show, and to the left edge, in pixels, it is to scroll to,
    // rounded up to a step (`up`) or down; nothing where it shows already.
    // Sideways it scrolls a quarter of the view further, so that typing on
    // does not scroll at every character.
    struct Reveal {
        std::optional<std::int64_t> firstLine;
        std::optional<qreal> scrollX;
        bool up = false;
    };
    Reveal Revealing(std::int64_t pos) const;

    // The columns [first, last) and the lines [first, last] that show
    // something in the pixels from `from` to `to`, a column more on each side
    // for glyphs reaching out of their cells.
    std::pair<std::int64_t, std::int64_t> ColumnsIn(int from, int to) const;
    std::pair<std::int64_t, std::int64_t> LinesIn(int from, int to) const;

    QRect Viewport() const { return QRect(QPoint(0, 0), viewport); }
    qreal CharWidth() const { return charWidth; }
    int LineHeight() const { return lineHeight; }

private:
    const TextCore& core;
    qreal charWidth;
    int lineHeight;
    TextScroll scroll;
    QSize viewport;
};
