// Timers of the main queue at the process's end, once the application object is gone. This
// program runs no application at all, which the main queue sees the same way.

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/ManualClock.h"
#include "platform/Timer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/core/StepUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace timer_after_application_test {

using namespace std::chrono_literals;
using kivo::Clock;
using kivo::DispatchQueue;
using kivo::ManualClock;
using kivo::Timer;

// One-shot and repeating timers of the main queue, on a manual clock (handed over and waited for)
// and on the real clock's thread, fall due: each ends without running, queueing or logging
// anything, and lets its work's captures go.
TEST(TimerAfterApplicationTest, AMainQueueTimerDueAfterTheApplicationEndsQuietly)
{
    ASSERT_FALSE(DispatchQueue::main()->acceptsWork());
    kivo::test::LogCapture log;
    auto ran = std::make_shared<int>(0);
    auto manual = std::make_shared<ManualClock>();
    const std::shared_ptr<Timer> timers[] = {
        manual->singleShot(1s, nullptr, [ran] { ++*ran; }),
        manual->repeating(1s, DispatchQueue::main(), [ran] { ++*ran; }),
        Clock::system()->singleShot(1ms, nullptr, [ran] { ++*ran; }),
        Clock::system()->repeating(1ms, DispatchQueue::main(), [ran] { ++*ran; }),
    };
    manual->advance(3s);
    EXPECT_TRUE(kivo::test::stepUntil([] { std::this_thread::sleep_for(1ms); },
                                      [&] { return !timers[2]->isValid() && !timers[3]->isValid(); }, 10s));
    for (const std::shared_ptr<Timer>& timer : timers)
        EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(ran.use_count(), 1) << "the timers still hold their work";
    EXPECT_EQ(log.text(), "");
}

// A serial queue keeps running its timers' work.
TEST(TimerAfterApplicationTest, ASerialQueuesTimerStillRuns)
{
    auto queue = DispatchQueue::createSerial();
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto manual = std::make_shared<ManualClock>();
    const std::shared_ptr<Timer> timer = manual->repeating(1s, queue, [ran] { ++*ran; });
    manual->advance(3s);
    EXPECT_EQ(ran->load(), 3);
    EXPECT_TRUE(timer->isValid());
    timer->cancel();
}

} // namespace timer_after_application_test
