#include "media/audio_client/base/qsys_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qsys_event_test {

class QsysEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(qsys_event_create(&event), 1); }
    void TearDown() override { qsys_event_destroy(event); }

    qsys_event* event = nullptr;
};

TEST_F(QsysEventTest, TwoSignalsBeforeAWaitReleaseExactlyOneWait)
{
    EXPECT_EQ(qsys_event_signal(event), 1);
    EXPECT_EQ(qsys_event_signal(event), 1);
    EXPECT_EQ(qsys_event_wait(event), 1);
    // The signals were remembered as one: the next wait finds nothing.
    EXPECT_EQ(qsys_event_timed_wait(event, 20000), 0);
    // A timed-out wait left the event unsignalled; a new signal is seen.
    EXPECT_EQ(qsys_event_signal(event), 1);
    EXPECT_EQ(qsys_event_timed_wait(event, 0), 1);
    EXPECT_EQ(qsys_event_timed_wait(event, 0), 0);
}

TEST_F(QsysEventTest, WaiterIsReleasedBySignalFromAnotherThread)
{
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = qsys_event_timed_wait(event, 10000000); });
    EXPECT_EQ(qsys_event_signal(event), 1);
    waiter.join();
    EXPECT_EQ(result, 1);

    // Many signallers, one waiter: every wait is eventually released and none is lost for good.
    std::vector<std::thread> signallers;
    for (int t = 0; t < 4; ++t) {
        signallers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                qsys_event_signal(event);
        });
    }
    for (auto& thread : signallers)
        thread.join();
    EXPECT_EQ(qsys_event_wait(event), 1);
    EXPECT_EQ(qsys_event_timed_wait(event, 0), 0);
}

TEST(QsysEventArgumentsTest, NullEventsFailWithoutCrashing)
{
    EXPECT_EQ(qsys_event_create(nullptr), 0);
    EXPECT_EQ(qsys_event_signal(nullptr), 0);
    EXPECT_EQ(qsys_event_wait(nullptr), 0);
    EXPECT_EQ(qsys_event_timed_wait(nullptr, 10), 0);
    qsys_event_destroy(nullptr);
}

} // namespace qsys_event_test
