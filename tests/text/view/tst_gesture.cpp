// What the mouse does to the selection, without a widget: clicks, shift,
// double and third clicks, dragging by characters and by words, a drag of
// the selection, and the scrolling while the button is held outside.

#include "text/core/TextCore.h"
#include "text/view/MouseGesture.h"

#include <QtTest>

#include <functional>
#include <optional>

namespace {

using Time = MouseGesture::Time;

// The text, and a gesture on it doing to the core what it answers.
struct Scene {
    TextCore core;
    MouseGesture gesture{core};
    MouseGesture::Limits limits{Time(400), 10};
    bool offered = false;   // the X11 selection was given a selection
    int drags = 0;

    Scene() { core.SetText("alpha beta\r\ngamma"); }

    void Do(const MouseGesture::Answer& a)
    {
        if (a.select)
            core.SetSelection(a.select->first, a.select->second);
        // As the view does: only a selection is offered.
        offered = offered || (a.offerSelection && core.HasSelection());
        drags += a.startDrag ? 1 : 0;
    }
    void Press(qint64 pos, QPoint at, int ms = 0, bool shift = false)
    {
        Do(gesture.Press(pos, at, shift, Time(ms), limits));
    }
    void Move(qint64 pos, QPoint at) { Do(gesture.Move(pos, at, limits)); }
    void Release(qint64 pos) { Do(gesture.Release(pos)); }
    void Click(qint64 pos, QPoint at, int ms = 0, bool shift = false)
    {
        Press(pos, at, ms, shift);
        Release(pos);
    }
    // As Qt sends one: a click, then a press with the double click, and
    // its release unless the button is held on.
    void DoubleClick(qint64 pos, QPoint at, int ms = 0, bool held = false)
    {
        Click(pos, at, ms);
        Press(pos, at, ms + 50);
        Do(gesture.DoubleClick(pos, at, Time(ms + 50)));
        if (!held)
            Release(pos);
    }
};

using Setup = std::function<void(Scene&)>;
using Step = std::optional<MouseGesture::Follow>;

// Points stand ten pixels a position apart: only their distances matter.
QPoint P(qint64 pos)
{
    return QPoint(static_cast<int>(pos) * 10, 5);
}

}  // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Step)

class TestGesture : public QObject {
    Q_OBJECT

private slots:
    void gesture_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<int>("drags");
        QTest::newRow("a click places the caret") << Setup([](Scene& s) { s.Click(7, P(7)); }) << qint64(7) << qint64(7)
                                                  << false << 0;
        QTest::newRow("a shift-click extends from the anchor") << Setup([](Scene& s) {
            s.Click(7, P(7));
            s.Click(14, P(14), 1000, true);
        }) << qint64(7) << qint64(14) << true << 0;
        QTest::newRow("dragging selects") << Setup([](Scene& s) {
            s.Press(1, P(1));
            s.Move(13, P(13));
            s.Release(13);
        }) << qint64(1) << qint64(13) << true << 0;
        QTest::newRow("a double click selects the word") << Setup([](Scene& s) { s.DoubleClick(8, P(8)); })
                                                         << qint64(6) << qint64(10) << true << 0;
        QTest::newRow("a third click soon after selects the line with its break") << Setup([](Scene& s) {
            s.DoubleClick(8, P(8));
            s.Click(8, P(8), 300);
        }) << qint64(0) << qint64(12) << true << 0;
        // Inside the word selected, so a press that may start a drag.
        QTest::newRow("a third click late places the caret") << Setup([](Scene& s) {
            s.DoubleClick(8, P(8));
            s.Click(8, P(8), 500);
        }) << qint64(8) << qint64(8) << true << 0;
        QTest::newRow("a third click far from the double click places the caret") << Setup([](Scene& s) {
            s.DoubleClick(8, P(8));
            s.Click(9, P(9), 300);
        }) << qint64(9) << qint64(9) << true << 0;
        QTest::newRow("dragging after a double click selects whole words onwards") << Setup([](Scene& s) {
            s.DoubleClick(8, P(8), 0, true);
            s.Move(14, P(14));
        }) << qint64(6) << qint64(17) << true << 0;
        QTest::newRow("and backwards, from the word's end") << Setup([](Scene& s) {
            s.DoubleClick(8, P(8), 0, true);
            s.Move(1, P(1));
        }) << qint64(10) << qint64(0) << true << 0;
        QTest::newRow("a press in the selection moved the drag distance drags it, once") << Setup([](Scene& s) {
            s.core.SetSelection(0, 5);
            s.Press(2, P(2));
            s.Move(3, P(3));   // just the distance away
            s.Move(2, P(2) + QPoint(0, 10));
        }) << qint64(0) << qint64(5) << false << 1;
        QTest::newRow("one moved less and let go places the caret") << Setup([](Scene& s) {
            s.core.SetSelection(0, 5);
            s.Press(2, P(2));
            s.Move(2, P(2) + QPoint(9, 0));
            s.Release(2);
        }) << qint64(2) << qint64(2) << false << 0;
        QTest::newRow("a press at the selection's end places the caret") << Setup([](Scene& s) {
            s.core.SetSelection(0, 5);
            s.Press(5, P(5));
            s.Move(6, P(6));
        }) << qint64(5) << qint64(6) << false << 0;
    }

    void gesture()
    {
        QFETCH(Setup, setup);
        QFETCH(qint64, anchor);
        QFETCH(qint64, caret);
        QFETCH(bool, offered);
        QFETCH(int, drags);
        Scene s;
        setup(s);
        QCOMPARE(s.core.Anchor(), anchor);
        QCOMPARE(s.core.Caret(), caret);
        QCOMPARE(s.offered, offered);
        QCOMPARE(s.drags, drags);
    }

    // Held outside a view of 200 by 100 pixels with lines of 20, the view
    // scrolls a line for each line's height the pointer is away, and the
    // selection follows to the nearest point inside.
    void followingOutside_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Step>("step");
        auto heldAt = [](QPoint at) { return Setup([at](Scene& s) {
            s.Press(2, QPoint(50, 50));
            s.Move(2, at);
        }); };
        using F = MouseGesture::Follow;
        QTest::newRow("inside") << heldAt(QPoint(60, 50)) << Step(F{0, 0, QPoint(60, 50)});
        QTest::newRow("just above") << heldAt(QPoint(60, -5)) << Step(F{-1, 0, QPoint(60, 0)});
        QTest::newRow("two lines below") << heldAt(QPoint(60, 140)) << Step(F{2, 0, QPoint(60, 99)});
        QTest::newRow("left") << heldAt(QPoint(-30, 50)) << Step(F{0, -1, QPoint(0, 50)});
        QTest::newRow("right and below") << heldAt(QPoint(230, 105)) << Step(F{1, 1, QPoint(199, 99)});
        QTest::newRow("let go") << Setup([](Scene& s) {
            s.Press(2, QPoint(50, 50));
            s.Move(2, QPoint(60, 140));
            s.Release(2);
        }) << Step();
        QTest::newRow("dragging the selection") << Setup([](Scene& s) {
            s.core.SetSelection(0, 5);
            s.Press(2, QPoint(20, 5));
            s.Move(2, QPoint(60, 140));
        }) << Step();
    }

    void followingOutside()
    {
        QFETCH(Setup, setup);
        QFETCH(Step, step);
        Scene s;
        setup(s);
        const Step got = s.gesture.FollowStep(QRect(0, 0, 200, 100), 20);
        QCOMPARE(got.has_value(), step.has_value());
        if (!step)
            return;
        QCOMPARE(got->lines, step->lines);
        QCOMPARE(got->columns, step->columns);
        QCOMPARE(got->inside, step->inside);
    }
};

QTEST_APPLESS_MAIN(TestGesture)
#include "tst_gesture.moc"
