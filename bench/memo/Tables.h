#pragma once
// The parent's tables: each case run in a child (Children.h) of this very
// program, its figures read back and printed.

#include <filesystem>
#include <string>
#include <vector>

struct File {
    const char* label;
    std::filesystem::path path;
};

// Every way (Drivers.h) over every file: open, peak, keys, save.
void WaysTable(const std::string& self, const std::vector<std::string>& ways, const std::vector<File>& files);
// The real text area with accessibility off and on, one column each, and
// on/off: a screen reader must not make the editor slower or bigger.
void AccessibilityTable(const std::string& self, const std::vector<File>& files);
// Files of 50 MB, 1 GiB and 3 GiB opened through the text area alone,
// accessibility off and on.
void LargeFiles(const std::string& self, const std::filesystem::path& folder, const std::filesystem::path& fifty,
                const std::string& shortUnit, const std::string& wideUnit);
// One line of 100 MB with a tab after its first word and one every megabyte.
void TabLine(const std::string& self, const std::filesystem::path& folder, const std::vector<std::string>& words);
// A 200 MB paste into the open document, its cut and its undo: peak
// resident set above the state before each, and its ratio to the paste.
void EditPeaks(const std::string& self, const File& file);
// One line of 300 MB, no line break, its words parted by tabs.
void WideLine(const std::string& self, const std::filesystem::path& folder, const std::vector<std::string>& words);
