#include "text/core/TextColumns.h"

#include <algorithm>
#include <cmath>

namespace {

// The column at `to`, counting from `from` at column `col`: between tabs
// the columns are the bytes.
std::int64_t Advance(const TextBuffer& text, std::int64_t from, std::int64_t to, std::int64_t col)
{
    for (;;) {
        const std::int64_t tab = text.Find('\t', from, to);
        if (tab < 0)
            return col + (to - from);
        col = NextTabStop(col + (tab - from));
        from = tab + 1;
    }
}

}  // namespace

const TextColumns::Marked* TextColumns::Marks(std::int64_t line) const
{
    const std::int64_t start = text.LineStart(line);
    const std::int64_t end = text.LineEnd(line);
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
    MarkColumns(m.marks, start, 0, end - start, 0);
    lines.push_back(std::move(m));
    return &lines.back();
}

// Marks every kMarkBytes over [from, to) of a line, counting from column
// `col` at `from`; the column at `to`.
std::int64_t TextColumns::MarkColumns(std::vector<Mark>& marks, std::int64_t start, std::int64_t from,
                                      std::int64_t to, std::int64_t col) const
{
    for (std::int64_t p = from; p < to; p += kMarkBytes) {
        const std::int64_t q = std::min(p + kMarkBytes, to);
        const bool tab = text.Find('\t', start + p, start + q) >= 0;
        marks.push_back(Mark{p, col, tab});
        col = tab ? Advance(text, start + p, start + q, col) : col + (q - p);
    }
    return col;
}

TextColumns::From TextColumns::ForPosition(std::int64_t line, std::int64_t pos) const
{
    const Marked* m = Marks(line);
    if (!m)
        return {text.LineStart(line), 0, text.LineEnd(line)};
    const std::int64_t rel = pos - m->start;
    auto after = std::upper_bound(m->marks.begin(), m->marks.end(), rel,
                                  [](std::int64_t p, const Mark& k) { return p < k.pos; });
    const Mark& k = *std::prev(after);
    return {m->start + k.pos, k.col, after == m->marks.end() ? m->end : m->start + after->pos};
}

TextColumns::From TextColumns::ForColumn(std::int64_t line, std::int64_t column) const
{
    const Marked* m = Marks(line);
    if (!m)
        return {text.LineStart(line), 0, text.LineEnd(line)};
    auto after = std::upper_bound(m->marks.begin(), m->marks.end(), column,
                                  [](std::int64_t c, const Mark& k) { return c < k.col; });
    const Mark& k = *std::prev(after);
    return {m->start + k.pos, k.col, after == m->marks.end() ? m->end : m->start + after->pos};
}

std::int64_t TextColumns::Column(std::int64_t line, std::int64_t pos) const
{
    const From f = ForPosition(line, pos);
    return Advance(text, f.pos, pos, f.col);
}

std::int64_t TextColumns::LineColumns(std::int64_t line) const
{
    return Column(line, text.LineEnd(line));
}

std::pair<std::int64_t, std::int64_t> TextColumns::CharAtColumn(std::int64_t line, std::int64_t column) const
{
    From f = ForColumn(line, std::max<std::int64_t>(column, 0));
    for (;;) {
        const std::int64_t tab = text.Find('\t', f.pos, f.until);
        const std::int64_t plain = (tab < 0 ? f.until : tab) - f.pos;
        if (column < f.col + plain)
            return {f.pos + std::max<std::int64_t>(0, column - f.col), std::max(column, f.col)};
        if (tab < 0) {
            // Only the last stretch of a line ends short of the column.
            if (f.until == text.LineEnd(line))
                return {f.until, f.col + plain};
            f = {f.until, f.col + plain, text.LineEnd(line)};
            continue;
        }
        const std::int64_t at = f.col + plain;
        if (column < NextTabStop(at))
            return {tab, at};
        f = {tab + 1, NextTabStop(at), f.until};
    }
}

std::int64_t TextColumns::PositionOfColumn(std::int64_t line, double column) const
{
    // Far past any line; and no float out of a 64-bit range.
    const double c = column > 0 ? std::min(std::floor(column), 4e18) : 0.0;
    const auto [pos, at] = CharAtColumn(line, static_cast<std::int64_t>(c));
    if (pos >= text.LineEnd(line))
        return pos;
    const std::int64_t next = text.At(pos) == '\t' ? NextTabStop(at) : at + 1;
    return column < (at + next) / 2.0 ? pos : pos + 1;
}

void TextColumns::Changed(std::int64_t from, std::int64_t removed, std::int64_t inserted)
{
    const std::int64_t to = from + removed;
    const std::int64_t delta = inserted - removed;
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
            UpdateMarks(m, from - m.start, to - m.start, inserted);
            ++it;
        }
    }
}

// Within one line, [from, to) of it gave way to `inserted` bytes. The marks
// from the one before the edit to the first after it are laid again. Those
// further on move by the same number of columns, up to the first tab after
// the edit, and by another (a multiple of eight) after it: past a tab every
// line goes on from a multiple of eight.
void TextColumns::UpdateMarks(Marked& m, std::int64_t from, std::int64_t to, std::int64_t inserted)
{
    const std::int64_t delta = inserted - (to - from);
    std::vector<Mark>& marks = m.marks;
    auto first = std::prev(std::upper_bound(marks.begin(), marks.end(), from,
                                            [](std::int64_t p, const Mark& k) { return p < k.pos; }));
    auto next = std::lower_bound(first + 1, marks.end(), to, [](const Mark& k, std::int64_t p) { return k.pos < p; });
    m.end += delta;
    const std::int64_t lineLength = m.end - m.start;
    const std::int64_t nextPos = next == marks.end() ? lineLength : next->pos + delta;
    std::vector<Mark> laid;
    const std::int64_t col = MarkColumns(laid, m.start, first->pos, nextPos, first->col);
    const std::size_t kept = static_cast<std::size_t>(next - marks.begin());
    const std::size_t at = static_cast<std::size_t>(first - marks.begin());
    if (next == marks.end()) {
        marks.erase(first, marks.end());
        marks.insert(marks.end(), laid.begin(), laid.end());
        return;
    }
    std::int64_t shift = col - next->col;
    bool pastTab = false;
    for (std::size_t i = kept; i < marks.size(); ++i) {
        Mark& k = marks[i];
        k.pos += delta;
        const std::int64_t old = k.col;
        k.col += shift;
        if (k.tab && !pastTab) {
            pastTab = true;
            const std::int64_t until = i + 1 < marks.size() ? marks[i + 1].pos + delta : lineLength;
            const std::int64_t tab = text.Find('\t', m.start + k.pos, m.start + until);
            const std::int64_t before = old + (tab - m.start - k.pos);
            shift = NextTabStop(before + shift) - NextTabStop(before);
        }
    }
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(at), marks.begin() + static_cast<std::ptrdiff_t>(kept));
    marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(at), laid.begin(), laid.end());
}
