/*
 * Finds character, word and line boundaries in the byte text, where CR LF is one unit, and maps
 * positions to display columns, where a tab runs to the next multiple of kTabColumns. Word motions
 * classify bytes through a 256-entry table built at compile time. TextColumns keeps, for up to
 * kMarkedLines long lines, the column at every kMarkBytes bytes, so a query counts only from the
 * nearest mark. Changed must hear of every edit before the next query: it shifts, mends or drops
 * the marks.
 */
#include "toolkit/text/TextBounds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The bytes whose characters are letters or digits (Unicode's own
// classes), beyond the ASCII ones.
constexpr unsigned char kHighLetters[] = {
    0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA1, 0xA3, 0xA5, 0xAA, 0xAF,
    0xB3, 0xB5, 0xB9, 0xBA, 0xBC, 0xBE, 0xBF};

constexpr std::array<CharKind, 256> KindTable()
{
    std::array<CharKind, 256> t{};
    for (int b = 0; b < 256; ++b) {
        // ASCII letters, digits and underscore are words, as are the bytes from 0xC0 up except the
        // three excluded; the extra list and the blanks override afterwards.
        const bool letter = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
                            (b >= 0xC0 && b != 0xD7 && b != 0xF7 && b != 0xFF);
        t[b] = letter ? CharKind::Word : CharKind::Other;
    }
    for (unsigned char b : kHighLetters)
        t[b] = CharKind::Word;
    // Blanks are set last, so they win over anything set before.
    for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0})
        t[b] = CharKind::Space;
    return t;
}

constexpr std::array<CharKind, 256> kKinds = KindTable();

// Word motions see a CR LF as a kind of its own.
enum class Kind { Space, Word, Other, Break };

Kind KindAt(const TextBuffer& text, qint64 pos)
{
    const char b = text.At(pos);
    // A CR is a Break only with LF after it; a lone CR reads as a blank from the table.
    if (b == '\r' && pos + 1 < text.Length() && text.At(pos + 1) == '\n')
        return Kind::Break;
    // The cast relies on Kind listing Space, Word and Other in CharKind's order.
    return static_cast<Kind>(kKinds[static_cast<unsigned char>(b)]);
}

}  // namespace

CharKind KindOf(unsigned char byte)
{
    return kKinds[byte];
}

qint64 ClampPosition(const TextBuffer& text, qint64 pos)
{
    pos = std::clamp<qint64>(pos, 0, text.Length());
    // A position between CR and LF moves back to the CR: in "a\r\nb", position 2 becomes 1.
    if (pos > 0 && pos < text.Length() && text.At(pos) == '\n' && text.At(pos - 1) == '\r')
        --pos;
    return pos;
}

qint64 NextChar(const TextBuffer& text, qint64 pos)
{
    if (pos >= text.Length())
        return text.Length();
    if (text.At(pos) == '\r' && pos + 1 < text.Length() && text.At(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

qint64 PreviousChar(const TextBuffer& text, qint64 pos)
{
    if (pos <= 0)
        return 0;
    // Mirrors NextChar: from just after a CR LF it steps back before the CR.
    if (pos >= 2 && text.At(pos - 1) == '\n' && text.At(pos - 2) == '\r')
        return pos - 2;
    return pos - 1;
}

qint64 NextWord(const TextBuffer& text, qint64 pos)
{
    const qint64 n = text.Length();
    if (pos >= n)
        return n;
    const Kind k = KindAt(text, pos);
    // A break is a word of its own: step over it once, then over blanks, so Ctrl+Right at a line's
    // end lands on the next line's first non-blank.
    if (k == Kind::Break) {
        pos = NextChar(text, pos);
    } else if (k != Kind::Space) {
        // A run stops at a CR LF, since that reads as Break.
        while (pos < n && KindAt(text, pos) == k)
            ++pos;
    }
    while (pos < n && KindAt(text, pos) == Kind::Space)
        ++pos;
    return pos;
}

qint64 PreviousWord(const TextBuffer& text, qint64 pos)
{
    // before(p) classifies the character that ends at p, treating CR LF as one.
    auto before = [&](qint64 p) { return KindAt(text, PreviousChar(text, p)); };
    auto skipSpaces = [&](qint64 p) {
        while (p > 0 && before(p) == Kind::Space)
            p = PreviousChar(text, p);
        return p;
    };
    qint64 p = skipSpaces(pos);
    // If blanks were skipped and a break precedes, stop just after the break; if the start was
    // right after a break, step over it and the blanks before it.
    if (p > 0 && before(p) == Kind::Break) {
        if (p != pos)
            return p;
        p = skipSpaces(PreviousChar(text, p));
    }
    if (p > 0) {
        const Kind k = before(p);
        // A second break found here is itself the stop; otherwise go back over one run of a single
        // kind.
        if (k != Kind::Break)
            while (p > 0 && before(p) == k)
                p = PreviousChar(text, p);
    }
    return p;
}

std::pair<qint64, qint64> WordAt(const TextBuffer& text, qint64 pos)
{
    const qint64 line = text.LineOf(pos);
    const qint64 start = text.LineStart(line);
    const qint64 end = text.LineEnd(line);
    if (start == end)
        return {start, start};
    // At the line end, the last character is taken. Between a word and a non-word, the word wins:
    // in "ab cd", position 2 selects 0 to 2.
    qint64 at = pos < end ? pos : end - 1;
    if (at > start && KindAt(text, at) != Kind::Word && KindAt(text, at - 1) == Kind::Word)
        --at;
    const Kind k = KindAt(text, at);
    qint64 from = at;
    qint64 to = at + 1;
    while (from > start && KindAt(text, from - 1) == k)
        --from;
    while (to < end && KindAt(text, to) == k)
        ++to;
    return {from, to};
}

std::pair<qint64, qint64> LineWithBreak(const TextBuffer& text, qint64 pos)
{
    const qint64 line = text.LineOf(pos);
    // The last line has no break after it, so its range ends at the text's length.
    return {text.LineStart(line), line + 1 < text.LineCount() ? text.LineStart(line + 1) : text.Length()};
}

// ---------------------------------------------------------------------------
// Columns

namespace {

qint64 AfterTab(qint64 col)
{
    // Column 3 gives 8 and column 8 gives 16, so a tab always advances at least one column.
    return (col / kTabColumns + 1) * kTabColumns;
}

// The column at `to`, counting from `from` at column `col`: between tabs
// the columns are the bytes.
qint64 Advance(const TextBuffer& text, qint64 from, qint64 to, qint64 col)
{
    for (;;) {
        // Jumps from tab to tab with Find instead of visiting each byte.
        const qint64 tab = text.Find('\t', from, to);
        if (tab < 0)
            return col + (to - from);
        // From column 0 over "ab\tc": the tab at offset 2 moves the column to 8, then c makes it
        // 9.
        col = AfterTab(col + (tab - from));
        from = tab + 1;
    }
}

}  // namespace

const TextColumns::Marked* TextColumns::Marks(qint64 line) const
{
    const qint64 start = text.LineStart(line);
    const qint64 end = text.LineEnd(line);
    // Short lines keep no marks; callers then count from the line start.
    if (end - start < kMarkBytes)
        return nullptr;
    // A cached line is matched by its exact byte range; the mutable clock stamps each hit for
    // eviction.
    for (Marked& m : lines)
        if (m.start == start && m.end == end) {
            m.used = ++clock;
            return &m;
        }
    // At kMarkedLines entries, the least recently used is dropped first.
    if (lines.size() >= kMarkedLines)
        lines.erase(std::min_element(lines.begin(), lines.end(),
                                     [](const Marked& a, const Marked& b) { return a.used < b.used; }));
    Marked m{start, end, {}, ++clock};
    // A 10000-byte line gets three marks, at 0, 4096 and 8192.
    m.marks.reserve(static_cast<std::size_t>((end - start) / kMarkBytes + 1));
    Lay(m.marks, start, 0, end - start, 0);
    lines.push_back(std::move(m));
    // The pointer holds only until the next call that adds or evicts an entry, or until Changed
    // erases it.
    return &lines.back();
}

// Marks every kMarkBytes over [from, to) of a line, counting from column
// `col` at `from`; the column at `to`.
qint64 TextColumns::Lay(std::vector<Mark>& marks, qint64 start, qint64 from, qint64 to, qint64 col) const
{
    for (qint64 p = from; p < to; p += kMarkBytes) {
        const qint64 q = std::min(p + kMarkBytes, to);
        // Only chunks holding a tab need Advance; the others add their byte count.
        const bool tab = text.Find('\t', start + p, start + q) >= 0;
        marks.push_back(Mark{p, col, tab});
        col = tab ? Advance(text, start + p, start + q, col) : col + (q - p);
    }
    return col;
}

TextColumns::From TextColumns::ForPosition(qint64 line, qint64 pos) const
{
    const Marked* m = Marks(line);
    if (!m)
        return {text.LineStart(line), 0, text.LineEnd(line)};
    const qint64 rel = pos - m->start;
    auto after = std::upper_bound(m->marks.begin(), m->marks.end(), rel,
                                  [](qint64 p, const Mark& k) { return p < k.pos; });
    // The mark before the first one past the position always exists, because the first mark sits
    // at 0 with column 0.
    const Mark& k = *std::prev(after);
    // until is the next mark's position, or the line end, bounding the stretch counted from this
    // mark.
    return {m->start + k.pos, k.col, after == m->marks.end() ? m->end : m->start + after->pos};
}

TextColumns::From TextColumns::ForColumn(qint64 line, qint64 column) const
{
    const Marked* m = Marks(line);
    if (!m)
        return {text.LineStart(line), 0, text.LineEnd(line)};
    // Columns never decrease along the marks, so the same search works on them.
    auto after = std::upper_bound(m->marks.begin(), m->marks.end(), column,
                                  [](qint64 c, const Mark& k) { return c < k.col; });
    const Mark& k = *std::prev(after);
    return {m->start + k.pos, k.col, after == m->marks.end() ? m->end : m->start + after->pos};
}

qint64 TextColumns::Column(qint64 line, qint64 pos) const
{
    const From f = ForPosition(line, pos);
    return Advance(text, f.pos, pos, f.col);
}

qint64 TextColumns::LineColumns(qint64 line) const
{
    return Column(line, text.LineEnd(line));
}

std::pair<qint64, qint64> TextColumns::CharAtColumn(qint64 line, qint64 column) const
{
    From f = ForColumn(line, std::max<qint64>(column, 0));
    for (;;) {
        const qint64 tab = text.Find('\t', f.pos, f.until);
        const qint64 plain = (tab < 0 ? f.until : tab) - f.pos;
        // Within plain bytes, the offset equals the column difference: from column 8 at p, column
        // 10 gives p + 2. A column below f.col gives f.pos.
        if (column < f.col + plain)
            return {f.pos + std::max<qint64>(0, column - f.col), std::max(column, f.col)};
        if (tab < 0) {
            // Only the last stretch of a line ends short of the column.
            if (f.until == text.LineEnd(line))
                return {f.until, f.col + plain};
            // The stretch ended with no tab and short of the column, so counting carries on to the
            // line's end.
            f = {f.until, f.col + plain, text.LineEnd(line)};
            continue;
        }
        const qint64 at = f.col + plain;
        // A column inside the tab's cell picks the tab, reported at the column its cell starts at.
        if (column < AfterTab(at))
            return {tab, at};
        // Otherwise counting resumes after the tab, at the column where its cell ends.
        f = {tab + 1, AfterTab(at), f.until};
    }
}

qint64 TextColumns::PositionOfColumn(qint64 line, double column) const
{
    // Far past any line; and no float out of a 64-bit range.
    const double c = column > 0 ? std::min(std::floor(column), 4e18) : 0.0;
    const auto [pos, at] = CharAtColumn(line, static_cast<qint64>(c));
    if (pos >= text.LineEnd(line))
        return pos;
    const qint64 next = text.At(pos) == '\t' ? AfterTab(at) : at + 1;
    // Rounds to the nearer cell edge: for a tab at column 3 ending at 8, columns below 5.5 give
    // the tab's position, others the one after it.
    return column < (at + next) / 2.0 ? pos : pos + 1;
}

void TextColumns::Changed(qint64 from, qint64 removed, qint64 inserted)
{
    const qint64 to = from + removed;
    const qint64 delta = inserted - removed;
    for (auto it = lines.begin(); it != lines.end();) {
        Marked& m = *it;
        // An edit touching either end of a line, such as typing at its end, counts as inside it.
        if (from > m.end) {
            ++it;
        } else if (to < m.start) {
            m.start += delta;
            m.end += delta;
            ++it;
        } else if (from < m.start || to > m.end || text.Find('\n', from, from + inserted) >= 0 ||
                   m.end + delta - m.start < kMarkBytes) {
            // Its line breaks changed, or it is short now.
            it = lines.erase(it);
        } else {
            // Mend takes offsets relative to the line start.
            Mend(m, from - m.start, to - m.start, inserted);
            ++it;
        }
    }
}

// Within one line, [from, to) of it gave way to `inserted` bytes. The marks
// from the one before the edit to the first after it are laid again. Those
// further on move by the same number of columns, up to the first tab after
// the edit, and by another (a multiple of eight) after it: past a tab every
// line goes on from a multiple of eight.
void TextColumns::Mend(Marked& m, qint64 from, qint64 to, qint64 inserted)
{
    const qint64 delta = inserted - (to - from);
    std::vector<Mark>& marks = m.marks;
    // first is the mark at or before the edit's start; next is the first mark at or after its old
    // end.
    auto first = std::prev(std::upper_bound(marks.begin(), marks.end(), from,
                                            [](qint64 p, const Mark& k) { return p < k.pos; }));
    auto next = std::lower_bound(first + 1, marks.end(), to, [](const Mark& k, qint64 p) { return k.pos < p; });
    m.end += delta;
    const qint64 lineLength = m.end - m.start;
    // next's position moves by delta into the new text; with no later mark, laying runs to the new
    // line end.
    const qint64 nextPos = next == marks.end() ? lineLength : next->pos + delta;
    std::vector<Mark> laid;
    // Lays again from first's column over the edited stretch, giving the new column where next now
    // begins.
    const qint64 col = Lay(laid, m.start, first->pos, nextPos, first->col);
    const std::size_t kept = static_cast<std::size_t>(next - marks.begin());
    const std::size_t at = static_cast<std::size_t>(first - marks.begin());
    // With nothing after the edit, the newly laid marks replace the tail.
    if (next == marks.end()) {
        marks.erase(first, marks.end());
        marks.insert(marks.end(), laid.begin(), laid.end());
        return;
    }
    // Later marks move by the column change found at next, until a tab realigns them.
    qint64 shift = col - next->col;
    bool pastTab = false;
    for (std::size_t i = kept; i < marks.size(); ++i) {
        Mark& k = marks[i];
        k.pos += delta;
        const qint64 old = k.col;
        k.col += shift;
        // At the first chunk holding a tab, the shift past that tab is worked out again. With a
        // shift of 3 and the tab starting at old column 10, AfterTab(13) and AfterTab(10) are both
        // 16, so later marks shift by 0.
        if (k.tab && !pastTab) {
            pastTab = true;
            const qint64 until = i + 1 < marks.size() ? marks[i + 1].pos + delta : lineLength;
            const qint64 tab = text.Find('\t', m.start + k.pos, m.start + until);
            const qint64 before = old + (tab - m.start - k.pos);
            shift = AfterTab(before + shift) - AfterTab(before);
        }
    }
    // The marks from first up to next give way to the newly laid ones, which begin at first's own
    // position.
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(at), marks.begin() + static_cast<std::ptrdiff_t>(kept));
    marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(at), laid.begin(), laid.end());
}
