#pragma once
// Where characters, words and lines begin and end in the editor text. A
// CR LF is one character, never split.

#include "text/core/TextBuffer.h"

#include <utility>

// The nearest position that is not inside a CR LF, within the text.
std::int64_t ClampPosition(const TextBuffer& text, std::int64_t pos);

std::int64_t NextChar(const TextBuffer& text, std::int64_t pos);
std::int64_t PreviousChar(const TextBuffer& text, std::int64_t pos);

// To the start of the next word, as Ctrl+Right goes; and to the start of
// this or the previous word, as Ctrl+Left goes. A line break is a word of
// its own.
std::int64_t NextWord(const TextBuffer& text, std::int64_t pos);
std::int64_t PreviousWord(const TextBuffer& text, std::int64_t pos);

// The run of one kind (word, spaces or other signs) at a position, within
// its line, as a double click selects it; between a word and what follows
// it, the word.
std::pair<std::int64_t, std::int64_t> WordAt(const TextBuffer& text, std::int64_t pos);

// The line of a position with its line break, as a third click selects it.
std::pair<std::int64_t, std::int64_t> LineWithBreak(const TextBuffer& text, std::int64_t pos);

// What a byte is for word motions: the letters and digits of Windows-1250
// and "_" make words, blanks separate them, every other sign is a run of
// its own kind.
enum class CharKind { Space, Word, Other };
CharKind KindOf(unsigned char byte);
