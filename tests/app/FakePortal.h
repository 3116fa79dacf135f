#pragma once
// A stand-in for the XDG desktop portal's Inhibit interface on the test's
// private session bus, on a bus connection of its own. It records every
// Inhibit with its window, flags and reason, hands out a request handle per
// inhibition, at the path its handle token gives, and records Close on it.
// It can refuse, with an error or, as the portals that hold only the screen
// saver do, with the request's Response 2 before or after its answer; or
// keep its answers back until told. A Settle call is answered after everything sent before it
// on the same connection has been handled.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSet>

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
    enum class Response { None, BeforeAnswer, AfterAnswer };

    std::vector<Inhibition> inhibitions;
    bool refuses = false;        // answers Inhibit with an error
    bool keepsAnswers = false;   // answers Inhibit only on AnswerAll
    Response refusesInResponse = Response::None;
    int closedUnknown = 0;       // Close on a request that holds nothing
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
            held += i.closed || refused.contains(i.handle) ? 0 : 1;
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
            bool known = false;
            for (Inhibition& i : inhibitions)
                if (i.handle == message.path() && !refused.contains(i.handle))
                    known = i.closed = true;
            closedUnknown += known ? 0 : 1;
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
        QString sender = call.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString token = qdbus_cast<QVariantMap>(args.value(2)).value(QStringLiteral("handle_token")).toString();
        i.handle = path + QStringLiteral("/request/") + sender + QLatin1Char('/')
            + (token.isEmpty() ? QStringLiteral("t") + QString::number(inhibitions.size()) : token);
        inhibitions.push_back(i);
        if (refusesInResponse == Response::BeforeAnswer)
            Refuse(i.handle);
        if (keepsAnswers)
            unanswered.emplace_back(call, i.handle);
        else
            Answer(call, i.handle);
        if (refusesInResponse == Response::AfterAnswer)
            Refuse(i.handle);
    }

    // The request is over, holding nothing: it is gone from the bus.
    void Refuse(const QString& handle)
    {
        refused.insert(handle);
        QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << 2u << QVariantMap();
        bus.send(response);
    }

    QSet<QString> refused;

    void Answer(const QDBusMessage& call, const QString& handle)
    {
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    }
};
