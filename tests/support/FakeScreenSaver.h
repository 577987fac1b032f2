#pragma once

// The session's screen saver and logind's idle lock as a test registers them on its private bus,
// each under a connection of its own: they write down every Inhibit and UnInhibit they receive.
// The screen saver answers cookies 7, 8, ...; logind answers the write end of a pipe whose read end
// it keeps, so a test sees the lock given back when the read end reaches its end.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kivo::test {

class FakeInhibitService : public QDBusVirtualObject {
public:
    explicit FakeInhibitService(bool logind) : m_logind(logind) { }
    ~FakeInhibitService() override
    {
        if (m_readEnd >= 0)
            ::close(m_readEnd);
    }

    QStringList calls;
    // When set, only this bus name's calls are kept (the scoped service sets this program's): the
    // test programs share one session bus, and another program's windows ask whoever holds the
    // service's name.
    QString client;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QStringList arguments;
        for (const QVariant& argument : message.arguments())
            arguments << argument.toString();
        if (client.isEmpty() || message.service() == client)
            calls << message.member() + "(" + arguments.join(", ") + ")";
        if (message.member() == QLatin1String("Inhibit") && m_logind) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0)
                return false;
            m_readEnd = ends[0];
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
        } else if (message.member() == QLatin1String("Inhibit")) {
            connection.send(message.createReply(QVariant::fromValue(uint(7 + calls.size() - 1))));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }
    // logind: every copy of the lock's descriptor has been closed.
    bool lockReleased() const
    {
        if (m_readEnd < 0)
            return false;
        pollfd watched{m_readEnd, POLLIN, 0};
        char byte = 0;
        return ::poll(&watched, 1, 0) == 1 && ::read(m_readEnd, &byte, 1) == 0;
    }

private:
    bool m_logind;
    int m_readEnd = -1;
};

// One of the two services registered on the session bus under a connection of its own.
class ScopedInhibitService {
public:
    explicit ScopedInhibitService(bool logind)
        : service(logind), m_name(logind ? "kivo-fake-logind" : "kivo-fake-screensaver"),
          m_service(logind ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver"),
          m_path(logind ? "/org/freedesktop/login1" : "/org/freedesktop/ScreenSaver"),
          bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name))
    {
        registered = bus.registerVirtualObject(m_path, &service) && bus.registerService(m_service);
        service.client = QDBusConnection::sessionBus().baseService();
    }
    ~ScopedInhibitService()
    {
        bus.unregisterService(m_service);
        bus.unregisterObject(m_path);
        QDBusConnection::disconnectFromBus(m_name);
    }
    ScopedInhibitService(const ScopedInhibitService&) = delete;
    ScopedInhibitService& operator=(const ScopedInhibitService&) = delete;

    FakeInhibitService service;

private:
    QString m_name;
    QString m_service;
    QString m_path;

public:
    QDBusConnection bus;
    bool registered = false;
};

} // namespace kivo::test
