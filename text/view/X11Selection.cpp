#include "text/view/X11Selection.h"

#include "platform/TooLong.h"

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// How long the owner may take to answer any one step while it holds the
// selection: on a loaded machine a program that turns a large text into
// the form asked for may not answer for many seconds.
constexpr std::chrono::milliseconds kStep{30'000};
// How often, meanwhile, the selection is looked at, so that an owner that
// has gone (or handed the selection on) is not waited for.
constexpr std::chrono::milliseconds kLook{200};

template <typename T>
struct Reply {
    T* p = nullptr;
    explicit Reply(T* reply) : p(reply) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class Connection {
public:
    Connection() : c(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Ok() const { return xcb_connection_has_error(c) == 0; }
    xcb_connection_t* operator*() const { return c; }

    xcb_atom_t Atom(const char* name) const
    {
        const Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_window_t Owner(xcb_atom_t selection) const
    {
        const Reply<xcb_get_selection_owner_reply_t> r(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        return r ? r->owner : xcb_window_t{XCB_NONE};
    }

    // The next event `wanted` accepts, or null once the owner has been quiet
    // for a step's time, or has let `selection` go.
    template <typename Wanted>
    xcb_generic_event_t* Wait(xcb_atom_t selection, xcb_window_t owner, Wanted wanted) const
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + kStep;
        auto look = Clock::now() + kLook;
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                if (wanted(e))
                    return e;
                std::free(e);
            }
            if (!Ok())
                return nullptr;
            const auto now = Clock::now();
            if (now >= deadline)
                return nullptr;
            if (now >= look) {
                // The answer to this may bring events with it: looked for first.
                if (Owner(selection) != owner)
                    return nullptr;
                look = Clock::now() + kLook;
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, look) - now);
            pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

private:
    xcb_connection_t* c;
};

// A property's whole value, deleted once read.
Reply<xcb_get_property_reply_t> TakeProperty(const Connection& c, xcb_window_t window, xcb_atom_t property)
{
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
        *c, xcb_get_property(*c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4), nullptr));
}

// A block of `size` bytes, or one grown to it, weighed first.
void Grow(X11Text& text, std::size_t& capacity, std::size_t size, const std::function<bool(std::size_t)>& fits)
{
    if (size <= capacity)
        return;
    if (!fits(size))
        ThrowTooLong();
    void* p = std::realloc(text.bytes.get(), size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    (void)text.bytes.release();
    text.bytes.reset(static_cast<char*>(p));
    capacity = size;
}

void Append(X11Text& text, std::size_t& capacity, const xcb_get_property_reply_t* reply,
            const std::function<bool(std::size_t)>& fits)
{
    const auto n = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    // Past what was announced: room for the rest at twice the text so far.
    if (text.size + n > capacity)
        Grow(text, capacity, std::max(text.size + n, 2 * capacity), fits);
    std::memcpy(text.bytes.get() + text.size, xcb_get_property_value(reply), n);
    text.size += n;
}

}  // namespace

std::optional<X11Text> ReadX11Selection(bool primary, const std::function<bool(std::size_t)>& fits)
{
    const Connection c;
    if (!c.Ok())
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(*c)).data;
    const xcb_atom_t selection = primary ? xcb_atom_t{XCB_ATOM_PRIMARY} : c.Atom("CLIPBOARD");
    const xcb_atom_t utf8 = c.Atom("UTF8_STRING");
    const xcb_atom_t incr = c.Atom("INCR");
    const xcb_atom_t property = c.Atom("KARTOLIN_SELECTION");
    const xcb_window_t window = xcb_generate_id(*c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const xcb_window_t owner = c.Owner(selection);
    if (owner == XCB_NONE)
        return std::nullopt;
    xcb_create_window(*c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_convert_selection(*c, window, selection, utf8, property, XCB_CURRENT_TIME);
    xcb_flush(*c);

    xcb_generic_event_t* notified = c.Wait(selection, owner, [&](xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
               reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window;
    });
    if (!notified)
        return std::nullopt;
    const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(notified)->property == XCB_NONE;
    std::free(notified);
    if (refused)
        return std::nullopt;

    // Its size first, nothing read yet.
    const Reply<xcb_get_property_reply_t> head(xcb_get_property_reply(
        *c, xcb_get_property(*c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!head)
        return std::nullopt;
    X11Text text;
    std::size_t capacity = 0;
    if (head->type != incr) {
        Grow(text, capacity, head->bytes_after + static_cast<std::size_t>(xcb_get_property_value_length(head.p)), fits);
        const Reply<xcb_get_property_reply_t> whole = TakeProperty(c, window, property);
        if (!whole)
            return std::nullopt;
        Append(text, capacity, whole.p, fits);
        return text;
    }
    // In steps: the owner announces a size at least that of the text, and
    // sends the next piece each time the last one is taken.
    std::uint32_t announced = 0;
    if (xcb_get_property_value_length(head.p) >= 4)
        std::memcpy(&announced, xcb_get_property_value(head.p), 4);
    Grow(text, capacity, announced, fits);
    xcb_delete_property(*c, window, property);
    xcb_flush(*c);
    for (;;) {
        xcb_generic_event_t* e = c.Wait(selection, owner, [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return p->window == window && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!e)
            return std::nullopt;
        std::free(e);
        const Reply<xcb_get_property_reply_t> piece = TakeProperty(c, window, property);
        xcb_flush(*c);
        if (!piece)
            return std::nullopt;
        if (xcb_get_property_value_length(piece.p) == 0)
            return text;
        Append(text, capacity, piece.p, fits);
    }
}
