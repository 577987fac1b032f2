#pragma once

// The user's activity as this Linux desktop tells it:
// - input idle time from the X server's screen-saver extension; on a Wayland session, or without
//   an X server, from the login manager's idle hint of this session (logind, "IdleHint" and
//   "IdleSinceHintMonotonic");
// - screen lock and unlock from the desktop's screen saver ("ActiveChanged" of
//   org.freedesktop.ScreenSaver or org.gnome.ScreenSaver on the session bus) and from the login
//   manager's "LockedHint" of this session; each lock and each unlock is told once, whichever
//   announces it first;
// - the application's own input events and its activation through an event filter on the
//   application object; the user interface also calls applicationWillBecomeActive() when the
//   application becomes active.
//
// Main thread only.

#include "platform/UserActivitySource.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace kivo {

class SystemUserActivitySource final : public QObject, public UserActivitySource {
    Q_OBJECT

public:
    // Reads the X display named by DISPLAY (unless the session is a Wayland one), the screen
    // saver on the session bus and the login manager on the system bus.
    SystemUserActivitySource();
    // The same on the given buses. A bus that is not connected is not asked.
    SystemUserActivitySource(const QDBusConnection& sessionBus, const QDBusConnection& loginBus);
    ~SystemUserActivitySource() override;

    qint64 systemIdleSeconds() override;
    void startLocalEventMonitoring(std::function<void()> event) override;
    void stopLocalEventMonitoring() override;
    void startScreenLockMonitoring(std::function<void()> locked, std::function<void()> unlocked,
                                   std::function<void()> activated) override;
    void stopScreenLockMonitoring() override;

    // The application is about to become active.
    void applicationWillBecomeActive();

    // Whether the login manager's session of this process has been found.
    bool hasLoginSession() const { return !m_loginSessionPath.isEmpty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void screenSaverActiveChanged(bool active);
    void loginSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                       const QStringList& invalidated);

private:
    class XScreenSaver;

    void findLoginSession();
    void watchLoginSession(const QString& path);
    void takeLoginSessionProperties(const QVariantMap& properties, bool announce);
    void setScreenLocked(bool locked, bool announce);
    qint64 loginSessionIdleSeconds() const;

    QDBusConnection m_sessionBus;
    QDBusConnection m_loginBus;
    std::unique_ptr<XScreenSaver> m_xScreenSaver; // null on a Wayland session

    QString m_loginSessionPath;
    bool m_loginIdleHint = false;
    quint64 m_loginIdleSinceMonotonic = 0; // microseconds of CLOCK_MONOTONIC

    bool m_screenLocked = false;
    std::function<void()> m_inputEvent;
    std::function<void()> m_locked;
    std::function<void()> m_unlocked;
    std::function<void()> m_activated;
};

} // namespace kivo
