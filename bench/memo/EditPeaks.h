#pragma once
// A large paste, cut and undo in the real text area, each measured for its
// peak resident set above the state just before it: the document is open,
// the clipboard holds the text. Prints "key value" lines for the parent.

#include <filesystem>

// Opens `file`, pastes 200 MB of its lines at the end, cuts them again and
// undoes the cut.
int EditPeaksChild(const std::filesystem::path& file);
