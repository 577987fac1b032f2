#include "Timer.h"

#include "DispatchQueue.h"

namespace kivo {

Timer::Timer(std::weak_ptr<Clock> clock, Clock::TimePoint fireDate, Clock::Duration interval,
             std::shared_ptr<DispatchQueue> queue, std::function<void()> work)
    : clock_(std::move(clock)), fireDate_(fireDate), interval_(interval), queue_(std::move(queue)),
      work_(std::move(work))
{
}

void Timer::cancel()
{
    std::function<void()> work;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        work.swap(work_);
        queue.swap(queue_);
    }
    // `work` and `queue` are released here, outside the lock: their captures may call back in.
}

bool Timer::isValid() const
{
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}

Clock::TimePoint Timer::fireDate() const
{
    std::lock_guard lock(mutex_);
    return fireDate_;
}

std::shared_ptr<DispatchQueue> Timer::queue() const
{
    std::lock_guard lock(mutex_);
    return queue_;
}

void Timer::run()
{
    const bool repeats = interval_ != Clock::Duration::zero();
    std::function<void()> work;
    std::shared_ptr<DispatchQueue> spent;
    {
        std::lock_guard lock(mutex_);
        if (!queue_)
            return;
        if (repeats) {
            work = work_;
        } else {
            work.swap(work_);
            spent.swap(queue_);
        }
    }
    work();
    if (!repeats)
        return;

    const std::shared_ptr<Clock> clock = clock_.lock();
    if (!clock)
        return;
    const Clock::TimePoint now = clock->now();
    {
        std::lock_guard lock(mutex_);
        if (!queue_)
            return;
        // Next beat after now; beats missed while this one waited or ran are skipped.
        fireDate_ += interval_;
        if (fireDate_ <= now)
            fireDate_ += ((now - fireDate_) / interval_ + 1) * interval_;
    }
    clock->schedule(shared_from_this());
}

} // namespace kivo
