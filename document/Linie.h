#pragma once
// The lines of the text area as the writer takes them.

#include <cstddef>
#include <string>
#include <string_view>

// The lines of the text area, whole and without their breaks.
class Linie {
public:
    virtual ~Linie() = default;
    virtual std::size_t Count() const = 0;
    virtual std::string operator[](std::size_t index) const = 0;
    // The same line without a copy where the lines are held as bytes; the
    // view lasts until the next call. By default the line goes into `scratch`.
    virtual std::string_view View(std::size_t index, std::string& scratch) const
    {
        scratch = (*this)[index];
        return scratch;
    }
};
