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
// the desktop then simply ends the session as it would have anyway. The
// portal may also refuse after it has handed out the request (XFCE's and
// KDE's hold only the screen saver): it says so in the request's Response,
// which is listened to before Inhibit is sent, at the path the handle
// token gives; a refused hold is dropped (logged once) and its request,
// gone, is never closed. One
// hold at a time, on one of the two. A hold and a release are sent as they
// come: no command marks the document modified only to clear the mark
// before it returns (Open places the text it reads without a change).

#include "toolkit/LogoutInhibitor.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDBusMessage;

// Hears the Response of one portal request.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    explicit PortalResponse(std::function<void(uint response)> heard) : heard(std::move(heard)) {}
public slots:
    void Heard(const QDBusMessage& signal);
private:
    std::function<void(uint response)> heard;
};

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
    void Listen(const QString& request);
    void PortalResponded(uint response);
    void End();

    QObject context;   // owns the pending calls; their answers die with it
    QString reason;
    quint32 window = 0;
    bool wanted = false;
    bool pending = false;   // an Inhibit awaits its answer
    bool sessionHeld = false;   // the session manager holds, under cookie
    uint cookie = 0;
    QString handle;         // the portal request holding the inhibition; empty when none
    QString request;        // the request listened to for its Response; empty when none
    bool refused = false;   // the request's Response refused the hold
    bool toldRefusal = false;
    std::unique_ptr<PortalResponse> response;
    uint tokens = 0;
};
