/*
 * Runs work on a queue once or at an interval, and can be cancelled from another thread. A mutex
 * guards the work, the queue and the fire date, and a null queue marks the timer as over. run()
 * takes the work under the lock and calls it outside; a repeating timer then advances its date and
 * goes back to the clock.
 */
#include "platform/Timer.h"

#include "platform/DispatchQueue.h"

namespace kivo {

Timer::Timer(std::weak_ptr<Clock> clock, Clock::TimePoint fireDate, Clock::Duration interval,
             std::shared_ptr<DispatchQueue> queue, std::function<void()> work)
    : m_clock(std::move(clock)), m_fireDate(fireDate), m_interval(interval), m_queue(std::move(queue)),
      m_work(std::move(work))
{
}

void Timer::cancel()
{
    std::function<void()> work;
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(m_mutex);
        work.swap(m_work);
        queue.swap(m_queue);
    }
    // `work` and `queue` are released here, outside the lock: their captures may call back in.
}

bool Timer::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_queue != nullptr;
}

Clock::TimePoint Timer::fireDate() const
{
    std::lock_guard lock(m_mutex);
    return m_fireDate;
}

std::shared_ptr<DispatchQueue> Timer::queue() const
{
    std::lock_guard lock(m_mutex);
    return m_queue;
}

void Timer::run()
{
    const bool repeats = m_interval != Clock::Duration::zero();
    std::function<void()> work;
    std::shared_ptr<DispatchQueue> spent;
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue)
            return;
        if (repeats) {
            work = m_work;
        } else {
            work.swap(m_work);
            spent.swap(m_queue);
        }
    }
    // Called without the lock, so the work may cancel its own timer.
    work();
    if (!repeats)
        return;

    const std::shared_ptr<Clock> clock = m_clock.lock();
    if (!clock)
        return;
    const Clock::TimePoint now = clock->now();
    {
        std::lock_guard lock(m_mutex);
        // Cancelled while the work ran: do not schedule again.
        if (!m_queue)
            return;
        // Next beat after now; beats missed while this one waited or ran are skipped.
        m_fireDate += m_interval;
        // With interval 10, date 100 and now 135, the date becomes 110, then gains (25 / 10 + 1) *
        // 10 = 30, giving 140.
        if (m_fireDate <= now)
            m_fireDate += ((now - m_fireDate) / m_interval + 1) * m_interval;
    }
    clock->schedule(shared_from_this());
}

} // namespace kivo
