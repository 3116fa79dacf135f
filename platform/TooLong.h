#pragma once
// The one failure of a text that would pass its bound, the length it may
// have or the memory it may take, before anything is taken for it: the
// reader's and the text area's alike, with the one message the window shows.

// Throws std::length_error("The text is too long").
[[noreturn]] void ThrowTooLong();
