#pragma once
// The columns of the editor text's lines: a character is one column, a
// tab runs to the next tab stop, every eighth column (NextTabStop, with the
// line starts); nothing wraps.

#include "text/core/TextBuffer.h"

#include <utility>
#include <vector>

// The columns of a text's lines. Each query costs what a screenful does,
// however long the line: a line of kMarkBytes or more keeps marks, its
// column every kMarkBytes bytes, laid when it is first asked about and
// mended at each edit, never counted again from its start. Short lines
// keep nothing. The owner of the text tells every edit (Changed) and
// every new text (Clear).
class TextColumns {
public:
    static constexpr std::int64_t kMarkBytes = 4096;

    explicit TextColumns(const TextBuffer& text) : text(text) {}
    TextColumns(const TextColumns&) = delete;
    TextColumns& operator=(const TextColumns&) = delete;

    std::int64_t Column(std::int64_t line, std::int64_t pos) const;
    std::int64_t LineColumns(std::int64_t line) const;
    // The character whose cell holds a column, with the column its cell
    // starts at; past the last cell, the line's end and its columns.
    std::pair<std::int64_t, std::int64_t> CharAtColumn(std::int64_t line, std::int64_t column) const;
    // The position nearest to a column; a fraction rounds to the nearer side.
    std::int64_t PositionOfColumn(std::int64_t line, double column) const;

    // [from, from + removed) gave way to `inserted` bytes, already in the text.
    void Changed(std::int64_t from, std::int64_t removed, std::int64_t inserted);
    void Clear() { lines.clear(); }

private:
    // The column at `pos` (from the line start); `tab`: the bytes up to
    // the next mark hold a tab.
    struct Mark {
        std::int64_t pos;
        std::int64_t col;
        bool tab;
    };
    struct Marked {
        std::int64_t start;
        std::int64_t end;
        std::vector<Mark> marks;
        std::uint64_t used;
    };
    // Where counting starts for a position or a column: a mark, or the
    // line's start; and where the bytes it stands for end.
    struct From {
        std::int64_t pos;
        std::int64_t col;
        std::int64_t until;
    };
    From ForPosition(std::int64_t line, std::int64_t pos) const;
    From ForColumn(std::int64_t line, std::int64_t column) const;
    const Marked* Marks(std::int64_t line) const;
    std::int64_t MarkColumns(std::vector<Mark>& marks, std::int64_t start, std::int64_t from,
                             std::int64_t to, std::int64_t col) const;
    void UpdateMarks(Marked& m, std::int64_t from, std::int64_t to, std::int64_t inserted);

    static constexpr std::size_t kMarkedLines = 128;

    const TextBuffer& text;
    mutable std::vector<Marked> lines;
    mutable std::uint64_t clock = 0;
};
