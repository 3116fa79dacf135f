#include "toolkit/Dispatch.h"

#include "platform/MemoryRoom.h"
#include "toolkit/TApplication.h"

#include <new>

const char* Message(const std::exception& e) noexcept
{
    return dynamic_cast<const std::bad_alloc*>(&e) ? kOutOfMemory : e.what();
}

bool Dispatch(const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        if (Application)
            Application->HandleException(Message(e));
    } catch (...) {
        if (Application)
            Application->HandleException("Unknown exception");
    }
    return false;
}
