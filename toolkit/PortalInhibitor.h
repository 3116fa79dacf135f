#pragma once
// The logout inhibition, held where the desktop listens. Where GNOME's
// session manager is on the session bus (GNOME, Cinnamon and the sessions
// that speak its interface), directly there: Inhibit with the program's
// desktop entry id, its window and the logout flag returns a cookie, and
// Uninhibit with it ends the hold. Elsewhere through the XDG desktop portal:
// Inhibit with the logout flag returns a request handle, and closing that
// request ends the inhibition. Either ends it also when the program's bus
// connection goes. (The portal cannot stand in for the session manager: it
// passes on an id that it finds for sandboxed programs only, and GNOME's
// session manager refuses a hold without one.)
//
// Every call is asynchronous, so a missing or slow service never holds up
// the window. Where neither answers, or they refuse, nothing is reported:
// the desktop then simply ends the session as it would have anyway. One
// hold at a time, on one of the two. A hold and a release are sent as they
// come: no command marks the document modified only to clear the mark
// before it returns (Open places the text it reads without a change).

#include "toolkit/LogoutInhibitor.h"

#include <QObject>

class QDBusMessage;

class PortalInhibitor : public ILogoutInhibitor {
public:
    PortalInhibitor() = default;
    ~PortalInhibitor() override;
    PortalInhibitor(const PortalInhibitor&) = delete;
    PortalInhibitor& operator=(const PortalInhibitor&) = delete;

    void Hold(const QString& reason, quint32 window) override;
    void Release() override;

private:
    void Sync();   // brings the desktop in line with what is wanted
    void InhibitSession();
    void InhibitPortal();
    void Send(const QDBusMessage& call, void (PortalInhibitor::*answered)(const QDBusMessage& reply));
    void SessionAnswered(const QDBusMessage& reply);
    void PortalAnswered(const QDBusMessage& reply);
    void End();

    QObject context;   // owns the pending calls; their answers die with it
    QString reason;
    quint32 window = 0;
    bool wanted = false;
    bool pending = false;   // an Inhibit awaits its answer
    bool sessionHeld = false;   // the session manager holds, under cookie
    uint cookie = 0;
    QString handle;         // the portal request holding the inhibition; empty when none
};
