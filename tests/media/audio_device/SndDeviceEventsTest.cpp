/*
 * Checks how snd_device_monitor turns changes of a fake server into typed events and a merged
 * device-change callback, and how the fake records writes. A change made on m_fake is queued to
 * the monitor's device thread, where the listener and the callback fill the fixture's records. The
 * tests therefore make their changes, call settle() to let the queue run, and only then read
 * events() and m_changes.
 */
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "tests/media/audio_device/FakeDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace snd_device_events_test {

// A monitor over a fake with a speaker and a microphone, recording what reaches the device thread.
class SndDeviceEvents : public testing::Test {
protected:
    // The nodes exist before the monitor starts, and whatever the start itself reports is settled
    // and cleared, so each test counts from zero.
    void SetUp() override
    {
        m_fake->add_node(make_node(SND_DIRECTION_OUTPUT, "spk", "Speaker"));
        m_fake->add_node(make_node(SND_DIRECTION_INPUT, "mic", "Microphone"));
        m_fake->set_default_node(SND_DIRECTION_OUTPUT, "spk");
        m_monitor.add_listener([this](const snd_event& event) {
            // A wrong thread is only noted here, and the tests check the flag later on their own
            // thread.
            if (!m_monitor.thread().is_current())
                m_offThread = true;
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        });
        m_monitor.set_device_change_callback([this] {
            if (!m_monitor.thread().is_current())
                m_offThread = true;
            ++m_changes;
        });
        ASSERT_EQ(m_monitor.start(), SND_OK);
        settle();
        clear();
    }

    // The device thread ends before the records it writes to.
    void TearDown() override { m_monitor.stop(); }

    // Everything posted so far has run on the device thread.
    void settle()
    {
        // The queue runs in order, so once this empty job is done the earlier ones are too. The
        // time limit turns a stuck thread into a failure instead of a hang.
        ASSERT_EQ(m_monitor.thread().run([] {}, std::chrono::seconds(5)), SND_OK);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_changes = 0;
    }
    std::vector<snd_event> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::shared_ptr<snd_fake_backend> m_fake = std::make_shared<snd_fake_backend>();
    // Built from m_fake, so it must be declared after it. The records below are destroyed before
    // the monitor, so TearDown() has to stop the thread first.
    snd_device_monitor m_monitor{m_fake};
    std::mutex m_mutex;
    std::vector<snd_event> m_events;
    std::atomic<int> m_changes{0};
    std::atomic<bool> m_offThread{false};
};

// Makes five differences in one change and expects one event for each, grouped as removal,
// addition, description, volume and default, whatever order the lambda made them in.
TEST_F(SndDeviceEvents, TypedEventsInOrderOnTheDeviceThread)
{
    m_fake->change([](snd_server_state& state) {
        // SetUp() added the speaker first, so it is the first node.
        state.nodes.erase(state.nodes.begin()); // spk goes
        state.nodes.push_back(make_node(SND_DIRECTION_OUTPUT, "usb", "USB speaker"));
        state.find(SND_DIRECTION_INPUT, "mic")->description = "Renamed microphone";
        state.find(SND_DIRECTION_INPUT, "mic")->mute = true;
        state.default_sink = "usb";
    });
    settle();
    const std::vector<snd_event> seen = events();
    // Must hold before the loop, which indexes the five expected entries by the same number.
    ASSERT_EQ(seen.size(), 5u);
    const std::pair<snd_event_type, std::string> expected[] = {
        {SND_EVENT_NODE_REMOVED, "spk"},   {SND_EVENT_NODE_ADDED, "usb"},      {SND_EVENT_NODE_CHANGED, "mic"},
        {SND_EVENT_VOLUME_CHANGED, "mic"}, {SND_EVENT_DEFAULT_CHANGED, "usb"},
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].first) << i;
        EXPECT_EQ(seen[i].node, expected[i].second) << i;
    }
    EXPECT_TRUE(seen[3].mute);
    EXPECT_FALSE(m_offThread);
}

TEST_F(SndDeviceEvents, BurstGivesOneDeviceChangeCallback)
{
    // Holds the device thread inside a job, so the three changes below are sure to pile up behind
    // it instead of being handled one by one.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(m_monitor.thread().post([released] { released.wait(); }));
    // Three changes while the thread is busy: one queued device-list job.
    m_fake->add_node(make_node(SND_DIRECTION_OUTPUT, "hdmi", "HDMI"));
    // A real change: SetUp() picks a default for the output only.
    m_fake->set_default_node(SND_DIRECTION_INPUT, "mic");
    m_fake->remove_node(SND_DIRECTION_OUTPUT, "spk");
    // Must come before settle(), whose own job waits behind the blocked one and would time out.
    release.set_value();
    settle();
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(events().size(), 4u) << "every typed event still arrives";

    // A change after the job ran gives the next callback.
    m_fake->remove_node(SND_DIRECTION_OUTPUT, "hdmi");
    settle();
    EXPECT_EQ(m_changes, 2);
    EXPECT_FALSE(m_offThread);
}

// Three presses give two events: the first ends at 0.5, the second is cut off at 0.0, and the
// third changes nothing and so reports nothing.
TEST_F(SndDeviceEvents, VolumeKeysReportVolumeWithoutDeviceChange)
{
    m_fake->press_volume_keys(SND_DIRECTION_OUTPUT, "spk", -8);
    m_fake->press_volume_keys(SND_DIRECTION_OUTPUT, "spk", -20); // stops at silence
    m_fake->press_volume_keys(SND_DIRECTION_OUTPUT, "spk", -1);  // nothing left to change
    settle();
    const std::vector<snd_event> seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, SND_EVENT_VOLUME_CHANGED);
    EXPECT_DOUBLE_EQ(seen[0].volume, 0.5);
    EXPECT_DOUBLE_EQ(seen[1].volume, 0.0);
    EXPECT_EQ(m_changes, 0);
}

TEST_F(SndDeviceEvents, WritesAreJournalledWithTheirStatus)
{
    uint64_t now = 1000;
    m_fake->set_clock([&now] { return now; });
    // The next two calls time out and the third, with the same arguments, succeeds.
    m_fake->fail("set_volume", SND_ERR_TIMED_OUT, 2);
    snd_backend& backend = m_monitor.backend();
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "spk", 0.25), SND_ERR_TIMED_OUT);
    now = 2000;
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "spk", 0.25), SND_ERR_TIMED_OUT);
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "spk", 0.25), SND_OK);
    EXPECT_EQ(backend.set_volume(SND_DIRECTION_OUTPUT, "spk", 1.5), SND_ERR_ARGUMENT);
    EXPECT_EQ(backend.set_mute(SND_DIRECTION_INPUT, "mic", true), SND_OK);
    EXPECT_EQ(backend.set_default(SND_DIRECTION_INPUT, "nowhere"), SND_ERR_NO_NODE);
    m_fake->set_server_running(false);
    EXPECT_EQ(backend.set_default(SND_DIRECTION_INPUT, "mic"), SND_ERR_NO_SERVER);

    const std::vector<snd_fake_write> journal = m_fake->journal();
    // All seven calls are journalled, also those refused for a volume above 1, an unknown node or
    // a stopped server.
    ASSERT_EQ(journal.size(), 7u);
    const int statuses[] = {SND_ERR_TIMED_OUT, SND_ERR_TIMED_OUT, SND_OK, SND_ERR_ARGUMENT, SND_OK,
                            SND_ERR_NO_NODE,   SND_ERR_NO_SERVER};
    for (size_t i = 0; i < journal.size(); ++i)
        EXPECT_EQ(journal[i].status, statuses[i]) << i;
    EXPECT_EQ(journal[0].time_usec, 1000u);
    EXPECT_EQ(journal[1].time_usec, 2000u);
    EXPECT_EQ(journal[4].operation, "set_mute");
    // The journal holds a mute as a number, 1.0 for true.
    EXPECT_EQ(journal[4].value, 1.0);
    const snd_server_state state = m_fake->current();
    // Only the one successful set_volume shows in the state; the refused 1.5 left it at 0.25.
    EXPECT_DOUBLE_EQ(state.find(SND_DIRECTION_OUTPUT, "spk")->volume, 0.25);
    EXPECT_TRUE(state.find(SND_DIRECTION_INPUT, "mic")->mute);
    EXPECT_EQ(state.default_source, "");
}

TEST_F(SndDeviceEvents, ServerLossAndReturnChangeTheList)
{
    m_fake->set_server_running(false);
    m_fake->set_server_running(true);
    settle();
    const std::vector<snd_event> seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, SND_EVENT_SERVER_LOST);
    EXPECT_EQ(seen[1].type, SND_EVENT_SERVER_CONNECTED);
    // Not an exact count: the thread is not held here, so the loss and the return may share one
    // callback or get one each.
    EXPECT_GE(m_changes, 1);
}

} // namespace snd_device_events_test
