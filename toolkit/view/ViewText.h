#pragma once
// Between the view's bytes (Windows-1250, CR LF between lines) and the
// Unicode text of the clipboard, drag and drop, input methods and screen
// readers, where a line break is one "\n".

#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

// Bytes to Unicode: CR LF becomes "\n", every other byte its character.
QString ViewToUnicode(std::string_view bytes);

// Unicode coming in to bytes: every line break (CR LF, CR, LF, U+2028,
// U+2029) becomes CR LF, and each character Windows-1250 lacks becomes "?",
// a surrogate pair counting as one.
std::string ViewFromUnicode(QStringView text);

// Typed text: no line breaks, only the "?" rule.
std::string ViewFromTyped(QStringView text);

// What a byte looks like on screen: control characters show as their
// symbols and the bytes the code page leaves undefined as a box, so that
// nothing in the text is invisible.
char16_t ViewGlyph(unsigned char byte);
