#pragma once
// The editor text in Qt's strings: as the view hands it to Qt, and Qt's
// text as the core takes it, both ways through the one Windows-1250 codec.

#include "text/core/TextBuffer.h"

#include <QString>

#include <string>
#include <string_view>

// Bytes to Unicode: CR LF becomes "\n", every other byte its character.
QString ViewToUnicode(std::string_view bytes);

// Qt's text, unchanged, as the core's calls take it.
inline std::u16string_view Utf16(const QString& text)
{
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// What a byte looks like on screen: control characters show as their
// symbols and the bytes the code page leaves undefined as a box, so that
// nothing in the text is invisible.
char16_t ViewGlyph(unsigned char byte);
