/*
 * Turns the view's mouse events into Answers, keeping state from one event to the next. Press
 * clears the drag flags and chooses one of four cases. DoubleClick records its time, point and
 * word, which ThirdClick and word dragging read later. A press inside the selection only becomes a
 * drag candidate: Move turns it into a drag, or Release places the caret. The core is only read
 * here; the view applies each answer.
 */
#include "text/view/MouseGesture.h"

#include "text/core/TextBounds.h"

#include <algorithm>

MouseGesture::Answer MouseGesture::Select(std::int64_t anchor, std::int64_t caret, bool offer) const
{
    Answer a;
    a.select = std::pair{anchor, caret};
    a.offerSelection = offer;
    return a;
}

// Both limits are strict, so with a 400 ms limit a click 399 ms later counts and one at 400 ms
// does not; with no double click recorded, nothing counts.
bool MouseGesture::ThirdClick(QPoint at, Time now, const Limits& limits) const
{
    return doubleClickTime && now - *doubleClickTime < limits.doubleClick &&
           (at - doubleClickAt).manhattanLength() < limits.dragDistance;
}

MouseGesture::Answer MouseGesture::Press(std::int64_t pos, QPoint at, bool extend, Time now, const Limits& limits)
{
    lastMouse = at;
    selecting = false;
    selectingWords = false;
    Answer answer;
    if (ThirdClick(at, now, limits)) {
        // Cleared so that a fourth click is an ordinary press again.
        doubleClickTime.reset();
        const auto [from, to] = LineWithBreak(core.Buffer(), pos);
        answer = Select(from, to, true);
    } else if (extend) {
        answer = Select(core.Anchor(), pos);
        selecting = true;
    } else if (core.HasSelection() && pos >= core.SelectionStart() && pos < core.SelectionEnd()) {
        dragCandidate = true;
        dragStart = at;
    } else {
        answer = Select(pos, pos);
        selecting = true;
    }
    return answer;
}

MouseGesture::Answer MouseGesture::DoubleClick(std::int64_t pos, QPoint at, Time now)
{
    const auto [from, to] = WordAt(core.Buffer(), pos);
    doubleClickTime = now;
    doubleClickAt = at;
    wordAnchorFrom = from;
    wordAnchorTo = to;
    selecting = true;
    selectingWords = true;
    dragCandidate = false;
    return Select(from, to, true);
}

MouseGesture::Answer MouseGesture::Move(std::int64_t pos, QPoint at, const Limits& limits)
{
    Answer answer;
    if (dragCandidate) {
        // Once the drag starts, both flags are false, so later moves and the release answer
        // nothing.
        if ((at - dragStart).manhattanLength() >= limits.dragDistance) {
            dragCandidate = false;
            answer.startDrag = true;
        }
        return answer;
    }
    if (!selecting)
        return answer;
    lastMouse = at;
    if (!selectingWords)
        return Select(core.Anchor(), pos);
    const auto [from, to] = WordAt(core.Buffer(), pos);
    // Before the anchor word the selection runs from that word's end back to the word under the
    // pointer, e.g. anchor word [10,15) and pointer in [0,5) give anchor 15, caret 0.
    if (pos < wordAnchorFrom)
        return Select(wordAnchorTo, from);
    return Select(wordAnchorFrom, std::max(to, wordAnchorTo));
}

MouseGesture::Answer MouseGesture::Release(std::int64_t pos)
{
    Answer answer;
    if (dragCandidate) {
        dragCandidate = false;
        answer = Select(pos, pos);
    }
    // Only a press that was selecting offers its selection on release; a drag candidate's release
    // offers none.
    answer.offerSelection = selecting;
    selecting = false;
    selectingWords = false;
    return answer;
}

std::optional<MouseGesture::Follow> MouseGesture::FollowStep(QRect viewport, int lineHeight) const
{
    if (!selecting)
        return std::nullopt;
    const QRect& r = viewport;
    Follow f{0, 0, QPoint()};
    // With a 16 px line height, a pointer 40 px above gives -2 lines and one 5 px above still
    // gives -1.
    if (lastMouse.y() < r.top())
        f.lines = -std::max(1, (r.top() - lastMouse.y()) / lineHeight);
    else if (lastMouse.y() > r.bottom())
        f.lines = std::max(1, (lastMouse.y() - r.bottom()) / lineHeight);
    if (lastMouse.x() < r.left())
        f.columns = -1;
    else if (lastMouse.x() > r.right())
        f.columns = 1;
    f.inside = QPoint(std::clamp(lastMouse.x(), r.left(), r.right()), std::clamp(lastMouse.y(), r.top(), r.bottom()));
    return f;
}
