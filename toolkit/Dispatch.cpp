/*
 * Runs a handler inside a catch-all and passes any escaping exception's message to the report; a
 * failed allocation is reported as kOutOfMemory rather than its own text.
 */
#include "toolkit/Dispatch.h"

#include "platform/MemoryRoom.h"

#include <new>

const char* Message(const std::exception& e) noexcept
{
    return dynamic_cast<const std::bad_alloc*>(&e) ? kOutOfMemory : e.what();
}

bool Dispatch(IExceptionReport* report, const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        if (report)
            report->HandleException(Message(e));
    } catch (...) {
        if (report)
            report->HandleException("Unknown exception");
    }
    // Reached only through a catch, so the handler counts as failed whether or not a report was
    // given.
    return false;
}
