#include "toolkit/Dispatch.h"

#include "toolkit/TApplication.h"

#include <exception>

bool Dispatch(const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        if (Application)
            Application->HandleException(e.what());
    } catch (...) {
        if (Application)
            Application->HandleException("Unknown exception");
    }
    return false;
}
