/*
 * Keeps the text area's single undo step. Joins decides whether an edit grows the current step.
 * ReserveJoin makes room for that growth before the text changes, and Record then fills the step
 * without allocating. A cut records its shared copy instead of bytes of its own, and Reversal
 * builds the step an Undo leaves behind.
 */
#include "text/core/TextUndo.h"

bool UndoStep::Joins(EditKind k, std::int64_t from, std::int64_t to, std::int64_t n) const
{
    if (!valid || kind != k)
        return false;
    switch (k) {
    case EditKind::Typing:
        // A typed insert joins only if it replaces nothing and lands right after the step's bytes:
        // a step at 10 holding 3 bytes joins an insert at 13.
        return from == to && from == pos + inserted;
    case EditKind::DeleteBack:
        return n == 0 && inserted == 0 && to == pos;
    case EditKind::DeleteForward:
        return n == 0 && inserted == 0 && from == pos;
    case EditKind::Other:
        break;
    }
    return false;
}

void UndoStep::ReserveJoin(std::string_view removedNow)
{
    removed.reserve(removed.size() + removedNow.size());
}

void UndoStep::Record(EditKind k, std::int64_t from, std::string& removedNow, std::int64_t n, bool joins) noexcept
{
    if (!joins) {
        valid = true;
        kind = k;
        pos = from;
        removed = std::move(removedNow);
        shared.reset();
        inserted = n;
        return;
    }
    // Within the room reserved: nothing here allocates.
    if (k == EditKind::Typing) {
        inserted += n;
    } else if (k == EditKind::DeleteBack) {
        // Backspace eats leftwards, so its bytes go in front and the step now starts where this
        // deletion did.
        removed.insert(0, removedNow);
        pos = from;
    } else {
        removed += removedNow;
    }
}

void UndoStep::Record(std::int64_t from, std::shared_ptr<const std::string> removedNow, std::int64_t n) noexcept
{
    valid = true;
    kind = EditKind::Other;
    pos = from;
    std::string().swap(removed);
    shared = std::move(removedNow);
    inserted = n;
}

UndoStep UndoStep::Reversal(std::int64_t pos, std::string removedNow, std::int64_t inserted)
{
    UndoStep step;
    step.valid = true;
    step.kind = EditKind::Other;   // an Undo joins nothing
    step.pos = pos;
    step.removed = std::move(removedNow);
    step.inserted = inserted;
    return step;
}
