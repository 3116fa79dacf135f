// Where the view's text stands, without a widget: the position at a point
// and the cell of a position, tabs, past the ends, scrolled; what a
// rectangle shows; the scroll bars' units.

#include "text/core/TextBounds.h"
#include "text/core/TextCore.h"
#include "text/view/TextGeometry.h"

#include <QtTest>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

Q_DECLARE_METATYPE(TextScroll)

namespace {

constexpr int kMargin = TextGeometry::kMargin;

// Cells of 10 by 20 pixels, in a viewport of four lines.
TextMetrics Cells()
{
    TextMetrics m;
    m.charWidth = 10;
    m.lineHeight = 20;
    m.ascent = 15;
    return m;
}

const QSize kViewport(200, 100);

// Columns: a 0, the tab 1 to 8, b 8; the tab 0 to 8, c 8; "last" 0 to 4.
const std::string kText = "a\tb\r\n\tc\r\nlast";

// A point in the cell row `row` on screen, `column` cells from the margin.
QPointF On(qreal column, int row)
{
    return QPointF(kMargin + column * 10, kMargin + row * 20 + 10);
}

using Span = std::pair<std::int64_t, std::int64_t>;

TextScroll Scrolled(std::int64_t firstLine, int hSteps = 0, std::int64_t hUnit = 1)
{
    return TextScroll{firstLine, hSteps, hUnit};
}

}  // namespace

class TestGeometry : public QObject {
    Q_OBJECT

    TextCore core;

private slots:
    void init() { core.SetText(kText); }

    void positionAt_data()
    {
        QTest::addColumn<TextScroll>("scroll");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<qint64>("pos");
        QTest::newRow("the left half of a cell is before its character") << Scrolled(0) << On(0.4, 0) << qint64(0);
        QTest::newRow("the right half is after it") << Scrolled(0) << On(0.6, 0) << qint64(1);
        QTest::newRow("the first half of a tab is before it") << Scrolled(0) << On(4.4, 0) << qint64(1);
        QTest::newRow("the second half of a tab is after it") << Scrolled(0) << On(6, 0) << qint64(2);
        QTest::newRow("past a line's end is its end") << Scrolled(0) << On(15, 0) << qint64(3);
        QTest::newRow("left of the margin is the line's start") << Scrolled(0) << On(-1, 1) << qint64(5);
        QTest::newRow("above the first line is on it") << Scrolled(0) << QPointF(On(8.2, 0).x(), -50) << qint64(2);
        QTest::newRow("below the last line is on it") << Scrolled(0) << On(2.2, 10) << qint64(11);
        QTest::newRow("scrolled down a line") << Scrolled(1) << On(0.2, 0) << qint64(5);
        QTest::newRow("scrolled right three cells") << Scrolled(0, 30) << On(5.2, 0) << qint64(2);
        QTest::newRow("scrolled in steps of two pixels") << Scrolled(0, 15, 2) << On(5.2, 0) << qint64(2);
    }

    void positionAt()
    {
        QFETCH(TextScroll, scroll);
        QFETCH(QPointF, point);
        QFETCH(qint64, pos);
        QCOMPARE(TextGeometry(core, Cells(), scroll, kViewport).PositionAt(point), pos);
    }

    void characterRect_data()
    {
        QTest::addColumn<TextScroll>("scroll");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<QRectF>("rect");
        const qreal m = kMargin;
        QTest::newRow("a letter") << Scrolled(0) << qint64(2) << QRectF(m + 80, m, 10, 20);
        QTest::newRow("a tab after a letter runs to the stop") << Scrolled(0) << qint64(1) << QRectF(m + 10, m, 70, 20);
        QTest::newRow("a tab at a line's start") << Scrolled(0) << qint64(5) << QRectF(m, m + 20, 80, 20);
        QTest::newRow("a line's end, one cell") << Scrolled(0) << qint64(7) << QRectF(m + 90, m + 20, 10, 20);
        QTest::newRow("past the text's end is its end") << Scrolled(0) << qint64(100) << QRectF(m + 40, m + 40, 10, 20);
        QTest::newRow("before its start is its start") << Scrolled(0) << qint64(-5) << QRectF(m, m, 10, 20);
        QTest::newRow("scrolled") << Scrolled(1, 5, 2) << qint64(6) << QRectF(m + 70, m, 10, 20);
        QTest::newRow("above the first line shown") << Scrolled(2) << qint64(0) << QRectF(m, m - 40, 10, 20);
    }

    void characterRect()
    {
        QFETCH(TextScroll, scroll);
        QFETCH(qint64, pos);
        QFETCH(QRectF, rect);
        QCOMPARE(TextGeometry(core, Cells(), scroll, kViewport).CharacterRect(pos), rect);
    }

    // Each position's cell, pointed at, is that position again (a position
    // inside a line break is taken as the text takes it).
    void pointingAtACellRoundTrips_data()
    {
        QTest::addColumn<TextScroll>("scroll");
        QTest::newRow("not scrolled") << Scrolled(0);
        QTest::newRow("scrolled down and right") << Scrolled(1, 25);
        QTest::newRow("in steps of three pixels") << Scrolled(0, 7, 3);
    }

    void pointingAtACellRoundTrips()
    {
        QFETCH(TextScroll, scroll);
        const TextGeometry g(core, Cells(), scroll, kViewport);
        for (std::int64_t pos = 0; pos <= core.Buffer().Length(); ++pos)
            QCOMPARE(g.PositionAt(g.CharacterRect(pos).topLeft() + QPointF(1, 1)), ClampPosition(core.Buffer(), pos));
    }

    // The caret stands at its cell's left edge on a whole pixel, an input
    // method's preview pushing it on by its columns.
    void caretRect()
    {
        const TextGeometry g(core, Cells(), Scrolled(0), kViewport);
        QCOMPARE(g.CaretRect(2), QRect(kMargin + 80, kMargin, 1, 20));
        QCOMPARE(g.CaretRect(2, 3), QRect(kMargin + 110, kMargin, 1, 20));
        TextMetrics narrow = Cells();
        narrow.charWidth = 7.5;
        QCOMPARE(TextGeometry(core, narrow, Scrolled(0), kViewport).CaretRect(10).left(), kMargin + 7);
    }

    // A paint reads only the columns and lines its rectangle shows, a column
    // more on each side.
    void whatARectangleShows()
    {
        const TextGeometry g(core, Cells(), Scrolled(0), kViewport);
        QCOMPARE(g.ColumnsIn(0, 199), Span(0, 21));
        QCOMPARE(g.ColumnsIn(83, 85), Span(6, 10));
        QCOMPARE(g.LinesIn(0, 99), Span(0, 2));
        QCOMPARE(g.LinesIn(30, 40), Span(1, 1));
        const TextGeometry scrolled(core, Cells(), Scrolled(1, 30), kViewport);
        QCOMPARE(scrolled.ColumnsIn(0, 199), Span(1, 24));
        QCOMPARE(scrolled.LinesIn(0, 99), Span(1, 2));
    }

    // However far a column or line is, its pixel stays where arithmetic on
    // it cannot overflow.
    void farOffStaysInRange()
    {
        const TextGeometry g(core, Cells(), Scrolled(0), kViewport);
        constexpr std::int64_t far = std::int64_t(1) << 50;
        QCOMPARE(g.X(far), qreal(1 << 30));
        QCOMPARE(g.X(-far), -qreal(1 << 30));
        QVERIFY(g.Y(far) > 0 && g.Y(far) <= (1 << 30) + kMargin);
        QVERIFY(g.Y(-far) < 0 && g.Y(-far) >= -(1 << 30));
    }

    // Showing the caret scrolls to its line, and sideways a quarter of the
    // view past it; where it shows, nothing scrolls.
    void revealing_data()
    {
        QTest::addColumn<TextScroll>("scroll");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<qint64>("pos");
        QTest::addColumn<qint64>("firstLine");   // -1: stays
        QTest::addColumn<qreal>("scrollX");      // -1: stays
        QTest::addColumn<bool>("up");
        QTest::newRow("shown") << Scrolled(0) << kViewport << qint64(6) << qint64(-1) << qreal(-1) << false;
        QTest::newRow("above the first line shown") << Scrolled(2) << kViewport << qint64(2) << qint64(0) << qreal(-1)
                                                    << false;
        QTest::newRow("below the last") << Scrolled(0) << QSize(200, 44) << qint64(11) << qint64(1) << qreal(-1)
                                        << false;
        QTest::newRow("left of the view, a quarter further")
            << Scrolled(0, 100) << kViewport << qint64(2) << qint64(-1) << qreal(30) << false;
        QTest::newRow("no further left than the start")
            << Scrolled(0, 100) << kViewport << qint64(0) << qint64(-1) << qreal(0) << false;
        // Its cell whole, a quarter of 60 pixels past it, rounded up.
        QTest::newRow("right of the view") << Scrolled(0) << QSize(60, 100) << qint64(2) << qint64(-1) << qreal(49)
                                           << true;
    }

    void revealing()
    {
        QFETCH(TextScroll, scroll);
        QFETCH(QSize, viewport);
        QFETCH(qint64, pos);
        QFETCH(qint64, firstLine);
        QFETCH(qreal, scrollX);
        QFETCH(bool, up);
        const TextGeometry::Reveal r = TextGeometry(core, Cells(), scroll, viewport).Revealing(pos);
        QCOMPARE(r.firstLine.value_or(-1), firstLine);
        QCOMPARE(r.scrollX.value_or(-1), scrollX);
        QCOMPARE(r.up, up);
    }

    void scrollUnits_data()
    {
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<qint64>("widest");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QList<int>>("vertical");     // maximum, page
        QTest::addColumn<QList<int>>("horizontal");   // unit, maximum, page, step
        QTest::newRow("empty") << qint64(1) << qint64(0) << kViewport << QList{0, 4} << QList{1, 0, 200, 20};
        QTest::newRow("one line narrower than the view")
            << qint64(1) << qint64(10) << kViewport << QList{0, 4} << QList{1, 0, 200, 20};
        // Margins on both sides and a cell for the caret past the end.
        QTest::newRow("the widest line wider than the view")
            << qint64(3) << qint64(100) << kViewport << QList{0, 4} << QList{1, 818, 200, 20};
        QTest::newRow("more lines than show") << qint64(10) << qint64(0) << kViewport << QList{6, 4} << QList{1, 0, 200, 20};
        QTest::newRow("a view lower than a line shows one")
            << qint64(10) << qint64(0) << QSize(200, 10) << QList{9, 1} << QList{1, 0, 200, 20};
        QTest::newRow("a line wider than a scroll bar's int counts steps of two pixels")
            << qint64(1) << qint64(200'000'000) << kViewport << QList{0, 4} << QList{2, 999'999'909, 100, 10};
        QTest::newRow("more lines than a scroll bar's int holds")
            << qint64(std::int64_t(1) << 40) << qint64(0) << kViewport << QList{1 << 30, 4} << QList{1, 0, 200, 20};
    }

    void scrollUnits()
    {
        QFETCH(qint64, lines);
        QFETCH(qint64, widest);
        QFETCH(QSize, viewport);
        QFETCH(QList<int>, vertical);
        QFETCH(QList<int>, horizontal);
        const ScrollUnits u = ScrollUnits::For(lines, widest, Cells(), viewport);
        QCOMPARE((QList<int>{u.vMaximum, u.vPage, u.vStep}), vertical + QList{1});
        QCOMPARE((QList<int>{static_cast<int>(u.hUnit), u.hMaximum, u.hPage, u.hStep}), horizontal);
    }
};

QTEST_APPLESS_MAIN(TestGeometry)
#include "tst_geometry.moc"
