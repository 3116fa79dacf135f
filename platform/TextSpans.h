#pragma once
// The editor text as its holder keeps it, for the writer: a few runs of
// bytes that follow one another (a gap buffer's two sides), CR LF between
// lines. The writer takes the runs whole and in order, each only when it
// comes to it, so a save never asks for a line.

#include <cstddef>
#include <string_view>

class TextSpans {
public:
    virtual ~TextSpans() = default;
    // The runs in order. One may be empty, and a CR LF may fall across two.
    virtual std::size_t SpanCount() const = 0;
    virtual std::string_view Span(std::size_t index) const = 0;
    // What the holder's line index knows without reading the runs: all
    // their bytes, how many CR LF they hold, and whether one ends the text.
    virtual std::size_t Size() const = 0;
    virtual std::size_t Breaks() const = 0;
    virtual bool EndsWithBreak() const = 0;
};

// A text held in one run, such as a string.
class OneSpan final : public TextSpans {
public:
    explicit OneSpan(std::string_view text) : text(text)
    {
        for (std::size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
            ++breaks;
    }
    std::size_t SpanCount() const override { return 1; }
    std::string_view Span(std::size_t) const override { return text; }
    std::size_t Size() const override { return text.size(); }
    std::size_t Breaks() const override { return breaks; }
    bool EndsWithBreak() const override { return text.ends_with("\r\n"); }

private:
    std::string_view text;
    std::size_t breaks = 0;
};
