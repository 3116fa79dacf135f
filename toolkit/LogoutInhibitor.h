#pragma once
// Asks the desktop to hold off ending the session while the user has work to
// lose. Sessions without an XSMP session manager (Wayland desktops) send the
// program no logout question at all; there the desktop's own logout screen
// names the program and the reason instead. The application holds the
// implementation; tests install their own.

#include <QString>
#include <QtGlobal>

class ILogoutInhibitor {
public:
    virtual ~ILogoutInhibitor() = default;
    // Holding while held changes nothing, the reason and window included.
    // window: the X11 id of the main window, 0 where there is none.
    virtual void Hold(const QString& reason, quint32 window) = 0;
    // Releasing what is not held does nothing.
    virtual void Release() = 0;
};
