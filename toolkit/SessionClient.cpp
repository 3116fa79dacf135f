/*
 * Registers the program with GNOME's session manager over the session bus without waiting for it,
 * then answers its end-of-session questions and passes its cancel on. The constructor sends
 * RegisterClient, and the reply comes through the event loop to Answered. Answered stores the
 * client object path and connects QueryEndSession, EndSession and CancelEndSession to Query, End
 * and Cancel. Query and End answer at once with EndSessionResponse, and Cancel calls the callback
 * given at construction. The shared path stays empty until registration succeeds and is cleared by
 * Unregister, which the destructor calls.
 */
#include "toolkit/SessionClient.h"

#include "toolkit/DesktopEntryId.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString service = QStringLiteral("org.gnome.SessionManager");
const QString managerPath = QStringLiteral("/org/gnome/SessionManager");
const QString managerInterface = QStringLiteral("org.gnome.SessionManager");
const QString clientInterface = QStringLiteral("org.gnome.SessionManager.ClientPrivate");

} // namespace

SessionClient::SessionClient(std::function<void()> onCancelled) : cancelled(std::move(onCancelled))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is sent and Registered() stays false.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("RegisterClient"));
    // Where no session manager runs, the bus starts none: the call fails and Answered returns
    // early.
    call.setAutoStartService(false);
    // No startup id: Qt's XSMP connection is the one the session started.
    call << DesktopEntryId() << QString();
    // The watcher is a child of this client, so it goes with the client if no reply has come.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        Answered(done->reply());
    });
}

SessionClient::~SessionClient()
{
    Unregister();
}

void SessionClient::Unregister()
{
    if (!Registered())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, managerPath, managerInterface,
                                                       QStringLiteral("UnregisterClient"));
    call << QVariant::fromValue(QDBusObjectPath(path));
    QDBusConnection::sessionBus().send(call);
    // With the path cleared, a second Unregister, as from the destructor after a failed connect,
    // does nothing.
    path.clear();
}

void SessionClient::Answered(const QDBusMessage& reply)
{
    const QDBusPendingReply<QDBusObjectPath> answer = reply;
    if (answer.isError())
        return;   // none there, or refused: no cancel will be heard
    path = answer.value().path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool heard = bus.connect(service, path, clientInterface, QStringLiteral("QueryEndSession"), this,
                                   SLOT(Query(uint)))
        && bus.connect(service, path, clientInterface, QStringLiteral("EndSession"), this, SLOT(End(uint)))
        && bus.connect(service, path, clientInterface, QStringLiteral("CancelEndSession"), this,
                       SLOT(Cancel()));
    // A client that would not hear its questions would hold every logout up.
    if (!heard)
        Unregister();
}

void SessionClient::Query(uint /*flags*/)
{
    GoOn();
}

void SessionClient::End(uint /*flags*/)
{
    GoOn();
}

void SessionClient::Cancel()
{
    if (cancelled)
        cancelled();
}

void SessionClient::GoOn()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, clientInterface,
                                                       QStringLiteral("EndSessionResponse"));
    call << true << QString();
    QDBusConnection::sessionBus().send(call);
}
