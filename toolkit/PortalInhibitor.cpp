#include "toolkit/PortalInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString inhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint logoutFlag = 1;

} // namespace

PortalInhibitor::~PortalInhibitor()
{
    wanted = false;
    if (!pending)
        CloseRequest();
}

void PortalInhibitor::Hold(const QString& why)
{
    if (wanted)
        return;
    wanted = true;
    reason = why;
    if (syncQueued)
        return;
    syncQueued = true;
    QMetaObject::invokeMethod(&context, [this] {
        syncQueued = false;
        Sync();
    }, Qt::QueuedConnection);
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
    if (wanted && handle.isEmpty())
        Inhibit();
    else if (!wanted)
        CloseRequest();
}

void PortalInhibitor::Inhibit()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, inhibitInterface,
                                                       QStringLiteral("Inhibit"));
    call << QString() << logoutFlag << QVariantMap{{QStringLiteral("reason"), reason}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &context);
    pending = true;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        pending = false;
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        if (reply.isError())
            return;   // no portal, or it refused: the session ends as it would anyway
        handle = reply.value().path();
        Sync();
    });
}

void PortalInhibitor::CloseRequest()
{
    if (handle.isEmpty())
        return;
    QDBusConnection::sessionBus().send(
        QDBusMessage::createMethodCall(portalService, handle, requestInterface, QStringLiteral("Close")));
    handle.clear();
}
