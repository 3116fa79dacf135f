#pragma once
// The one undo step of the text area: the last edit, as what to put back
// where. Typing after typing, and Backspaces or Deletes next to each other
// in one direction, grow the step instead of starting a new one. The text
// a cut took away is the very copy the clipboard holds, shared.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class EditKind { Other, Typing, DeleteBack, DeleteForward };

class UndoStep {
public:
    bool Valid() const { return valid; }
    void Clear() { *this = UndoStep(); }

    std::int64_t Pos() const { return pos; }
    std::int64_t Inserted() const { return inserted; }
    const std::string& Removed() const { return shared ? *shared : removed; }

    // Whether an edit replacing [from, to) with `n` bytes joins this step.
    bool Joins(EditKind kind, std::int64_t from, std::int64_t to, std::int64_t n) const;
    // Makes room for the bytes an edit that joins will add; the only part
    // of recording that may fail, so it comes before the text changes.
    void ReserveJoin(std::string_view removedNow);
    // Records an edit that has been applied; `removedNow` is taken over
    // when the edit starts a step. Does not fail once ReserveJoin has been
    // called for a joining edit.
    void Record(EditKind kind, std::int64_t from, std::string& removedNow, std::int64_t n, bool joins) noexcept;
    // Records an edit that took away `removedNow`, a copy shared with
    // others, and put `n` bytes in its place; it joins nothing.
    void Record(std::int64_t from, std::shared_ptr<const std::string> removedNow, std::int64_t n) noexcept;
    // The step that reverses an Undo: `removedNow` is what the Undo took.
    static UndoStep Reversal(std::int64_t pos, std::string removedNow, std::int64_t inserted);

private:
    bool valid = false;
    EditKind kind = EditKind::Other;
    std::int64_t pos = 0;
    std::string removed;
    std::shared_ptr<const std::string> shared;   // in place of `removed`
    std::int64_t inserted = 0;
};
