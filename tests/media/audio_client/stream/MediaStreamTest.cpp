// The media stream: its pacing and status rules on their own, then whole audio sessions of the
// client core with the real streams against the fake audio server, on the product's device layer
// over the scripted sound server, whose microphone (a 440 Hz tone) and speaker its own IO thread
// paces at their rate. A microphone refused after the speaker started is a failure only the
// scripted device layer gives.

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"
#include "tests/media/audio_client/engine/AudioClientTestSupport.h"
#include "tests/media/audio_client/poly/PolyTestSupport.h"
#include "tests/media/audio_client/stream/FakeSoundTones.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/media/LogTestSupport.h"

#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/poly/poly_connector.h"
#include "media/audio_client/poly/poly_server.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/stream/spk_stream.h"
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

namespace media_stream_test {

using fakes::AudioTransport;
using fakes::AuthAnswer;
using fakes::FakeAudioServer;
using fakes::FakeAudioStream;
using fakes::ReceivedAudio;
using fakes::StreamStep;
using Report = EngineRecorder::Report;

// The pacing: a late pass is made up by the passes after it, so the average period stays 20 ms.
TEST(MediaStreamPacingTest, DriftIsMadeUpByTheFollowingPasses)
{
    struct Step {
        uint64_t previous;
        uint64_t now;
        int64_t wait;
        int64_t drift;
    };
    const Step steps[] = {
        {0, 1'000'000, 20'000, 0},               // first pass: no previous time
        {1'000'000, 1'020'000, 20'000, 0},       // on time
        {1'020'000, 1'085'000, -25'000, 45'000}, // 45 ms of work after a full sleep: 65 ms apart
        {1'085'000, 1'085'500, -5'500, 25'500},  // no sleep, still behind
        {1'085'500, 1'086'000, 14'000, 6'000},   // caught up within this pass's sleep
        {1'086'000, 1'101'000, 19'000, 1'000},   // overslept by a millisecond
        {1'101'000, 1'101'000, 20'000, 0},       // a clock that did not move restarts the drift
    };
    int64_t drift = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(media_stream_pacing_wait(&drift, s.previous, s.now, MEDIA_STREAM_PERIOD_USEC), s.wait) << s.now;
        EXPECT_EQ(drift, s.drift) << s.now;
    }
}

// The tick failures as the latch's statuses, and the start results that are device failures.
TEST(MediaStreamStatusTest, MapsTickFailuresAndDeviceResults)
{
    const std::pair<int, int32_t> speaker[] = {{5, 60}, {6, 61}, {7, 62}, {8, 1}, {9, 69}, {2, 1}, {3, 1}};
    for (auto [code, status] : speaker)
        EXPECT_EQ(media_stream_spk_status(code), status) << code;
    EXPECT_EQ(media_stream_mic_status(8), 67);
    EXPECT_EQ(media_stream_mic_status(13), 1);
    for (int result : {0, 1, 2, 3, 4, 5, 6, 7, 30, 71, 73})
        EXPECT_EQ(media_stream_is_device_failure(result), result >= 4 && result <= 6) << result;
    media_stream* stream = nullptr;
    EXPECT_EQ(media_stream_create(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), MEDIA_STREAM_ERR_NO_OUT);
    EXPECT_EQ(media_stream_create(nullptr, nullptr, nullptr, nullptr, nullptr, &stream), MEDIA_STREAM_ERR_NO_MEMORY);
    EXPECT_EQ(stream, nullptr);
}

// A main queue for the poly switch: the work is kept and run by the test's thread.
struct TestMainQueue {
    std::mutex mutex;
    std::vector<std::pair<void (*)(void*), void*>> work;
    static int dispatch(void (*fn)(void*), void* data, void* user)
    {
        auto* self = static_cast<TestMainQueue*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->work.emplace_back(fn, data);
        return 0;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return work.size();
    }
    void runAll()
    {
        std::vector<std::pair<void (*)(void*), void*>> items;
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.swap(work);
        }
        for (auto& [fn, data] : items)
            fn(data);
    }
};

// Whether some 100 ms of the samples carry a tone near the frequency above the RMS level. A loaded
// machine may leave a gap (a concealed or silent frame) anywhere, which shifts the dominant
// frequency of a longer stretch; 100 ms windows find the tone between the gaps.
bool carriesTone(const std::vector<int16_t>& samples, double frequency, double level)
{
    for (size_t start = 0; start + 1600 <= samples.size(); start += 800) {
        std::vector<int16_t> window(samples.begin() + static_cast<long>(start),
                                    samples.begin() + static_cast<long>(start + 1600));
        double power = 0;
        for (int16_t s : window)
            power += double(s) * s;
        if (std::sqrt(power / 1600) > level
            && std::abs(fakes::dominantFrequency(window, 16000, frequency - 200, frequency + 200) - frequency) <= 3)
            return true;
    }
    return false;
}

class MediaStreamSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (scripted) {
            scripted->enableDirections();
        } else {
            sound->add_default_pair("spk", "mic");
            // The microphone's tone, long enough for the longest test.
            sound->queue_capture(fake_sound_tones::tone(440, 60));
            monitor = std::make_shared<snd_device_monitor>(sound);
            ASSERT_EQ(monitor->start(), SND_OK);
            snd_device_monitor::set_shared(monitor);
            ASSERT_EQ(sound->start_paced(), SND_OK);
        }
        ASSERT_TRUE(server.start());
        ASSERT_EQ(audio_client_global_initialize(), 0);
        ASSERT_EQ(ssl_set_ca_file(server.caFile().c_str()), 0);
        parts = {scripted ? scripted->api() : snd_front_end(), &media_stream_client_ops, nullptr};
        ASSERT_EQ(audio_client_create_with(&client, collectLine, &recorder, &parts), 0);
    }
    void TearDown() override
    {
        if (client)
            audio_client_destroy(client);
        media_stream_set_main_queue(nullptr, nullptr);
        audio_client_global_terminate();
        server.stop();
        if (monitor) {
            sound->stop_paced();
            snd_device_monitor::set_shared(nullptr);
            monitor->stop();
        }
    }

    audio_client_session session(uint32_t mode = 3)
    {
        audio_client_session s;
        audio_client_session_init(&s);
        s.service = 3;
        s.transport_mode = static_cast<int32_t>(mode);
        s.host = const_cast<char*>("localhost");
        s.base_port = server.basePort();
        s.token = const_cast<char*>("tk-media-stream");
        s.call_id = 4242;
        s.locale_id = 1033;
        s.spk_codec = 6;
        s.state_cb = collectReport;
        s.context = &recorder;
        return s;
    }

    bool waitForReport(Report report, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return recorder.waitForReport(report, timeout);
    }
    std::optional<Report> lastReport() const
    {
        std::vector<Report> reports = recorder.reports();
        if (reports.empty())
            return std::nullopt;
        return reports.back();
    }
    // The audio of the connection's realtime packets, from the n-th on.
    std::vector<int16_t> heardOn(int connection, size_t skip) const
    {
        std::vector<fakes::AudioPacket> packets;
        for (const fakes::AudioPacket& p : server.received())
            if (p.connection == connection)
                packets.push_back(p);
        std::vector<ReceivedAudio> audio = fakes::realtimeAudio(packets);
        if (audio.size() <= skip)
            return {};
        return fakes::decodeAudio(std::vector<ReceivedAudio>(audio.begin() + static_cast<long>(skip), audio.end()), 6);
    }
    bool waitHeard(int connection, size_t samples)
    {
        return recorder.waitUntil(
            [&] {
                if (heardOn(connection, 10).size() >= samples)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the server records on its thread
                return false;
            },
            std::chrono::seconds(10));
    }
    // Whether the speaker played the tone in the last half second it played.
    bool playedTone(double frequency) { return speaker.playedTone(frequency); }
    // Until the speaker played the tone (at most 10 s).
    bool waitPlayed(double frequency)
    {
        return recorder.waitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the fake's IO thread plays
                return playedTone(frequency);
            },
            std::chrono::seconds(10));
    }
    // Plays a 3 s tone to the connection and answers whether the speaker played it meanwhile.
    bool playsTone(int connection, double frequency)
    {
        FakeAudioStream stream(server);
        if (!stream.play(connection, {StreamStep::tone(frequency, 150)}))
            return false;
        const bool played = waitPlayed(frequency);
        stream.waitDone();
        return played;
    }

    int startSession(const audio_client_session& s) { return audio_client_start_session(client, &s); }
    int stopSession() { return audio_client_stop_session(client); }

    // Set by a fixture whose failures only the scripted device layer gives: the client runs on it.
    std::optional<ScriptedSnd> scripted;
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    fake_sound_tones::PlayedToneWatch speaker{*sound};
    std::shared_ptr<snd_device_monitor> monitor;
    FakeAudioServer server;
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

// Over DTLS: connecting then connected, the session authenticated with its token and call, the
// microphone's tone heard by the server in 20 ms Opus frames, the server's stream played on the
// device, statistics set once a second, all on the one connection; a stop ends it with a HANGUP.
// The client ends a DTLS connection that brought nothing for 10 s, so the server's stream never
// pauses, whatever a slow machine's waits: silence while the microphone's audio is checked (the
// voice chain holds the microphone back for a while once the far end sounds), then its tone.
TEST_F(MediaStreamSessionTest, DtlsSessionCarriesAudioBothWays)
{
    kivo::test::ScopedEnvironment logStats("KIVO_ENV_AUDIO_CLIENT_LOG_STATS", "1");
    server.setAuthAnswers({AuthAnswer{}});
    audio_client_session s = session();
    ASSERT_EQ(startSession(s), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    EXPECT_EQ(recorder.reports().front(), (Report{1, 0}));
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
    const int connection = server.openConnection();
    FakeAudioStream quiet(server);
    ASSERT_TRUE(quiet.play(connection, {StreamStep::silence(3000)}));
    std::vector<fakes::AuthRecord> requests = server.authMessages(fakes::AuthRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sessionToken, "tk-media-stream");
    EXPECT_EQ(requests[0].callId, 4242u);
    EXPECT_EQ(requests[0].transport, AudioTransport::Dtls);

    ASSERT_TRUE(waitHeard(connection, 50 * 320)) << recorder.text();
    std::vector<ReceivedAudio> audio = fakes::realtimeAudio(server.received());
    ASSERT_GT(audio.size(), 10u);
    EXPECT_EQ(audio.back().codec, 6u);
    EXPECT_NEAR(fakes::dominantFrequency(heardOn(connection, 10), 16000, 300, 600), 440, 2);

    // The tone goes on from the silence's last packet, in sequence.
    quiet.stop();
    const auto frames = static_cast<uint32_t>(quiet.sent() + quiet.failed());
    fakes::StreamOptions next;
    next.firstSeq = static_cast<uint16_t>(next.firstSeq + frames);
    next.firstSampleTime += frames * static_cast<uint32_t>(fakes::fakeCodecFrame(next.codec));
    FakeAudioStream tone(server);
    ASSERT_TRUE(tone.play(connection, {StreamStep::tone(1000, 3000)}, next));
    EXPECT_TRUE(waitPlayed(1000)) << recorder.text();

    // Once a second: the connection count and the loop's own line, and the voice chain's metrics
    // as keys and a line of their own. Keys and line are set together: the line with the state
    // the key holds comes by the end of its second.
    ASSERT_TRUE(recorder.waitForLine("media stream: thz="));
    client_stats* stats = audio_client_get_stats(client);
    auto stat = [stats](uint32_t key) {
        client_stats_lock(stats);
        const float value = stats->current[key];
        client_stats_unlock(stats);
        return value;
    };
    EXPECT_EQ(stat(17), 1.0f);
    ASSERT_TRUE(recorder.waitForLine("vqe2: ec_state: ")) << recorder.text();
    EXPECT_TRUE(recorder.waitForLine("vqe2: ec_state: " + std::to_string(std::lround(stat(25))) + " "))
        << recorder.text();

    // Never silent, the connection was never given up.
    EXPECT_EQ(lastReport(), (Report{2, 0}));
    EXPECT_EQ(server.openConnection(), connection);
    tone.stop();
    EXPECT_EQ(stopSession(), 0);
    EXPECT_TRUE(server.waitForAuth(fakes::AuthHangup, 1));
    EXPECT_TRUE(recorder.hasLine("media stream: thread exiting"));
}

// The empty socket receives of each media loop pass, counted through the DTLS transport at the
// top of every pass (on the media stream thread) while recording.
struct EmptyReadsPerPass {
    audio_client_s* client = nullptr;
    std::atomic<bool> recording{false};
    std::mutex mutex;
    std::vector<uint64_t> perPass;
    uint64_t last = 0;
    bool haveLast = false;

    static void onPass(uint64_t, void* user_data)
    {
        auto* self = static_cast<EmptyReadsPerPass*>(user_data);
        media_stream* stream = self->client->media_stream;
        if (!stream || stream->transport != &trn_dtls || !stream->transport_state)
            return;
        const uint64_t now = trn_dtls_get_empty_reads(stream->transport_state);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (self->recording && self->haveLast)
            self->perPass.push_back(now - self->last);
        self->last = now;
        self->haveLast = true;
    }
    std::vector<uint64_t> counts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return perPass;
    }
    void reset(audio_client_s* of)
    {
        std::lock_guard<std::mutex> lock(mutex);
        client = of;
        perPass.clear();
        haveLast = false;
    }
};

// While the server streams to it and the client sends its microphone, a pass of the media loop
// asks the socket for a datagram that is not there at most once: the receive that ends the
// pass's reads. (The write of the microphone's packet used to read the socket again.)
TEST_F(MediaStreamSessionTest, APassFindsTheSocketEmptyAtMostOnce)
{
    // The observer is process-wide and may be in a call while it is removed: the counter outlives
    // the test, and the observer goes with the test body, before the client does.
    static EmptyReadsPerPass counter;
    counter.reset(client);
    struct RemoveObserver {
        ~RemoveObserver() { media_stream_set_pass_observer(nullptr, nullptr); }
    } removeObserver;
    media_stream_set_pass_observer(EmptyReadsPerPass::onPass, &counter);
    server.setAuthAnswers({AuthAnswer{}});
    ASSERT_EQ(startSession(session()), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    const int connection = server.openConnection();
    ASSERT_TRUE(waitHeard(connection, 10 * 320));

    counter.recording = true;
    FakeAudioStream stream(server);
    ASSERT_TRUE(stream.play(connection, {StreamStep::tone(1000, 100)}));
    ASSERT_TRUE(stream.waitDone());
    counter.recording = false;

    const std::vector<uint64_t> counts = counter.counts();
    ASSERT_GE(counts.size(), 50u); // the stream lasts 2 s: some 100 passes
    const uint64_t most = *std::max_element(counts.begin(), counts.end());
    EXPECT_LE(most, 1u);
    // The counting sees the receives: nearly every pass ends its reads on an empty socket.
    EXPECT_GE(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), counts.size() / 2);
    EXPECT_EQ(stopSession(), 0);
}

// A transport closed by the server: reconnecting, then connected again on a new connection that
// carries the audio. Whichever notices the close first ends the connection: the transport's
// closed event, the speaker's service or the microphone's send.
TEST_F(MediaStreamSessionTest, ClosedTransportReconnects)
{
    struct Case {
        uint32_t mode;
        AudioTransport transport;
    };
    const Case cases[] = {{3, AudioTransport::Dtls}, {1, AudioTransport::WebSocket}};
    server.setAuthAnswers({AuthAnswer{}});
    const std::string url = "ws://localhost:" + std::to_string(server.basePort());
    for (const Case& c : cases) {
        SCOPED_TRACE(fakes::audioTransportName(c.transport));
        recorder.clear();
        audio_client_session s = session(c.mode);
        s.websocket_url = const_cast<char*>(url.c_str());
        ASSERT_EQ(startSession(s), 0);
        ASSERT_TRUE(waitForReport({2, 0}));
        ASSERT_TRUE(server.waitForOpen(c.transport, 1));
        const int first = server.openConnection();
        recorder.clear();
        server.shutdownConnections();
        ASSERT_TRUE(waitForReport({3, 0}));
        ASSERT_TRUE(waitForReport({2, 0}));
        EXPECT_TRUE(recorder.hasLine("media stream: media stream trn closed")
                    || recorder.hasLine("media stream: spk tick failed; err=2 res=1")
                    || recorder.hasLine("media stream: mic tick failed; err=13 res=1"))
            << recorder.text();
        ASSERT_TRUE(server.waitForOpen(c.transport, 1));
        const int second = server.openConnection();
        EXPECT_NE(second, first);
        ASSERT_TRUE(waitHeard(second, 20 * 320));
        EXPECT_NEAR(fakes::dominantFrequency(heardOn(second, 10), 16000, 300, 600), 440, 2);
        EXPECT_EQ(stopSession(), 0);
        ASSERT_TRUE(server.waitForNoneOpen());
    }
}

// The server's refusals and hang-ups end the session in state 8 with their status.
TEST_F(MediaStreamSessionTest, ServerHangupAndRefusalEndInState8)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> hangup; // none: refused at authentication
        Report report;
    };
    const Case cases[] = {
        {"hangup 302", 302u, {8, 69}},
        {"hangup 500", 500u, {8, 62}},
        {"auth 403", std::nullopt, {8, 63}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        AuthAnswer answer;
        if (!c.hangup) {
            answer.status = 403;
            answer.authorized = false;
        }
        server.setAuthAnswers({answer});
        audio_client_session s = session();
        ASSERT_EQ(startSession(s), 0);
        if (c.hangup) {
            ASSERT_TRUE(waitForReport({2, 0}));
            ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
            ASSERT_TRUE(server.sendHangup(server.openConnection(), *c.hangup));
        }
        ASSERT_TRUE(waitForReport(c.report));
        EXPECT_EQ(lastReport(), c.report);
        EXPECT_EQ(stopSession(), 0);
    }
    // Each of the server's HANGUPs was answered with FINISH, not taken for a reconnection.
    EXPECT_EQ(server.authMessages(fakes::AuthFinish).size(), 2u);
}

// The sessions of a client on the scripted device layer.
class MediaStreamScriptedDeviceTest : public MediaStreamSessionTest {
protected:
    MediaStreamScriptedDeviceTest() { scripted.emplace(); }
};

// A microphone the device layer refuses once the speaker started fails the start with 7.
TEST_F(MediaStreamScriptedDeviceTest, RefusedMicrophoneFailsTheStart)
{
    server.setAuthAnswers({AuthAnswer{}});
    scripted->setMicStartStatus(AUDIO_CLIENT_ERR_NOT_SUPPORTED);
    audio_client_session s = session();
    EXPECT_EQ(startSession(s), AUDIO_CLIENT_ERR_MIC_REFUSED);
    EXPECT_TRUE(recorder.hasLine("media stream: failed to start mic audio; err=9")) << recorder.text();
    EXPECT_TRUE(recorder.hasLine("media stream: thread exiting"));
    EXPECT_FALSE(audio_client_is_session_active(client));
}

// A microphone that never delivers a frame (every capture cycle lost) ends the connected session
// in state 7 with status 67.
TEST_F(MediaStreamSessionTest, SilentMicrophoneEndsTheSession)
{
    server.setAuthAnswers({AuthAnswer{}});
    sound->fail("capture", SND_ERR_TIMED_OUT, 1'000'000);
    audio_client_session s = session();
    ASSERT_EQ(startSession(s), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    ASSERT_TRUE(waitForReport({7, 67}, std::chrono::seconds(15)));
    EXPECT_TRUE(recorder.hasLine("media stream: mic tick failed; err=8 res=2"));
    EXPECT_EQ(stopSession(), 0);
}

// DTLS unreachable: the latch falls back to the session's WebSocket URL, and the session carries
// audio both ways over it. The fake server is silent until it plays, and the client ends a
// WebSocket that brought nothing for 15 s: the tone comes first, while the microphone's audio
// gathers, so that a slow machine's wait for that audio cannot outlast the silence allowed.
TEST_F(MediaStreamSessionTest, WebSocketFallbackCarriesTheSession)
{
    server.setAuthAnswers({AuthAnswer{}});
    server.setDtlsSilent(true);
    const std::string url = "ws://localhost:" + std::to_string(server.basePort());
    audio_client_session s = session();
    s.websocket_url = const_cast<char*>(url.c_str());
    ASSERT_EQ(startSession(s), 0);
    ASSERT_TRUE(waitForReport({2, 0}, std::chrono::seconds(30)));
    ASSERT_TRUE(server.waitForOpen(AudioTransport::WebSocket, 1));
    std::vector<fakes::UpgradeRequest> upgrades = server.upgrades();
    ASSERT_FALSE(upgrades.empty());
    EXPECT_EQ(upgrades.back().path, "/audio");
    const int connection = server.openConnection();
    EXPECT_TRUE(playsTone(connection, 700)) << recorder.text();
    ASSERT_TRUE(waitHeard(connection, 30 * 320)) << recorder.text();
    EXPECT_NEAR(fakes::dominantFrequency(heardOn(connection, 10), 16000, 300, 600), 440, 2);
}

// A poly brain without a poly server goes on as a plain client; its first client's arrival
// switches it to serving at the next pass (device layer re-made on the main queue, jitter
// buffer released), the last client's departure back.
TEST_F(MediaStreamSessionTest, PolyBrainSwitchesModesWithItsClients)
{
    TestMainQueue queue;
    media_stream_set_main_queue(TestMainQueue::dispatch, &queue);
    server.setAuthAnswers({AuthAnswer{}});
    audio_client_force_poly_mode(client, AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    audio_client_session s = session();
    ASSERT_EQ(startSession(s), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    EXPECT_TRUE(recorder.hasLine("media stream: Failed to create poly server"));
    media_stream* stream = client->media_stream;
    ASSERT_NE(stream, nullptr);

    media_stream_poly_event(MEDIA_STREAM_POLY_CLIENT_ADDED, 2, stream); // not the first client
    media_stream_poly_event(9, 0, stream);
    EXPECT_TRUE(recorder.hasLine("media stream: poly server event unknown -- event: 9"));
    media_stream_poly_event(MEDIA_STREAM_POLY_CLIENT_ADDED, 1, stream);
    ASSERT_TRUE(recorder.waitForLine("media stream: switching poly mode to 2"));
    // The line comes just before the mode is set.
    EXPECT_TRUE(
        recorder.waitUntil([&] { return audio_client_get_poly_mode(client) == AUDIO_CLIENT_POLY_BRAIN_SERVING; }));
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));
    queue.runAll(); // the main queue re-makes the device layer
    EXPECT_TRUE(recorder.hasLine("recreating snd"));

    media_stream_poly_event(MEDIA_STREAM_POLY_CLIENT_REMOVED, 0, stream);
    ASSERT_TRUE(recorder.waitForLine("media stream: switching poly mode to 1"));
    EXPECT_TRUE(
        recorder.waitUntil([&] { return audio_client_get_poly_mode(client) == AUDIO_CLIENT_POLY_BRAIN_ACCEPT; }));
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));
    queue.runAll();
    // Still connected and sending throughout.
    EXPECT_EQ(lastReport(), (Report{2, 0}));
    const int connection = server.openConnection();
    const size_t before = fakes::realtimeAudio(server.received()).size();
    ASSERT_TRUE(recorder.waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return fakes::realtimeAudio(server.received()).size() > before + 10;
        },
        std::chrono::seconds(5)));
    EXPECT_NE(connection, 0);
}

// A poly brain in its room: it announces its poly context to the audio server; a room client
// that was offered a dead and a live candidate connects to the live brain, which then serves it:
// the client's microphone is mixed into the brain's uplink (the server hears both tones) and the
// server's audio reaches the client. A candidate with a token of another call is refused. When
// the client falls silent the brain drops it and goes back to accepting.
TEST_F(MediaStreamSessionTest, PolyBrainServesARoomClient)
{
    using namespace poly_test;
    TestMainQueue queue;
    media_stream_set_main_queue(TestMainQueue::dispatch, &queue);
    ASSERT_EQ(poly_credentials_install(sharedCredentials()), 0);
    media_stream_set_poly_server_ops(&poly_server_media_stream_ops);
    poly_server_set_media_stream_listen("127.0.0.1", 0);
    struct Restore {
        ~Restore()
        {
            poly_server_set_media_stream_listen(nullptr, 0);
            media_stream_set_poly_server_ops(nullptr);
            poly_credentials_uninstall();
        }
    } restore;

    server.setAuthAnswers({AuthAnswer{}});
    audio_client_force_poly_mode(client, AUDIO_CLIENT_POLY_BRAIN_ACCEPT);
    audio_client_session s = session();
    ASSERT_EQ(startSession(s), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    const int connection = server.openConnection();
    // The server's downlink never pauses, as a live one's does not: the speaker stream gives up on
    // a connection silent for 10 s, which a loaded machine can reach before the tone below.
    FakeAudioStream downlink(server);
    ASSERT_TRUE(downlink.play(connection, {StreamStep::silence(3000)}));

    // The brain's request names its call token and its local addresses.
    std::string callToken;
    for (const fakes::AudioPacket& p : server.received()) {
        uint16_t type = 0;
        if (qrp_header_parse(p.bytes.data(), p.bytes.size(), &type, nullptr, nullptr) != 0 || type != 3)
            continue;
        auth_packet* request = nullptr;
        ASSERT_EQ(auth_packet_create(&request), 0);
        if (request->parse(request, p.bytes.data(), p.bytes.size()) == 0 && request->get_poly_context(request)) {
            callToken = request->get_poly_context(request)->call_token();
            EXPECT_GT(request->get_poly_context(request)->local_addresses_size(), 0);
        }
        request->destroy(request);
    }
    ASSERT_FALSE(callToken.empty());
    poly_server* brain = poly_server_media_stream_last();
    ASSERT_NE(brain, nullptr);
    ASSERT_TRUE(recorder.waitUntil([&] { return poly_server_bound_port(brain) != 0; }));
    const uint32_t basePort = static_cast<uint32_t>(poly_server_bound_port(brain) - 200);

    auto roomClient = [&](std::vector<std::pair<std::string, std::string>> candidates) {
        return makeRoomConnector(candidates, basePort, 2077, 5'000'000, nullptr);
    };
    auto stranger = roomClient({{"127.0.0.1", "another-call:7"}});
    EXPECT_EQ(stranger->ops.open(stranger.get(), nullptr, nullptr), POLY_CONNECTOR_NONE_WON);

    auto room = roomClient({{"127.0.0.2", callToken + ":7"}, {"127.0.0.1", callToken + ":7"}});
    ASSERT_EQ(room->ops.open(room.get(), nullptr, nullptr), POLY_CONNECTOR_OK);
    TestPolyClient member(room->winner);
    // The room client speaks a 1 kHz tone at 20 ms a frame while the brain's microphone has 440 Hz.
    uint64_t sample = 0;
    auto speak = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            std::vector<int16_t> frame(kFrame);
            for (size_t n = 0; n < frame.size(); ++n)
                frame[n] = static_cast<int16_t>(
                    std::lround(8000 * std::sin(2 * std::numbers::pi * 1000 * double(sample + n) / 16000)));
            sample += frame.size();
            member.sendFrame(frame);
            member.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    speak(10);
    ASSERT_TRUE(recorder.waitForLine("media stream: switching poly mode to 2")) << recorder.text();
    EXPECT_TRUE(recorder.hasLine("media stream: poly server client added -- client_count: 1"));
    // The device layer's re-making is queued for the main queue; this test keeps the devices it
    // has (their re-making is the client core's own test).
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 1; }));

    const size_t before = fakes::realtimeAudio(server.received()).size();
    speak(150);
    const std::vector<int16_t> uplink = heardOn(connection, before + 25);
    ASSERT_GE(uplink.size(), 50u * 320) << recorder.text();

    // The server's 700 Hz reaches the room client (after the brain's own playout delays). Its
    // packets go on from the silence's, and silence follows it again.
    downlink.stop();
    const auto framesSent = static_cast<uint32_t>(downlink.sent() + downlink.failed());
    fakes::StreamOptions following;
    following.firstSeq = static_cast<uint16_t>(following.firstSeq + framesSent);
    following.firstSampleTime += framesSent * static_cast<uint32_t>(fakes::fakeCodecFrame(following.codec));
    FakeAudioStream stream(server);
    ASSERT_TRUE(stream.play(connection, {StreamStep::tone(700, 250), StreamStep::silence(3000)}, following));
    auto heardTone = [&] {
        std::vector<int16_t> recent;
        for (size_t i = member.frames.size() > 25 ? member.frames.size() - 25 : 0; i < member.frames.size(); ++i)
            recent.insert(recent.end(), member.frames[i].begin(), member.frames[i].end());
        int peak = 0;
        for (int16_t v : recent)
            peak = std::max(peak, std::abs(int{v}));
        return recent.size() == 25 * kFrame && peak > 2000
            && std::abs(fakes::dominantFrequency(recent, 16000, 500, 900) - 700) <= 3;
    };
    EXPECT_TRUE(kivo::test::stepUntil([&] { speak(10); }, heardTone, std::chrono::seconds(20))) << recorder.text();

    // Silence from the client: after 400 empty services (8 s) the brain lets it go. The uplink's
    // tones are looked for only now, as the client goes quiet anyway: on a loaded machine the
    // search could outlast those 8 s while the client should still be speaking.
    EXPECT_NEAR(fakes::dominantFrequency(uplink, 16000, 300, 600), 440, 3);
    EXPECT_NEAR(fakes::dominantFrequency(uplink, 16000, 800, 1300), 1000, 3);
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.hasLine("media stream: switching poly mode to 1"); },
                                   std::chrono::seconds(20)))
        << recorder.text();
    EXPECT_TRUE(recorder.hasLine("timed out 400 in a row"));
    EXPECT_TRUE(
        recorder.waitUntil([&] { return audio_client_get_poly_mode(client) == AUDIO_CLIENT_POLY_BRAIN_ACCEPT; }));
    ASSERT_TRUE(recorder.waitUntil([&] { return queue.size() == 2; }));
    EXPECT_EQ(lastReport(), (Report{2, 0}));
    stream.stop();
    room.reset();
    stranger.reset();
    EXPECT_EQ(stopSession(), 0);
}

} // namespace media_stream_test

namespace media_stream_test {

// A room client: its session without audio receives the brains announced by the audio server (a
// dead one and a live one); its next session of the same call is a poly client that finds the
// live brain, whose uplink then carries the client's microphone while the client's loudspeaker
// plays what the brain sends it.
TEST_F(MediaStreamSessionTest, RoomClientFindsTheBrainAfterASessionWithoutAudio)
{
    using namespace poly_test;
    CollectingLogger brainLog;
    CodecPtr codec = makeCodec();
    ASSERT_EQ(poly_credentials_install(sharedCredentials()), 0);
    const poly_credentials& pair = sharedCredentials();
    poly_server* brain = nullptr;
    ASSERT_EQ(poly_server_create(&brain, brainLog.logger(), 0, pair.certificate.data(), pair.certificate.size(),
                                 pair.key.data(), pair.key.size(), codec.get(), 5150, "room-call", nullptr, nullptr),
              0);
    poly_server_set_listen_host(brain, "127.0.0.1");
    ASSERT_EQ(poly_server_start(brain), 0);
    ASSERT_TRUE(recorder.waitUntil([&] { return poly_server_bound_port(brain) != 0; }));
    poly_connector_options options;
    options.candidate_base_port = static_cast<uint32_t>(poly_server_bound_port(brain) - 200);
    media_stream_set_poly_connector_factory(poly_connector_factory, &options);
    struct Restore {
        poly_server* brain;
        ~Restore()
        {
            media_stream_set_poly_connector_factory(nullptr, nullptr);
            poly_server_stop(brain);
            poly_server_destroy(brain);
            poly_credentials_uninstall();
        }
    } restore{brain};

    server.setAuthAnswers({AuthAnswer{}});
    char multimic[] = "multimic_audio_feature";
    char* features[] = {multimic};
    audio_client_session first = session();
    first.features = features;
    first.feature_count = 1;
    first.mic_mute = 1;
    first.spk_mute = 1;
    ASSERT_EQ(startSession(first), 0);
    ASSERT_TRUE(waitForReport({2, 0}));
    EXPECT_TRUE(recorder.hasLine("poly mode=off"));
    // The audio server names the room's brains in a realtime packet.
    rt_packet* announce = nullptr;
    ASSERT_EQ(rt_packet_create(&announce), 0);
    auto* candidates = new qrp::PolyMessage;
    for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
        qrp::PolyEndpoint* endpoint = candidates->add_candidates();
        endpoint->set_address(address);
        endpoint->set_token("room-call:client-5");
    }
    announce->set_poly_info(announce, candidates);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(announce->render(announce, &bytes, &length), 0);
    ASSERT_TRUE(server.send(server.openConnection(), fakes::Bytes(bytes, bytes + length)));
    free(bytes);
    announce->destroy(announce);
    ASSERT_TRUE(recorder.waitForLine("poly_info n=2"));
    for (const std::string& line : recorder.lines())
        EXPECT_EQ(line.find("room-call:client-5"), std::string::npos) << line;
    EXPECT_EQ(stopSession(), 0);

    audio_client_session second = session();
    second.features = features;
    second.feature_count = 1;
    ASSERT_EQ(startSession(second), 0);
    EXPECT_TRUE(recorder.hasLine("poly mode=client"));

    // The brain's loop, run here at 20 ms a frame: a silent own microphone and the server's 700 Hz.
    media_stream_poly_frame spk;
    std::vector<int16_t> mixed(kFrame);
    std::vector<int16_t> uplink;
    std::vector<rt_packet_volume> volumes;
    std::vector<rt_packet_ntp_timestamp> ntp;
    uint64_t sample = 0;
    auto brainFrames = [&](int frames) {
        const std::vector<int16_t> silence(kFrame, 0);
        for (int i = 0; i < frames; ++i) {
            poly_server_process_authenticating(brain);
            spk.samples.resize(kFrame);
            for (size_t n = 0; n < kFrame; ++n)
                spk.samples[n] = static_cast<int16_t>(
                    std::lround(8000 * std::sin(2 * std::numbers::pi * 700 * double(sample + n) / 16000)));
            sample += kFrame;
            poly_server_frame_io io;
            io.capture_time = static_cast<double>(qsys_time_nsec()) / 1e9;
            io.spk_frame = &spk;
            io.mixed = mixed.data();
            io.volumes = &volumes;
            io.ntp = &ntp;
            ASSERT_EQ(poly_server_send_frame(brain, silence.data(), kFrame, &io), 0);
            if (io.active_count > 0)
                uplink.insert(uplink.end(), mixed.begin(), mixed.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    kivo::test::stepUntil([&] { brainFrames(10); }, [&] { return poly_server_active_count(brain) != 0; });
    ASSERT_EQ(poly_server_active_count(brain), 1) << recorder.text();
    ASSERT_TRUE(waitForReport({2, 0}));
    // 4 s of the brain's frames: the client's speaker plays its 700 Hz meanwhile.
    bool played700 = false;
    for (int i = 0; i < 20; ++i) {
        brainFrames(10);
        played700 = played700 || playedTone(700);
    }
    ASSERT_GE(uplink.size(), 100u * kFrame);
    const std::vector<int16_t> recent(uplink.end() - 100 * kFrame, uplink.end());
    // The brain hears the room client's microphone: its tone, at whatever level the client's voice
    // chain leaves it while the client's speaker plays, above digital silence.
    EXPECT_TRUE(carriesTone(recent, 440, 1.0)) << "the brain hears the room client's microphone";
    EXPECT_TRUE(played700) << recorder.text();

    // The client's stop says goodbye to the brain, which lets it go.
    EXPECT_EQ(stopSession(), 0);
    kivo::test::stepUntil([&] { brainFrames(1); }, [&] { return poly_server_active_count(brain) != 1; });
    EXPECT_EQ(poly_server_active_count(brain), 0);
}

} // namespace media_stream_test
