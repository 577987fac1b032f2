#pragma once

// An activity source the test drives: it answers the idle time the test sets and delivers input
// events, locks, unlocks and activations when the test calls for them (only while monitored,
// as the system's source does).

#include "platform/UserActivitySource.h"

namespace kivo::test {

class FakeUserActivitySource final : public UserActivitySource {
public:
    qint64 idleSeconds = -1;

    qint64 systemIdleSeconds() override { return idleSeconds; }
    void startLocalEventMonitoring(std::function<void()> event) override { m_event = std::move(event); }
    void stopLocalEventMonitoring() override { m_event = nullptr; }
    void startScreenLockMonitoring(std::function<void()> locked, std::function<void()> unlocked,
                                   std::function<void()> activated) override
    {
        m_locked = std::move(locked);
        m_unlocked = std::move(unlocked);
        m_activated = std::move(activated);
    }
    void stopScreenLockMonitoring() override { m_locked = m_unlocked = m_activated = nullptr; }

    void inputEvent() { call(m_event); }
    void lock() { call(m_locked); }
    void unlock() { call(m_unlocked); }
    void activate() { call(m_activated); }
    bool isMonitored() const { return m_event || m_locked; }

private:
    static void call(const std::function<void()>& handler)
    {
        if (handler)
            handler();
    }

    std::function<void()> m_event, m_locked, m_unlocked, m_activated;
};

} // namespace kivo::test
