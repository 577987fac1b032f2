/*
 * Moves a simulated time from one pending fire date to the next, running each timer through
 * dispatch(), with one mutex guarding the time and the list.
 */
#include "platform/ManualClock.h"

#include "platform/Timer.h"

#include <algorithm>

namespace kivo {

ManualClock::ManualClock(TimePoint start) : m_now(start) { }

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::advance(Duration duration)
{
    std::unique_lock lock(m_mutex);
    // A negative duration counts as zero, which still runs timers due now.
    const TimePoint target = m_now + std::max(duration, Duration::zero());
    for (;;) {
        const auto first = m_pending.begin();
        if (first == m_pending.end() || first->first > target)
            break;
        m_now = first->first;
        std::shared_ptr<Timer> timer = std::move(first->second);
        m_pending.erase(first);
        // Released while the timer runs, since it may call now() or schedule() on this clock.
        lock.unlock();
        dispatch(timer, true);
        timer.reset();
        lock.lock();
    }
    m_now = target;
}

void ManualClock::schedule(const std::shared_ptr<Timer>& timer)
{
    std::lock_guard lock(m_mutex);
    m_pending.emplace(timer->fireDate(), timer);
}

} // namespace kivo
