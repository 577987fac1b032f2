// Whole audio sessions of the client core on the product's device layer: the front end and the
// layer over the scripted sound server, whose microphone and speaker its own IO thread paces at
// their rate, against the fake audio server.

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"
#include "tests/media/audio_client/engine/AudioClientTestSupport.h"
#include "tests/media/audio_client/stream/FakeSoundTones.h"
#include "tests/support/core/ChildProcess.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/stream/media_stream.h"

#include <gtest/gtest.h>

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
        ASSERT_EQ(sound->start_paced(), SND_OK);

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
    bool playedTone(double frequency) { return fake_sound_tones::playedTone(*sound, frequency); }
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

    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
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

} // namespace media_stream_device_layer_test
