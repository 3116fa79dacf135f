/*
 * Builds the benchmark texts in memory from the word list, which the iconv command recodes into
 * Windows-1250. Words gives the vector that the other two functions cycle through, wrapping back
 * to the first word when the list runs out.
 */
#include "bench/memo/Texts.h"

#include "bench/BenchFiles.h"

#include <cstdlib>
#include <stdexcept>

namespace fs = std::filesystem;

std::vector<std::string> Words(const fs::path& folder)
{
    const fs::path converted = folder / "words.txt";
    const std::string command =
        "iconv -c -f UTF-8 -t CP1250 " + Quote(kWordList) + " > " + Quote(converted.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot convert the word list");
    const std::string list = Slurp(converted);
    fs::remove(converted);
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t at = list.find('\n', from);
        if (at == std::string::npos)
            at = list.size();
        // An empty line gives no word; a last line without a newline is still taken.
        if (at > from)
            words.emplace_back(list, from, at - from);
        from = at + 1;
    }
    return words;
}

std::string ShortLines(const std::vector<std::string>& words)
{
    std::string text;
    text.reserve(kSize + 64);
    for (std::size_t i = 0; text.size() < kSize; i = (i + 1) % words.size()) {
        // Stops before a word that would go past kSize, so the text ends on a whole line and never
        // exceeds kSize.
        if (text.size() + words[i].size() + 1 > kSize)
            break;
        text += words[i];
        text += '\n';
    }
    return text;
}

std::string JoinedLines(const std::vector<std::string>& words, std::size_t width, std::size_t size)
{
    std::string text;
    text.reserve(size + width + 2);
    std::string line;
    for (std::size_t i = 0; text.size() < size; i = (i + 1) % words.size()) {
        if (!line.empty())
            line += ' ';
        line += words[i];
        // Each line is cut to width, dropping the tail of its last word; the loop ends once text
        // reaches size, so the text can pass size by up to one line, and a partial line left at
        // the end is dropped. With width 80, each line is 81 bytes including its newline.
        if (line.size() >= width) {
            line.resize(width);
            text += line;
            text += '\n';
            line.clear();
        }
    }
    return text;
}
