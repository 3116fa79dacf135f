#pragma once
// What the mouse does to the selection of a view, decided without a widget:
// a click places the caret and dragging from it selects; a shift-click
// extends the selection; a double click selects a word, and dragging after
// it selects by words; a click soon after a double click, near where it
// was, selects the line with its break; a press in the selection that
// moves the drag distance away starts dragging the selected text, and one
// released before that places the caret. Held outside the view, the button
// scrolls the view towards the pointer and the selection follows.
//
// The view turns Qt's events into positions (from its geometry), points
// and times, hands them in with the platform's limits, and does what the
// answer says; the gesture keeps no clock of its own, so nothing here waits.

#include "text/core/TextCore.h"

#include <QPoint>
#include <QRect>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

class MouseGesture {
public:
    using Time = std::chrono::milliseconds;

    // The platform's feel: how soon a click counts as the next of a double
    // click, how far a press moves before it is a drag.
    struct Limits {
        Time doubleClick;
        int dragDistance;
    };

    // What the view is to do, in this order.
    struct Answer {
        std::optional<std::pair<std::int64_t, std::int64_t>> select;   // anchor, caret
        bool offerSelection = false;   // the selection goes to the X11 selection
        bool startDrag = false;        // the selected text is dragged
    };

    // One step of the scrolling while the button is held outside the view:
    // lines and columns to scroll by (the sign says which way), and the
    // point inside the view the selection then follows to.
    struct Follow {
        int lines;
        int columns;
        QPoint inside;
    };

    explicit MouseGesture(const TextCore& core) : core(core) {}

    // The left button, at the position `pos` under the point `at`.
    Answer Press(std::int64_t pos, QPoint at, bool extend, Time now, const Limits& limits);
    Answer DoubleClick(std::int64_t pos, QPoint at, Time now);
    Answer Move(std::int64_t pos, QPoint at, const Limits& limits);
    Answer Release(std::int64_t pos);

    // Whether the selection follows the held button.
    bool Selecting() const { return selecting; }
    // Where the view is to scroll now, while the selection follows a
    // pointer outside it; nothing once the button is let go.
    std::optional<Follow> FollowStep(QRect viewport, int lineHeight) const;

    // Where a drop would put its text, while a drag is over the view; -1
    // when none is.
    void DropAt(std::int64_t pos) { dropCaret = pos; }
    void DropGone() { dropCaret = -1; }
    std::int64_t DropCaret() const { return dropCaret; }

private:
    Answer Select(std::int64_t anchor, std::int64_t caret, bool offer = false) const;
    bool ThirdClick(QPoint at, Time now, const Limits& limits) const;

    const TextCore& core;
    QPoint lastMouse;
    bool selecting = false;
    bool selectingWords = false;
    std::int64_t wordAnchorFrom = 0;
    std::int64_t wordAnchorTo = 0;
    std::optional<Time> doubleClickTime;   // a third click soon after selects the line
    QPoint doubleClickAt;
    bool dragCandidate = false;
    QPoint dragStart;
    std::int64_t dropCaret = -1;
};
