#pragma once
// A path's two parts, by its last "/": the folder that holds it and its
// name. The one place paths are cut: the writer opens the folder and works
// on the name inside it, and the window's title shows the name.

#include <string>

// The folder that holds `path`, as a path that can be opened: "." for a bare
// name, "/" for a name in the root. Trailing slashes of `path` are ignored.
std::string FolderOf(const std::string& path);

// The last component of `path`: what follows its last slash, empty when the
// path ends with one.
std::string NameOf(const std::string& path);
