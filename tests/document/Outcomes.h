#pragma once
// What the reader's and the writer's tests say and check with: bytes spelled
// in the format's own words, a call's failure, and the reader's "no limit".

#include "document/EInOutError.h"

#include <QByteArray>

#include <cstddef>
#include <limits>
#include <optional>

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Bytes spelled as words: CR, LF, TAB, ^Z and NUL by name, 0xNN by value, any
// other word as its letters; the spaces between words are not bytes.
inline QByteArray Spelled(const char* words)
{
    QByteArray result;
    for (const QByteArray& word : QByteArray(words).split(' ')) {
        if (word == "CR")
            result += '\r';
        else if (word == "LF")
            result += '\n';
        else if (word == "TAB")
            result += '\t';
        else if (word == "^Z")
            result += '\x1a';
        else if (word == "NUL")
            result += '\0';
        else if (word.startsWith("0x") && word.size() == 4)
            result += static_cast<char>(word.mid(2).toInt(nullptr, 16));
        else
            result += word;
    }
    return result;
}

template <class Operation>
std::optional<EInOutError> FailureOf(Operation operation)
{
    try {
        operation();
    } catch (const EInOutError& e) {
        return e;
    }
    return std::nullopt;
}
