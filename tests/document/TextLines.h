#pragma once
// The lines of a text as the text area gives them: CR LF separates, a last
// empty line is not counted, an empty text has none.

#include "document/Linie.h"

#include <QByteArray>

#include <string>
#include <vector>

class TextLines : public Linie {
public:
    explicit TextLines(const QByteArray& text)
    {
        if (text.isEmpty())
            return;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf("\r\n", from);
            if (at < 0) {
                lines.push_back(text.mid(from).toStdString());
                break;
            }
            lines.push_back(text.mid(from, at - from).toStdString());
            from = at + 2;
        }
        if (lines.back().empty())
            lines.pop_back();
    }
    std::size_t Count() const override { return lines.size(); }
    std::string operator[](std::size_t index) const override { return lines.at(index); }

private:
    std::vector<std::string> lines;
};
