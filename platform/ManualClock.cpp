#include "ManualClock.h"

#include "Timer.h"

#include <algorithm>

namespace kivo {

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::advance(Duration duration)
{
    std::unique_lock lock(mutex_);
    const TimePoint target = now_ + std::max(duration, Duration::zero());
    for (;;) {
        const auto first = pending_.begin();
        if (first == pending_.end() || first->first > target)
            break;
        now_ = first->first;
        std::shared_ptr<Timer> timer = std::move(first->second);
        pending_.erase(first);
        lock.unlock();
        dispatch(timer, true);
        timer.reset();
        lock.lock();
    }
    now_ = target;
}

void ManualClock::schedule(const std::shared_ptr<Timer>& timer)
{
    std::lock_guard lock(mutex_);
    pending_.emplace(timer->fireDate(), timer);
}

} // namespace kivo
