#pragma once
// A large paste, cut, undo and copy in the real text area, each measured for its
// peak resident set above the state just before it: the document is open,
// the clipboard holds the text. Prints "key value" lines for the parent.

#include <filesystem>

// Opens `file`, pastes 200 MB of its lines at the end, cuts them again,
// undoes the cut and copies them, one program asking for the copy.
int EditPeaksChild(const std::filesystem::path& file);
// Offers 200 MB of the lines of `file` on the clipboard until ended.
int OfferChild(const std::filesystem::path& file);
