/*
 * Converts between the editor's Windows-1250 bytes and the document's UTF-16 text, and filters
 * text going into the document so it holds only what the code page can store. Each function makes
 * one pass over its input into a buffer sized for the longest possible output, then cuts the
 * buffer to the length written. A character the code page lacks becomes '?', and SkipPair makes a
 * surrogate pair give one '?' rather than two.
 */
#include "bench/memo/MemoText.h"

#include "toolkit/text/Cp1250.h"

namespace {

constexpr char16_t kBlockBreak = 0x2029;   // QChar::ParagraphSeparator
constexpr char16_t kLineSeparator = 0x2028;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// One character the code page lacks: skips the low half of a pair.
void SkipPair(const char16_t* p, qsizetype n, qsizetype& i)
{
    // Only a high half with a low half after it, within bounds, moves i on; a lone surrogate of
    // either kind stays one character.
    if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]))
        ++i;
}

}  // namespace

QString MemoFromEditorText(std::string_view text)
{
    // Never longer than the bytes; one allocation, cut to size at the end.
    QString result(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    const std::size_t n = text.size();
    qsizetype k = 0;
    // Each byte gives at most one character, and CR LF gives one from two bytes, so k never passes
    // the size allocated: a, CR, LF, b is four bytes and gives three characters.
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\r') {
            if (i + 1 < n && text[i + 1] == '\n') {
                out[k++] = kBlockBreak;
                ++i;
            } else {
                out[k++] = kMemoLoneCr;
            }
        } else if (b == '\n') {
            out[k++] = kBlockBreak;
        } else if (b == 0) {
            out[k++] = kMemoNul;
        } else {
            out[k++] = Cp1250ToUnicode(b);
        }
    }
    result.truncate(k);
    return result;
}

std::string MemoToEditorText(QStringView raw)
{
    const char16_t* p = raw.utf16();
    const qsizetype n = raw.size();
    const qsizetype breaks = raw.count(QChar(kBlockBreak));
    // Each character gives at most one byte except a block break, which gives two, so n plus the
    // count of breaks bounds the output; a surrogate pair takes two units and gives one byte.
    std::string result(static_cast<std::size_t>(n + breaks), '\0');
    char* out = result.data();
    std::size_t k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        // ASCII goes straight through, without a table lookup.
        if (c < 0x80) {
            out[k++] = static_cast<char>(c);
            continue;
        }
        // The code page is tried before the special characters, so a character it maps is written
        // as its byte.
        const int b = Cp1250FromUnicode(c);
        if (b >= 0) {
            out[k++] = static_cast<char>(b);
        } else if (c == kBlockBreak) {
            out[k++] = '\r';
            out[k++] = '\n';
        } else if (c == kMemoNul) {
            out[k++] = '\0';
        } else if (c == kMemoLoneCr) {
            out[k++] = '\r';
        } else {
            SkipPair(p, n, i);
            out[k++] = '?';
        }
    }
    result.resize(k);
    return result;
}

bool MemoNeedsFilter(QStringView text)
{
    // Tests each UTF-16 unit alone and answers true at the first unit that has no byte in the code
    // page; false means the text can be kept as it is.
    for (QChar c : text)
        if (Cp1250FromUnicode(c.unicode()) < 0)
            return true;
    return false;
}

QString MemoFilterTyped(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    QString result(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (Cp1250FromUnicode(p[i]) >= 0) {
            out[k++] = p[i];
        } else {
            SkipPair(p, n, i);
            out[k++] = u'?';
        }
    }
    result.truncate(k);
    return result;
}

QString MemoFilterPlainText(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    QString result(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype k = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c == u'\r') {
            // CR LF gives one newline and uses both units; a lone CR also gives one.
            if (i + 1 < n && p[i + 1] == u'\n')
                ++i;
            out[k++] = u'\n';
        } else if (c == kLineSeparator || c == kBlockBreak) {
            out[k++] = u'\n';
        } else if (c == 0) {
            out[k++] = kMemoNul;
        } else if (Cp1250FromUnicode(c) >= 0) {
            out[k++] = c;
        } else {
            SkipPair(p, n, i);
            out[k++] = u'?';
        }
    }
    result.truncate(k);
    return result;
}

QString MemoClipboardText(QStringView selected)
{
    QString result = selected.toString();
    // Works on a copy and replaces units in place; the length never changes, because each mapping
    // is one unit to one unit.
    for (QChar& c : result) {
        if (c.unicode() == kBlockBreak)
            c = u'\n';
        else if (c.unicode() == kMemoNul)
            c = u'\0';
        else if (c.unicode() == kMemoLoneCr)
            c = u'\r';
    }
    return result;
}
