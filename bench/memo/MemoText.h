#pragma once
// Between the editor text (Windows-1250, CR LF between lines) and what the
// text area's document holds (Unicode, one block per line):
//   CR LF             <-> a block break (U+2029 in the document's raw text)
//   NUL               <-> U+2400 SYMBOL FOR NULL, so the byte is kept and shows
//   CR not before LF  <-> U+240D SYMBOL FOR CARRIAGE RETURN, kept in its line
//   LF not after CR    -> a block break, so it reads back as CR LF
// The two symbols are not Windows-1250: nothing typed or pasted can become
// one, so the mapping stays one to one on what the document can hold.

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

inline constexpr char16_t kMemoNul = 0x2400;
inline constexpr char16_t kMemoLoneCr = 0x240D;

// The document's text for an editor text, blocks broken by U+2029.
QString MemoFromEditorText(std::string_view text);

// The editor text of the document's raw text (or of one block). A character
// that cannot be stored becomes "?".
std::string MemoToEditorText(QStringView raw);

// Typed text: each character Windows-1250 lacks becomes "?", a surrogate
// pair counting as one.
QString MemoFilterTyped(QStringView text);
bool MemoNeedsFilter(QStringView text);

// Pasted, dropped or committed text, as it goes into the document: every
// line break (LF, CR LF, CR, U+2028, U+2029) becomes "\n", NUL its symbol,
// and the rest as typed text.
QString MemoFilterPlainText(QStringView text);

// The selection as plain text for the clipboard: block breaks as "\n", the
// symbols as the bytes they stand for.
QString MemoClipboardText(QStringView selected);
