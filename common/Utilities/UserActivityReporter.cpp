/*
 * Merges polled idle time, local UI events and screen lock signals into one user state and reports
 * its changes. Every signal ends in setUserIdleState(), which drops repeats, records the change
 * and passes it to the sender. Reports go out one at a time: later ones wait in m_actionQueue
 * until actionDidLoad() or actionDidFail() says that the current one has ended. Methods that hold
 * m_mutex call others that lock it again, so it has to be a recursive mutex, and the sender is
 * called while it is held.
 */
#include "common/Utilities/UserActivityReporter.h"

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

namespace kivo {

UserActivityReporter::UserActivityReporter(UserActivityReportSender& sender, std::shared_ptr<UserActivitySource> source,
                                           std::shared_ptr<Clock> clock)
    : m_sender(sender), m_source(std::move(source)), m_clock(clock ? std::move(clock) : Clock::system())
{
}

UserActivityReporter::~UserActivityReporter()
{
    // The timer and the source's callbacks capture a bare `this`, so they must be stopped before
    // the members go.
    stopUserIdleMonitoring();
}

void UserActivityReporter::startUserIdleMonitoring()
{
    startSystemHidMonitoring();
    startLocalUIEventMonitoring();
    startScreenLockMonitoring();
}

void UserActivityReporter::stopUserIdleMonitoring()
{
    stopScreenLockMonitoring();
    stopLocalUIEventMonitoring();
    stopSystemHidMonitoring();
}

void UserActivityReporter::startSystemHidMonitoring()
{
    // Each start method stops its own monitoring first, so starting twice leaves one timer and one
    // set of callbacks.
    stopSystemHidMonitoring();
    // The timer runs on the main queue, where the reporter lives and is destroyed; destruction
    // cancels it first.
    m_hidPollTimer = m_clock->repeating(kHidPollInterval, DispatchQueue::main(), [this] { pollSystemHid(); });
}

void UserActivityReporter::stopSystemHidMonitoring()
{
    if (m_hidPollTimer) {
        m_hidPollTimer->cancel();
        m_hidPollTimer.reset();
    }
}

void UserActivityReporter::pollSystemHid()
{
    // Without a source the value is -1, which matches neither branch. Values above 0 up to the
    // threshold also leave the state as it is; only exactly 0 counts as activity.
    const qint64 idleSeconds = m_source ? m_source->systemIdleSeconds() : -1;
    if (float(idleSeconds) > float(kIdleThresholdSeconds))
        setUserIdleState(kUserIdleStateIdle, idleSeconds);
    else if (idleSeconds == 0)
        setUserIdleState(kUserIdleStateAvailable);
}

void UserActivityReporter::startLocalUIEventMonitoring()
{
    stopLocalUIEventMonitoring();
    if (!m_source)
        return;
    m_source->startLocalEventMonitoring([this] { setUserIdleState(kUserIdleStateAvailable); });
    m_localEventMonitoring = true;
}

void UserActivityReporter::stopLocalUIEventMonitoring()
{
    // The flag is set only when a source exists, so m_source needs no null check here.
    if (m_localEventMonitoring) {
        m_source->stopLocalEventMonitoring();
        m_localEventMonitoring = false;
    }
}

void UserActivityReporter::startScreenLockMonitoring()
{
    stopScreenLockMonitoring();
    if (!m_source)
        return;
    m_source->startScreenLockMonitoring([this] { screenIsLocked(); }, [this] { screenIsUnlocked(); },
                                        [this] { applicationWillBecomeActive(); });
    m_screenLockMonitoring = true;
}

void UserActivityReporter::stopScreenLockMonitoring()
{
    if (m_screenLockMonitoring) {
        m_source->stopScreenLockMonitoring();
        m_screenLockMonitoring = false;
    }
}

void UserActivityReporter::screenIsLocked()
{
    std::lock_guard lock(m_mutex);
    // From here on, activity signals are ignored until an unlock or an activation of the
    // application clears the flag.
    m_screenLocked = true;
    setUserIdleState(kUserIdleStateLocked);
}

void UserActivityReporter::screenIsUnlocked()
{
    std::lock_guard lock(m_mutex);
    // Must be cleared before the call below, which would otherwise drop the available state.
    m_screenLocked = false;
    // Unknown first, so that available always counts as a change.
    m_currentUserIdleState = kUserIdleStateUnknown;
    setUserIdleState(kUserIdleStateAvailable);
}

void UserActivityReporter::applicationWillBecomeActive()
{
    std::lock_guard lock(m_mutex);
    // Activation lifts the lock as well, so the available state gets through even if no unlock was
    // heard. The current state is not reset here, so one that is already available sends nothing.
    m_screenLocked = false;
    setUserIdleState(kUserIdleStateAvailable);
}

void UserActivityReporter::setUserIdleState(qint32 state, qint64 seconds)
{
    std::lock_guard lock(m_mutex);
    // Other states are taken while the screen is locked, so that an idle report can follow a
    // locked one.
    if (state == kUserIdleStateAvailable && m_screenLocked)
        return;
    if (state == m_currentUserIdleState)
        return;
    // Kept so that actionDidFail() can go back to it; it has to be read before the current state
    // is overwritten.
    m_previousUserIdleState = m_currentUserIdleState;
    m_currentUserIdleState = state;
    // Set before sending, because sendCurrentUserIdleState() reads the state and the seconds from
    // the members.
    m_currentIdleSeconds = seconds;
    m_userIsIdle = state != kUserIdleStateAvailable;
    sendCurrentUserIdleState();
    m_sender.userIdleStateChanged(state);
}

void UserActivityReporter::sendCurrentUserIdleState()
{
    std::lock_guard lock(m_mutex);
    switch (m_currentUserIdleState) {
    case kUserIdleStateAvailable: sendAvailable(); break;
    case kUserIdleStateIdle: sendIdle(m_currentIdleSeconds); break;
    case kUserIdleStateLocked: sendLocked(); break;
    default: break;
    }
}

void UserActivityReporter::sendAvailable()
{
    // The ping bypasses the queue and goes out at once, even while an earlier report is still
    // being saved.
    m_sender.sendPing();
    saveAction({kUserIdleStateAvailable, 0});
}

void UserActivityReporter::sendIdle(qint64 seconds)
{
    saveAction({kUserIdleStateIdle, seconds});
}

void UserActivityReporter::sendLocked()
{
    saveAction({kUserIdleStateLocked, 0});
}

void UserActivityReporter::saveAction(const UserActivityReport& report)
{
    std::lock_guard lock(m_mutex);
    if (m_actionBeingSaved) {
        m_actionQueue.append(report);
        return;
    }
    // Set before sending: a sender that finishes within the call reaches processActionQueue(),
    // which clears the flag, and setting it afterwards would block the queue.
    m_actionBeingSaved = true;
    m_sender.sendReport(report);
}

void UserActivityReporter::processActionQueue()
{
    std::lock_guard lock(m_mutex);
    // Cleared first, or saveAction() would put the report back at the end of the queue instead of
    // sending it.
    m_actionBeingSaved = false;
    // Taken off the queue before it is sent: a report that ends at once must not find itself
    // still queued.
    if (!m_actionQueue.isEmpty())
        saveAction(m_actionQueue.takeFirst());
}

void UserActivityReporter::actionDidLoad()
{
    processActionQueue();
}

void UserActivityReporter::actionDidFail()
{
    std::lock_guard lock(m_mutex);
    // Going back makes the next equal signal count as a change again. If the move from available
    // to idle fails, the state is available once more, and the next poll above the threshold
    // reports idle anew.
    m_currentUserIdleState = m_previousUserIdleState;
    processActionQueue();
}

bool UserActivityReporter::userIsIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_userIsIdle;
}

qint32 UserActivityReporter::currentUserIdleState() const
{
    std::lock_guard lock(m_mutex);
    return m_currentUserIdleState;
}

QList<UserActivityReport> UserActivityReporter::actionQueue() const
{
    std::lock_guard lock(m_mutex);
    // Returns the waiting reports only; the one being saved is no longer in the queue, or never
    // was.
    return m_actionQueue;
}

} // namespace kivo
