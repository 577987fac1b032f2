#include "Clock.h"

#include "DispatchQueue.h"
#include "Timer.h"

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
    SystemClock() { std::thread([this] { runTimers(); }).detach(); }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

protected:
    void schedule(const std::shared_ptr<Timer>& timer) override
    {
        std::lock_guard lock(mutex_);
        pending_.emplace(timer->fireDate(), timer);
        wake_.notify_one();
    }

private:
    void runTimers()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto first = pending_.begin();
            if (first->first > now()) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            std::shared_ptr<Timer> timer = std::move(first->second);
            pending_.erase(first);
            lock.unlock();
            dispatch(timer, false);
            timer.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<TimePoint, std::shared_ptr<Timer>> pending_;  // equal dates keep their order
};

} // namespace

std::shared_ptr<Timer> Clock::singleShot(Duration delay, std::shared_ptr<DispatchQueue> queue,
                                         std::function<void()> work)
{
    delay = std::max(delay, Duration::zero());
    std::shared_ptr<Timer> timer(new Timer(weak_from_this(), now() + delay, Duration::zero(),
                                           queue ? std::move(queue) : DispatchQueue::main(),
                                           std::move(work)));
    schedule(timer);
    return timer;
}

std::shared_ptr<Timer> Clock::repeating(Duration interval, std::shared_ptr<DispatchQueue> queue,
                                        std::function<void()> work)
{
    interval = std::max(interval, minimumInterval);
    std::shared_ptr<Timer> timer(new Timer(weak_from_this(), now() + interval, interval,
                                           queue ? std::move(queue) : DispatchQueue::main(),
                                           std::move(work)));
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
    if (wait)
        queue->sync([&timer] { timer->run(); });
    else
        queue->async([timer] { timer->run(); });
}

} // namespace kivo
