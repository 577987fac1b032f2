#pragma once

// The time that timers run by. Code that waits (back-off, polling, retries) takes a Clock so that
// tests can hand it a ManualClock and run hours of waiting in no time.

#include <chrono>
#include <functional>
#include <memory>

namespace kivo {

class DispatchQueue;
class Timer;

// Clocks are held by std::shared_ptr: their timers refer back to them weakly. A timer that falls
// due when its queue runs nothing more (the main queue once the application object is gone) is
// cancelled without a word: it queues nothing and logs nothing.
class Clock : public std::enable_shared_from_this<Clock> {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    // Monotonic time.
    virtual TimePoint now() const = 0;

    // Runs `work` once on `queue` (the main queue when null) after `delay`.
    std::shared_ptr<Timer> singleShot(Duration delay, std::shared_ptr<DispatchQueue> queue, std::function<void()> work);
    // Runs `work` on `queue` (the main queue when null) every `interval`, the first time one
    // interval from now, until the timer is cancelled. A run that falls due while the previous one
    // is still queued or running is skipped, so runs never pile up. Intervals below 0.1 ms count
    // as 0.1 ms.
    std::shared_ptr<Timer> repeating(Duration interval, std::shared_ptr<DispatchQueue> queue,
                                     std::function<void()> work);

    // The real clock, shared by the whole process.
    static std::shared_ptr<Clock> system();

protected:
    // Takes a valid timer and has `dispatch` called for it once its fire date has come.
    virtual void schedule(const std::shared_ptr<Timer>& timer) = 0;
    // Hands a due timer to its queue, waiting until it has run when `wait` is set.
    static void dispatch(const std::shared_ptr<Timer>& timer, bool wait);

private:
    friend class Timer;
};

} // namespace kivo
