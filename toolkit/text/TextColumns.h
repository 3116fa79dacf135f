#pragma once
// The columns of the editor text's lines: a character is one column, a
// tab runs to the next tab stop, every eighth column; nothing wraps.

#include "toolkit/text/TextBuffer.h"

#include <utility>
#include <vector>

inline constexpr qint64 kTabColumns = 8;

// The column a tab at `column` runs to.
constexpr qint64 NextTabStop(qint64 column)
{
    return (column / kTabColumns + 1) * kTabColumns;
}

// The columns of a text's lines. Each query costs what a screenful does,
// however long the line: a line of kMarkBytes or more keeps marks, its
// column every kMarkBytes bytes, laid when it is first asked about and
// mended at each edit, never counted again from its start. Short lines
// keep nothing. The owner of the text tells every edit (Changed) and
// every new text (Clear).
class TextColumns {
public:
    static constexpr qint64 kMarkBytes = 4096;

    explicit TextColumns(const TextBuffer& text) : text(text) {}
    TextColumns(const TextColumns&) = delete;
    TextColumns& operator=(const TextColumns&) = delete;

    qint64 Column(qint64 line, qint64 pos) const;
    qint64 LineColumns(qint64 line) const;
    // The character whose cell holds a column, with the column its cell
    // starts at; past the last cell, the line's end and its columns.
    std::pair<qint64, qint64> CharAtColumn(qint64 line, qint64 column) const;
    // The position nearest to a column; a fraction rounds to the nearer side.
    qint64 PositionOfColumn(qint64 line, double column) const;

    // [from, from + removed) gave way to `inserted` bytes, already in the text.
    void Changed(qint64 from, qint64 removed, qint64 inserted);
    void Clear() { lines.clear(); }

private:
    // The column at `pos` (from the line start); `tab`: the bytes up to
    // the next mark hold a tab.
    struct Mark {
        qint64 pos;
        qint64 col;
        bool tab;
    };
    struct Marked {
        qint64 start;
        qint64 end;
        std::vector<Mark> marks;
        quint64 used;
    };
    // Where counting starts for a position or a column: a mark, or the
    // line's start; and where the bytes it stands for end.
    struct From {
        qint64 pos;
        qint64 col;
        qint64 until;
    };
    From ForPosition(qint64 line, qint64 pos) const;
    From ForColumn(qint64 line, qint64 column) const;
    const Marked* Marks(qint64 line) const;
    qint64 Lay(std::vector<Mark>& marks, qint64 start, qint64 from, qint64 to, qint64 col) const;
    void Mend(Marked& m, qint64 from, qint64 to, qint64 inserted);

    static constexpr std::size_t kMarkedLines = 128;

    const TextBuffer& text;
    mutable std::vector<Marked> lines;
    mutable quint64 clock = 0;
};
