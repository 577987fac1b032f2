#pragma once

// A clock for tests: time stands still until advance() moves it, and the timers that fall due on
// the way run then, in order of their fire dates, without any real waiting.

#include "platform/Clock.h"

#include <map>
#include <mutex>

namespace kivo {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint());

    TimePoint now() const override;

    // Moves time forward by `duration`. Each timer due on the way (also ones scheduled by the
    // timers themselves) runs on its queue and is waited for; while it runs, now() reads its fire
    // date. Call it from one thread at a time, not from a queue that a due timer runs on unless
    // that queue is the caller's own.
    void advance(Duration duration);

protected:
    void schedule(const std::shared_ptr<Timer>& timer) override;

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
    std::multimap<TimePoint, std::shared_ptr<Timer>> m_pending; // equal dates keep their order
};

} // namespace kivo
