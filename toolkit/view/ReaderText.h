#pragma once
// What screen readers are sent of the text, as answers and as events:
// every one crosses the desktop's accessibility bus as one message, so
// none carries more than a few thousand characters.

#include <QString>

#include <string_view>

namespace reader {

// Lines, words and sentences are looked for within this many characters
// each side of an offset: a line may hold millions of them.
inline constexpr int kWindow = 4000;
// The most characters one answer or one event carries.
inline constexpr int kMost = 2 * kWindow;

// Offsets past what an int holds are out of a screen reader's reach.
int Clamped(qint64 n);

// The first characters of bytes, at most kMost of them.
QString Excerpt(std::string_view bytes);

}  // namespace reader
