#pragma once
// A text from outside on its way into the editor text, in the form it came
// in: UTF-16 (input methods, screen readers), UTF-8 (the clipboard, drops)
// or bytes of an editor text (a copy of this one). It is measured without
// being copied, so that it can be weighed before anything is taken for it,
// and then written straight where it goes. It holds only a view: what it
// views must outlive it.

#include "text/core/Cp1250.h"

#include <string>
#include <string_view>

class Incoming {
public:
    static Incoming Utf16(std::u16string_view text) { return Incoming(Form::Utf16, {}, text); }
    static Incoming Utf8(std::string_view text) { return Incoming(Form::Utf8, text, {}); }
    // Normalised already (CR LF between lines), as an editor text is.
    static Incoming Editor(std::string_view bytes) { return Incoming(Form::Editor, bytes, {}); }

    // The length it came in, in its own units.
    std::size_t Units() const { return form == Form::Utf16 ? utf16.size() : bytes.size(); }
    // The bytes it comes to, and the line breaks among them.
    Cp1250Size Measure() const;
    // Those bytes written at `out`, which has room for them all.
    void WriteTo(char* out) const;
    // The same, held in a string of their own.
    std::string Encoded() const;

private:
    enum class Form { Utf16, Utf8, Editor };
    Incoming(Form form, std::string_view bytes, std::u16string_view utf16) : form(form), bytes(bytes), utf16(utf16) {}

    Form form;
    std::string_view bytes;
    std::u16string_view utf16;
};
