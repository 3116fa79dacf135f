#pragma once
// The text of the view: Windows-1250 bytes in a gap buffer, with an index of
// where each line starts. CR LF ends a line; every LF is the end of such a
// pair (the text is normalised when it comes in), so a line starts after
// each LF. A CR of its own is a character of its line.
//
// Positions are byte offsets. Edits near one another cost little: the gap
// sits where the last edit was, and the line starts after it are shifted
// lazily, so typing never touches the millions of lines further down.

#include <QtGlobal>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TextBuffer {
public:
    // Longer texts are refused with std::length_error.
    static constexpr qint64 kMaxLength = 0x7FFFFFFF - 1;

    TextBuffer();

    qint64 Length() const { return length; }
    char At(qint64 pos) const { return pos < gapStart ? data[pos] : data[pos + GapLength()]; }

    // Replaces the whole text; a LF not after a CR becomes CR LF. The
    // string's memory is taken over, not copied.
    void SetText(std::string text);
    std::string Text() const;
    bool Equals(std::string_view text) const;

    // `bytes` must be normalised already (see Normalise). A failed insert
    // (std::length_error, std::bad_alloc) leaves the buffer as it was.
    void Insert(qint64 pos, std::string_view bytes);
    void Remove(qint64 pos, qint64 count);

    std::string Slice(qint64 pos, qint64 count) const;
    void Copy(qint64 pos, qint64 count, char* out) const;
    // The first `c` in [from, to), or -1.
    qint64 Find(char c, qint64 from, qint64 to) const;

    // Lines of the view: one more than there are line breaks.
    qint64 LineCount() const { return static_cast<qint64>(starts.size()); }
    qint64 LineStart(qint64 line) const
    {
        const qint64 s = starts[static_cast<std::size_t>(line)];
        return line > stepLine ? s + stepLength : s;
    }
    // Where the line's text ends: at its CR LF, or at the end of the text.
    qint64 LineEnd(qint64 line) const { return line + 1 < LineCount() ? LineStart(line + 1) - 2 : length; }
    qint64 LineLength(qint64 line) const { return LineEnd(line) - LineStart(line); }
    qint64 LineOf(qint64 pos) const;
    std::string Line(qint64 line) const { return Slice(LineStart(line), LineLength(line)); }

    // The lines of the editor text: a last empty line is none.
    qint64 TextLineCount() const { return LineLength(LineCount() - 1) == 0 ? LineCount() - 1 : LineCount(); }

    // Offsets of a text whose line breaks count one character each, as
    // screen readers and input methods see it.
    qint64 CharOffset(qint64 pos) const { return pos - LineOf(pos); }
    qint64 PositionOfCharOffset(qint64 offset) const;
    qint64 CharCount() const { return length - (LineCount() - 1); }

    // Any LF not after a CR becomes CR LF.
    static std::string Normalise(std::string_view text);
    static bool IsNormal(std::string_view text);

private:
    qint64 GapLength() const { return capacity - length; }
    void MoveGap(qint64 pos);
    void Reserve(qint64 more);
    void MoveStep(qint64 line);
    bool Index();

    // Not a vector: a fresh text of 50 MB would be cleared before it is
    // copied in, and every page touched twice.
    std::unique_ptr<char[]> storage;
    std::string adopted;   // or the memory of a string taken over
    char* data = nullptr;
    qint64 capacity = 0;
    qint64 length = 0;
    qint64 gapStart = 0;

    // Starts of lines after `stepLine` still lack `stepLength`. Offsets fit
    // 32 bits, as in Qt's own text classes; the index takes half the room.
    using Start = qint32;
    std::vector<Start> starts;
    qint64 stepLine = 0;
    qint64 stepLength = 0;
};
