/*
 * Keeps the one undo step as a position, the bytes removed there and the count of bytes inserted
 * after it. Joins tells whether a new edit of the same kind extends the step. ReserveJoin makes
 * room before the text changes, so Record, called after the edit, folds a joining edit in without
 * allocating. Reversal builds the step an Undo leaves, of kind Other so nothing joins it.
 */
#include "toolkit/text/TextUndo.h"

bool UndoStep::Joins(EditKind k, qint64 from, qint64 to, qint64 n) const
{
    if (!valid || kind != k)
        return false;
    switch (k) {
    case EditKind::Typing:
        // Typing joins only an insert with nothing selected, right where the step's inserted bytes
        // end: a step at 10 with 3 inserted takes a key at 13.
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

void UndoStep::Record(EditKind k, qint64 from, std::string& removedNow, qint64 n, bool joins) noexcept
{
    if (!joins) {
        valid = true;
        kind = k;
        pos = from;
        removed = std::move(removedNow);
        inserted = n;
        return;
    }
    // Within the room reserved: nothing here allocates.
    if (k == EditKind::Typing) {
        inserted += n;
    } else if (k == EditKind::DeleteBack) {
        removed.insert(0, removedNow);
        pos = from;
    } else {
        removed += removedNow;
    }
}

UndoStep UndoStep::Reversal(qint64 pos, std::string removedNow, qint64 inserted)
{
    UndoStep step;
    step.valid = true;
    step.kind = EditKind::Other;   // an Undo joins nothing
    step.pos = pos;
    step.removed = std::move(removedNow);
    step.inserted = inserted;
    return step;
}
