#pragma once
// Where characters, words and lines begin and end in the editor text, and
// the columns of a line. A CR LF is one character, never split; a tab runs
// to the next multiple of eight columns.

#include "toolkit/text/TextBuffer.h"

#include <utility>
#include <vector>

inline constexpr qint64 kTabColumns = 8;

// The nearest position that is not inside a CR LF, within the text.
qint64 ClampPosition(const TextBuffer& text, qint64 pos);

qint64 NextChar(const TextBuffer& text, qint64 pos);
qint64 PreviousChar(const TextBuffer& text, qint64 pos);

// To the start of the next word, as Ctrl+Right goes; and to the start of
// this or the previous word, as Ctrl+Left goes. A line break is a word of
// its own.
qint64 NextWord(const TextBuffer& text, qint64 pos);
qint64 PreviousWord(const TextBuffer& text, qint64 pos);

// The run of one kind (word, spaces or other signs) at a position, within
// its line, as a double click selects it; between a word and what follows
// it, the word.
std::pair<qint64, qint64> WordAt(const TextBuffer& text, qint64 pos);

// The line of a position with its line break, as a third click selects it.
std::pair<qint64, qint64> LineWithBreak(const TextBuffer& text, qint64 pos);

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

// What a byte is for word motions: the letters and digits of Windows-1250
// and "_" make words, blanks separate them, every other sign is a run of
// its own kind.
enum class CharKind { Space, Word, Other };
CharKind KindOf(unsigned char byte);
