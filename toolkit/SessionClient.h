#pragma once
// The program as a client of GNOME's session manager on the session bus
// (GNOME, MATE and Cinnamon run it), beside its XSMP connection. It is the
// one way to hear that the session has called its end off: XSMP's
// ShutdownCancelled reaches only Qt's own session code, which keeps it.
// Registered with RegisterClient under the desktop entry's id, the client
// hears QueryEndSession, EndSession and CancelEndSession; it answers the
// first two "go on" at once (the question, if any, is asked over XSMP, and
// the hold stands apart) and passes the cancel on.
//
// Asynchronous like the hold: nothing waits for the session manager.
// Where none runs, or it refuses, nothing is registered and Registered()
// stays false; the program then never hears of a cancel.

#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;

class SessionClient : public QObject {
    Q_OBJECT
public:
    explicit SessionClient(std::function<void()> cancelled);
    ~SessionClient() override;

    bool Registered() const { return !path.isEmpty(); }

private slots:
    void Query(uint flags);
    void End(uint flags);
    void Cancel();

private:
    void Answered(const QDBusMessage& reply);
    void GoOn();
    void Unregister();

    std::function<void()> cancelled;
    QString path;   // the client object the session manager made; empty until then
};
