#pragma once
// The one place where the program's handlers are entered from the event loop.
// An exception that leaves a handler is told to the report it is handed (the
// application's top-level handler) and never reaches Qt; a failed allocation
// is reported as "Out of memory".

#include "toolkit/Classes.h"

#include <exception>
#include <functional>
#include <string>

// Where an exception that left a handler is told.
class IExceptionReport {
public:
    virtual void HandleException(const std::string& message) noexcept = 0;

protected:
    ~IExceptionReport() = default;
};

// What the user is told of an exception: its message, or the platform's
// "Out of memory" for a failed allocation, whose own words mean nothing to
// a user.
const char* Message(const std::exception& e) noexcept;

// Runs the handler; returns false when it ended with an exception, which
// went to the report (or nowhere, without one).
bool Dispatch(IExceptionReport* report, const std::function<void()>& handler) noexcept;

// Raises an event whose handler may be unset.
inline bool Raise(IExceptionReport* report, const TNotifyEvent& event, TObject* sender) noexcept
{
    if (!event)
        return true;
    return Dispatch(report, [&] { event(sender); });
}
