#include "toolkit/PortalInhibitor.h"

#include "toolkit/DesktopEntryId.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

namespace {

const QString sessionService = QStringLiteral("org.gnome.SessionManager");
const QString sessionPath = QStringLiteral("/org/gnome/SessionManager");
const QString sessionInterface = QStringLiteral("org.gnome.SessionManager");
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString inhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint logoutFlag = 1;   // the same bit on both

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
    call << DesktopEntryId() << window << reason << logoutFlag;
    Send(call, &PortalInhibitor::SessionAnswered);
}

// The request's path follows from the caller's bus name and the token:
// listened to first, its Response cannot come before anyone hears it.
void PortalInhibitor::InhibitPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QString token = QStringLiteral("kartolin%1").arg(++tokens);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    refused = false;
    Listen(portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, inhibitInterface,
                                                       QStringLiteral("Inhibit"));
    call << QString() << logoutFlag
         << QVariantMap{{QStringLiteral("reason"), reason}, {QStringLiteral("handle_token"), token}};
    Send(call, &PortalInhibitor::PortalAnswered);
}

void PortalInhibitor::Listen(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (response)
        bus.disconnect(portalService, request, requestInterface, QStringLiteral("Response"), response.get(),
                       SLOT(Heard(QDBusMessage)));
    request = path;
    if (!response)
        response = std::make_unique<PortalResponse>([this](uint answer) { PortalResponded(answer); });
    bus.connect(portalService, request, requestInterface, QStringLiteral("Response"), response.get(),
                SLOT(Heard(QDBusMessage)));
}

void PortalResponse::Heard(const QDBusMessage& signal)
{
    const QVariantList arguments = signal.arguments();
    if (!arguments.isEmpty() && heard)
        heard(arguments.constFirst().toUInt());
}

// Anything but 0 (granted) means that the request is over and holds nothing.
void PortalInhibitor::PortalResponded(uint answer)
{
    if (answer == 0 || refused)
        return;
    refused = true;
    if (!std::exchange(toldRefusal, true))
        qWarning("The desktop portal refused to hold off logging out (response %u).", answer);
    handle.clear();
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
    if (refused)
        return;   // its Response came first
    handle = answer.value().path();
    // A portal older than handle tokens chose a path of its own.
    if (handle != request)
        Listen(handle);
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
