/*
 * Reports how long the user has been idle, and calls handlers on input, on activation and when the
 * screen locks or unlocks. Idle time comes from the X server when it can be asked, otherwise from
 * the login session's hints. Lock changes arrive from the screen savers' signals and from the
 * login session, and meet in setScreenLocked, which keeps one state and drops repeats. The login
 * session is found in asynchronous steps: findLoginSession, watchLoginSession, then
 * takeLoginSessionProperties, which also handles later changes. Input and activation come through
 * an event filter on the application.
 */
#include "platform/desktop/SystemUserActivitySource.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <time.h>
#include <unistd.h>

namespace kivo {
namespace {

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginManagerPath = "/org/freedesktop/login1";
constexpr const char* kLoginManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kLoginSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The screen savers' interfaces: the desktop-neutral one and GNOME's.
constexpr const char* kScreenSaverInterfaces[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

// On Wayland an X server, if there is one, sees only the input meant for X clients, so its idle
// time would mislead.
bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

// Uses the clock that the login service's monotonic timestamps are based on, so the two can be
// subtracted. Seconds are widened before the multiplication: 5 s and 250000 ns give 5000250.
quint64 monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000u + quint64(now.tv_nsec) / 1000u;
}

bool isInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: return true;
    default: return false;
    }
}

} // namespace

// The X server's screen-saver extension, on a connection of its own (XCB: a server that goes
// away is an error of the connection, never the end of the process). The connection is made on
// first use and made again after it failed.
class SystemUserActivitySource::XScreenSaver {
public:
    ~XScreenSaver() { disconnect(); }

    // Milliseconds since the last input; -1 when there is no X server or no extension.
    qint64 idleMilliseconds()
    {
        // A connection in error never recovers in XCB, so it is dropped here and the next line
        // makes a new one.
        if (m_connection && xcb_connection_has_error(m_connection))
            disconnect();
        if (!m_connection && !connect())
            return -1;
        xcb_generic_error_t* error = nullptr;
        // Waits for the server's answer. XCB allocates both the reply and the error, and the
        // caller has to free them; error is still null after a success, which free accepts.
        xcb_screensaver_query_info_reply_t* reply =
            xcb_screensaver_query_info_reply(m_connection, xcb_screensaver_query_info(m_connection, m_root), &error);
        free(error);
        if (!reply)
            return -1;
        const qint64 idle = reply->ms_since_user_input;
        free(reply);
        return idle;
    }

private:
    bool connect()
    {
        int screenNumber = 0;
        // xcb_connect returns an object even when it fails, and that object still has to be passed
        // to xcb_disconnect.
        xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        // This data belongs to XCB's own cache and must not be freed.
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_screensaver_id);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Moves on to the display's default screen: for ":0.1" screenNumber is 1 and the loop
        // steps once. rem reaches 0 if the server has fewer screens.
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!extension || !extension->present || !screens.rem) {
            xcb_disconnect(connection);
            return false;
        }
        // Stored only after the checks, so a connection in m_connection had the extension and has
        // a matching m_root.
        m_connection = connection;
        m_root = screens.data->root;
        return true;
    }

    void disconnect()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};

SystemUserActivitySource::SystemUserActivitySource()
    : SystemUserActivitySource(QDBusConnection::sessionBus(), QDBusConnection::systemBus())
{
}

SystemUserActivitySource::SystemUserActivitySource(const QDBusConnection& sessionBus, const QDBusConnection& loginBus)
    : m_sessionBus(sessionBus), m_loginBus(loginBus)
{
    // Without this object systemIdleSeconds goes straight to the login session.
    if (!isWaylandSession())
        m_xScreenSaver = std::make_unique<XScreenSaver>();
    if (m_sessionBus.isConnected()) {
        // Empty service and path match any sender, so the signal is taken wherever a screen saver
        // registers itself. If two interfaces report the same lock, setScreenLocked lets only the
        // first through.
        for (const char* interface : kScreenSaverInterfaces)
            m_sessionBus.connect(QString(), QString(), QString::fromLatin1(interface), QStringLiteral("ActiveChanged"),
                                 this, SLOT(screenSaverActiveChanged(bool)));
    }
    // Only sends the question; until the answer comes, the login session counts as unknown.
    findLoginSession();
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

SystemUserActivitySource::~SystemUserActivitySource()
{
    if (m_sessionBus.isConnected()) {
        for (const char* interface : kScreenSaverInterfaces)
            m_sessionBus.disconnect(QString(), QString(), QString::fromLatin1(interface),
                                    QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
    }
    // The path is set only where the subscription is made, so it tells whether there is one to
    // end. The arguments must match those in watchLoginSession.
    if (!m_loginSessionPath.isEmpty())
        m_loginBus.disconnect(QString::fromLatin1(kLoginService), m_loginSessionPath,
                              QString::fromLatin1(kPropertiesInterface), QStringLiteral("PropertiesChanged"), this,
                              SLOT(loginSessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

// A negative result means that the idle time is unknown. Milliseconds are cut to whole seconds:
// 1999 gives 1.
qint64 SystemUserActivitySource::systemIdleSeconds()
{
    if (m_xScreenSaver) {
        const qint64 milliseconds = m_xScreenSaver->idleMilliseconds();
        if (milliseconds >= 0)
            return milliseconds / 1000;
    }
    return loginSessionIdleSeconds();
}

// Only stores the handler: the event filter is installed from construction on and does nothing
// with input while no handler is set.
void SystemUserActivitySource::startLocalEventMonitoring(std::function<void()> event)
{
    m_inputEvent = std::move(event);
}

void SystemUserActivitySource::stopLocalEventMonitoring()
{
    m_inputEvent = nullptr;
}

// The present state is not reported. Locks are tracked without handlers too, so one set while the
// screen is locked first hears of the unlock.
void SystemUserActivitySource::startScreenLockMonitoring(std::function<void()> locked, std::function<void()> unlocked,
                                                         std::function<void()> activated)
{
    m_locked = std::move(locked);
    m_unlocked = std::move(unlocked);
    m_activated = std::move(activated);
}

void SystemUserActivitySource::stopScreenLockMonitoring()
{
    m_locked = nullptr;
    m_unlocked = nullptr;
    m_activated = nullptr;
}

void SystemUserActivitySource::applicationWillBecomeActive()
{
    // Copies: a handler may stop the monitoring.
    if (const std::function<void()> activated = m_activated)
        activated();
}

// Watches without consuming: the base class returns false, so the event goes on to its receiver.
// One press can pass here several times on its way through windows and widgets, so the input
// handler must be cheap and tolerate repeats.
bool SystemUserActivitySource::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationActivate)
        applicationWillBecomeActive();
    else if (isInputEvent(event->type())) {
        if (const std::function<void()> inputEvent = m_inputEvent)
            inputEvent();
    }
    return QObject::eventFilter(watched, event);
}

void SystemUserActivitySource::screenSaverActiveChanged(bool active)
{
    setScreenLocked(active, true);
}

void SystemUserActivitySource::loginSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                             const QStringList& /*invalidated*/)
{
    // PropertiesChanged is shared by the interfaces of an object and names the one it concerns.
    if (interface == QLatin1String(kLoginSessionInterface))
        takeLoginSessionProperties(changed, true);
}

void SystemUserActivitySource::findLoginSession()
{
    if (!m_loginBus.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kLoginService), QString::fromLatin1(kLoginManagerPath),
                                       QString::fromLatin1(kLoginManagerInterface), QStringLiteral("GetSessionByPID"));
    call << quint32(getpid());
    // As a child of this object, the watcher goes with it, so a late answer cannot reach a
    // destroyed source.
    auto* watcher = new QDBusPendingCallWatcher(m_loginBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (reply.isError()) {
            KLOG_INFO("No login session for the activity reports: %s", qPrintable(reply.error().message()));
            return;
        }
        watchLoginSession(reply.value().path());
    });
}

void SystemUserActivitySource::watchLoginSession(const QString& path)
{
    // From here on loginSessionIdleSeconds treats the session as known.
    m_loginSessionPath = path;
    // Subscribes before asking for the present values, so a change between the two is not missed.
    m_loginBus.connect(QString::fromLatin1(kLoginService), path, QString::fromLatin1(kPropertiesInterface),
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(loginSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kLoginService), path, QString::fromLatin1(kPropertiesInterface), QStringLiteral("GetAll"));
    call << QString::fromLatin1(kLoginSessionInterface);
    auto* watcher = new QDBusPendingCallWatcher(m_loginBus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *finished;
        if (reply.isError()) {
            KLOG_WARNING("The login session's state cannot be read: %s", qPrintable(reply.error().message()));
            return;
        }
        // The state at start is where changes are counted from, not a change itself.
        takeLoginSessionProperties(reply.value(), false);
    });
}

// A change signal carries only some of the properties, so those absent keep their last value. The
// idle values are stored before the lock state, so a lock handler that asks for the idle time gets
// the new ones.
void SystemUserActivitySource::takeLoginSessionProperties(const QVariantMap& properties, bool announce)
{
    if (const auto idle = properties.find(QStringLiteral("IdleHint")); idle != properties.end())
        m_loginIdleHint = idle->toBool();
    if (const auto since = properties.find(QStringLiteral("IdleSinceHintMonotonic")); since != properties.end())
        m_loginIdleSinceMonotonic = since->toULongLong();
    if (const auto locked = properties.find(QStringLiteral("LockedHint")); locked != properties.end())
        setScreenLocked(locked->toBool(), announce);
}

void SystemUserActivitySource::setScreenLocked(bool locked, bool announce)
{
    if (locked == m_screenLocked)
        return;
    // Stored before the handler runs, so a repeated report that arrives during the call is already
    // dropped.
    m_screenLocked = locked;
    if (!announce)
        return;
    // A copy, so the handler can stop the monitoring while it runs.
    if (const std::function<void()> handler = locked ? m_locked : m_unlocked)
        handler();
}

// Gives -1 when the session or the start of its idle time is unknown, and 0 while the session is
// not marked idle.
qint64 SystemUserActivitySource::loginSessionIdleSeconds() const
{
    if (m_loginSessionPath.isEmpty())
        return -1;
    if (!m_loginIdleHint)
        return 0;
    const quint64 now = monotonicMicroseconds();
    // A start later than now would wrap around in the unsigned subtraction and give a huge idle
    // time.
    if (m_loginIdleSinceMonotonic == 0 || m_loginIdleSinceMonotonic > now)
        return -1;
    // Idle since 40000000 with now at 100500000 is 60500000 microseconds, which gives 60 seconds.
    return qint64((now - m_loginIdleSinceMonotonic) / 1000000u);
}

} // namespace kivo
