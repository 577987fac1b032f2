// Whole audio sessions of the client core on the product's device layer: the front end and the
// layer over the scripted sound server, whose microphone and speaker its own IO thread paces at
// their rate, against the fake audio server.

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"
#include "tests/media/audio_client/engine/AudioClientTestSupport.h"
#include "tests/media/audio_client/poly/PolyTestSupport.h"
#include "tests/media/audio_client/stream/FakeSoundTones.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/stream/mic_stream.h"
#include "media/audio_client/stream/spk_stream.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace media_stream_device_layer_test {

using fakes::AuthAnswer;
using fakes::FakeAudioServer;
using fakes::FakeAudioStream;
using fakes::StreamStep;
using Report = EngineRecorder::Report;

// The main queue: the work is kept and run by the test's thread.
struct KeptWork {
    std::mutex mutex;
    std::vector<std::pair<void (*)(void*), void*>> work;
    static int dispatch(void (*fn)(void*), void* data, void* user)
    {
        auto* self = static_cast<KeptWork*>(user);
        std::lock_guard lock(self->mutex);
        self->work.emplace_back(fn, data);
        return 0;
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return work.size();
    }
    void runAll()
    {
        std::vector<std::pair<void (*)(void*), void*>> items;
        {
            std::lock_guard lock(mutex);
            items.swap(work);
        }
        for (auto& [fn, data] : items)
            fn(data);
    }
};

class MediaStreamDeviceLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sound->add_default_pair("spk", "mic");
        // A 440 Hz tone for the microphone, long enough for the whole test.
        sound->queue_capture(fake_sound_tones::tone(440, 30));
        monitor = std::make_shared<snd_device_monitor>(sound);
        ASSERT_EQ(monitor->start(), SND_OK);
        snd_device_monitor::set_shared(monitor);
        if (pacedDevice) {
            ASSERT_EQ(sound->start_paced(), SND_OK);
        }

        ASSERT_TRUE(server.start());
        ASSERT_EQ(audio_client_global_initialize(), 0);
        ASSERT_EQ(ssl_set_ca_file(server.caFile().c_str()), 0);
        media_stream_set_main_queue(KeptWork::dispatch, &queue);
        parts = {snd_front_end(), &media_stream_client_ops, nullptr};
        ASSERT_EQ(audio_client_create_with(&client, collectLine, &recorder, &parts), 0);
    }
    void TearDown() override
    {
        if (client)
            audio_client_destroy(client);
        media_stream_set_main_queue(nullptr, nullptr);
        audio_client_global_terminate();
        server.stop();
        sound->stop_paced();
        snd_device_monitor::set_shared(nullptr);
        monitor->stop();
    }

    audio_client_session session()
    {
        audio_client_session s;
        audio_client_session_init(&s);
        s.service = 3;
        s.transport_mode = 3;
        s.host = const_cast<char*>("localhost");
        s.base_port = server.basePort();
        s.token = const_cast<char*>("tk-device-layer");
        s.call_id = 4343;
        s.locale_id = 1033;
        s.spk_codec = 6;
        s.state_cb = collectReport;
        s.context = &recorder;
        return s;
    }
    // A session of a poly brain without clients, connected.
    void connectAsBrain()
    {
        server.setAuthAnswers({AuthAnswer{}});
        audio_client_force_poly_mode(client, AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
        audio_client_session s = session();
        ASSERT_EQ(audio_client_start_session(client, &s), 0);
        ASSERT_TRUE(recorder.waitForReport({2, 0}));
    }
    // The audio the server received in realtime packets, from the packet `from` on.
    std::vector<int16_t> heard(size_t from) const
    {
        std::vector<fakes::ReceivedAudio> audio = fakes::realtimeAudio(server.received());
        if (audio.size() <= from)
            return {};
        return fakes::decodeAudio(
            std::vector<fakes::ReceivedAudio>(audio.begin() + static_cast<long>(from), audio.end()), 6);
    }
    size_t packets() const { return fakes::realtimeAudio(server.received()).size(); }
    // Whether the server hears the microphone's tone in the packets from `from` on, within 10 s.
    bool hearsTone(size_t from)
    {
        return recorder.waitUntil(
            [&] {
                const std::vector<int16_t> samples = heard(from);
                if (samples.size() < 25 * 320) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server's thread records
                    return false;
                }
                // The last half second: past the chain's start and any gap of the switch.
                const std::vector<int16_t> tail(samples.end() - 8000, samples.end());
                return std::abs(fakes::dominantFrequency(tail, 16000, 300, 600) - 440) <= 3;
            },
            std::chrono::seconds(10));
    }
    // Whether the speaker played a tone near the frequency in the last half second it played.
    bool playedTone(double frequency) { return speaker.playedTone(frequency); }
    // Plays the tone from the server for 2 s and answers whether the speaker played it.
    bool playsTone(double frequency)
    {
        FakeAudioStream stream(server);
        if (!stream.play(server.openConnection(), {StreamStep::tone(frequency, 150)}))
            return false;
        const bool played = recorder.waitUntil([&] { return playedTone(frequency); }, std::chrono::seconds(10));
        stream.waitDone();
        return played;
    }

    // Whether the fake's IO thread paces the devices in real time; else the test runs their cycles.
    bool pacedDevice = true;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    fake_sound_tones::PlayedToneWatch speaker{*sound};
    std::shared_ptr<snd_device_monitor> monitor;
    FakeAudioServer server;
    KeptWork queue;
    audio_client_parts parts{};
    EngineRecorder recorder;
    audio_client_s* client = nullptr;

private:
    static void collectLine(int level, const char* text, void* user_data)
    {
        static_cast<EngineRecorder*>(user_data)->addLine(level, text);
    }
    static void collectReport(int32_t state, int32_t status, void* context, const audio_client_session*)
    {
        static_cast<EngineRecorder*>(context)->addReport({state, status});
    }
};

// A brain whose first room client arrives switches to serving: the device layer is made again on
// the main queue, now for poly mode, and the microphone and the speaker carry audio again.
TEST_F(MediaStreamDeviceLayerTest, ABrainsSwitchToServingRemakesTheLayerAndAudioFlowsAgain)
{
    ASSERT_NO_FATAL_FAILURE(connectAsBrain());
    EXPECT_TRUE(recorder.hasLine("snd_core_audio: Param set; in_poly_mode=0"));
    ASSERT_TRUE(hearsTone(0));

    media_stream* stream = client->media_stream;
    ASSERT_NE(stream, nullptr);
    media_stream_poly_event(MEDIA_STREAM_POLY_CLIENT_ADDED, 1, stream);
    ASSERT_TRUE(recorder.waitForLine("media stream: switching poly mode to 2"));
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));
    queue.runAll(); // the main queue makes the device layer again
    EXPECT_TRUE(recorder.hasLine("recreating snd"));
    EXPECT_TRUE(recorder.hasLine("snd_core_audio: Param set; in_poly_mode=1"));
    EXPECT_FALSE(recorder.hasLine("timed out waiting for"));

    const size_t after = packets();
    EXPECT_TRUE(hearsTone(after)) << "the microphone reaches the server again";
    EXPECT_TRUE(playsTone(1000)) << "the server's audio is played again";
    EXPECT_EQ(recorder.reports().back(), (Report{2, 0}));
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

// The rebuild the switch queued waits on the main queue while the client is destroyed: when the
// queue runs it later, it finds no client and touches nothing of the freed one.
TEST_F(MediaStreamDeviceLayerTest, ARemakeQueuedBeforeTheClientWasDestroyedDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(connectAsBrain());
    media_stream_poly_event(MEDIA_STREAM_POLY_CLIENT_ADDED, 1, client->media_stream);
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));

    audio_client_destroy(client);
    client = nullptr;
    queue.runAll();
    EXPECT_FALSE(recorder.hasLine("recreating snd"));
}

// Two whole clients in one call, each on its own device layer (the second in a process of its
// own): the server passes each one's microphone to the other, and each speaker plays the other's
// tone.
TEST_F(MediaStreamDeviceLayerTest, TwoClientsInACallHearEachOthersTones)
{
    using namespace std::chrono_literals;
    server.setAuthAnswers({AuthAnswer{}});
    server.setRelay(true);
    audio_client_session s = session();
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    ASSERT_TRUE(recorder.waitForReport({2, 0}));

    ChildProcess peer({KIVO_CALL_PEER, std::to_string(server.basePort()), server.caFile(), "660", "440"});
    ASSERT_TRUE(peer.started());
    ASSERT_TRUE(peer.waitForOutput("connected", 30s)) << peer.output();
    EXPECT_TRUE(kivo::test::stepUntil([] { std::this_thread::sleep_for(20ms); }, [&] { return playedTone(660); }, 20s))
        << "this client plays the peer's tone";
    EXPECT_TRUE(peer.waitForOutput("heard 440", 20s)) << peer.output();
    peer.send("done\n");
    EXPECT_EQ(peer.waitForExit(20s), 0) << peer.output();
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

// A poly brain serving a room client through 60 s of audio, simulated rather than waited for: the
// media stream's passes run back to back, and each one moves the clock of the streams and of the
// fake sound server on by 20 ms, runs the device cycles due by then, and sends the server's next
// downlink frame and the room client's next microphone frame.
class PolyBrainOnTheDeviceLayerTest : public MediaStreamDeviceLayerTest {
protected:
    PolyBrainOnTheDeviceLayerTest() { pacedDevice = false; }

    void SetUp() override
    {
        sound->set_clock([this] { return nsec.load() / 1000; });
        ASSERT_NO_FATAL_FAILURE(MediaStreamDeviceLayerTest::SetUp());
        ASSERT_EQ(poly_credentials_install(poly_test::sharedCredentials()), 0);
        media_stream_set_poly_server_ops(&poly_server_media_stream_ops);
        poly_server_set_media_stream_listen("127.0.0.1", 0);
        media_stream_set_pass_observer(onPass, this);
    }
    void TearDown() override
    {
        // The client's destruction joins the media stream thread: no pass runs after it.
        MediaStreamDeviceLayerTest::TearDown();
        media_stream_set_pass_observer(nullptr, nullptr);
        member.reset();
        poly_server_set_media_stream_listen(nullptr, 0);
        media_stream_set_poly_server_ops(nullptr);
        poly_credentials_uninstall();
    }

    // The brain's call token, from the poly context of its request to the audio server.
    std::string callToken() const
    {
        std::string token;
        for (const fakes::AudioPacket& p : server.received()) {
            uint16_t type = 0;
            if (qrp_header_parse(p.bytes.data(), p.bytes.size(), &type, nullptr, nullptr) != 0 || type != 3)
                continue;
            auth_packet* request = nullptr;
            if (auth_packet_create(&request) != 0)
                continue;
            if (request->parse(request, p.bytes.data(), p.bytes.size()) == 0 && request->get_poly_context(request))
                token = request->get_poly_context(request)->call_token();
            request->destroy(request);
        }
        return token;
    }
    // A frame of a tone at 16 kHz, from the sample `first` on.
    static std::vector<int16_t> toneFrame(double frequency, uint64_t first)
    {
        std::vector<int16_t> frame(poly_test::kFrame);
        for (size_t n = 0; n < frame.size(); ++n)
            frame[n] = static_cast<int16_t>(
                std::lround(8000 * std::sin(2 * std::numbers::pi * frequency * double(first + n) / 16000)));
        return frame;
    }
    uint64_t simulatedPasses() const { return passes.load(); }
    std::vector<double> extraDelays()
    {
        std::lock_guard lock(recordMutex);
        return recorded;
    }

    std::atomic<uint64_t> nsec{qsys_time_nsec() + 1'000'000'000};
    std::atomic<bool> downlink{false};                         // whether the server streams to the brain
    std::atomic<poly_test::TestPolyClient*> speaking{nullptr}; // the room client, once connected
    std::atomic<bool> recording{false};
    // Until the server's stream and the room client speak, the passes keep their real pace: the
    // speaker stream gives up on a connection silent for 10 s of its clock.
    std::atomic<bool> fast{false};
    poly_test::PolyConnectorPtr room;
    std::unique_ptr<poly_test::TestPolyClient> member;

private:
    static uint64_t readClock(void* self) { return static_cast<PolyBrainOnTheDeviceLayerTest*>(self)->nsec.load(); }

    // On the media stream thread, at the top of every pass.
    static void onPass(uint64_t, void* user)
    {
        auto* self = static_cast<PolyBrainOnTheDeviceLayerTest*>(user);
        media_stream* stream = self->client->media_stream;
        if (self->passes.load() == 0) {
            // The streams are made with the session; until now only the media stream used them, on
            // the real clock. Their clock goes on from no earlier than now, however long the session
            // took to start: a clock gone back behind the streams' start of IO reads as a microphone
            // silent for ages.
            self->nsec.store(std::max(self->nsec.load(), qsys_time_nsec()));
            mic_stream_set_clock(stream->mic, readClock, self);
            spk_stream_set_clock(stream->spk, readClock, self);
        }
        if (self->fast.load()) {
            stream->period = 1000; // passes back to back, with room for the server's and the client's threads
            stream->drift = 0;
        }
        self->nsec += 20'000'000;
        self->owedFrames += 960; // 20 ms at 48 kHz, in cycles of 512 frames
        for (; self->owedFrames >= 512; self->owedFrames -= 512)
            self->sound->run_cycles(1);
        // The server's open connection: a reconnection makes a new one.
        if (const int connection = self->downlink.load() ? self->server.openConnection() : 0) {
            const std::vector<int16_t> frame = toneFrame(700, self->downlinkSample);
            fakes::Bytes pcm;
            for (int16_t v : frame) {
                pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                pcm.push_back(static_cast<uint8_t>(v));
            }
            self->server.send(
                connection,
                fakes::realtimePacket(self->downlinkSeq++, static_cast<uint32_t>(self->downlinkSample), 2, pcm));
            self->downlinkSample += frame.size();
        }
        if (poly_test::TestPolyClient* member = self->speaking.load()) {
            member->sendFrame(toneFrame(1000, self->memberSample));
            self->memberSample += poly_test::kFrame;
            member->poll();
        }
        if (self->recording.load()) {
            std::lock_guard lock(self->recordMutex);
            self->recorded.push_back(stream_context_get_extra_delay(stream->context));
        }
        ++self->passes;
    }

    // The media stream thread's own.
    uint32_t owedFrames = 0;
    uint16_t downlinkSeq = 100;
    uint64_t downlinkSample = 160000;
    uint64_t memberSample = 0;
    std::atomic<uint64_t> passes{0};
    std::mutex recordMutex;
    std::vector<double> recorded; // the extra speaker delay at each recorded pass, ms
};

// After the switch to serving a room client whose speaker lags 300 ms, the layer is made again in
// poly mode and the brain holds its own speaker back by the difference: through 60 s of audio the
// extra delay stays above 0, below the client's lag and steady.
TEST_F(PolyBrainOnTheDeviceLayerTest, TheExtraSpeakerDelayStaysBoundedForAMinuteAfterTheSwitch)
{
    using namespace std::chrono_literals;
    server.setAuthAnswers({AuthAnswer{}});
    audio_client_force_poly_mode(client, AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    audio_client_session s = session();
    s.spk_codec = 2; // the downlink's frames, made by the test as it goes
    ASSERT_EQ(audio_client_start_session(client, &s), 0);
    ASSERT_TRUE(recorder.waitForReport({2, 0}));
    downlink = true;
    const std::string token = callToken();
    ASSERT_FALSE(token.empty());
    poly_server* brain = poly_server_media_stream_last();
    ASSERT_NE(brain, nullptr);
    ASSERT_TRUE(recorder.waitUntil([&] { return poly_server_bound_port(brain) != 0; }));

    room = poly_test::makeRoomConnector({{"127.0.0.1", token + ":7"}},
                                        static_cast<uint32_t>(poly_server_bound_port(brain) - 200), 2077, 5'000'000,
                                        nullptr);
    ASSERT_EQ(room->ops.open(room.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
    member = std::make_unique<poly_test::TestPolyClient>(room->winner);
    member->playoutDelayNs = 300'000'000;
    speaking = member.get();
    fast = true;
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.hasLine("media stream: switching poly mode to 2"); }, 20s))
        << "after " << simulatedPasses() << " passes; the engine's log:\n"
        << recorder.text();
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));
    queue.runAll();
    ASSERT_TRUE(recorder.hasLine("snd_core_audio: Param set; in_poly_mode=1"));

    // 10 s to settle, then 50 s recorded.
    auto simulate = [&](uint64_t seconds) {
        const uint64_t until = simulatedPasses() + std::max<uint64_t>(seconds * 50, 1);
        if (recorder.waitUntil([&] { return simulatedPasses() >= until; }, 120s))
            return true;
        ADD_FAILURE() << simulatedPasses() << " passes of " << until << "; the engine's log:\n" << recorder.text();
        return false;
    };
    ASSERT_TRUE(simulate(10));
    recording = true;
    ASSERT_TRUE(simulate(50));
    recording = false;
    const std::vector<double> extra = extraDelays();
    ASSERT_GE(extra.size(), 2500u);
    const auto [low, high] = std::minmax_element(extra.begin(), extra.end());
    EXPECT_GT(*low, 0);
    EXPECT_LT(*high, 300);
    EXPECT_LE(*high - *low, 20) << "the extra delay drifts or swings between " << *low << " and " << *high << " ms";
    EXPECT_EQ(recorder.reports().back(), (Report{2, 0}));

    // The simulated minute carried audio: the room client hears the server's tone through the brain.
    // The client is the test's again once a whole pass has gone by without it.
    speaking = nullptr;
    ASSERT_TRUE(simulate(0) && simulate(0));
    ASSERT_GE(member->frames.size(), 25u);
    std::vector<int16_t> recent;
    for (size_t i = member->frames.size() - 25; i < member->frames.size(); ++i)
        recent.insert(recent.end(), member->frames[i].begin(), member->frames[i].end());
    EXPECT_NEAR(fakes::dominantFrequency(recent, 16000, 500, 900), 700, 3);
    EXPECT_EQ(audio_client_stop_session(client), 0);
}

} // namespace media_stream_device_layer_test
