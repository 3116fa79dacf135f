/*
 * Decodes the core's bytes into Qt strings through the Windows-1250 codec, and picks the visible
 * character each byte is drawn as.
 */
#include "text/view/QtText.h"

#include "text/core/Cp1250.h"

#include <algorithm>
#include <string>

QString ViewToUnicode(std::string_view bytes)
{
    QString result(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    const std::size_t n = Cp1250Decode(bytes, reinterpret_cast<char16_t*>(result.data()));
    result.truncate(static_cast<qsizetype>(n));
    return result;
}

char16_t ViewGlyph(unsigned char byte)
{
    // Control bytes map to Unicode's control pictures, DEL to its picture.
    if (byte < 0x20)
        return static_cast<char16_t>(0x2400 + byte);
    if (byte == 0x7F)
        return 0x2421;
    switch (byte) {
    case 0x81: case 0x83: case 0x88: case 0x90: case 0x98:
        return 0x25AF;
    default:
        return Cp1250ToUnicode(byte);
    }
}
