#include "platform/desktop/SystemUserActivitySource.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEvent>
#include <QProcess>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <time.h>

// The tests run on the private session bus of the test run. The login manager is a fake one
// that the test registers on that bus, under its own connection.

namespace kivo::system_user_activity_source_test {

using test::waitUntil;

constexpr const char* kFakeSessionPath = "/org/freedesktop/login1/session/_31";

quint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000u + quint64(now.tv_nsec) / 1000u;
}

QDBusConnection disconnectedBus()
{
    return QDBusConnection(QStringLiteral("kivo-no-such-bus"));
}

// Counts what the source tells.
struct Tally {
    int inputEvents = 0;
    int locks = 0;
    int unlocks = 0;
    int activations = 0;

    void monitor(SystemUserActivitySource& source)
    {
        source.startLocalEventMonitoring([this] { ++inputEvents; });
        source.startScreenLockMonitoring([this] { ++locks; }, [this] { ++unlocks; }, [this] { ++activations; });
    }
};

class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public slots:
    Q_SCRIPTABLE QDBusObjectPath GetSessionByPID(uint)
    {
        return QDBusObjectPath(QString::fromLatin1(kFakeSessionPath));
    }
};

class FakeLoginSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool IdleHint MEMBER idleHint)
    Q_PROPERTY(qulonglong IdleSinceHintMonotonic MEMBER idleSince)
    Q_PROPERTY(bool LockedHint MEMBER lockedHint)

public:
    bool idleHint = false;
    qulonglong idleSince = 0;
    bool lockedHint = false;
};

// The fake login manager on a connection of its own to the session bus.
class FakeLogin {
public:
    FakeLogin() : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kivo-fake-login")))
    {
        registered = bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                        QDBusConnection::ExportScriptableSlots)
            && bus.registerObject(QString::fromLatin1(kFakeSessionPath), &session, QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~FakeLogin()
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
        bus.unregisterObject(QString::fromLatin1(kFakeSessionPath));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kivo-fake-login"));
    }

    void announce(const QVariantMap& changed)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kFakeSessionPath),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session") << changed << QStringList();
        bus.send(signal);
    }

    QDBusConnection bus;
    FakeLoginManager manager;
    FakeLoginSession session;
    bool registered = false;
};

void announceScreenSaver(const char* interface, bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QString::fromLatin1(interface), QStringLiteral("ActiveChanged"));
    signal << active;
    QDBusConnection::sessionBus().send(signal);
}

// An X server of its own for the test, on a display it chose itself.
class VirtualXServer {
public:
    VirtualXServer()
    {
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("320x240x24")});
        const QDeadlineTimer deadline(10000);
        while (!process.canReadLine() && process.state() != QProcess::NotRunning && !deadline.hasExpired())
            process.waitForReadyRead(100);
        if (process.canReadLine())
            display = QStringLiteral(":") + QString::fromLatin1(process.readLine()).trimmed();
    }
    ~VirtualXServer()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }

    QProcess process;
    QString display; // empty when the server did not start
};

// The test's own questions to the X server at $DISPLAY, on one connection: a new connection
// counts as activity and starts the idle time again.
class IdleQuery {
public:
    IdleQuery()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!xcb_connection_has_error(m_connection) && screens.rem)
            m_root = screens.data->root;
    }
    ~IdleQuery() { xcb_disconnect(m_connection); }
    IdleQuery(const IdleQuery&) = delete;
    IdleQuery& operator=(const IdleQuery&) = delete;

    // Milliseconds since the last input, -1 when the server cannot be asked.
    qint64 milliseconds()
    {
        if (!m_root)
            return -1;
        xcb_screensaver_query_info_reply_t* reply =
            xcb_screensaver_query_info_reply(m_connection, xcb_screensaver_query_info(m_connection, m_root), nullptr);
        const qint64 idle = reply ? qint64(reply->ms_since_user_input) : -1;
        free(reply);
        return idle;
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

TEST(SystemUserActivitySourceTest, IdleTimeComesFromTheXServer)
{
    VirtualXServer server;
    ASSERT_FALSE(server.display.isEmpty()) << "Xvfb did not start";
    test::ScopedEnvironment display("DISPLAY", server.display.toLatin1());
    test::ScopedEnvironment wayland("WAYLAND_DISPLAY", QByteArray());
    test::ScopedEnvironment sessionType("XDG_SESSION_TYPE", QByteArray("x11"));

    // The source's connection first (made on its first use), then the test's own. Nobody types:
    // once the server has been idle for over two seconds, the source's whole seconds lie between
    // the test's own readings just before and just after.
    SystemUserActivitySource source(disconnectedBus(), disconnectedBus());
    ASSERT_GE(source.systemIdleSeconds(), 0);
    IdleQuery query;
    ASSERT_TRUE(waitUntil([&] { return query.milliseconds() >= 2100; }, std::chrono::seconds(10)));
    const qint64 before = query.milliseconds();
    const qint64 idle = source.systemIdleSeconds();
    const qint64 after = query.milliseconds();
    EXPECT_GE(idle, before / 1000);
    EXPECT_LE(idle, after / 1000);
}

TEST(SystemUserActivitySourceTest, IdleTimeIsUnknownWithoutXServerOrLoginSession)
{
    test::ScopedEnvironment display("DISPLAY", QByteArray(":kivo-none"));
    SystemUserActivitySource source(disconnectedBus(), disconnectedBus());
    EXPECT_EQ(source.systemIdleSeconds(), -1);
}

TEST(SystemUserActivitySourceTest, ScreenSaverLocksAndUnlocksAreToldOnce)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    SystemUserActivitySource source(QDBusConnection::sessionBus(), disconnectedBus());
    Tally tally;
    tally.monitor(source);

    announceScreenSaver("org.freedesktop.ScreenSaver", true);
    ASSERT_TRUE(waitUntil([&] { return tally.locks == 1; }));
    announceScreenSaver("org.gnome.ScreenSaver", true); // the same lock, told by another one
    announceScreenSaver("org.gnome.ScreenSaver", false);
    ASSERT_TRUE(waitUntil([&] { return tally.unlocks == 1; }));
    EXPECT_EQ(tally.locks, 1);

    source.stopScreenLockMonitoring();
    announceScreenSaver("org.freedesktop.ScreenSaver", true);
    announceScreenSaver("org.freedesktop.ScreenSaver", false);
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(tally.locks, 1);
    EXPECT_EQ(tally.unlocks, 1);
}

TEST(SystemUserActivitySourceTest, LoginSessionGivesIdleTimeAndLocks)
{
    FakeLogin login;
    ASSERT_TRUE(login.registered) << "the fake login manager could not register on the session bus";
    login.session.idleHint = true;
    login.session.idleSince = monotonicMicroseconds() - 400'000'000u;
    login.session.lockedHint = true; // locked at start: where changes count from, not a lock

    test::ScopedEnvironment wayland("WAYLAND_DISPLAY", QByteArray("wayland-kivo-test"));
    SystemUserActivitySource source(disconnectedBus(), QDBusConnection::sessionBus());
    Tally tally;
    tally.monitor(source);
    ASSERT_TRUE(waitUntil([&] { return source.systemIdleSeconds() >= 400; }));
    EXPECT_LT(source.systemIdleSeconds(), 460);

    login.announce({{QStringLiteral("LockedHint"), false}});
    ASSERT_TRUE(waitUntil([&] { return tally.unlocks == 1; }));
    login.announce({{QStringLiteral("LockedHint"), true}, {QStringLiteral("IdleHint"), false}});
    ASSERT_TRUE(waitUntil([&] { return tally.locks == 1; }));
    EXPECT_EQ(source.systemIdleSeconds(), 0);
    EXPECT_EQ(tally.unlocks, 1);
}

TEST(SystemUserActivitySourceTest, ApplicationInputEventsAndActivation)
{
    SystemUserActivitySource source(disconnectedBus(), disconnectedBus());
    Tally tally;
    tally.monitor(source);
    QObject receiver;

    for (QEvent::Type type : {QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::Wheel}) {
        QEvent event(type);
        QCoreApplication::sendEvent(&receiver, &event);
    }
    QEvent timer(QEvent::Timer);
    QCoreApplication::sendEvent(&receiver, &timer);
    EXPECT_EQ(tally.inputEvents, 4);

    QEvent activate(QEvent::ApplicationActivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &activate);
    source.applicationWillBecomeActive();
    EXPECT_EQ(tally.activations, 2);

    source.stopLocalEventMonitoring();
    source.stopScreenLockMonitoring();
    QEvent key(QEvent::KeyPress);
    QCoreApplication::sendEvent(&receiver, &key);
    source.applicationWillBecomeActive();
    EXPECT_EQ(tally.inputEvents, 4);
    EXPECT_EQ(tally.activations, 2);
}

} // namespace kivo::system_user_activity_source_test

#include "SystemUserActivitySourceTest.moc"
