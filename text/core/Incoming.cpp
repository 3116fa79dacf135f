/*
 * Dispatches measuring and writing on the form a text came in. UTF-16 and UTF-8 go through the
 * Cp1250 encoders, and editor bytes are taken as they are; Encoded sizes its string from Measure
 * before WriteTo fills it.
 */
#include "text/core/Incoming.h"

#include <algorithm>

Cp1250Size Incoming::Measure() const
{
    switch (form) {
    case Form::Utf16:
        return Cp1250Measure(utf16);
    case Form::Utf8:
        return Cp1250MeasureUtf8(bytes);
    case Form::Editor:
        break;
    }
    // Editor bytes already have CR LF between lines, so the size is their count and each LF marks
    // one break.
    return {bytes.size(), static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'))};
}

void Incoming::WriteTo(char* out) const
{
    switch (form) {
    case Form::Utf16:
        Cp1250EncodeTo(utf16, out);
        return;
    case Form::Utf8:
        Cp1250EncodeUtf8To(bytes, out);
        return;
    case Form::Editor:
        std::copy(bytes.begin(), bytes.end(), out);
        return;
    }
}

// Sized exactly first: growing the string on the way would hold a text
// twice for a moment.
std::string Incoming::Encoded() const
{
    // Editor bytes need no conversion, so the measuring pass is skipped.
    if (form == Form::Editor)
        return std::string(bytes);
    std::string out(Measure().bytes, '\0');
    WriteTo(out.data());
    return out;
}
