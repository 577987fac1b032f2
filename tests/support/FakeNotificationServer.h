#pragma once

// A fake desktop notification service for tests: registered as org.freedesktop.Notifications on
// the run's private session bus under a connection of its own, it records each Notify and sends
// the signals a server sends when the user clicks or closes a notification. Main thread only.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace kivo::test {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Received {
        QString application;
        QString summary;
        QString body;
        QStringList actions;
    };
    QStringList capabilities;
    QList<Received> received;
    // Answers every Notify with an error.
    bool failing = false;

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities; }
    Q_SCRIPTABLE uint Notify(const QString& application, uint, const QString&, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap&, int,
                             const QDBusMessage& message);
};

class FakeNotifications {
public:
    FakeNotifications();
    ~FakeNotifications();
    FakeNotifications(const FakeNotifications&) = delete;
    FakeNotifications& operator=(const FakeNotifications&) = delete;

    void emitSignal(const char* name, uint id, const QVariant& second);
    // "summary | body" of each notification received, in order.
    QStringList texts() const;

    QDBusConnection bus;
    FakeNotificationServer server;
    bool registered = false;
};

} // namespace kivo::test
