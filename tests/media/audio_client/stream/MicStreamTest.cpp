#include "media/audio_client/stream/mic_stream.h"

#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/wire/rt_packet.h"
#include "media/audio_client/wire/rt_packet_audio.h"

#include "tests/media/audio_client/stream/StreamTestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/StepUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace mic_stream_test {

using fakes::ReceivedAudio;

class MicStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    // The realtime packets the server has, once at least `count` arrived (at most 10 s).
    std::vector<ReceivedAudio> received(size_t count)
    {
        auto realtime = [this] { return fakes::realtimeAudio(server.received()); };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (realtime().size() < count && std::chrono::steady_clock::now() < deadline)
            server.waitForPackets(server.received().size() + 1, std::chrono::milliseconds(100));
        return realtime();
    }

    // The frame with the sequence number, once the server has it (none after 10 s).
    std::optional<ReceivedAudio> receivedWithSeq(uint32_t seq)
    {
        std::optional<ReceivedAudio> found;
        kivo::test::stepUntil(
            [this] { server.waitForPackets(server.received().size() + 1, std::chrono::milliseconds(100)); },
            [&] {
                for (const ReceivedAudio& packet : fakes::realtimeAudio(server.received())) {
                    if (packet.seq == seq)
                        found = packet;
                }
                return found.has_value();
            });
        return found;
    }

    // Whether the server has the newest packet the stream sent, within 10 s.
    bool lastSentArrived(StreamHarness& harness)
    {
        // The stream moves its sequence number on once a packet has gone.
        rt_packet_audio* sent = harness.mic->packet->audio;
        return receivedWithSeq((sent->get_seq(sent) + 0xffff) & 0xffff).has_value();
    }

    fakes::FakeAudioServer server;
};

// Frame k of the stream: its sample time over the first packet's, in codec frames.
int64_t frameIndex(const ReceivedAudio& packet, const ReceivedAudio& first, int frame)
{
    return static_cast<int32_t>(packet.sampleTime - first.sampleTime) / frame;
}

// One packet per 20 ms frame the device layer captured, with consecutive sequence numbers and
// sample times one codec frame apart, the codec named in each; a ping once a second of the
// stream's clock. With an 8 kHz codec every frame is resampled to 160 samples and still carries
// the voice.
TEST_F(MicStreamTest, SendsEveryFrameWithContinuousSequenceAndSampleTime)
{
    struct Case {
        int32_t codec;
        int frame;
        bool deviceThread;
    } cases[] = {{6, 320, true}, {9, 160, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        server.setAuthAnswers({});
        const size_t before = fakes::realtimeAudio(server.received()).size();
        StreamHarness harness(server);
        StreamSetup setup;
        setup.codec = c.codec;
        setup.deviceThread = c.deviceThread;
        setup.captureFrequency = 500;
        harness.start(setup);
        ASSERT_FALSE(HasFatalFailure());
        harness.run(150);
        harness.syncDevice();
        harness.run(2, false); // what the last device steps queued
        harness.flush();
        // The layer's cycles hand over 20 ms a pass, less what its resampler and chain hold back.
        const uint32_t captured = harness.captured();
        ASSERT_GE(captured, 145u);
        ASSERT_LE(captured, 150u);
        std::vector<ReceivedAudio> all = received(before + captured);
        ASSERT_EQ(all.size(), before + captured);
        std::vector<ReceivedAudio> packets(all.begin() + static_cast<long>(before), all.end());
        int pings = 0;
        int64_t lastPing = -1;
        for (size_t i = 0; i < packets.size(); ++i) {
            const ReceivedAudio& p = packets[i];
            EXPECT_EQ(p.codec, static_cast<uint32_t>(c.codec));
            EXPECT_FALSE(p.audio.empty());
            if (i > 0) {
                EXPECT_EQ(p.seq, (packets[i - 1].seq + 1) & 0xffff) << i;
                EXPECT_EQ(p.sampleTime - packets[i - 1].sampleTime, static_cast<uint32_t>(c.frame)) << i;
            }
            if (p.flags & 1) {
                ++pings;
                // A second of the stream's clock: 50 frames, give or take the one a pass's
                // cycles may hand over a pass early or late.
                if (lastPing >= 0) {
                    EXPECT_NEAR(static_cast<int64_t>(i) - lastPing, 50, 2) << i;
                }
                lastPing = static_cast<int64_t>(i);
            }
        }
        EXPECT_NEAR(pings, 3, 1);
        // The statistics: 50 packets a second of the stream's clock.
        mic_stream_report_stats(harness.mic, stream_clock_usec(harness.mic->clock));
        EXPECT_NEAR(audio_client_get_stats(harness.client)->current[1], 50, 1);
        EXPECT_EQ(harness.mic->period_packets, 0u) << "a new period";
        const std::vector<int16_t> heard =
            fakes::decodeAudio(std::vector<ReceivedAudio>(packets.begin() + 25, packets.end()), c.codec);
        ASSERT_FALSE(heard.empty());
        EXPECT_NEAR(fakes::dominantFrequency(heard, fakes::fakeCodecRate(c.codec), 400, 600), 500, 2);
        harness.tearDown();
    }
}

// The stream's 1 kHz test tone, encoded with opus-low, decodes to 1 kHz at the server.
TEST_F(MicStreamTest, TestToneThroughOpusLowDecodesToOneKilohertz)
{
    StreamHarness harness(server);
    StreamSetup setup;
    setup.micTone = 1000;
    harness.start(setup);
    ASSERT_FALSE(HasFatalFailure());
    harness.run(100, false);
    std::vector<ReceivedAudio> packets = received(98);
    ASSERT_GE(packets.size(), 98u);
    const std::vector<int16_t> heard =
        fakes::decodeAudio(std::vector<ReceivedAudio>(packets.begin() + 10, packets.end()), 6);
    ASSERT_GT(heard.size(), 16000u);
    EXPECT_NEAR(fakes::dominantFrequency(heard, 16000, 500, 2000), 1000, 2);
    // Amplitude 0.2 of full scale.
    double power = 0;
    for (int16_t s : heard)
        power += double(s) * s;
    EXPECT_NEAR(std::sqrt(2 * power / static_cast<double>(heard.size())) / 32768, 0.2, 0.03);
}

// Muted, the stream sends only every fifth frame (every twentieth after 250) when the server
// accepts silence while muted; pings go through whatever their count, one a second. Without the
// server's flag every frame is sent. Muted frames carry no audio.
TEST_F(MicStreamTest, MuteSuppressionOnlyWithTheServersFlag)
{
    for (uint32_t flags : {1u, 0u}) {
        SCOPED_TRACE(flags);
        const size_t before = fakes::realtimeAudio(server.received()).size();
        StreamHarness harness(server);
        StreamSetup setup;
        setup.micMute = 1;
        setup.serverFlags = flags;
        harness.start(setup);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(mic_stream_is_muted(harness.mic));
        harness.run(410);
        harness.run(2, false);
        harness.flush();
        ASSERT_GE(harness.captured(), 400u);
        auto kept = [&](int64_t k) { return flags == 0 || (k <= 249 ? k % 5 == 0 : k % 20 == 0); };
        ASSERT_TRUE(lastSentArrived(harness));
        std::vector<ReceivedAudio> all = fakes::realtimeAudio(server.received());
        ASSERT_GT(all.size(), before);
        std::vector<ReceivedAudio> packets(all.begin() + static_cast<long>(before), all.end());
        std::set<int64_t> got;
        std::vector<int64_t> pings;
        for (size_t i = 0; i < packets.size(); ++i) {
            const ReceivedAudio& p = packets[i];
            const int64_t k = frameIndex(p, packets[0], 320);
            got.insert(k);
            EXPECT_TRUE(p.audio.empty()) << k;
            if (p.flags & 1)
                pings.push_back(k);
            else if (!kept(k))
                ADD_FAILURE() << "frame " << k << " went through without a ping";
            if (i > 0) {
                EXPECT_EQ(p.seq, (packets[i - 1].seq + 1) & 0xffff) << "dropped packets use no sequence number";
            }
        }
        for (int64_t k = 0; k < 400; ++k) {
            if (kept(k)) {
                EXPECT_EQ(got.count(k), 1u) << "frame " << k << " was dropped";
            }
        }
        // A ping a second of the stream's clock: every 50 frames, give or take a pass's cycles.
        ASSERT_GE(pings.size(), 7u);
        for (size_t i = 1; i < pings.size(); ++i)
            EXPECT_NEAR(pings[i] - pings[i - 1], 50, 2) << pings[i];
        harness.tearDown();
    }
}

// The first IO beginning takes the connection record's mute, unless the application chose one
// on the stream before: a mute set while the session connects is not undone.
TEST_F(MicStreamTest, TheRecordsMuteHoldsUnlessTheApplicationChoseOneFirst)
{
    struct Case {
        uint8_t record;
        std::optional<uint8_t> chosen;
        bool muted;
    };
    for (const Case& c :
         {Case{1, std::nullopt, true}, Case{0, std::nullopt, false}, Case{0, 1, true}, Case{1, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "record " << int(c.record) << ", chosen "
                                        << (c.chosen ? std::to_string(*c.chosen) : "none"));
        StreamHarness harness(server);
        StreamSetup setup;
        setup.micMute = c.record;
        setup.micMuteChosen = c.chosen;
        harness.start(setup);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(mic_stream_is_muted(harness.mic), c.muted);
        harness.tearDown();
    }
}

// Round-trip times that rise by 250 ms on nine successive packets bring the network score to -9:
// the stream throttles, sending only its pings, now ten times a second, without audio. A
// round-trip time of 500 ms or less ends it at once.
TEST_F(MicStreamTest, ThrottlesOnRisingRoundTripTimes)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    mic_stream* mic = harness.mic;
    auto setRtt = [&](int64_t usec) {
        stream_context_record_ping(&harness.client->streams, 7, 1'000'000);
        stream_context_match_pong(&harness.client->streams, 7, 1'000'000 + usec);
    };
    // Passes until the stream has taken another frame: a pass's cycles may bring none.
    auto anotherFrame = [&] {
        const uint32_t sent = mic->frames_sent;
        for (int i = 0; i < 5 && mic->frames_sent == sent; ++i)
            harness.run(1);
        ASSERT_GT(mic->frames_sent, sent);
    };
    auto written = [&] { return static_cast<size_t>(mic->frames_sent - mic->throttled); };
    harness.run(10);
    for (int i = 0; i <= 8; ++i) {
        setRtt(600'000 + 250'000 * i);
        ASSERT_NO_FATAL_FAILURE(anotherFrame());
    }
    EXPECT_EQ(mic->network_score, -8);
    EXPECT_EQ(mic->throttled, 0u) << "not throttled at -8";
    const size_t beforeThrottle = written();
    setRtt(600'000 + 250'000 * 9);
    ASSERT_NO_FATAL_FAILURE(anotherFrame());
    EXPECT_EQ(mic->network_score, -9);
    EXPECT_TRUE(harness.hasLine("degrading network_score=-9"));
    EXPECT_GE(mic->throttled, 1u) << "the frame sent at -9 was throttled";
    harness.run(50);
    harness.flush();
    std::vector<ReceivedAudio> all = received(written());
    ASSERT_EQ(all.size(), written());
    // A second of the stream's clock: only the pings, every 100 ms, without audio.
    const std::vector<ReceivedAudio> during(all.begin() + static_cast<long>(beforeThrottle), all.end());
    ASSERT_GE(during.size(), 9u);
    ASSERT_LE(during.size(), 11u);
    for (size_t i = 0; i < during.size(); ++i) {
        EXPECT_TRUE(during[i].flags & 1) << i;
        EXPECT_TRUE(during[i].audio.empty()) << i;
        if (i > 0) {
            EXPECT_NEAR(frameIndex(during[i], during[i - 1], 320), 5, 1) << i;
        }
    }
    EXPECT_GE(frameIndex(during[0], all[beforeThrottle - 1], 320), 2) << "a throttled frame lies between";

    setRtt(400'000);
    const size_t beforeFloor = written();
    harness.run(30);
    harness.flush();
    EXPECT_EQ(mic->network_score, 0);
    EXPECT_TRUE(harness.hasLine("rtt floor network_score=0"));
    all = received(written());
    ASSERT_EQ(all.size(), written());
    ASSERT_GE(all.size(), beforeFloor + 25) << "every frame is sent again";
    for (size_t i = beforeFloor + 1; i < all.size(); ++i) {
        EXPECT_FALSE(all[i].audio.empty()) << i;
        EXPECT_EQ(frameIndex(all[i], all[i - 1], 320), 1) << i;
    }
}

// The device-layer state word: a pending restart becomes active after 26 frames of steady input
// (sent by the tick or by a poly brain), inactive after three ticks without; inactive with input
// becomes active again. An interruption fails the tick as a local audio failure.
TEST_F(MicStreamTest, DrivesTheDeviceLayerState)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    stream_context* context = &harness.client->streams;
    harness.run(5);
    // The tick, and a poly brain's frames read and sent one by one, count the same frames.
    for (const bool poly : {false, true}) {
        SCOPED_TRACE(poly ? "poly brain" : "tick");
        stream_context_set_snd_state(context, AUDIO_CLIENT_SND_RESTART);
        const uint32_t before = harness.mic->frames_sent;
        uint32_t pending = 0; // frames sent while the restart was pending
        for (int passes = 0; stream_context_get_snd_state(context) == AUDIO_CLIENT_SND_RESTART && passes < 40;
             ++passes) {
            pending = harness.mic->frames_sent - before;
            if (poly)
                ASSERT_EQ(harness.polyPass(), 0);
            else
                harness.run(1);
        }
        EXPECT_EQ(stream_context_get_snd_state(context), AUDIO_CLIENT_SND_ACTIVE);
        EXPECT_GE(pending, 26u);
        EXPECT_LE(pending, 27u) << "the change comes with the pass after the 26th frame";
    }
    EXPECT_TRUE(harness.hasLine("changing snd_state AUDIO_CLIENT_SND_ACTIVE"));

    // Without input: the ticks send what was queued, then three without a frame.
    stream_context_set_snd_state(context, AUDIO_CLIENT_SND_RESTART);
    int passes = 0;
    for (; stream_context_get_snd_state(context) == AUDIO_CLIENT_SND_RESTART && passes < 10; ++passes)
        harness.run(1, false);
    EXPECT_EQ(stream_context_get_snd_state(context), AUDIO_CLIENT_SND_INACTIVE);
    EXPECT_GE(passes, 4);
    EXPECT_LE(passes, 5) << "at most one pass finds frames queued";
    EXPECT_TRUE(harness.hasLine("changing snd_state AUDIO_CLIENT_SND_INACTIVE"));
    // Inactive: empty frames keep the server's clock going. The newest frame is found by its
    // sequence number, as frames sent before it may still be on their way.
    harness.run(3, false);
    // The stream moves its sequence number on once a packet has gone.
    rt_packet_audio* sent = harness.mic->packet->audio;
    const std::optional<ReceivedAudio> newest = receivedWithSeq((sent->get_seq(sent) + 0xffff) & 0xffff);
    ASSERT_TRUE(newest.has_value());
    EXPECT_TRUE(newest->audio.empty());
    for (int i = 0; i < 3 && stream_context_get_snd_state(context) != AUDIO_CLIENT_SND_ACTIVE; ++i)
        harness.run(1);
    EXPECT_EQ(stream_context_get_snd_state(context), AUDIO_CLIENT_SND_ACTIVE) << "input came back";

    stream_context_set_snd_state(context, AUDIO_CLIENT_SND_INTERRUPTED);
    StreamHarness::Pass p = harness.pass();
    EXPECT_EQ(p.mic, MIC_STREAM_ERR_FAILED);
    EXPECT_EQ(p.micClass, MIC_STREAM_CLASS_LOCAL_AUDIO);
    EXPECT_TRUE(harness.hasLine("acknowledged snd_state AUDIO_CLIENT_SND_INTERRUPTED"));
}

// Without input the stream fails: no first frame within 8 s, or no read for 20 s; meanwhile, from
// 8 s without a read, it sends empty frames whose sample time skips the silent stretch.
TEST_F(MicStreamTest, FailsWithoutInput)
{
    {
        StreamHarness harness(server);
        harness.start(StreamSetup{});
        ASSERT_FALSE(HasFatalFailure());
        int failedAt = -1;
        int32_t cls = 0;
        for (int i = 0; i < 500 && failedAt < 0; ++i) {
            if (harness.tickMic(&cls) != 0) {
                failedAt = i;
                EXPECT_EQ(mic_stream_tick(harness.mic, &cls), MIC_STREAM_ERR_NO_FIRST_FRAME);
            }
        }
        EXPECT_EQ(failedAt, 401) << "the first tick more than 8 s after IO began";
        EXPECT_EQ(cls, MIC_STREAM_CLASS_LOCAL_AUDIO);
    }
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    harness.run(10);
    // The device's cycles until a frame waits, which the last tick with input takes.
    ASSERT_TRUE(harness.deviceUntilQueued());
    int32_t cls = 0;
    ASSERT_EQ(harness.tickMic(&cls), 0);
    const size_t before = harness.mic->frames_sent;
    ASSERT_GE(before, 8u);
    ASSERT_EQ(received(before).size(), before);
    int failedAt = -1;
    int code = 0;
    for (int i = 0; i < 1100 && failedAt < 0; ++i) {
        code = harness.tickMic(&cls);
        if (code != 0)
            failedAt = i;
    }
    EXPECT_EQ(code, MIC_STREAM_ERR_FAILED);
    EXPECT_EQ(cls, MIC_STREAM_CLASS_LOCAL_AUDIO);
    EXPECT_EQ(failedAt, 1000) << "the first tick more than 20 s after the last read";
    EXPECT_TRUE(harness.hasLine("mic signal_buf_read timed out after 20 seconds"));
    // From 8 s on one empty frame a tick, the failing tick's included (ticks 401 to 1001); the
    // first skips the sample time over the silence.
    const std::vector<ReceivedAudio> all = received(before + 601);
    ASSERT_EQ(all.size(), before + 601);
    EXPECT_TRUE(all[before].audio.empty());
    EXPECT_EQ(frameIndex(all[before], all[before - 1], 320), 401);
    EXPECT_TRUE(harness.hasLine("mic_stream gap=400 skip=400 timegap=8020"));
    for (size_t i = before + 1; i < all.size(); ++i)
        EXPECT_EQ(frameIndex(all[i], all[i - 1], 320), 1) << i;
}

// The simulated loss rate: out-of-range values of the override give 100 %, which sends nothing.
TEST(MicStreamCreateTest, SimulatedLossRateFromTheEnvironment)
{
    audio_client_s* client = nullptr;
    ASSERT_EQ(audio_client_create(&client, nullptr, nullptr), 0);
    for (const char* value : {"250", "-1", "37"}) {
        kivo::test::ScopedEnvironment env("KIVO_ENV_AUDIO_CLIENT_MIC_STREAM_SIMULATED_LOSS_RATE", value);
        mic_stream* stream = nullptr;
        ASSERT_EQ(mic_stream_create(&client->streams, "dev-1", 0, 1, &stream), 0);
        EXPECT_EQ(stream->simulated_loss_rate, std::string(value) == "37" ? 37 : 100) << value;
        EXPECT_EQ(mic_stream_get_level(stream), -255);
        EXPECT_TRUE(stream->presenter.load());
        mic_stream_destroy(stream);
    }
    EXPECT_EQ(mic_stream_create(&client->streams, nullptr, 0, 0, nullptr), MIC_STREAM_ERR_NO_OUT);
    audio_client_destroy(client);
}

} // namespace mic_stream_test
