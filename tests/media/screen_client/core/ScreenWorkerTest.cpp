// The screen-sharing worker: requests carried out on its own thread in the order they were made,
// also those made while it was stopped; open and close edge cases; a failed request reported as a
// failure; the shutdown that leaves the relay as a user would.

#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_worker.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/core/CoreDoubles.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/StepUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace screen_worker_test {

using namespace std::chrono_literals;

// Fixture that runs a real worker against a relay inside the test. Events reach onEvent while the
// test's own thread is waiting, so the list of events is read and written only under the lock.
class ScreenWorker : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_client_network_io_global_initialize();
        ASSERT_TRUE(relay.start());
        screen_client_modules_install(recordingModules(&recorder));
    }

    void TearDown() override
    {
        // The worker goes first, since it was given pointers to this fixture and its capturer. It
        // is still null if the set-up or make() failed early, and then there is nothing to
        // destroy.
        if (worker)
            ops()->destroy(worker);
        // An empty set replaces the modules that refer to the recorder, which dies with the
        // fixture.
        screen_client_modules_install({});
        relay.stop();
        screen_client_network_io_global_terminate();
    }

    // Creates the worker but does not open it. Passing this as the context is what lets the static
    // onEvent find the fixture again. ops() needs the worker, so a test calls make() first.
    int make()
    {
        return screen_client_worker_init_with_logger(&worker, 7, "Presenter",
                                                     relay.url("/screen/presenter/4711").c_str(), "token", 5, onEvent,
                                                     this, &capturer, nullptr, nullptr, nullptr);
    }

    const screen_client_worker_ops_s* ops() const { return screen_client_worker_operations(worker); }

    std::vector<int> seen() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    // Counts events since the start of the test, so one that came before the call counts too.
    // Returns false if the count is not reached in time.
    bool waitFor(int event, size_t times = 1, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, timeout,
                                [&] { return size_t(std::count(events.begin(), events.end(), event)) >= times; });
    }

    static void onEvent(int event, const void*, void* context)
    {
        auto* self = static_cast<ScreenWorker*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->events.push_back(event);
        self->changed.notify_all();
    }

    fakes::FakeScreenRelay relay;
    CoreRecorder recorder;
    SyntheticCapturer capturer;
    screen_client_worker_s* worker = nullptr;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<int> events;
};

TEST_F(ScreenWorker, OpenTwiceAndCloseWithoutOpenDoNothing)
{
    ASSERT_EQ(make(), 0);
    // Closing a worker that was not opened succeeds and reports no event.
    EXPECT_EQ(ops()->close(worker), 0);
    EXPECT_TRUE(seen().empty());
    ASSERT_EQ(ops()->open(worker), 0);
    ASSERT_EQ(ops()->open(worker), 0);
    ASSERT_TRUE(waitFor(SCREEN_CLIENT_EVENT_OPEN));
    // Both opens returned 0, yet the relay saw a single connection.
    EXPECT_EQ(relay.upgrades().size(), 1u);
    EXPECT_EQ(ops()->close(worker), 0);
    EXPECT_TRUE(waitFor(SCREEN_CLIENT_EVENT_CLOSED));
}

TEST_F(ScreenWorker, RequestsMadeWhileStoppedRunInOrderAtTheNextOpen)
{
    ASSERT_EQ(make(), 0);
    const screen_client_source_s source{0, 0, 0, 90, 160, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    // The 0 says only that the request was accepted; its outcome shows later, in the events and at
    // the relay.
    ASSERT_EQ(ops()->share(worker, &source), 0);
    ASSERT_EQ(ops()->unshare(worker), 0);
    ASSERT_EQ(ops()->view(worker), 0);
    ASSERT_EQ(ops()->set_target_bitrate(worker, 777), 0);
    ASSERT_EQ(ops()->set_frame_rate(worker, 4), 0);
    // Nothing runs before the thread does.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(seen().empty());

    ASSERT_EQ(ops()->open(worker), 0);
    ASSERT_TRUE(waitFor(SCREEN_CLIENT_EVENT_OPEN));
    const std::vector<int> order = seen();
    // The share and unshare that were waiting are finished before the connection is reported open.
    EXPECT_EQ(order,
              (std::vector<int>{SCREEN_CLIENT_EVENT_SHARING_STARTED, SCREEN_CLIENT_EVENT_SHARING_STOPPED,
                                SCREEN_CLIENT_EVENT_OPEN}));
    const int connection = relay.openConnections().back();
    ASSERT_TRUE(relay.waitForReceived(connection, SCREEN_CLIENT_PACKET_VIEW, 1));
    // Sharing had already ended when the connection came up, so the relay hears of the view but
    // not of the share.
    EXPECT_TRUE(relay.received(connection, SCREEN_CLIENT_PACKET_SHARE).empty());
    // The encoder is read below directly from the test's thread, so the worker is closed first.
    ASSERT_EQ(ops()->close(worker), 0);
    // The bitrate, then the frame rate, reached the encoder.
    screen_client_output_encoder_s* encoder =
        screen_client_operations(screen_client_worker_core(worker))->encoder(screen_client_worker_core(worker));
    EXPECT_EQ(encoder->frame_rate, 4);
    EXPECT_EQ(encoder->target_bitrate(encoder), 777);
}

TEST_F(ScreenWorker, AFailedRequestIsReportedAsAFailure)
{
    ASSERT_EQ(make(), 0);
    // The request with null arguments is accepted here; it fails only once the opened worker
    // carries it out.
    ASSERT_EQ(ops()->join_remote_control(worker, nullptr, nullptr), 0);
    ASSERT_EQ(ops()->open(worker), 0);
    ASSERT_TRUE(waitFor(SCREEN_CLIENT_EVENT_FAILED));
    EXPECT_EQ(seen().front(), SCREEN_CLIENT_EVENT_FAILED);
    ASSERT_EQ(ops()->close(worker), 0);
}

TEST_F(ScreenWorker, CloseLeavesTheRelayAsTheUserWouldAndCanOpenAgain)
{
    ASSERT_EQ(make(), 0);
    ASSERT_EQ(ops()->open(worker), 0);
    ASSERT_TRUE(waitFor(SCREEN_CLIENT_EVENT_OPEN));
    const int connection = relay.openConnections().back();
    const screen_client_source_s source{0, 0, 0, 90, 160, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    ASSERT_EQ(ops()->view(worker), 0);
    ASSERT_EQ(ops()->share(worker, &source), 0);
    // Waiting for a frame makes sure that sharing is under way before the close.
    ASSERT_TRUE(relay.waitForReceived(connection, SCREEN_CLIENT_PACKET_FRAME, 1));

    ASSERT_EQ(ops()->close(worker), 0);
    // The test asked for neither packet: close itself ends the sharing and the viewing.
    EXPECT_TRUE(relay.waitForReceived(connection, SCREEN_CLIENT_PACKET_UNSHARE, 1));
    EXPECT_TRUE(relay.waitForReceived(connection, SCREEN_CLIENT_PACKET_UNVIEW, 1));
    EXPECT_TRUE(waitFor(SCREEN_CLIENT_EVENT_CLOSED));
    EXPECT_TRUE(relay.waitForNoneOpen());

    ASSERT_EQ(ops()->open(worker), 0);
    // The first OPEN is still in the list, so the second connection shows as a count of 2.
    ASSERT_TRUE(waitFor(SCREEN_CLIENT_EVENT_OPEN, 2));
    EXPECT_EQ(ops()->close(worker), 0);
}

} // namespace screen_worker_test
