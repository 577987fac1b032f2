/*
 * Drives the bridge through its C interface, with the test thread or reporter threads calling the
 * two sinks and a Receiver standing in for the application behind the callbacks. Each callback
 * records its pairs under the Receiver's mutex and signals its condition variable, which the tests
 * wait on instead of sleeping. The fixture creates the bridge but doesn't start it, so each test
 * decides when its thread runs. A sink answers 0 for a report it took and non-zero for one it
 * refused.
 */
#include "media/audio_client/engine/ui_bridge.h"

#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ui_bridge_test {

using Pairs = std::vector<audio_client_profile_value>;

// The application's side: what the callbacks received, and a gate that can keep the volume
// callback busy.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Pairs> volumes;
    std::vector<Pairs> strengths;
    bool holdVolumes = false;
    bool insideVolumes = false;

    // The wait gives up the mutex, so a test can see insideVolumes set, and clear the hold, while
    // the bridge's thread is still in here. Without a hold the predicate is true at once and the
    // mutex is never released, so no test sees the flag set.
    static void onVolumes(const audio_client_profile_value* pairs, int32_t count, void* context)
    {
        auto* self = static_cast<Receiver*>(context);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->volumes.emplace_back(pairs, pairs + count);
        self->insideVolumes = true;
        self->changed.notify_all();
        self->changed.wait(lock, [self] { return !self->holdVolumes; });
        self->insideVolumes = false;
        // Wakes a test waiting for insideVolumes to clear; it can go on only once this function
        // has given up the lock.
        self->changed.notify_all();
    }
    static void onStrengths(const audio_client_profile_value* pairs, int32_t count, void* context)
    {
        auto* self = static_cast<Receiver*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->strengths.emplace_back(pairs, pairs + count);
        self->changed.notify_all();
    }
    // The predicate runs with the mutex held: it may read the fields directly but must not lock
    // the mutex itself. A delivery that never comes yields false after five seconds rather than a
    // hang.
    template <typename P>
    bool waitUntil(P predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), predicate);
    }
    void setHold(bool hold)
    {
        {
            // Changed under the mutex, so that the callback can't test the old value and then go
            // to sleep after the notification has passed.
            std::lock_guard<std::mutex> lock(mutex);
            holdVolumes = hold;
        }
        changed.notify_all();
    }
};

bool same(const Pairs& a, const Pairs& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].profile_id != b[i].profile_id || a[i].value != b[i].value)
            return false;
    return true;
}

// A sink call may meet the thread in the short moment it holds the lock between two waits; a
// report is sent again until the bridge takes it.
bool sendUntilAccepted(audio_client_report_sink sink, const Pairs& pairs, ui_bridge* bridge)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends on the first 0, so a report is accepted once however often it was refused, and the
    // tests can count deliveries exactly.
    while (sink(pairs.data(), static_cast<int32_t>(pairs.size()), bridge) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class UiBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Neither 0 nor an error code the tests expect, so a status that was never written fails
        // the check.
        int status = -1;
        bridge = create_ui_bridge(Receiver::onVolumes, Receiver::onStrengths, &receiver, log.logger(), &status);
        ASSERT_NE(bridge, nullptr);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override
    {
        // A failed assertion can leave the hold on with the bridge's thread waiting in onVolumes;
        // releasing it lets that callback return.
        receiver.setHold(false);
        ui_bridge_destroy(bridge);
    }

    CollectingLogger log;
    Receiver receiver;
    ui_bridge* bridge = nullptr;
};

TEST_F(UiBridgeTest, StartStopAndArgumentCodes)
{
    int status = -1;
    EXPECT_EQ(create_ui_bridge(nullptr, nullptr, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, 1) << "a bridge needs a logger";

    EXPECT_EQ(ui_bridge_stop(bridge), 3) << "not running";
    const Pairs report = {{7, 2}};
    EXPECT_EQ(ui_bridge_qualities_sink(report.data(), 1, bridge), 1) << "a stopped bridge takes no report";
    ASSERT_EQ(ui_bridge_start(bridge), 0);
    EXPECT_EQ(ui_bridge_start(bridge), 4);
    EXPECT_EQ(ui_bridge_stop(bridge), 0);
    ASSERT_EQ(ui_bridge_start(bridge), 0) << "a stopped bridge starts again";
    EXPECT_EQ(ui_bridge_stop(bridge), 0);
    EXPECT_TRUE(log.has("ui_bridge: thread started"));
    EXPECT_TRUE(log.has("ui_bridge: thread exiting"));
}

TEST_F(UiBridgeTest, DeliversCopiesOnItsOwnThreadAndDropsWhileBusy)
{
    ASSERT_EQ(ui_bridge_start(bridge), 0);
    Pairs first = {{11, 3}, {12, -1}};
    // Set before the report goes out; otherwise the callback could be over before the test looks
    // for insideVolumes.
    receiver.setHold(true);
    ASSERT_TRUE(sendUntilAccepted(ui_bridge_volumes_sink, first, bridge));
    first[0].value = 99; // the bridge holds its own copy
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.insideVolumes; }));

    // The thread is inside the callback: a report now is dropped, not queued.
    const Pairs dropped = {{13, 1}};
    EXPECT_EQ(ui_bridge_volumes_sink(dropped.data(), 1, bridge), 1);
    EXPECT_EQ(ui_bridge_qualities_sink(dropped.data(), 1, bridge), 1);
    receiver.setHold(false);
    ASSERT_TRUE(receiver.waitUntil([&] { return !receiver.insideVolumes; }));

    // The next reports are delivered.
    const Pairs next = {{14, 2}};
    const Pairs strength = {{14, 1}, {15, 0}};
    // The cleared flag only says that the callback is ending, so the bridge may still refuse for a
    // moment.
    ASSERT_TRUE(sendUntilAccepted(ui_bridge_qualities_sink, strength, bridge));
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.strengths.size() == 1; }));
    EXPECT_TRUE(same(receiver.strengths[0], strength));
    ASSERT_TRUE(sendUntilAccepted(ui_bridge_volumes_sink, next, bridge));
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.volumes.size() == 2; }));
    // Still 3, not the 99 written after the sink took the report; the entry after it is 14, so the
    // refused 13 never arrived.
    EXPECT_TRUE(same(receiver.volumes[0], Pairs{{11, 3}, {12, -1}}));
    EXPECT_TRUE(same(receiver.volumes[1], next));
    EXPECT_EQ(ui_bridge_stop(bridge), 0);
}

// Reporters hammer the sinks while the bridge is started and stopped again and again: every stop
// returns, whenever it comes, and the bridge still delivers afterwards.
TEST_F(UiBridgeTest, StopNeverHangsUnderAStormOfReports)
{
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::vector<std::thread> reporters;
    for (int r = 0; r < 3; ++r) {
        reporters.emplace_back([&, r] {
            Pairs pairs = {{r, 0}, {r + 100, 1}};
            while (!done.load()) {
                // The comparison adds 1 for an accepted report and 0 for a refused one.
                accepted += ui_bridge_volumes_sink(pairs.data(), 2, bridge) == 0;
                accepted += ui_bridge_qualities_sink(pairs.data(), 2, bridge) == 0;
                ++pairs[0].value;
            }
        });
    }
    // Runs on a thread of its own so that the test can put a limit on the wait.
    auto cycles = std::async(std::launch::async, [&] {
        for (int cycle = 0; cycle < 300; ++cycle) {
            if (ui_bridge_start(bridge) != 0 || ui_bridge_stop(bridge) != 0)
                return false;
        }
        return true;
    });
    bool finished = cycles.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The reporters are ended and joined before any assertion can leave the test, as destroying a
    // joinable std::thread terminates the program.
    done.store(true);
    for (std::thread& t : reporters)
        t.join();
    ASSERT_TRUE(finished) << "a stop hung";
    EXPECT_TRUE(cycles.get());
    EXPECT_GT(accepted.load(), 0);

    // A single report into a quiet bridge always arrives.
    ASSERT_EQ(ui_bridge_start(bridge), 0);
    // The storm leaves an unpredictable number of deliveries, so the last report is recognised by
    // growth of one: from 40, say, to 41.
    size_t before;
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        before = receiver.volumes.size();
    }
    const Pairs last = {{1, 3}};
    ASSERT_TRUE(sendUntilAccepted(ui_bridge_volumes_sink, last, bridge));
    ASSERT_TRUE(receiver.waitUntil([&] { return receiver.volumes.size() == before + 1; }));
    EXPECT_TRUE(same(receiver.volumes.back(), last));
}

} // namespace ui_bridge_test
