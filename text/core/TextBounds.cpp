/*
 * Classifies each byte as blank, word or other through a table built at compile time, and finds
 * character, word and line bounds in a TextBuffer read byte by byte with At. Every motion treats a
 * CR followed by LF as one unit: NextChar and PreviousChar step over both bytes, ClampPosition
 * keeps a position off the LF, and KindAt reports the pair as Break so that word motions stop at
 * line ends.
 */
#include "text/core/TextBounds.h"

#include <algorithm>
#include <array>

namespace {

// The bytes whose characters are letters or digits (Unicode's own
// classes), beyond the ASCII ones.
constexpr unsigned char kHighLetters[] = {
    0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA1, 0xA3, 0xA5, 0xAA, 0xAF,
    0xB3, 0xB5, 0xB9, 0xBA, 0xBC, 0xBE, 0xBF};

// Starts from ASCII letters, digits, '_' and the bytes from 0xC0 on apart from three, then adds
// the listed high letters. It marks the blanks last so that a blank is never a word byte.
constexpr std::array<CharKind, 256> KindTable()
{
    std::array<CharKind, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const bool letter = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
                            (b >= 0xC0 && b != 0xD7 && b != 0xF7 && b != 0xFF);
        t[b] = letter ? CharKind::Word : CharKind::Other;
    }
    for (unsigned char b : kHighLetters)
        t[b] = CharKind::Word;
    for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0})
        t[b] = CharKind::Space;
    return t;
}

constexpr std::array<CharKind, 256> kKinds = KindTable();

// Word motions see a CR LF as a kind of its own.
enum class Kind { Space, Word, Other, Break };

// A CR counts as Break only when an LF follows it; a lone CR, and the LF of a pair, read as Space
// from the table.
Kind KindAt(const TextBuffer& text, std::int64_t pos)
{
    const char b = text.At(pos);
    if (b == '\r' && pos + 1 < text.Length() && text.At(pos + 1) == '\n')
        return Kind::Break;
    // The cast relies on Space, Word and Other standing first in Kind, in the same order as in
    // CharKind.
    return static_cast<Kind>(kKinds[static_cast<unsigned char>(b)]);
}

}  // namespace

CharKind KindOf(unsigned char byte)
{
    return kKinds[byte];
}

std::int64_t ClampPosition(const TextBuffer& text, std::int64_t pos)
{
    pos = std::clamp<std::int64_t>(pos, 0, text.Length());
    // Example: in "a\r\nb", position 2 sits between CR and LF and becomes 1.
    if (pos > 0 && pos < text.Length() && text.At(pos) == '\n' && text.At(pos - 1) == '\r')
        --pos;
    return pos;
}

std::int64_t NextChar(const TextBuffer& text, std::int64_t pos)
{
    if (pos >= text.Length())
        return text.Length();
    if (text.At(pos) == '\r' && pos + 1 < text.Length() && text.At(pos + 1) == '\n')
        return pos + 2;
    return pos + 1;
}

std::int64_t PreviousChar(const TextBuffer& text, std::int64_t pos)
{
    if (pos <= 0)
        return 0;
    if (pos >= 2 && text.At(pos - 1) == '\n' && text.At(pos - 2) == '\r')
        return pos - 2;
    return pos - 1;
}

// Skips the run of the kind at pos, or the whole CR LF, then any blanks. The blank loop halts at a
// CR LF because KindAt gives Break there. Example: in "ab  \r\ncd", from 0 it stops at 4, and from
// 4 at 6.
std::int64_t NextWord(const TextBuffer& text, std::int64_t pos)
{
    const std::int64_t n = text.Length();
    if (pos >= n)
        return n;
    const Kind k = KindAt(text, pos);
    if (k == Kind::Break) {
        pos = NextChar(text, pos);
    } else if (k != Kind::Space) {
        while (pos < n && KindAt(text, pos) == k)
            ++pos;
    }
    while (pos < n && KindAt(text, pos) == Kind::Space)
        ++pos;
    return pos;
}

// Example: in "ab\r\n  cd", from 6 it skips the blanks and stops at 4, just after the break; from
// 4 it crosses the break, then the word, to 0.
std::int64_t PreviousWord(const TextBuffer& text, std::int64_t pos)
{
    auto before = [&](std::int64_t p) { return KindAt(text, PreviousChar(text, p)); };
    auto skipSpaces = [&](std::int64_t p) {
        while (p > 0 && before(p) == Kind::Space)
            p = PreviousChar(text, p);
        return p;
    };
    std::int64_t p = skipSpaces(pos);
    // When blanks were skipped up to a break, it stops there. When pos already stood right after
    // the break, it steps over the break and the blanks before it.
    if (p > 0 && before(p) == Kind::Break) {
        if (p != pos)
            return p;
        p = skipSpaces(PreviousChar(text, p));
    }
    if (p > 0) {
        const Kind k = before(p);
        if (k != Kind::Break)
            while (p > 0 && before(p) == k)
                p = PreviousChar(text, p);
    }
    return p;
}

std::pair<std::int64_t, std::int64_t> WordAt(const TextBuffer& text, std::int64_t pos)
{
    const std::int64_t line = text.LineOf(pos);
    const std::int64_t start = text.LineStart(line);
    const std::int64_t end = text.LineEnd(line);
    if (start == end)
        return {start, start};
    // A position at the line's end takes the last byte of the line. Example: in "ab cd", pos 2
    // falls on the blank after "ab", moves back to 1 and gives {0, 2}.
    std::int64_t at = pos < end ? pos : end - 1;
    if (at > start && KindAt(text, at) != Kind::Word && KindAt(text, at - 1) == Kind::Word)
        --at;
    const Kind k = KindAt(text, at);
    std::int64_t from = at;
    std::int64_t to = at + 1;
    while (from > start && KindAt(text, from - 1) == k)
        --from;
    while (to < end && KindAt(text, to) == k)
        ++to;
    return {from, to};
}

std::pair<std::int64_t, std::int64_t> LineWithBreak(const TextBuffer& text, std::int64_t pos)
{
    const std::int64_t line = text.LineOf(pos);
    // The last line has no next start, so it ends at the end of the text.
    return {text.LineStart(line), line + 1 < text.LineCount() ? text.LineStart(line + 1) : text.Length()};
}
