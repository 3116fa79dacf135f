#include "toolkit/view/ViewText.h"

#include "toolkit/Cp1250.h"

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

void Encode(const char16_t* p, qsizetype n, qsizetype& i, std::string& out)
{
    const int b = Cp1250FromUnicode(p[i]);
    if (b >= 0) {
        out += static_cast<char>(b);
        return;
    }
    if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1]))
        ++i;
    out += '?';
}

}  // namespace

QString ViewToUnicode(std::string_view bytes)
{
    QString result(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    qsizetype k = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out[k++] = u'\n';
            ++i;
        } else {
            out[k++] = Cp1250ToUnicode(b);
        }
    }
    result.truncate(k);
    return result;
}

std::string ViewFromUnicode(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c == u'\r') {
            if (i + 1 < n && p[i + 1] == u'\n')
                ++i;
            out += "\r\n";
        } else if (c == u'\n' || c == 0x2028 || c == 0x2029) {
            out += "\r\n";
        } else {
            Encode(p, n, i, out);
        }
    }
    return out;
}

std::string ViewFromTyped(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        Encode(p, n, i, out);
    return out;
}

char16_t ViewGlyph(unsigned char byte)
{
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
