#pragma once
// The one undo step of the text area: the last edit, as what to put back
// where. Typing after typing, and Backspaces or Deletes next to each other
// in one direction, grow the step instead of starting a new one.

#include <QtGlobal>

#include <string>
#include <string_view>

enum class EditKind { Other, Typing, DeleteBack, DeleteForward };

class UndoStep {
public:
    bool Valid() const { return valid; }
    void Clear() { *this = UndoStep(); }

    qint64 Pos() const { return pos; }
    qint64 Inserted() const { return inserted; }
    const std::string& Removed() const { return removed; }

    // Whether an edit replacing [from, to) with `n` bytes joins this step.
    bool Joins(EditKind kind, qint64 from, qint64 to, qint64 n) const;
    // Makes room for the bytes an edit that joins will add; the only part
    // of recording that may fail, so it comes before the text changes.
    void ReserveJoin(std::string_view removedNow);
    // Records an edit that has been applied; `removedNow` is taken over
    // when the edit starts a step. Does not fail once ReserveJoin has been
    // called for a joining edit.
    void Record(EditKind kind, qint64 from, std::string& removedNow, qint64 n, bool joins) noexcept;
    // The step that reverses an Undo: `removedNow` is what the Undo took.
    static UndoStep Reversal(qint64 pos, std::string removedNow, qint64 inserted);

private:
    bool valid = false;
    EditKind kind = EditKind::Other;
    qint64 pos = 0;
    std::string removed;
    qint64 inserted = 0;
};
