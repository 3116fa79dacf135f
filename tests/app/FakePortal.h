#pragma once
// A stand-in for the XDG desktop portal's Inhibit interface on the test's
// private session bus, on a bus connection of its own. It records every
// Inhibit with its window, flags and reason, hands out a request handle per
// inhibition and records Close on it. It can refuse, or keep its answers
// back until told. A Settle call is answered after everything sent before it
// on the same connection has been handled.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <vector>

class FakePortal : public QDBusVirtualObject {
public:
    struct Inhibition {
        QString window;
        uint flags = 0;
        QString reason;
        QString handle;
        bool closed = false;
    };

    std::vector<Inhibition> inhibitions;
    bool refuses = false;        // answers Inhibit with an error
    bool keepsAnswers = false;   // answers Inhibit only on AnswerAll
    std::vector<std::pair<QDBusMessage, QString>> unanswered;   // the call and its handle

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    FakePortal() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {}

    ~FakePortal() override
    {
        bus.unregisterService(service);
        bus.unregisterObject(path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(connectionName);
    }

    // False when the name is taken: a real portal on this bus.
    bool Start()
    {
        return bus.isConnected() && bus.registerVirtualObject(path, this, QDBusConnection::SubPath)
            && bus.registerService(service);
    }

    int Held() const
    {
        int held = 0;
        for (const Inhibition& i : inhibitions)
            held += i.closed ? 0 : 1;
        return held;
    }

    void AnswerAll()
    {
        for (const auto& [call, handle] : unanswered)
            Answer(call, handle);
        unanswered.clear();
    }

    QString introspect(const QString&) const override { return QString(); }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.member() == QLatin1String("Settle")) {
            bus.send(message.createReply());
        } else if (message.interface() == QLatin1String("org.freedesktop.portal.Inhibit")
                   && message.member() == QLatin1String("Inhibit")) {
            Record(message);
        } else if (message.interface() == QLatin1String("org.freedesktop.portal.Request")
                   && message.member() == QLatin1String("Close")) {
            for (Inhibition& i : inhibitions)
                if (i.handle == message.path())
                    i.closed = true;
            bus.send(message.createReply());
        } else {
            return false;
        }
        return true;
    }

private:
    static inline const QString connectionName = QStringLiteral("fake-portal");
    QDBusConnection bus;

    void Record(const QDBusMessage& call)
    {
        const QVariantList args = call.arguments();
        Inhibition i;
        if (args.size() == 3) {
            i.window = args[0].toString();
            i.flags = args[1].toUInt();
            i.reason = qdbus_cast<QVariantMap>(args[2]).value(QStringLiteral("reason")).toString();
        }
        if (refuses) {
            inhibitions.push_back(i);
            bus.send(call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                           QStringLiteral("refused")));
            return;
        }
        i.handle = path + QStringLiteral("/request/test/t") + QString::number(inhibitions.size());
        inhibitions.push_back(i);
        if (keepsAnswers)
            unanswered.emplace_back(call, i.handle);
        else
            Answer(call, i.handle);
    }

    void Answer(const QDBusMessage& call, const QString& handle)
    {
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    }
};
