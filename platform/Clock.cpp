#include "platform/Clock.h"

#include "platform/DispatchQueue.h"
#include "platform/Timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kivo {
namespace {

constexpr Clock::Duration minimumInterval = std::chrono::microseconds(100);

// Real time; one thread hands due timers to their queues.
class SystemClock final : public Clock {
public:
    SystemClock()
    {
        std::thread([this] { runTimers(); }).detach();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

protected:
    void schedule(const std::shared_ptr<Timer>& timer) override
    {
        std::lock_guard lock(m_mutex);
        m_pending.emplace(timer->fireDate(), timer);
        m_wake.notify_one();
    }

private:
    void runTimers()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_pending.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto first = m_pending.begin();
            if (first->first > now()) {
                m_wake.wait_until(lock, first->first);
                continue;
            }
            std::shared_ptr<Timer> timer = std::move(first->second);
            m_pending.erase(first);
            lock.unlock();
            dispatch(timer, false);
            timer.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<TimePoint, std::shared_ptr<Timer>> m_pending; // equal dates keep their order
};

} // namespace

std::shared_ptr<Timer> Clock::singleShot(Duration delay, std::shared_ptr<DispatchQueue> queue,
                                         std::function<void()> work)
{
    delay = std::max(delay, Duration::zero());
    std::shared_ptr<Timer> timer(new Timer(weak_from_this(), now() + delay, Duration::zero(),
                                           queue ? std::move(queue) : DispatchQueue::main(), std::move(work)));
    schedule(timer);
    return timer;
}

std::shared_ptr<Timer> Clock::repeating(Duration interval, std::shared_ptr<DispatchQueue> queue,
                                        std::function<void()> work)
{
    interval = std::max(interval, minimumInterval);
    std::shared_ptr<Timer> timer(new Timer(weak_from_this(), now() + interval, interval,
                                           queue ? std::move(queue) : DispatchQueue::main(), std::move(work)));
    schedule(timer);
    return timer;
}

std::shared_ptr<Clock> Clock::system()
{
    // Never destroyed: its thread runs for the life of the process.
    static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

void Clock::dispatch(const std::shared_ptr<Timer>& timer, bool wait)
{
    const std::shared_ptr<DispatchQueue> queue = timer->queue();
    if (!queue)
        return;
    // A timer of the main queue outlives the application object at the process's end (the
    // reachability poll, a model's refresh): its queue runs nothing more, so the timer ends here,
    // quietly, instead of handing work to a queue that can only drop it.
    if (!queue->acceptsWork()) {
        timer->cancel();
        return;
    }
    if (wait)
        queue->sync([&timer] { timer->run(); });
    else
        queue->async([timer] { timer->run(); });
}

} // namespace kivo
