#pragma once
// A stand-in for GNOME's session manager on the test's private session bus,
// on a bus connection of its own: it records every Inhibit with its app id,
// window, reason and flags, hands out a cookie per hold and records
// Uninhibit with it. It can refuse. Programs register as its clients
// (RegisterClient): it tells them of an end of the session and of its
// cancel, and records their answers. A Settle call is answered after
// everything sent before it on the same connection has been handled.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <vector>

class FakeSessionManager : public QDBusVirtualObject {
public:
    struct Inhibition {
        QString appId;
        uint window = 0;
        QString reason;
        uint flags = 0;
        uint cookie = 0;
        bool released = false;
    };

    std::vector<Inhibition> inhibitions;
    std::vector<uint> unknownCookies;   // Uninhibit with a cookie never handed out
    bool refuses = false;
    std::vector<QString> clients;     // the app id of each registered, in order
    std::vector<bool> responses;      // EndSessionResponse's is_ok, in order
    int unregistered = 0;

    static inline const QString service = QStringLiteral("org.gnome.SessionManager");
    static inline const QString path = QStringLiteral("/org/gnome/SessionManager");

    FakeSessionManager() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}

    ~FakeSessionManager() override
    {
        bus.unregisterService(service);
        bus.unregisterObject(path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(connectionName);
    }

    bool Start()
    {
        return bus.isConnected() && bus.registerVirtualObject(path, this, QDBusConnection::SubPath)
            && bus.registerService(service);
    }

    int Held() const
    {
        int held = 0;
        for (const Inhibition& i : inhibitions)
            held += i.released ? 0 : 1;
        return held;
    }

    // Sends a signal of the clients' interface to every registered client.
    void TellClients(const QString& signal, const QVariantList& arguments = {})
    {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            QDBusMessage message = QDBusMessage::createSignal(ClientPath(i), clientInterface, signal);
            message.setArguments(arguments);
            bus.send(message);
        }
    }

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QVariantList args = message.arguments();
        if (message.member() == QLatin1String("Settle")) {
            bus.send(message.createReply());
        } else if (message.interface() == clientInterface && message.member() == QLatin1String("EndSessionResponse")
                   && args.size() == 2) {
            responses.push_back(args[0].toBool());
            bus.send(message.createReply());
        } else if (message.interface() != service) {
            return false;
        } else if (message.member() == QLatin1String("RegisterClient") && args.size() == 2) {
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(ClientPath(clients.size())))));
            clients.push_back(args[0].toString());
        } else if (message.member() == QLatin1String("UnregisterClient")) {
            ++unregistered;
            bus.send(message.createReply());
        } else if (message.member() == QLatin1String("Inhibit")) {
            Record(message);
        } else if (message.member() == QLatin1String("Uninhibit") && args.size() == 1) {
            Release(args[0].toUInt());
            bus.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

private:
    static inline const QString connectionName = QStringLiteral("fake-session-manager");
    static inline const QString clientInterface = QStringLiteral("org.gnome.SessionManager.ClientPrivate");
    QDBusConnection bus;

    static QString ClientPath(std::size_t i) { return path + QStringLiteral("/Client") + QString::number(i + 1); }

    void Record(const QDBusMessage& call)
    {
        const QVariantList args = call.arguments();
        Inhibition i;
        if (args.size() == 4 && call.signature() == QLatin1String("susu")) {
            i.appId = args[0].toString();
            i.window = args[1].toUInt();
            i.reason = args[2].toString();
            i.flags = args[3].toUInt();
        }
        i.cookie = refuses ? 0 : 0x5000 + static_cast<uint>(inhibitions.size());
        inhibitions.push_back(i);
        if (refuses)
            bus.send(call.createErrorReply(QStringLiteral("org.gnome.SessionManager.GeneralError"),
                                           QStringLiteral("Application ID not specified")));
        else
            bus.send(call.createReply(QVariant::fromValue(i.cookie)));
    }

    void Release(uint cookie)
    {
        for (Inhibition& i : inhibitions)
            if (i.cookie == cookie && !i.released) {
                i.released = true;
                return;
            }
        unknownCookies.push_back(cookie);
    }
};
