/*
 * Plays the desktop notification server on the session bus and keeps what clients send it. The
 * constructor exports the server object on a named connection, Notify appends to `received`, and
 * emitSignal plays the user's side over that same connection. Check `registered` first, as nothing
 * else reports a failed setup.
 */
#include "tests/support/FakeNotificationServer.h"

namespace kivo::test {

namespace {

constexpr const char* kConnectionName = "kivo-fake-notifications";

} // namespace

uint FakeNotificationServer::Notify(const QString& application, uint, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap&, int,
                                    const QDBusMessage& message)
{
    if (failing) {
        // A delayed reply stops Qt from answering with the return value, so the caller gets just
        // the error sent below.
        message.setDelayedReply(true);
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName))
            .send(message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
        return 0;
    }
    received.append({application, summary, body, actions});
    // Ids follow the count: the first notification gets 41, the second 42.
    return uint(received.size()) + 40;
}

FakeNotifications::FakeNotifications()
    : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QLatin1String(kConnectionName)))
{
    registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                    QDBusConnection::ExportScriptableSlots)
        && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotifications::~FakeNotifications()
{
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QLatin1String(kConnectionName));
}

void FakeNotifications::emitSignal(const char* name, uint id, const QVariant& second)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(name));
    // The variant's held type becomes the D-Bus type, so a close reason must be a uint, not an
    // int.
    signal << id << second;
    bus.send(signal);
}

QStringList FakeNotifications::texts() const
{
    QStringList texts;
    for (const FakeNotificationServer::Received& one : server.received)
        texts << one.summary + QStringLiteral(" | ") + one.body;
    return texts;
}

} // namespace kivo::test
