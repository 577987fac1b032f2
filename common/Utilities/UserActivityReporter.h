#pragma once

// The user's activity on this computer as the desktop device reports it to the service: available,
// idle for a number of seconds, or locked. The reporter polls the input idle time every 10 seconds,
// hears of input events, screen locks and unlocks and of the application becoming active from its
// activity source, and turns each change of state into one report. Reports go out one at a time,
// first in first out; a report that fails rolls the state back, so that the same change is
// reported again when it is next observed.
//
// Main thread only. The state and the queue are guarded by the reporter's lock, which is also held
// while the sender hears of a change of state.

#include "platform/UserActivitySource.h"

#include <QList>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <mutex>

namespace kivo {

class Clock;
class Timer;

// The user idle states.
enum : qint32 {
    kUserIdleStateUnknown = 0,
    kUserIdleStateAvailable = 1,
    kUserIdleStateIdle = 2,
    kUserIdleStateLocked = 3,
};

// One report: the state, and for the idle state the idle seconds.
struct UserActivityReport {
    qint32 state = kUserIdleStateUnknown;
    qint64 seconds = 0;

    bool operator==(const UserActivityReport&) const = default;
};

// Where the reports go.
class UserActivityReportSender {
public:
    virtual ~UserActivityReportSender() = default;
    // Pings the push channel; called before each available report is queued.
    virtual void sendPing() { }
    // Sends `report` to the service. Its end is told to the reporter through actionDidLoad() or
    // actionDidFail(), which may also be called before this returns.
    virtual void sendReport(const UserActivityReport& report) = 0;
    // The state changed to `state`.
    virtual void userIdleStateChanged(qint32 state) { (void)state; }
};

class UserActivityReporter {
public:
    // How often the input idle time is read.
    static constexpr std::chrono::seconds kHidPollInterval{10};
    // Idle time above which the user counts as idle.
    static constexpr qint64 kIdleThresholdSeconds = 300;

    // `clock` is the system clock when null.
    UserActivityReporter(UserActivityReportSender& sender, std::shared_ptr<UserActivitySource> source,
                         std::shared_ptr<Clock> clock = nullptr);
    // Stops the monitoring.
    ~UserActivityReporter();
    UserActivityReporter(const UserActivityReporter&) = delete;
    UserActivityReporter& operator=(const UserActivityReporter&) = delete;

    // Starts the idle-time polling, the input event monitoring and the screen-lock monitoring, in
    // this order; stop ends them in the reverse order.
    void startUserIdleMonitoring();
    void stopUserIdleMonitoring();

    void startSystemHidMonitoring();
    void stopSystemHidMonitoring();
    // Reads the idle time: above 300 seconds the user is idle, at 0 available; anything between
    // (and an unreadable time) changes nothing.
    void pollSystemHid();

    void startLocalUIEventMonitoring();
    void stopLocalUIEventMonitoring();

    void startScreenLockMonitoring();
    void stopScreenLockMonitoring();
    void screenIsLocked();
    // Always reports available, also when that was the last report.
    void screenIsUnlocked();
    void applicationWillBecomeActive();

    // A change of state is reported; the same state again, or available while the screen is
    // locked, is ignored.
    void setUserIdleState(qint32 state, qint64 seconds = 0);
    void sendCurrentUserIdleState();
    void sendAvailable();
    void sendIdle(qint64 seconds);
    void sendLocked();

    // Sends `report` now, or queues it while another one is under way.
    void saveAction(const UserActivityReport& report);
    // The report under way has ended: sends the next queued one.
    void processActionQueue();
    // The report under way was answered.
    void actionDidLoad();
    // The report under way failed: the state goes back to what it was before the last change, and
    // the queue goes on.
    void actionDidFail();

    bool userIsIdle() const;
    qint32 currentUserIdleState() const;
    QList<UserActivityReport> actionQueue() const;

private:
    UserActivityReportSender& m_sender;
    const std::shared_ptr<UserActivitySource> m_source;
    const std::shared_ptr<Clock> m_clock;

    mutable std::recursive_mutex m_mutex;
    qint32 m_currentUserIdleState = kUserIdleStateUnknown;
    qint32 m_previousUserIdleState = kUserIdleStateUnknown;
    qint64 m_currentIdleSeconds = 0;
    bool m_screenLocked = false;
    bool m_actionBeingSaved = false;
    bool m_userIsIdle = false;
    QList<UserActivityReport> m_actionQueue;

    std::shared_ptr<Timer> m_hidPollTimer;
    bool m_localEventMonitoring = false;
    bool m_screenLockMonitoring = false;
};

} // namespace kivo
