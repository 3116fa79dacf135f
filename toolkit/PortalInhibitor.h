#pragma once
// The logout inhibition through the XDG desktop portal on the session bus:
// Inhibit with the logout flag returns a request handle, and closing that
// request ends the inhibition; the portal also ends it when the program's
// bus connection goes.
//
// Every call is asynchronous, so a missing or slow portal never holds up the
// window. Where no portal answers, or it refuses, nothing is reported: the
// desktop then simply ends the session as it would have anyway.
//
// A hold is sent on the next turn of the event loop, a release at once: a
// command that marks the document modified and clears the mark again before
// it returns (Open putting the file's text in) never reaches the desktop.

#include "toolkit/LogoutInhibitor.h"

#include <QObject>

class PortalInhibitor : public ILogoutInhibitor {
public:
    PortalInhibitor() = default;
    ~PortalInhibitor() override;
    PortalInhibitor(const PortalInhibitor&) = delete;
    PortalInhibitor& operator=(const PortalInhibitor&) = delete;

    void Hold(const QString& reason) override;
    void Release() override;

private:
    void Sync();   // brings the portal in line with what is wanted
    void Inhibit();
    void CloseRequest();

    QObject context;   // owns the pending calls; their answers die with it
    QString reason;
    bool wanted = false;
    bool syncQueued = false;
    bool pending = false;   // an Inhibit awaits its answer
    QString handle;         // the request holding the inhibition; empty when none
};
