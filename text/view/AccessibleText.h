#pragma once
// What screen readers are sent of the text, as answers and as events:
// every one crosses the desktop's accessibility bus as one message, so
// each is bounded.

#include <QString>

#include <string_view>

namespace accessible {

// Lines, words and sentences are looked for within this many characters
// each side of an offset: a line may hold millions of them.
inline constexpr int kWindow = 4000;
// The most characters one event, or one answer about the text around an
// offset, carries.
inline constexpr int kMost = 2 * kWindow;
// A range asked for is answered whole up to this many characters: more
// than any ordinary document holds, and on the bus about 1.3 MB of Polish
// text, answered in a tenth of a second, where a screen reader waits 0.8 s
// by default. A message over 128 MiB, some 100 million characters, would
// cut the editor off the bus. A longer range gets its first kMost.
inline constexpr int kWhole = 1'000'000;

// Offsets past what an int holds are out of a screen reader's reach.
int Clamped(std::int64_t n);

// Bytes as the screen shows them: a NUL, which no message on the bus can
// carry, as its symbol ␀; every other byte as its character, CR LF as "\n".
// One character for one, so offsets stay those of the text.
QString Shown(std::string_view bytes);

// The first characters of bytes, at most kMost of them, as shown.
QString Excerpt(std::string_view bytes);

}  // namespace accessible
