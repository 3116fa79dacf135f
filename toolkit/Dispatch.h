#pragma once
// The one place where the program's handlers are entered from the event loop.
// An exception that leaves a handler is reported by the application's
// top-level handler and never reaches Qt; a failed allocation is reported
// as "Out of memory".

#include "toolkit/Classes.h"

#include <exception>
#include <functional>

// What the user is told of an exception: its message, or the platform's
// "Out of memory" for a failed allocation, whose own words mean nothing to
// a user.
const char* Message(const std::exception& e) noexcept;

// Runs the handler; returns false when it ended with an exception (already reported).
bool Dispatch(const std::function<void()>& handler) noexcept;

// Raises an event whose handler may be unset.
inline bool Raise(const TNotifyEvent& event, TObject* sender) noexcept
{
    if (!event)
        return true;
    return Dispatch([&] { event(sender); });
}
