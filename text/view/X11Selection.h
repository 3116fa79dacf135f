#pragma once
// The text another program holds in an X11 selection (the clipboard, or
// the selection a middle click pastes), read over a connection of this
// editor's own. Qt's reader takes a transfer whole before anything can
// weigh it, into a block of the size the owner announced, and hands a
// program's UTF8_STRING over only as a QString made from it: three times
// the text and more before it is in. Here the announced size is weighed
// first (`fits`), and the bytes land as they come in one block of that
// size, the one copy before the text itself.
//
// A transfer goes on as long as the owner keeps answering and holds the
// selection: each step may take up to half a minute, as a loaded machine
// may need, however many steps a large text takes; an owner that lets the
// selection go (or ends) is given up at once.

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

struct X11Text {
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<char, Free> bytes;
    std::size_t size = 0;
    std::string_view View() const { return {bytes.get(), size}; }
};

// The UTF-8 text of the selection; nothing where there is no X11 display,
// no owner, no UTF8_STRING on offer, no answer in time or an owner gone. Where `fits`
// refuses the size announced, throws the text area's "too long" before a
// byte is taken, and the owner is left as it was.
std::optional<X11Text> ReadX11Selection(bool primary, const std::function<bool(std::size_t)>& fits);
