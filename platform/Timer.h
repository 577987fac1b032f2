#pragma once

// A pending run of work on a queue, made by Clock::singleShot or Clock::repeating. The clock keeps
// the timer until it has fired (one-shot) or been cancelled; holding the returned pointer is only
// needed to cancel it.

#include "platform/Clock.h"

#include <mutex>

namespace kivo {

class Timer : public std::enable_shared_from_this<Timer> {
public:
    // Stops the timer: work not yet started never runs, and the work's captures are released.
    // Work already running on another thread finishes.
    void cancel();
    // True until the timer is cancelled or, for a one-shot timer, until its work starts.
    bool isValid() const;
    // When the timer next falls due.
    Clock::TimePoint fireDate() const;

private:
    friend class Clock;

    Timer(std::weak_ptr<Clock> clock, Clock::TimePoint fireDate, Clock::Duration interval,
          std::shared_ptr<DispatchQueue> queue, std::function<void()> work);

    std::shared_ptr<DispatchQueue> queue() const;
    // Runs on the timer's queue: the work, then for a repeating timer the next scheduling.
    void run();

    mutable std::mutex m_mutex;
    const std::weak_ptr<Clock> m_clock;
    Clock::TimePoint m_fireDate;
    const Clock::Duration m_interval;       // zero for a one-shot timer
    std::shared_ptr<DispatchQueue> m_queue; // null once the timer is no longer valid
    std::function<void()> m_work;
};

} // namespace kivo
