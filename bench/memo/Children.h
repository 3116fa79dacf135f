#pragma once
// The measuring children, each a fresh process of its own so that the peak
// memory belongs to its file alone. Each prints "key value" lines for the
// parent to read.

#include <filesystem>
#include <string>

// One way of filling the widget (Drivers.h) with one file. `mode`: "open"
// only opens, "full" measures keys and saving too, "edits" cuts and pastes
// the whole text. A way ending in "+a11y" runs with a screen reader
// listening.
int Child(std::string way, const std::filesystem::path& file, const std::string& mode);

// The tab line in the real text area: the editor left alone with its caret
// blinking, then typing.
int TabChild(const std::filesystem::path& file);

// The wide line in the real text area: its end reached by End, and by
// Ctrl+End from the start, the caret showing each time.
int WideChild(const std::filesystem::path& file);
