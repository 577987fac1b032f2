/*
 * Checks how the client's event manager turns device list changes and media stream events into
 * callbacks. Device tests replace the scripted list, announce the change and compare the events
 * that the listener recorded. Session tests start a session, post events and compare the state and
 * status pairs that its callback received. Handling happens on the manager's own thread, so the
 * tests drain the queue or wait for a number of reports before they read the recorder.
 */
#include "tests/media/audio_client/engine/AudioClientTestSupport.h"

#include <future>
#include <thread>

namespace event_manager_test {

using Report = EngineRecorder::Report;

class EventManagerTest : public AudioClientFixture {
protected:
    static void collectDevice(audio_client_s*, int32_t event, const snd_device_s* device, void* user_data)
    {
        static_cast<EngineRecorder*>(user_data)->addDeviceEvent({event, device->identifier, device->flags});
    }

    // The device layer made with the devices, the listener in place and the first list taken.
    void listen(std::vector<Device> devices)
    {
        snd.setDevices(std::move(devices));
        ASSERT_EQ(audio_client_set_device_listener(client, collectDevice, &recorder), 0);
        // The list is freed unread: the call is made for its effect, since the checks below expect
        // the layer to have a listener by then and the first comparison to have produced no event.
        snd_device_list* list = nullptr;
        ASSERT_EQ(audio_client_get_devices(client, &list), 0);
        audio_client_free_devices(client, list);
        ASSERT_TRUE(snd.hasListener());
        drainEvents();
        ASSERT_TRUE(recorder.deviceEvents().empty()) << "the first comparison found a change";
    }

    // The device events that a change to these devices gives.
    std::vector<std::pair<int32_t, std::string>> change(std::vector<Device> devices)
    {
        // The order matters: old events are cleared so that only this change's are returned, the
        // new list is in place before the announcement that has it compared, and the queue is
        // drained before the recorder is read.
        recorder.clear();
        snd.setDevices(std::move(devices));
        snd.announceChange();
        drainEvents();
        std::vector<std::pair<int32_t, std::string>> events;
        for (const auto& e : recorder.deviceEvents())
            events.emplace_back(e.event, e.uid);
        return events;
    }
};

using Events = std::vector<std::pair<int32_t, std::string>>;

TEST_F(EventManagerTest, DeviceListChangesBecomeOneEventPerDifference)
{
    const Device mic{"builtin-mic", "Built-in microphone", kIn | kDefault};
    const Device spk{"builtin-spk", "Built-in speakers", kOut | kDefault};
    const Device usb{"usb-mic", "USB microphone", kIn};
    const Device hdmi{"hdmi", "HDMI output", kOut};
    listen({mic, spk, usb, hdmi});

    // Each call is compared with the list of the call before it, so these steps cannot be
    // reordered or removed alone: usb-mic leaves here and is back in the next step.
    EXPECT_EQ(change({mic, spk, hdmi}), (Events{{AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE, "usb-mic"}}));
    EXPECT_EQ(change({mic, spk, usb, hdmi}), (Events{{AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE, "usb-mic"}}));
    // The new default gives one event; the old default losing the flag gives none.
    EXPECT_EQ(change({{mic.uid, mic.name, kIn}, spk, {usb.uid, usb.name, kIn | kDefault}, hdmi}),
              (Events{{AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED, "usb-mic"}}));
    // A capability that changes with the default flag gives none.
    const Device quietMic{mic.uid, mic.name, kIn};
    const Device usbDefault{usb.uid, usb.name, kIn | kDefault};
    // hdmi goes from kOut to kIn | kOut | kDefault, so it becomes a default and yet gives no
    // event, unlike usb-mic above, whose direction stayed the same. The speakers only lose the
    // flag.
    EXPECT_EQ(change({quietMic, {spk.uid, spk.name, kOut}, usbDefault, {hdmi.uid, hdmi.name, kIn | kOut | kDefault}}),
              Events{});
    // A two-way headset is two entries under one UID: both come and go.
    const Device headsetIn{"headset", "Headset", kIn};
    const Device headsetOut{"headset", "Headset", kOut};
    // The speakers lost the default flag in the step before and regain it here, which adds the
    // third event, placed after the arrivals. hdmi falls back to kOut and gives nothing.
    EXPECT_EQ(change({quietMic, spk, usbDefault, hdmi, headsetIn, headsetOut}),
              (Events{{AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE, "headset"},
                      {AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE, "headset"},
                      {AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED, "builtin-spk"}}));
    EXPECT_EQ(change({quietMic, spk, usbDefault, hdmi}),
              (Events{{AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE, "headset"},
                      {AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE, "headset"}}));
    // Without a listener the events are dropped when handled.
    ASSERT_EQ(audio_client_set_device_listener(client, nullptr, nullptr), 0);
    // usb-mic and hdmi disappear here, so there are events to drop. The log line checked next
    // shows that they were made and handled, not merely missing.
    EXPECT_EQ(change({quietMic, spk}), Events{});
    EXPECT_TRUE(recorder.hasLine("no handler for event device_unavailable"));
}

// A comparison runs on the manager's thread and may find more differences than the queue holds:
// its events must not wait for room that only that thread can make.
TEST_F(EventManagerTest, MoreDifferencesThanTheQueueHoldsAreAllDelivered)
{
    listen({{"builtin-spk", "Built-in speakers", kOut | kDefault}});
    std::vector<Device> many = {{"builtin-spk", "Built-in speakers", kOut | kDefault}};
    for (int i = 0; i < 3 * EVENT_MANAGER_QUEUE_SIZE; ++i)
        many.push_back({"net-" + std::to_string(i), "Network speaker", kOut});
    // The change runs on a second thread so that this one can limit the wait and tell a hang from
    // a slow delivery.
    auto done = std::async(std::launch::async, [&] { return change(many); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the manager's thread hung";
    Events events = done.get();
    ASSERT_EQ(events.size(), size_t{3 * EVENT_MANAGER_QUEUE_SIZE});
    // Arrivals must come in the order of the device list, so the number in the name equals the
    // index.
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i], std::make_pair(int32_t{AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE}, "net-" + std::to_string(i)));
}

TEST_F(EventManagerTest, FinalStatesAreReportedOnceWithTheirStatus)
{
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    struct Case {
        int32_t event, value, state;
    } cases[] = {
        {AUDIO_CLIENT_EVENT_CONNECTING, 0, AUDIO_CLIENT_STATE_CONNECTING},
        {AUDIO_CLIENT_EVENT_SERVER_HUNGUP, AUDIO_CLIENT_STATUS_SERVER_HANGUP_302, AUDIO_CLIENT_STATE_SERVER_HUNGUP},
        {AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT, AUDIO_CLIENT_STATUS_REFUSED, AUDIO_CLIENT_STATE_FAILED_TO_CONNECT},
        {AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL, AUDIO_CLIENT_STATUS_MIC_FAILURE,
         AUDIO_CLIENT_STATE_DISCONNECTED_ABNORMALLY},
        {AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL, 0, AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY},
    };
    std::vector<Report> expected;
    for (const Case& c : cases) {
        post(c.event, c.value);
        // The value differs from the first post's, so a report made by mistake would show up as an
        // extra entry with a status one higher.
        post(c.event, c.value + 1); // the same state again: no report
        expected.push_back({c.state, c.value});
    }
    drainEvents();
    EXPECT_EQ(recorder.reports(), expected);
    // The event numbers 3 and 12 are refused by the posting call itself with 36, and a null
    // manager with 43.
    EXPECT_EQ(event_manager_post_media_stream_event(audio_client_get_event_manager(client), 3, 0), 36);
    EXPECT_EQ(event_manager_post_media_stream_event(audio_client_get_event_manager(client), 12, 0), 36);
    EXPECT_EQ(event_manager_post_media_stream_event(nullptr, AUDIO_CLIENT_EVENT_CONNECTED, 0), 43);
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

TEST_F(EventManagerTest, QualityIsReportedOnlyWhileConnected)
{
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    post(AUDIO_CLIENT_EVENT_RECONNECTING);
    post(AUDIO_CLIENT_EVENT_QUALITY, AUDIO_CLIENT_STATUS_POOR_CONNECTION);
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    // A quality event is reported with the current state and its own status, so connected appears
    // twice in a row here although a repeated state event gives no report.
    post(AUDIO_CLIENT_EVENT_QUALITY, AUDIO_CLIENT_STATUS_POOR_CONNECTION);
    // Four posts give three reports. The last post is one that is reported, so once the third
    // report is in, the ignored quality event has been handled as well.
    ASSERT_TRUE(recorder.waitForReports(3));
    EXPECT_EQ(recorder.reports(),
              (std::vector<Report>{{AUDIO_CLIENT_STATE_RECONNECTING, 0},
                                   {AUDIO_CLIENT_STATE_CONNECTED, 0},
                                   {AUDIO_CLIENT_STATE_CONNECTED, 59}}));
    EXPECT_TRUE(recorder.hasLine("ignoring media stream quality event in state reconnecting"));
    EXPECT_EQ(audio_client_get_state(client), AUDIO_CLIENT_STATE_CONNECTED);
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

TEST_F(EventManagerTest, ConnectionEventsPostOnTheMediaContextOnlyForSessionsWithAudio)
{
    struct Case {
        uint8_t mute;
        std::vector<int32_t> mediaEvents;
    } cases[] = {
        {0, {MEDIA_EVENT_AUDIO_IS_CONNECTED, MEDIA_EVENT_AUDIO_IS_RECONNECTING, MEDIA_EVENT_AUDIO_IS_CONNECTED}},
        {1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mute ? "without audio" : "with audio");
        // The recorder serves both rows, so the first row's reports and media events must go
        // before the second session starts.
        recorder.clear();
        audio_client_session s = session(c.mute, c.mute);
        ASSERT_EQ(audio_client_start_session(client, &s), 0);
        post(AUDIO_CLIENT_EVENT_CONNECTING);
        post(AUDIO_CLIENT_EVENT_CONNECTED);
        post(AUDIO_CLIENT_EVENT_CONNECTED); // twice: one report, one post
        post(AUDIO_CLIENT_EVENT_RECONNECTING);
        post(AUDIO_CLIENT_EVENT_CONNECTED);
        post(AUDIO_CLIENT_EVENT_QUALITY, 59); // handled last: marks the end
        ASSERT_TRUE(recorder.waitForReports(5));
        EXPECT_EQ(recorder.reports(),
                  (std::vector<Report>{{AUDIO_CLIENT_STATE_CONNECTING, 0},
                                       {AUDIO_CLIENT_STATE_CONNECTED, 0},
                                       {AUDIO_CLIENT_STATE_RECONNECTING, 0},
                                       {AUDIO_CLIENT_STATE_CONNECTED, 0},
                                       {AUDIO_CLIENT_STATE_CONNECTED, 59}}));
        EXPECT_EQ(recorder.mediaEvents(), c.mediaEvents);
        EXPECT_EQ(audio_client_stop_session(client), 0);
    }
}

// While the application's callback holds the manager's thread, posters wait for room in the
// queue; nothing is dropped and everything arrives in order once the callback returns.
TEST_F(EventManagerTest, PostersWaitForRoomAndNothingIsDropped)
{
    // Shared by the callback and the test: the mutex guards open and reports, and the one
    // condition variable signals both a new report and the opening of the gate.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        std::vector<Report> reports;
    } gate;
    audio_client_session s = session();
    s.context = &gate;
    s.state_cb = [](int32_t state, int32_t status, void* context, const audio_client_session*) {
        auto* g = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->reports.push_back({state, status});
        g->changed.notify_all();
        // Waiting releases the mutex, so the test can take it to open the gate. The first report
        // blocks the manager's thread here; once open is true, later calls pass straight through.
        g->changed.wait(lock, [g] { return g->open; });
    };
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    post(AUDIO_CLIENT_EVENT_CONNECTING);

    constexpr int kPosts = 3 * EVENT_MANAGER_QUEUE_SIZE;
    auto poster = std::async(std::launch::async, [&] {
        for (int i = 0; i < kPosts; ++i) {
            // The states alternate because a repeated state would not be reported. The index
            // travels as the status, so every report can be matched to its post.
            int32_t event = i % 2 ? AUDIO_CLIENT_EVENT_RECONNECTING : AUDIO_CLIENT_EVENT_CONNECTED;
            if (event_manager_post_media_stream_event(audio_client_get_event_manager(client), event, i) != 0)
                return false;
        }
        return true;
    });
    event_manager* manager = audio_client_get_event_manager(client);
    auto queued = [manager] {
        // The poster and the manager's thread change the queue meanwhile, so even its size is read
        // under the queue's own mutex.
        std::lock_guard<std::mutex> lock(manager->queue_mutex);
        return manager->queue.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With the manager's thread held, the queue fills and stays full: of the three queue lengths
    // of posts about one gets in and the next post blocks. The deadline ends the loop if the queue
    // never fills.
    while (queued() < EVENT_MANAGER_QUEUE_SIZE && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(queued(), size_t{EVENT_MANAGER_QUEUE_SIZE});
    EXPECT_EQ(poster.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the poster did not wait";
    {
        // Setting open under the mutex keeps the change from falling between the callback's check
        // of it and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_EQ(poster.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(poster.get());
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        // The poster is done when its last event is queued, not when it is handled, so the
        // remaining reports are waited for. The extra one is the connecting event posted first.
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10),
                                          [&] { return gate.reports.size() == size_t{kPosts} + 1; }));
        for (int i = 0; i < kPosts; ++i) {
            int32_t state = i % 2 ? AUDIO_CLIENT_STATE_RECONNECTING : AUDIO_CLIENT_STATE_CONNECTED;
            // The offset of one skips the connecting report: post 0 is reports[1] as connected
            // with status 0, and post 1 is reports[2] as reconnecting with status 1.
            ASSERT_EQ(gate.reports[static_cast<size_t>(i) + 1], (Report{state, i})) << i;
        }
    }
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

} // namespace event_manager_test
