#include "toolkit/text/TextColumns.h"

#include <algorithm>
#include <cmath>

namespace {

// The column at `to`, counting from `from` at column `col`: between tabs
// the columns are the bytes.
qint64 Advance(const TextBuffer& text, qint64 from, qint64 to, qint64 col)
{
    for (;;) {
        const qint64 tab = text.Find('\t', from, to);
        if (tab < 0)
            return col + (to - from);
        col = NextTabStop(col + (tab - from));
        from = tab + 1;
    }
}

}  // namespace

const TextColumns::Marked* TextColumns::Marks(qint64 line) const
{
    const qint64 start = text.LineStart(line);
    const qint64 end = text.LineEnd(line);
    if (end - start < kMarkBytes)
        return nullptr;
    for (Marked& m : lines)
        if (m.start == start && m.end == end) {
            m.used = ++clock;
            return &m;
        }
    if (lines.size() >= kMarkedLines)
        lines.erase(std::min_element(lines.begin(), lines.end(),
                                     [](const Marked& a, const Marked& b) { return a.used < b.used; }));
    Marked m{start, end, {}, ++clock};
    m.marks.reserve(static_cast<std::size_t>((end - start) / kMarkBytes + 1));
    Lay(m.marks, start, 0, end - start, 0);
    lines.push_back(std::move(m));
    return &lines.back();
}

// Marks every kMarkBytes over [from, to) of a line, counting from column
// `col` at `from`; the column at `to`.
qint64 TextColumns::Lay(std::vector<Mark>& marks, qint64 start, qint64 from, qint64 to, qint64 col) const
{
    for (qint64 p = from; p < to; p += kMarkBytes) {
        const qint64 q = std::min(p + kMarkBytes, to);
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
    const Mark& k = *std::prev(after);
    return {m->start + k.pos, k.col, after == m->marks.end() ? m->end : m->start + after->pos};
}

TextColumns::From TextColumns::ForColumn(qint64 line, qint64 column) const
{
    const Marked* m = Marks(line);
    if (!m)
        return {text.LineStart(line), 0, text.LineEnd(line)};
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
        if (column < f.col + plain)
            return {f.pos + std::max<qint64>(0, column - f.col), std::max(column, f.col)};
        if (tab < 0) {
            // Only the last stretch of a line ends short of the column.
            if (f.until == text.LineEnd(line))
                return {f.until, f.col + plain};
            f = {f.until, f.col + plain, text.LineEnd(line)};
            continue;
        }
        const qint64 at = f.col + plain;
        if (column < NextTabStop(at))
            return {tab, at};
        f = {tab + 1, NextTabStop(at), f.until};
    }
}

qint64 TextColumns::PositionOfColumn(qint64 line, double column) const
{
    // Far past any line; and no float out of a 64-bit range.
    const double c = column > 0 ? std::min(std::floor(column), 4e18) : 0.0;
    const auto [pos, at] = CharAtColumn(line, static_cast<qint64>(c));
    if (pos >= text.LineEnd(line))
        return pos;
    const qint64 next = text.At(pos) == '\t' ? NextTabStop(at) : at + 1;
    return column < (at + next) / 2.0 ? pos : pos + 1;
}

void TextColumns::Changed(qint64 from, qint64 removed, qint64 inserted)
{
    const qint64 to = from + removed;
    const qint64 delta = inserted - removed;
    for (auto it = lines.begin(); it != lines.end();) {
        Marked& m = *it;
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
    auto first = std::prev(std::upper_bound(marks.begin(), marks.end(), from,
                                            [](qint64 p, const Mark& k) { return p < k.pos; }));
    auto next = std::lower_bound(first + 1, marks.end(), to, [](const Mark& k, qint64 p) { return k.pos < p; });
    m.end += delta;
    const qint64 lineLength = m.end - m.start;
    const qint64 nextPos = next == marks.end() ? lineLength : next->pos + delta;
    std::vector<Mark> laid;
    const qint64 col = Lay(laid, m.start, first->pos, nextPos, first->col);
    const std::size_t kept = static_cast<std::size_t>(next - marks.begin());
    const std::size_t at = static_cast<std::size_t>(first - marks.begin());
    if (next == marks.end()) {
        marks.erase(first, marks.end());
        marks.insert(marks.end(), laid.begin(), laid.end());
        return;
    }
    qint64 shift = col - next->col;
    bool pastTab = false;
    for (std::size_t i = kept; i < marks.size(); ++i) {
        Mark& k = marks[i];
        k.pos += delta;
        const qint64 old = k.col;
        k.col += shift;
        if (k.tab && !pastTab) {
            pastTab = true;
            const qint64 until = i + 1 < marks.size() ? marks[i + 1].pos + delta : lineLength;
            const qint64 tab = text.Find('\t', m.start + k.pos, m.start + until);
            const qint64 before = old + (tab - m.start - k.pos);
            shift = NextTabStop(before + shift) - NextTabStop(before);
        }
    }
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(at), marks.begin() + static_cast<std::ptrdiff_t>(kept));
    marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(at), laid.begin(), laid.end());
}
