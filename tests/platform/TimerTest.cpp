/*
 * Checks timers on a clock that moves only when told, then on the system clock in real time. The
 * manual tests schedule work, call advance and, for the most part, compare a list in which the
 * work noted its name and the clock's time, so order and fire dates are judged without waiting.
 * Work given no queue, the main queue or a serial queue has run by the time advance returns. The
 * system clock test has to run the event loop until work arrives, then cancels and checks that
 * nothing follows.
 */
#include "platform/Timer.h"

#include "platform/DispatchQueue.h"
#include "platform/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace timer_test {

using namespace std::chrono_literals;
using kivo::Clock;
using kivo::DispatchQueue;
using kivo::ManualClock;
using kivo::test::waitUntil;

class ManualClockTest : public ::testing::Test {
protected:
    // Seconds since the clock's start, as the running timer sees it.
    int elapsed() const { return int(std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start).count()); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members are built in declaration order, so this must stay below clock, which it reads.
    const Clock::TimePoint start = clock->now();
    std::vector<std::string> fired; // "<name>@<seconds>"
    // Work that runs 5 s after the start and calls note("five") adds "five@5"; parts of a second
    // are cut off.
    void note(const char* name) { fired.push_back(name + ("@" + std::to_string(elapsed()))); }
};

TEST_F(ManualClockTest, AdvanceRunsDueTimersInOrderAtTheirFireDates)
{
    // The returned timers are dropped and the work still runs, so a caller need not hold a timer
    // to keep it going.
    clock->singleShot(10s, nullptr, [this] { note("ten"); });
    clock->singleShot(5s, DispatchQueue::main(), [this] { note("five"); });
    clock->repeating(3s, nullptr, [this] { note("every3"); });

    clock->advance(4s);
    EXPECT_EQ(fired, (std::vector<std::string>{"every3@3"}));
    EXPECT_EQ(elapsed(), 4);

    clock->advance(6s);
    // The clock goes from 4 to 10 but stops at each due time, so entries carry 5, 6, 9 and 10, not
    // 10 throughout. Order follows the dates, not the order of scheduling.
    EXPECT_EQ(fired, (std::vector<std::string>{"every3@3", "five@5", "every3@6", "every3@9", "ten@10"}));
    EXPECT_EQ(elapsed(), 10);
}

TEST_F(ManualClockTest, TimersScheduledByTimersFallDueInTheSameAdvance)
{
    // A reconnect loop with a growing delay: each failure schedules the next attempt.
    const std::vector<Clock::Duration> delays{0s, 5s, 10s, 15s, 30s};
    size_t attempt = 0;
    // The lambda schedules itself again, so it needs a named std::function that it captures by
    // reference and that outlives the timers.
    std::function<void()> retry = [&] {
        note("attempt");
        // The count is raised first, so it picks the delay before the next attempt. The fifth
        // attempt raises it to 5, the size of the list, and the chain ends.
        if (++attempt < delays.size())
            clock->singleShot(delays[attempt], nullptr, retry);
    };
    clock->singleShot(delays[0], nullptr, retry);

    clock->advance(29s);
    // The delays add up: 0, 0+5=5, 5+10=15. The next attempt is due at 15+15=30, one second past
    // this advance.
    EXPECT_EQ(fired, (std::vector<std::string>{"attempt@0", "attempt@5", "attempt@15"}));
    clock->advance(60s);
    EXPECT_EQ(fired, (std::vector<std::string>{"attempt@0", "attempt@5", "attempt@15", "attempt@30", "attempt@60"}));
}

TEST_F(ManualClockTest, CancelledTimersNeverRunAndReleaseTheirWork)
{
    auto payload = std::make_shared<int>(0);
    std::weak_ptr<int> watch = payload;
    auto oneShot = clock->singleShot(5s, nullptr, [this, payload] { note("cancelled"); });
    // From here the timer's work holds the only strong reference, so watch expires only if cancel
    // drops the work, even though oneShot itself is still held.
    payload.reset();
    EXPECT_TRUE(oneShot->isValid());
    oneShot->cancel();
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_TRUE(watch.expired());

    // Declared before it is assigned, so that the work can reach its own timer to cancel it.
    std::shared_ptr<kivo::Timer> ticker;
    int ticks = 0;
    ticker = clock->repeating(2s, nullptr, [&] {
        note("tick");
        if (++ticks == 2)
            ticker->cancel(); // from inside its own run
    });
    auto fin = clock->singleShot(3s, nullptr, [this] { note("once"); });

    clock->advance(20s);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@2", "once@3", "tick@4"}));
    EXPECT_FALSE(ticker->isValid());
    EXPECT_FALSE(fin->isValid()); // a one-shot timer is spent once it ran
}

TEST_F(ManualClockTest, TimerOnSerialQueueRunsThereAndAdvanceWaitsForIt)
{
    auto queue = DispatchQueue::createSerial();
    bool onQueue = false;
    int runs = 0;
    // Plain variables suffice although the work runs on the queue: advance waits for each run, so
    // nothing writes them while the test reads.
    clock->repeating(1s, queue, [&] {
        onQueue = queue->isCurrent();
        ++runs;
    });
    clock->advance(3s);
    // No spinning: advance returned only after the queue ran each due run.
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(onQueue);
}

TEST(SystemClockTest, TimersFireOnTheirQueuesAndCancelHolds)
{
    auto clock = Clock::system();
    std::vector<int> order; // main thread only
    // Its work needs this thread, which does not run the event loop before waitUntil, so the
    // cancel comes first however slowly the test runs.
    auto cancelled = clock->singleShot(1ms, nullptr, [&] { order.push_back(-1); });
    cancelled->cancel();
    clock->singleShot(20ms, nullptr, [&] { order.push_back(1); });

    auto queue = DispatchQueue::createSerial();
    std::atomic<int> ticks{0};
    std::atomic<bool> offQueue{false};
    auto ticker = clock->repeating(1ms, queue, [&] {
        // Once true the flag stays true, so a single run off the queue is not hidden by later good
        // ones.
        offQueue = offQueue || !queue->isCurrent();
        ++ticks;
    });

    ASSERT_TRUE(waitUntil([&] { return !order.empty() && ticks >= 3; }));
    ticker->cancel();
    queue->sync([] {}); // a run that started before the cancel has ended
    const int ticksAtCancel = ticks;
    kivo::test::spinFor(20ms);
    EXPECT_EQ(ticks, ticksAtCancel);
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_FALSE(offQueue);
}

} // namespace timer_test
