#pragma once

// Bounds one running HTTP reply: how long it may go without any data moving (idle time-out,
// re-armed by every upload or download progress), how long it may run in all (whole time-out,
// never re-armed), and how large an answer body it may read. When a bound is crossed the reply is
// aborted and `onAbort` runs once with the reason; the owner then reports the failure from the
// reply's finished signal. Main thread only; the guard holds the reply weakly and its timers run
// on the given clock, so tests can hand it a ManualClock. It logs nothing.

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkReply;

namespace kivo {

class Clock;
class Timer;

class ReplyGuard : public std::enable_shared_from_this<ReplyGuard> {
public:
    enum class Reason { None, TimedOut, TooLarge };

    struct Limits {
        std::chrono::duration<double> idle{60.0};
        std::chrono::duration<double> whole{300.0};
        qint64 maxBodyBytes = 16 * 1024 * 1024;
    };

    ReplyGuard(std::shared_ptr<Clock> clock, Limits limits, std::function<void(Reason)> onAbort);
    ~ReplyGuard();
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    // Starts watching `reply`: both timers start now.
    void watch(QNetworkReply* reply);
    // Stops the timers and forgets the reply (after it finished, or when the owner aborts it).
    void stop();
    // Why the guard aborted the reply; None when it did not.
    Reason reason() const { return m_reason; }

private:
    void armIdle();
    void abort(Reason reason);

    std::shared_ptr<Clock> m_clock;
    const Limits m_limits;
    std::function<void(Reason)> m_onAbort;
    QPointer<QNetworkReply> m_reply;
    QList<QMetaObject::Connection> m_connections;
    std::shared_ptr<Timer> m_idleTimer;
    std::shared_ptr<Timer> m_wholeTimer;
    Reason m_reason = Reason::None;
};

} // namespace kivo
