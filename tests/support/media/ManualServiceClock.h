#pragma once

// A video service clock the test drives: time moves only when the test advances it, and a sleep
// (the worker's retry delay, the stopping thread's looks) returns once the test has advanced past
// its end (at the latest after a minute of real time, so a test that forgets cannot hang).
// waitForSleeper tells the test that some thread sleeps on it and waits for time to move on.

#include "media/media_client/video_client/video_service_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace mediatest {

class ManualServiceClock : public CVideoServiceClock {
public:
    explicit ManualServiceClock(int64_t startUsec = 1'000'000'000) : m_now(startUsec) { }

    int64_t NowUsec() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void SleepUsec(int64_t usec) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int64_t until = m_now + usec;
        const auto self = m_sleepers.insert(until);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_now >= until; });
        m_sleepers.erase(self);
        m_changed.notify_all();
    }

    void advance(int64_t usec)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += usec;
        m_changed.notify_all();
    }
    // True once a thread sleeps on the clock and its sleep has not ended yet.
    bool waitForSleeper(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_sleepers.empty() && *m_sleepers.rbegin() > m_now; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_now;
    std::multiset<int64_t> m_sleepers; // when each sleeping thread wakes
};

} // namespace mediatest
