#include "toolkit/PortalInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {

const QString sessionService = QStringLiteral("org.gnome.SessionManager");
const QString sessionPath = QStringLiteral("/org/gnome/SessionManager");
const QString sessionInterface = QStringLiteral("org.gnome.SessionManager");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString inhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint logoutFlag = 1;   // the same bit on both

// The id of the program's desktop entry, by which the session manager shows
// the program's name and icon.
QString AppId()
{
    const QString entry = QGuiApplication::desktopFileName();
    return entry.isEmpty() ? QCoreApplication::applicationName() : entry;
}

// The bus answered, not the session manager: none there, or none this
// program may reach (a sandbox's filter).
bool FromTheBus(const QDBusMessage& reply)
{
    return reply.errorName().startsWith(QLatin1String("org.freedesktop.DBus.Error."));
}

} // namespace

PortalInhibitor::~PortalInhibitor()
{
    wanted = false;
    if (!pending)
        End();
}

void PortalInhibitor::Hold(const QString& why, quint32 windowId)
{
    if (wanted)
        return;
    wanted = true;
    reason = why;
    window = windowId;
    Sync();
}

void PortalInhibitor::Release()
{
    wanted = false;
    Sync();
}

void PortalInhibitor::Sync()
{
    if (pending)
        return;   // its answer brings the next step
    if (wanted && !sessionHeld && handle.isEmpty())
        InhibitSession();
    else if (!wanted)
        End();
}

// The session manager first; not started for the call, only asked if there.
void PortalInhibitor::InhibitSession()
{
    QDBusMessage call = QDBusMessage::createMethodCall(sessionService, sessionPath, sessionInterface,
                                                       QStringLiteral("Inhibit"));
    call.setAutoStartService(false);
    call << AppId() << window << reason << logoutFlag;
    Send(call, &PortalInhibitor::SessionAnswered);
}

void PortalInhibitor::InhibitPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, inhibitInterface,
                                                       QStringLiteral("Inhibit"));
    call << QString() << logoutFlag << QVariantMap{{QStringLiteral("reason"), reason}};
    Send(call, &PortalInhibitor::PortalAnswered);
}

void PortalInhibitor::Send(const QDBusMessage& call, void (PortalInhibitor::*answered)(const QDBusMessage&))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
    pending = true;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                     [this, answered](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        pending = false;
        (this->*answered)(done->reply());
    });
}

void PortalInhibitor::SessionAnswered(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (FromTheBus(reply) && wanted)
            InhibitPortal();
        return;   // or it refused: the session ends as it would anyway
    }
    const QDBusPendingReply<uint> answer = reply;
    if (answer.isError())
        return;
    sessionHeld = true;
    cookie = answer.value();
    Sync();
}

void PortalInhibitor::PortalAnswered(const QDBusMessage& reply)
{
    const QDBusPendingReply<QDBusObjectPath> answer = reply;
    if (answer.isError())
        return;   // no portal, or it refused: the session ends as it would anyway
    handle = answer.value().path();
    Sync();
}

void PortalInhibitor::End()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (sessionHeld) {
        QDBusMessage call = QDBusMessage::createMethodCall(sessionService, sessionPath, sessionInterface,
                                                           QStringLiteral("Uninhibit"));
        call << cookie;
        bus.send(call);
        sessionHeld = false;
    }
    if (!handle.isEmpty()) {
        bus.send(QDBusMessage::createMethodCall(portalService, handle, requestInterface, QStringLiteral("Close")));
        handle.clear();
    }
}
