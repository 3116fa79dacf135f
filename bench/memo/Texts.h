#pragma once
// The texts measured, made at run time from the system's Polish word list
// in Windows-1250.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

inline constexpr const char* kWordList = "/usr/share/dict/polish";
inline constexpr std::size_t kSize = 50'000'000;
inline constexpr std::size_t kLongLine = 1'000'000;

// The words of the list, recoded; `folder` holds the recoding for a moment.
std::vector<std::string> Words(const std::filesystem::path& folder);
// A word a line, up to kSize bytes, cut after a whole line.
std::string ShortLines(const std::vector<std::string>& words);
// Words joined by spaces into lines of exactly `width` characters, up to
// `size` bytes.
std::string JoinedLines(const std::vector<std::string>& words, std::size_t width, std::size_t size);
