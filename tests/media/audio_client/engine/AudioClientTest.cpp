/*
 * Runs googletest cases against the audio client's C interface, with a scripted device layer and
 * scripted streams standing in for real ones. A test calls the interface through the fixture's
 * handle, then reads the returned status, the counters of the scripted parts and the collected log
 * lines. Session events go through post() to the event manager's thread, so their effect is
 * checked after drainEvents() or a wait on the recorder. Tests about overlapping calls hold one
 * thread at a gate, watch the other with a bounded wait, then open the gate. Many steps build on
 * what earlier steps of the same test left behind, so their order matters.
 */
#include "tests/media/audio_client/engine/AudioClientTestSupport.h"

#include "media/audio_client/wire/poly_message.h"

#include <future>
#include <regex>

namespace audio_client_test {

class AudioClientTest : public AudioClientFixture {
protected:
    // The base class creates the handle first and the devices are scripted afterwards, so the
    // handle is built before this device list exists.
    void SetUp() override
    {
        AudioClientFixture::SetUp();
        // One default input and one default output. The service values that the tests expect
        // depend on this list: without the speaker entry the same session gets service 0.
        snd.setDevices({{"mic", "Microphone", kIn | kDefault}, {"spk", "Speakers", kOut | kDefault}});
    }

    // Nothing of a session is left: no copy, no stream, no device layer, state 0.
    void expectCleared()
    {
        // The buffer only has to be a valid argument. With no session the getter answers with a
        // status, and the contents are not read.
        char id[16];
        EXPECT_EQ(audio_client_get_mic_device(client, id, sizeof id), AUDIO_CLIENT_ERR_NO_SESSION);
        EXPECT_FALSE(streams.micExists());
        EXPECT_FALSE(streams.spkExists());
        EXPECT_FALSE(streams.mediaExists());
        EXPECT_FALSE(snd.alive());
        EXPECT_EQ(audio_client_get_state(client), AUDIO_CLIENT_STATE_INITIALIZED);
    }

    static qrp::PolyMessage* candidates(int count)
    {
        auto* message = new qrp::PolyMessage();
        for (int i = 0; i < count; ++i) {
            qrp::PolyEndpoint* endpoint = message->add_candidates();
            endpoint->set_address("192.0.2." + std::to_string(i + 1));
            endpoint->set_token("brain-token-" + std::to_string(i));
        }
        return message;
    }

    // A session's features field points to an array of char pointers, so a test needs a non-const
    // pointer whose address it can take. As a member it outlives every session that a test body
    // starts with it.
    char* multimic = const_cast<char*>(AUDIO_CLIENT_FEATURE_MULTIMIC);
};

TEST_F(AudioClientTest, StartAndStopFollowTheirRules)
{
    audio_client_session s = session();
    // A missing session record and a missing handle give the same status, while a stop on a valid
    // handle without a session has its own.
    EXPECT_EQ(audio_client_start_session(client, nullptr), AUDIO_CLIENT_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(audio_client_start_session(nullptr, &s), AUDIO_CLIENT_ERR_MISSING_ARGUMENT);
    EXPECT_EQ(audio_client_stop_session(client), AUDIO_CLIENT_ERR_NO_SESSION);

    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_TRUE(streams.micExists() && streams.spkExists() && streams.mediaExists());
    EXPECT_EQ(streams.mediaStarts(), 1);
    EXPECT_EQ(streams.presenter(), 1);
    EXPECT_FALSE(audio_client_is_mic_muted(client));
    EXPECT_EQ(streams.rumbleStrips(), 0) << "rumble strips start off";
    EXPECT_FALSE(streams.micNoAudio() || streams.spkNoAudio());
    // The whole map is compared, so one extra parameter set on the device layer fails this as well
    // as a wrong value.
    EXPECT_EQ(snd.params(), (std::map<int, int>{{SND_PARAM_USE_VQE, 0}, {SND_PARAM_SERVICE, 3}}));
    ScriptedStreams::Record record = streams.record();
    EXPECT_EQ(record.mode, 3u);
    EXPECT_EQ(record.host, "127.0.0.1");
    EXPECT_EQ(record.call_id, 4242u);
    EXPECT_EQ(record.codec, 6);
    EXPECT_EQ(record.poly_mode, AUDIO_CLIENT_POLY_OFF);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_OFF);

    // The session is still running here. The counters below stay at 1, which shows that the
    // refusal comes before any stream or device layer is touched.
    EXPECT_EQ(audio_client_start_session(client, &s), AUDIO_CLIENT_ERR_ALREADY_STARTED);
    EXPECT_EQ(streams.mediaStarts(), 1) << "a refused start changed something";
    EXPECT_EQ(snd.inits(), 1);

    EXPECT_EQ(audio_client_stop_session(client), 0);
    expectCleared();
    EXPECT_EQ(audio_client_stop_session(client), AUDIO_CLIENT_ERR_NO_SESSION);

    // A state that a connection attempt left behind: starting from it is refused...
    for (int32_t event : {AUDIO_CLIENT_EVENT_CONNECTING, AUDIO_CLIENT_EVENT_RECONNECTING}) {
        // No session exists at this point, yet the event still moves the handle's state. The drain
        // is needed because the event manager's thread applies it; without the wait, the start
        // could be judged by the old state and succeed.
        post(event);
        drainEvents();
        EXPECT_EQ(audio_client_start_session(client, &s), AUDIO_CLIENT_ERR_INAPPROPRIATE_STATE);
    }
    // Both events are handled in order before the drain returns, so the start below is judged by
    // the disconnect and not by the reconnecting state that the loop left.
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    post(AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL);
    drainEvents();
    // ...and after an ended session it is allowed again.
    EXPECT_EQ(audio_client_start_session(client, &s), 0);
    // The session started just above stays open on purpose of the fixture's checks: TearDown
    // destroys the handle and then expects no stream and no device layer to be left.
    EXPECT_TRUE(recorder.hasLine("audio_client_start_session called from inappropriate state=connecting"));
    // The text searched for is the token that session() puts in the record. It may appear in no
    // line, including those of the refused starts.
    for (const std::string& line : recorder.lines())
        EXPECT_EQ(line.find("tk-not-for-logs"), std::string::npos) << line;
}

// A session started muted reads muted at once, before its media has begun.
TEST_F(AudioClientTest, ASessionStartedMutedReadsMutedAtOnce)
{
    audio_client_session s = session(1);
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    // The scripted stream and the public getter are checked separately: the first shows that the
    // mute reached the stream, the second what the application reads.
    EXPECT_EQ(streams.muted(), 1);
    EXPECT_TRUE(audio_client_is_mic_muted(client));
    ASSERT_EQ(audio_client_stop_session(client), 0);
}

// An event the media stream posted before the application stopped the session, but that the
// event manager takes up only afterwards, must not become the state the next start is judged by.
TEST_F(AudioClientTest, AnEventOfAStoppedSessionDoesNotSetTheState)
{
    // The callback fulfils entered when it arrives and then waits on released. The test keeps the
    // release promise, so it decides when the event manager's thread goes on.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        // Further device callbacks may follow the first. A second set_value on the same promise
        // would throw, so exchange(false) lets just one call through the gate.
        std::atomic<bool> first{true};
    } gate;
    // The listener is a plain function pointer, so the lambda captures nothing and reaches the
    // gate through the user pointer.
    ASSERT_EQ(audio_client_set_device_listener(
                  client,
                  [](audio_client_s*, int32_t, const snd_device_s*, void* user) {
                      auto* g = static_cast<Gate*>(user);
                      if (g->first.exchange(false)) {
                          g->entered.set_value();
                          // The wait is bounded so that a test that fails before opening the gate
                          // does not hold the event manager's thread for good.
                          g->released.wait_for(std::chrono::seconds(10));
                      }
                  },
                  &gate),
              0);
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    // Hold the event manager's thread in a device callback...
    snd.setDevices({{"mic", "Microphone", kIn | kDefault}, {"spk", "Speakers", kOut | kDefault}, {"usb", "USB", kIn}});
    snd.announceChange();
    // Only after this is the event manager's thread known to be inside the callback. Events posted
    // earlier could be handled before the stop, and the case under test would not arise.
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // ...while the session connects and the application stops it.
    post(AUDIO_CLIENT_EVENT_CONNECTING);
    // Both events now queue behind the held callback and are taken up only once the gate opens.
    post(AUDIO_CLIENT_EVENT_CONNECTED);
    // The stop runs on its own thread, so a stop that wrongly waits for the event manager shows as
    // a time-out instead of hanging the test.
    auto stop = std::async(std::launch::async, [&] { return audio_client_stop_session(client); });
    // The result is stored and the gate opened before the assertion. A failing ASSERT returns at
    // once, and the destructor of a std::async future then waits for its task, which might itself
    // be waiting for the gate.
    const bool stopped = stop.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    gate.release.set_value();
    ASSERT_TRUE(stopped) << "the stop waited for the event manager";
    EXPECT_EQ(stop.get(), 0);
    // The marker event lies behind the two late events in the queue, so both have been handled
    // when this returns.
    drainEvents();

    EXPECT_EQ(audio_client_get_state(client), AUDIO_CLIENT_STATE_INITIALIZED);
    EXPECT_TRUE(recorder.reports().empty()) << "a stopped session reported a state";
    // One line for each late event, CONNECTING and CONNECTED: they were taken up and dropped, not
    // lost on the way.
    EXPECT_EQ(countLines("of a cleared session"), 2u);
    // Had either late event set the state, for example to connecting, this start would be refused
    // as in StartAndStopFollowTheirRules.
    EXPECT_EQ(audio_client_start_session(client, &s), 0);
}

TEST_F(AudioClientTest, ASecondStopWhileTheFirstRunsIsRefused)
{
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    // The scripted media stream blocks inside its stop until release(). Waiting for the held stop
    // below fixes the order: otherwise the second call could arrive first and become the real
    // stop.
    streams.holdStop();
    auto first = std::async(std::launch::async, [&] { return audio_client_stop_session(client); });
    ASSERT_TRUE(streams.waitForHeldStop());
    EXPECT_EQ(audio_client_stop_session(client), AUDIO_CLIENT_ERR_STOPPING);
    streams.release();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);
    // One media stop in total: the refused call did not reach the stream.
    EXPECT_EQ(streams.mediaStops(), 1);
    expectCleared();
}

// Each case makes one scripted part fail, expects a status and a cleared handle, then undoes the
// failure and proves that a plain start and stop work on the same handle.
TEST_F(AudioClientTest, AFailedStartClearsEverythingAndSaysWhy)
{
    // The expected values show which statuses are translated. Media start results 4, 5 and 6
    // become the device error and 73 the media stream error, while 7 and the stream creation
    // statuses 4, 13 and 2 come back unchanged. Device layer failures have statuses of their own.
    struct Case {
        const char* name;
        std::function<void()> script;
        int expected;
    } cases[] = {
        {"speaker device", [this] { streams.mediaStartResult = 4; }, AUDIO_CLIENT_ERR_DEVICE},
        {"microphone open", [this] { streams.mediaStartResult = 5; }, AUDIO_CLIENT_ERR_DEVICE},
        {"microphone start", [this] { streams.mediaStartResult = 6; }, AUDIO_CLIENT_ERR_DEVICE},
        {"microphone refused", [this] { streams.mediaStartResult = 7; }, 7},
        {"latch", [this] { streams.mediaStartResult = 73; }, AUDIO_CLIENT_ERR_MEDIA_STREAM},
        {"mic stream", [this] { streams.micCreateStatus = 4; }, 4},
        {"spk alloc", [this] { streams.spkAllocFails = true; }, AUDIO_CLIENT_ERR_NO_MEMORY},
        {"spk init", [this] { streams.spkInitStatus = 13; }, 13},
        {"media stream", [this] { streams.mediaCreateStatus = 2; }, 2},
        {"snd init", [this] { snd.setInitStatus(1); }, AUDIO_CLIENT_ERR_SND_INIT},
        {"snd alloc", [this] { snd.setAllocFails(true); }, AUDIO_CLIENT_ERR_NO_MEMORY},
        {"snd param", [this] { snd.setParamStatus(SND_PARAM_SERVICE, 19); }, AUDIO_CLIENT_ERR_SND_PARAM},
    };
    for (const Case& c : cases) {
        // Adds the case's name to every failure in this round, including those raised inside
        // expectCleared().
        SCOPED_TRACE(c.name);
        c.script();
        audio_client_session s = session();
        EXPECT_EQ(audio_client_start_session(client, &s), c.expected);
        expectCleared();
        // The failure is cleared before the next case; a plain start works again.
        streams.mediaStartResult = streams.micCreateStatus = streams.spkInitStatus = streams.mediaCreateStatus = 0;
        // Every switch is reset, not just the one this case used, so a new case needs its own
        // reset here or it will spoil the cases after it.
        streams.spkAllocFails = false;
        snd.setInitStatus(0);
        snd.setAllocFails(false);
        snd.setParamStatus(SND_PARAM_SERVICE, 0);
        ASSERT_EQ(audio_client_start_session(client, &s), 0);
        ASSERT_EQ(audio_client_stop_session(client), 0);
    }
    // The err values identify the cases: 7 comes from "microphone refused", where the media start
    // failed, and 13 from "spk init", which failed earlier, during session setup.
    EXPECT_TRUE(recorder.hasLine("failed to start media stream; err=7"));
    EXPECT_TRUE(recorder.hasLine("failed to setup session; err=13"));

    // A bad session record fails its connection record, with nothing left behind.
    audio_client_session s = session();
    s.call_id = 0;
    EXPECT_EQ(audio_client_start_session(client, &s), AUDIO_CLIENT_ERR_ARGUMENT);
    expectCleared();
}

TEST_F(AudioClientTest, SessionWithoutAudioTakesNoPolyModeAndOutputOnly)
{
    // With both sides muted the session counts as one without audio, and the poly mode stays off
    // although the feature is given.
    audio_client_session s = session(1, 1);
    s.features = &multimic;
    s.feature_count = 1;
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_OFF);
    // The record still asks for service 3, so this 2, and the 0 further down, are worked out from
    // the mutes and the device list.
    EXPECT_EQ(snd.params().at(SND_PARAM_SERVICE), 2);
    EXPECT_TRUE(streams.micNoAudio());
    EXPECT_FALSE(streams.spkNoAudio());
    EXPECT_EQ(audio_client_stop_session(client), 0);

    // No output device: no service at all.
    snd.setDevices({{"mic", "Microphone", kIn | kDefault}});
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(snd.params().at(SND_PARAM_SERVICE), 0);
    EXPECT_TRUE(streams.micNoAudio() && streams.spkNoAudio());
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

// The starts form a chain: each mode depends on the feature, the call id and what the session
// before it received. Moving or removing one start changes the modes expected after it.
TEST_F(AudioClientTest, PolyModeFollowsTheFeatureAndTheLastSession)
{
    // With the feature and no earlier session: a brain with a fresh call token and local addresses.
    audio_client_session s = session();
    s.features = &multimic;
    s.feature_count = 1;
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    // This is a copy, so its call token can still be compared after the next start has produced a
    // new record.
    ScriptedStreams::Record brain = streams.record();
    EXPECT_EQ(brain.poly_mode, AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    // regex_match must cover the whole text: lowercase hex digits in groups of 8, 4, 4, 4 and 12,
    // the usual text form of a UUID.
    EXPECT_TRUE(
        std::regex_match(brain.call_token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << brain.call_token;
    EXPECT_TRUE(brain.has_local_addresses);
    EXPECT_EQ(snd.params().at(SND_PARAM_USE_VQE), 0);
    ASSERT_EQ(audio_client_stop_session(client), 0);
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_NE(streams.record().call_token, brain.call_token) << "each brain session has its own token";
    ASSERT_EQ(audio_client_stop_session(client), 0);

    // A session without audio that received brain candidates makes the next one of the same call
    // a poly client of those brains.
    audio_client_session quiet = session(1, 1);
    ASSERT_EQ(audio_client_start_session(client, &quiet), 0);
    // The candidates arrive while the quiet session runs and must outlast its stop. Both session
    // records carry call id 4242, which is what lets the next start use them.
    audio_client_set_poly_candidates(client, candidates(2));
    ASSERT_EQ(audio_client_stop_session(client), 0);
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_CLIENT);
    ScriptedStreams::Record client_record = streams.record();
    // The record asked for codec 6, so the poly client mode overrides the session's choice.
    EXPECT_EQ(client_record.codec, 2) << "a poly client speaks pcm16-16";
    EXPECT_EQ(client_record.candidates, 2);
    // The brain sessions above set this parameter to 0; the poly client is the mode here that
    // turns it on.
    EXPECT_EQ(snd.params().at(SND_PARAM_USE_VQE), 1);
    ASSERT_EQ(audio_client_stop_session(client), 0);
    // The candidates were used up.
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    ASSERT_EQ(audio_client_stop_session(client), 0);

    // Candidates of another call, or a feature in other letters, give no poly client.
    ASSERT_EQ(audio_client_start_session(client, &quiet), 0);
    // This candidate belongs to call 4242, but the next start asks for 4243 and becomes a brain
    // again.
    audio_client_set_poly_candidates(client, candidates(1));
    ASSERT_EQ(audio_client_stop_session(client), 0);
    s.call_id = 4243;
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    ASSERT_EQ(audio_client_stop_session(client), 0);
    // A writable array, because the features field takes char pointers without const. The feature
    // count stays 1, so only the spelling differs from the earlier starts.
    char upper[] = "MULTIMIC_AUDIO_FEATURE";
    char* other = upper;
    s.features = &other;
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(audio_client_get_poly_mode(client), AUDIO_CLIENT_POLY_OFF);
    ASSERT_EQ(audio_client_stop_session(client), 0);

    // The log keeps the candidates' addresses but prints *** for each token. The loop below checks
    // that no line carries a token in any other way.
    EXPECT_TRUE(recorder.hasLine("poly_info n=2 candidates:[192.0.2.1 ***] [192.0.2.2 ***] "));
    for (const std::string& line : recorder.lines())
        EXPECT_EQ(line.find("brain-token"), std::string::npos) << line;
}

TEST_F(AudioClientTest, DevicesAreReadAndChangedUnderTheSession)
{
    EXPECT_EQ(audio_client_set_devices(client, "a", "b"), AUDIO_CLIENT_ERR_NO_SESSION);
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    // The session was started without device ids, so two nulls ask for what is already set and the
    // device layer is kept.
    EXPECT_EQ(audio_client_set_devices(client, nullptr, nullptr), 0);
    EXPECT_EQ(snd.inits(), 1) << "the same devices recreated the device layer";
    EXPECT_TRUE(recorder.hasLine("same devices are set: mic device id=null, spk device id=null"));

    // Changing just the microphone replaces the whole device layer: one destroy, a second init,
    // the microphone opened again and the speaker started again.
    ASSERT_EQ(audio_client_set_devices(client, "usb-mic-7", nullptr), 0);
    EXPECT_EQ(snd.inits(), 2);
    EXPECT_EQ(snd.destroys(), 1);
    EXPECT_EQ(streams.micDevice(), "usb-mic-7");
    EXPECT_EQ(streams.micOpens(), 1);
    EXPECT_EQ(streams.spkStarts(), 1);
    EXPECT_EQ(stream_context_get_snd_state(&client->streams), AUDIO_CLIENT_SND_RESTART) << "the microphone moves it on";

    char exact[9]; // "usb-mic-7" needs ten bytes with its end
    EXPECT_EQ(audio_client_get_mic_device(client, exact, sizeof exact), AUDIO_CLIENT_ERR_BUFFER_TOO_SMALL);
    char fits[10];
    ASSERT_EQ(audio_client_get_mic_device(client, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "usb-mic-7");
    // One byte is enough here, since an empty text needs room for its end only.
    ASSERT_EQ(audio_client_get_spk_device(client, fits, 1), 0) << "no speaker id is an empty text";
    EXPECT_STREQ(fits, "");

    // A device that does not open leaves no device layer and the failed state.
    streams.micOpenStatus = 5;
    // The open status 5 comes back as it is, unlike a media start result of 5, which a session
    // start turns into the device error.
    EXPECT_EQ(audio_client_set_devices(client, "broken", nullptr), 5);
    EXPECT_FALSE(snd.alive());
    EXPECT_EQ(stream_context_get_snd_state(&client->streams), AUDIO_CLIENT_SND_FAILED);
    // The session outlives the failed change and still has to be stopped in the normal way.
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

// On the event manager's thread the device callback reads the session's devices and the state
// callback (which runs under the session lock) lists the devices, while the application changes
// the devices, which recreates the device layer, and starts and stops sessions.
TEST_F(AudioClientTest, CallbacksReadDevicesWhileTheApplicationChangesThem)
{
    // The counters are atomic because the callbacks raise them on the event manager's thread while
    // the test thread reads them.
    struct Context {
        audio_client_s* client;
        std::atomic<int> reads{0};
        std::atomic<int> listings{0};
    } context{client};
    ASSERT_EQ(audio_client_set_device_listener(
                  client,
                  [](audio_client_s* c, int32_t, const snd_device_s*, void* user) {
                      char id[64];
                      int status = audio_client_get_mic_device(c, id, sizeof id);
                      // The plugger also announces changes between two sessions, so having no
                      // session is a valid answer here. Any other failure is not.
                      EXPECT_TRUE(status == 0 || status == AUDIO_CLIENT_ERR_NO_SESSION) << status;
                      ++static_cast<Context*>(user)->reads;
                  },
                  &context),
              0);
    audio_client_session s = session();
    s.context = &context;
    s.state_cb = [](int32_t, int32_t, void* user, const audio_client_session*) {
        auto* c = static_cast<Context*>(user);
        snd_device_list* list = nullptr;
        // Only successful listings count. The list starts as null, so the free call below never
        // gets an uninitialized pointer.
        if (audio_client_get_devices(c->client, &list) == 0)
            ++c->listings;
        audio_client_free_devices(c->client, list);
    };
    std::atomic<bool> done{false};
    std::thread plugger([&] {
        bool plugged = false;
        while (!done.load()) {
            // Flipping the flag makes each announced list differ from the one before: the speaker
            // alone, then the speaker with a USB input.
            plugged = !plugged;
            std::vector<Device> devices = {{"spk", "Speakers", kOut | kDefault}};
            if (plugged)
                devices.push_back({"usb", "USB", kIn});
            snd.setDevices(devices);
            snd.announceChange();
            std::this_thread::yield();
        }
    });
    // The application's calls run on a separate thread so that a deadlock with the event manager
    // ends in a time-out that the test can report.
    auto run = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) {
            if (audio_client_start_session(client, &s) != 0)
                return false;
            post(AUDIO_CLIENT_EVENT_CONNECTING);
            post(AUDIO_CLIENT_EVENT_CONNECTED);
            // Even rounds pass null, the ids the session started with, and odd rounds pass "usb".
            // The odd rounds are therefore the ones that recreate the device layer under the
            // callbacks.
            audio_client_set_devices(client, i % 2 ? "usb" : nullptr, nullptr);
            post(AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL);
            if (audio_client_stop_session(client) != 0)
                return false;
        }
        // Leaves one session running, so the CONNECTING event posted after the loop still finds a
        // state callback to call.
        return audio_client_start_session(client, &s) == 0;
    });
    const bool finished = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the application's thread and the event manager's thread wait for each other";
    if (finished) {
        EXPECT_TRUE(run.get());
        post(AUDIO_CLIENT_EVENT_CONNECTING);
        // The rounds may pass without either callback having done its work, so the test waits
        // until each has succeeded at least once.
        EXPECT_TRUE(recorder.waitUntil([&] { return context.reads.load() > 0 && context.listings.load() > 0; }));
    }
    done.store(true);
    // Destroying a std::thread that was not joined ends the process. For that reason the test body
    // uses EXPECT, not ASSERT, between starting the plugger and this join.
    plugger.join();
    // The callbacks point at this test's locals: the session ends and the listener goes first.
    audio_client_stop_session(client);
    // Clearing the listener waits for a call in progress, as the next test shows, so no callback
    // uses the local context after this.
    EXPECT_EQ(audio_client_set_device_listener(client, nullptr, nullptr), 0);
}

// Clearing the device listener returns only once a call of it in progress has returned, so the
// application may free what it gave the listener: no call with the old user data comes after.
TEST_F(AudioClientTest, ClearingTheDeviceListenerWaitsForItsCallInProgress)
{
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released{release.get_future().share()};
        std::atomic<bool> first{true};
        // Set as the callback's last step, so that a clear which returns too early can be told
        // from one that waited.
        std::atomic<bool> returned{false};
    } gate;
    ASSERT_EQ(audio_client_set_device_listener(
                  client,
                  [](audio_client_s*, int32_t, const snd_device_s*, void* user) {
                      auto* g = static_cast<Gate*>(user);
                      if (g->first.exchange(false)) {
                          g->entered.set_value();
                          // The limit of 10 seconds is far above the 200 milliseconds for which
                          // the clear is watched, so the callback does not let itself go during
                          // that check.
                          g->released.wait_for(std::chrono::seconds(10));
                          g->returned.store(true);
                      }
                  },
                  &gate),
              0);
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    snd.setDevices({{"mic", "Microphone", kIn | kDefault}, {"spk", "Speakers", kOut | kDefault}, {"usb", "USB", kIn}});
    snd.announceChange();
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    auto clear = std::async(std::launch::async, [&] {
        const int status = audio_client_set_device_listener(client, nullptr, nullptr);
        // The flag is read straight after the clear returns, on the same thread, so it tells
        // whether the callback had finished by that moment.
        return status == 0 && gate.returned.load();
    });
    // Nothing lets the call end yet: the clear must still be waiting.
    EXPECT_EQ(clear.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gate.release.set_value();
    ASSERT_EQ(clear.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(clear.get()) << "the clear returned before the call in progress";
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

// The routes in use are 0 for the start value and for speaker off, 2 for speaker on and 3 for
// bluetooth.
TEST_F(AudioClientTest, SpeakerRouteIsKeptForARecreatedDeviceLayer)
{
    EXPECT_EQ(get_spk_route(client), -1) << "no speaker stream";
    EXPECT_EQ(set_spk_route(client, 2), 0) << "without a speaker stream nothing happens";
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    EXPECT_EQ(snd.initRoute(), 0);
    ASSERT_EQ(audio_client_set_speaker_on(client, 1), 0);
    EXPECT_TRUE(audio_client_is_speaker_on(client));
    EXPECT_FALSE(audio_client_is_bluetooth_on(client));
    ASSERT_EQ(audio_client_set_devices(client, "other", nullptr), 0);
    // The new device layer is initialized with 2 directly. Starting again from 0 would silently
    // move the sound off the speaker whenever a device changes.
    EXPECT_EQ(snd.initRoute(), 2) << "the new device layer did not get the session's route";

    streams.routeStatus = 1;
    EXPECT_EQ(audio_client_set_bluetooth_on(client, 1), AUDIO_CLIENT_ERR_ROUTE_REFUSED);
    // The refused route 3 is not stored: the getter still gives the 2 set before, which is also
    // what the application hears.
    EXPECT_EQ(get_spk_route(client), 2);
    EXPECT_TRUE(recorder.hasLine("spk_stream_set_route failed; err=1 route=3"));
    streams.routeStatus = 0;
    ASSERT_EQ(audio_client_set_speaker_on(client, 0), 0);
    EXPECT_EQ(get_spk_route(client), 0);
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

TEST_F(AudioClientTest, ListingFailuresAndAbsentPartsAreStatuses)
{
    snd.setListStatus(3);
    snd_device_list* list = nullptr;
    // A failed listing returns a status and leaves the list pointer null, so there is nothing to
    // free.
    EXPECT_EQ(audio_client_get_devices(client, &list), AUDIO_CLIENT_ERR_DEVICE_LIST);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(recorder.hasLine("Failed to setup snd device listener")) << "the first list could not be taken";
    snd.setListStatus(0);
    ASSERT_EQ(audio_client_get_devices(client, &list), 0);
    ASSERT_EQ(list->count, 2u);
    audio_client_log_devices(client, list);
    // The text follows from the flags scripted in SetUp: output and default are set for the
    // speaker, input is not.
    EXPECT_TRUE(recorder.hasLine("device id=(spk) name=(Speakers) in=false out=true default=true airplay=false"));
    audio_client_free_devices(client, list);

    // A handle without a device layer or streams says so instead of starting.
    audio_client_parts none = {nullptr, nullptr, nullptr};
    audio_client_s* bare = nullptr;
    // Creation accepts absent parts; the calls that need them report the lack one by one.
    ASSERT_EQ(audio_client_create_with(&bare, collectLine, &recorder, &none), 0);
    EXPECT_EQ(audio_client_get_devices(bare, &list), AUDIO_CLIENT_ERR_SND_INIT);
    audio_client_session s = session();
    EXPECT_EQ(audio_client_start_session(bare, &s), AUDIO_CLIENT_ERR_NO_MEMORY);
    EXPECT_EQ(audio_client_play_cue(bare, 1, 0, 0), 1);
    EXPECT_EQ(audio_client_get_state(bare), AUDIO_CLIENT_STATE_INITIALIZED);
    // The fixture destroys only its own handle, so this second one has to be destroyed here.
    audio_client_destroy(bare);
}

TEST_F(AudioClientTest, PingRingMatchesTheNewestPingOfAnId)
{
    // Id 1 is recorded twice, at 1000 and at 3000, so the result shows which of the two a pong is
    // matched with.
    stream_context_record_ping(&client->streams, 1, 1000);
    stream_context_record_ping(&client->streams, 2, 2000);
    stream_context_record_ping(&client->streams, 1, 3000);
    EXPECT_EQ(stream_context_match_pong(&client->streams, 9, 9000), 0);
    EXPECT_EQ(stream_context_get_round_trip_time(&client->streams), 0) << "an unmatched pong changed the round trip";
    // 0x10001 cut to 16 bits is 1. The newest ping 1 was sent at 3000, so 3500 - 3000 = 500; the
    // older one would have given 2500.
    EXPECT_EQ(stream_context_match_pong(&client->streams, 0x10001, 3500), 500) << "only the low 16 bits name the ping";
    EXPECT_EQ(stream_context_get_round_trip_time(&client->streams), 500);
    // The search starts at the last match: the older ping 2 is behind it.
    EXPECT_EQ(stream_context_match_pong(&client->streams, 2, 4000), 0);
    EXPECT_EQ(stream_context_get_round_trip_time(&client->streams), 500);
    // The ring wraps after 100 pings.
    stream_context_reset_round_trip(&client->streams);
    // Ids 0 to 104 are sent at ten times their number, so the last five overwrite the oldest
    // entries. Ping 104 left at 1040, and a pong at 1100 gives 60.
    for (int i = 0; i < AUDIO_CLIENT_PING_RING + 5; ++i)
        stream_context_record_ping(&client->streams, static_cast<uint16_t>(i), 10 * i);
    EXPECT_EQ(stream_context_match_pong(&client->streams, 104, 1100), 1100 - 1040);
}

TEST_F(AudioClientTest, TimingExchangesAndNames)
{
    EXPECT_EQ(stream_context_add_clock_offset(&client->streams, 5.0), 0.0) << "no offset yet";
    // A second value of 0.0 yields the offset 0.0 and not -1.0. With 3.5 the offset is 3.5 - 1.0 =
    // 2.5, which the next two checks add to 5.0 and subtract from it.
    EXPECT_EQ(stream_context_set_clock_offset(&client->streams, 1.0, 0.0), 0.0);
    EXPECT_EQ(stream_context_set_clock_offset(&client->streams, 1.0, 3.5), 2.5);
    EXPECT_EQ(stream_context_add_clock_offset(&client->streams, 5.0), 7.5);
    EXPECT_EQ(stream_context_sub_clock_offset(&client->streams, 5.0), 2.5);
    stream_context_put_server_time_offset(&client->streams, 0.25);
    // Taking the value also empties it, so the second take gives 0.0.
    EXPECT_EQ(stream_context_take_server_time_offset(&client->streams), 0.25);
    EXPECT_EQ(stream_context_take_server_time_offset(&client->streams), 0.0);

    stream_context_set_snd_state(&client->streams, AUDIO_CLIENT_SND_INACTIVE);
    stream_context_set_snd_state(&client->streams, AUDIO_CLIENT_SND_RESTART);
    EXPECT_EQ(stream_context_get_snd_state(&client->streams), AUDIO_CLIENT_SND_INACTIVE)
        << "restart is set only over active";
    // Starts at a value that is not expected back, so the check below proves that the refused swap
    // reported the state it found.
    int32_t found = -1;
    EXPECT_FALSE(
        stream_context_swap_snd_state(&client->streams, AUDIO_CLIENT_SND_ACTIVE, AUDIO_CLIENT_SND_FAILED, &found));
    EXPECT_EQ(found, AUDIO_CLIENT_SND_INACTIVE);

    // Checks both sides of the table's end: 8 still has a name, while 9 gives the fallback text
    // instead of reading past it.
    EXPECT_STREQ(audio_client_state_name(8), "server hungup");
    EXPECT_STREQ(audio_client_state_name(9), "unknown");
    EXPECT_EQ(audio_client_state_value(-1), -1);
    EXPECT_STREQ(audio_client_event_name(11), "media_stream_quality");
    EXPECT_STREQ(audio_client_event_name(0), "unknown");
    EXPECT_STREQ(audio_client_transport_mode_name(4), "wss");
    EXPECT_EQ(audio_client_set_mic_codec(client, 6), AUDIO_CLIENT_ERR_NOT_SUPPORTED);
}

} // namespace audio_client_test
