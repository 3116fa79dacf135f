/*
 * Converts the view's Windows-1250 bytes to Unicode text and picks each byte's screen glyph. Both
 * decoders size the output at one UTF-16 unit per input byte, let Cp1250Decode fill it, then
 * truncate to the count it returns, which is smaller whenever a CR LF collapses to one "\n". The
 * buffer overload does the same piece by piece, so a large range never needs its bytes copied out
 * all at once.
 */
#include "toolkit/view/ViewText.h"

#include "toolkit/text/Cp1250.h"

#include <algorithm>
#include <string>

QString ViewToUnicode(std::string_view bytes)
{
    QString result(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    const std::size_t n = Cp1250Decode(bytes, reinterpret_cast<char16_t*>(result.data()));
    result.truncate(static_cast<qsizetype>(n));
    return result;
}

QString ViewToUnicode(const TextBuffer& buffer, std::int64_t from, std::int64_t to)
{
    // Pieces of 1 MiB: a 3 MiB range is decoded in three calls that all write into the same
    // preallocated result.
    constexpr std::int64_t kPiece = 1 << 20;
    QString result(static_cast<qsizetype>(std::max<std::int64_t>(to - from, 0)), Qt::Uninitialized);
    auto* out = reinterpret_cast<char16_t*>(result.data());
    std::size_t written = 0;
    std::string piece;
    for (std::int64_t at = from; at < to;) {
        std::int64_t n = std::min(to - at, kPiece);
        // A CR LF stays in one piece.
        if (at + n < to && buffer.At(at + n - 1) == '\r')
            ++n;
        piece.resize(static_cast<std::size_t>(n));
        buffer.Copy(at, n, piece.data());
        written += Cp1250Decode(piece, out + written);
        at += n;
    }
    result.truncate(static_cast<qsizetype>(written));
    return result;
}

char16_t ViewGlyph(unsigned char byte)
{
    // Control bytes map into the Control Pictures block, so 0x0A shows as U+240A and 0x09 as
    // U+2409.
    if (byte < 0x20)
        return static_cast<char16_t>(0x2400 + byte);
    if (byte == 0x7F)
        return 0x2421;
    switch (byte) {
    // These five bytes have no Windows-1250 character and all show as the same box.
    case 0x81: case 0x83: case 0x88: case 0x90: case 0x98:
        return 0x25AF;
    default:
        return Cp1250ToUnicode(byte);
    }
}
