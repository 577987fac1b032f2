#include "media/audio_client/stream/spk_stream.h"

#include "tests/media/audio_client/stream/StreamTestSupport.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/playout/jitter_buffer.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <gtest/gtest.h>

#include <map>

namespace spk_stream_test {

using fakes::FakeAudioStream;
using fakes::StreamOptions;
using fakes::StreamStep;

class SpkStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    fakes::FakeAudioServer server;
};

// The server's tone, a packet in before each pass, played by the device layer's cycles on a thread
// of their own, comes out of the sound server's speaker as that tone, and the output never runs dry
// once it has started. Everything runs on the streams' test clock, so the speaker's queue holds the
// same samples at every cycle in every run, whatever the load.
TEST_F(SpkStreamTest, PlaysTheServersStreamWithoutUnderruns)
{
    StreamHarness harness(server);
    StreamSetup setup;
    setup.deviceThread = true;
    harness.start(setup);
    ASSERT_FALSE(HasFatalFailure());
    FakeAudioStream stream(server);
    StreamOptions options;
    options.released = true;
    ASSERT_TRUE(stream.play(harness.connection, {StreamStep::tone(440, 150)}, options));
    for (uint32_t k = 0; k < 175; ++k) {
        if (k < 150) {
            stream.release();
            ASSERT_TRUE(
                kivo::test::stepUntil([&] { harness.flush(); }, [&] { return harness.spk->packets_since_io == k + 1; }))
                << "packet " << k;
        }
        ASSERT_NO_FATAL_FAILURE(harness.run(1));
    }
    harness.syncDevice();
    ASSERT_TRUE(stream.waitDone());
    EXPECT_EQ(stream.sent(), 150u);
    EXPECT_EQ(harness.spk->packets_since_io, 150u);
    std::string lines;
    for (const std::string& line : harness.lines())
        if (line.starts_with("spk") || line.find("snd") != std::string::npos)
            lines += line + "\n";
    EXPECT_EQ(harness.spk->underruns_total.load(), 0u) << lines;
    EXPECT_FALSE(harness.spk->startup.load()) << "the start-up fill was reached";
    // The speaker's right channel at 48 kHz: 3.5 s, of which the middle two seconds play the
    // tone at its level.
    const std::vector<float> played = harness.sound->played();
    ASSERT_GE(played.size(), 2u * 48000 * 3);
    std::vector<int16_t> middle;
    for (size_t i = 2 * 48000 + 1; i < 2 * 48000 * 3; i += 2)
        middle.push_back(static_cast<int16_t>(std::lround(played[i] * 32767)));
    EXPECT_NEAR(fakes::dominantFrequency(middle, 48000, 300, 600), 440, 2);
    double power = 0;
    for (int16_t s : middle)
        power += double(s) * s;
    EXPECT_GT(std::sqrt(power / static_cast<double>(middle.size())), 0.1 * 32767 * 0.707);
}

// Sequence numbers: 5 after 1 counts three lost; a late 3 brings it back to two; duplicates
// change nothing.
TEST_F(SpkStreamTest, CountsLostPacketsBySequence)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    FakeAudioStream stream(server);
    StreamOptions options;
    options.paced = false;
    options.firstSeq = 1;
    const struct {
        uint16_t seq;
        int32_t lost;
    } steps[] = {{1, 0}, {5, 3}, {3, 2}, {3, 2}, {5, 2}, {6, 2}};
    uint64_t expected = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seq);
        ASSERT_TRUE(stream.play(harness.connection, {StreamStep::packet(step.seq)}, options));
        ASSERT_TRUE(stream.waitDone());
        ++expected;
        ASSERT_TRUE(harness.serviceUntil([&] { return harness.spk->packets_since_io == expected; }));
        EXPECT_EQ(harness.spk->lost_packets, step.lost);
    }
}

// A HANGUP ends the next service as a server hang-up with the code of its status; one without a
// status counts as 301.
TEST_F(SpkStreamTest, EndsOnAServerHangupWithItsStatus)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    FakeAudioStream stream(server);
    StreamOptions fast;
    fast.paced = false;
    const struct {
        std::optional<uint32_t> status;
        int code;
    } cases[] = {{301, SPK_STREAM_HANGUP_301}, {std::nullopt, SPK_STREAM_HANGUP_301}, {302, SPK_STREAM_HANGUP_302},
                 {500, SPK_STREAM_HANGUP_500}, {503, SPK_STREAM_HANGUP_503},          {404, SPK_STREAM_HANGUP_OTHER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status ? std::to_string(*c.status) : "none");
        ASSERT_EQ(spk_stream_io_beginning(harness.spk, harness.record, harness.transport, harness.transportState), 0);
        ASSERT_TRUE(stream.play(harness.connection, {StreamStep::hangup(c.status)}, fast));
        ASSERT_TRUE(stream.waitDone());
        int code = 0;
        int32_t cls = 0;
        kivo::test::stepUntil(
            [&] {
                code = spk_stream_service(harness.spk, &cls);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            [&] { return code != 0; });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(cls, SPK_STREAM_CLASS_HANGUP);
        spk_stream_io_end(harness.spk);
    }
}

// Nothing received for the receive time-out fails the service as a transport failure: 10 s over
// DTLS, 15 s over a WebSocket, twice that with the speaker muted.
TEST_F(SpkStreamTest, FailsAfterTheReceiveTimeOut)
{
    const struct {
        uint32_t mode;
        uint8_t spkMute;
        int seconds;
    } cases[] = {{TRN_MODE_DTLS, 0, 10}, {TRN_MODE_WS, 0, 15}, {TRN_MODE_WS, 1, 30}, {TRN_MODE_DTLS, 1, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(trn_mode_name(c.mode)) + (c.spkMute ? " muted" : ""));
        StreamHarness harness(server);
        StreamSetup setup;
        setup.mode = c.mode;
        setup.spkMute = c.spkMute;
        harness.start(setup);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(harness.spk->receive_timeout, c.seconds);
        int32_t cls = 0;
        harness.clock.advanceUsec(static_cast<uint64_t>(c.seconds) * 1'000'000 - 20'000);
        EXPECT_EQ(spk_stream_service(harness.spk, &cls), 0);
        harness.clock.advanceUsec(40'000);
        EXPECT_EQ(spk_stream_service(harness.spk, &cls), SPK_STREAM_ERR_NO_DATA);
        EXPECT_EQ(cls, SPK_STREAM_CLASS_TRANSPORT);
        EXPECT_TRUE(
            harness.hasLine("trn transport received no data for the past " + std::to_string(c.seconds) + " seconds"));
        harness.tearDown();
    }
}

// The participants' volumes as the server sends them (muted, or the negated wire volume) reach
// the application as levels -1..3, with the own entry added from the microphone's level.
TEST_F(SpkStreamTest, ReportsVolumeLevels)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    FakeAudioStream stream(server);
    StreamOptions options;
    options.paced = false;
    options.profiles = {{11, 0, true},   {12, 128, false}, {13, 127, false},
                        {14, 42, false}, {15, 13, false},  {16, 0, false}};
    ASSERT_TRUE(stream.play(harness.connection, {StreamStep::tone(300, 10)}, options));
    ASSERT_TRUE(stream.waitDone());
    harness.run(20);
    std::vector<StreamHarness::Report> reports = harness.volumeReports();
    ASSERT_FALSE(reports.empty());
    std::map<int32_t, int32_t> levels;
    for (const audio_client_profile_value& pair : reports.back().pairs)
        levels[pair.profile_id] = pair.value;
    const std::map<int32_t, int32_t> expected = {{11, -1}, {12, -1}, {13, 0}, {14, 0}, {15, 3}, {16, 3}};
    for (const auto& [profile, level] : expected)
        EXPECT_EQ(levels[profile], level) << profile;
    ASSERT_EQ(levels.count(1033), 1u) << "the own entry";
    EXPECT_EQ(levels[1033], spk_stream_volume_level(mic_stream_get_level(harness.mic)));
    // Reported only when the list changes: the microphone's own level may move while the voice
    // chain settles, the server's list does not.
    EXPECT_LT(reports.size(), 10u);
    auto asMap = [](const StreamHarness::Report& report) {
        std::map<int32_t, int32_t> values;
        for (const audio_client_profile_value& pair : report.pairs)
            values[pair.profile_id] = pair.value;
        return values;
    };
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_NE(asMap(reports[i]), asMap(reports[i - 1])) << "report " << i << " repeats the one before";
}

// Lost packets are concealed in their turn and counted as lost; a reordered pair is put back in
// order and both play.
TEST_F(SpkStreamTest, ConcealsLostFramesAndPlaysReorderedOnesInOrder)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    FakeAudioStream stream(server);
    StreamOptions options;
    options.paced = false;
    ASSERT_TRUE(stream.play(harness.connection,
                            {StreamStep::tone(500, 20), StreamStep::lose(3), StreamStep::tone(500, 10),
                             StreamStep::swap(), StreamStep::tone(500, 20)},
                            options));
    ASSERT_TRUE(stream.waitDone());
    ASSERT_TRUE(harness.serviceUntil([&] { return harness.spk->packets_since_io == 50; }));
    // Until the last packet has been taken (the frames after it are concealed, too).
    jitter_buffer_t* jb = harness.spk->jitter_buffer;
    for (int i = 0; i < 100 && jb->size(jb) > 0; ++i)
        harness.run(1);
    ASSERT_EQ(jb->size(jb), 0);
    EXPECT_EQ(harness.spk->lost_packets, 3);
    EXPECT_EQ(jb->late, 0u) << "the swapped packet came in time";
    EXPECT_EQ(jb->holes, 3u);
    EXPECT_EQ(harness.spk->concealed_total, 3u);
    EXPECT_EQ(stream_context_get_frames_lost(&harness.client->streams), 3) << "for the microphone to report";
    EXPECT_EQ(harness.spk->gap_histogram[1], 1u) << "one run of three concealed frames";
    EXPECT_EQ(harness.spk->underruns_total.load(), 0u);
}

struct QualityEvents {
    std::mutex mutex;
    std::vector<int32_t> events;
    static void record(int32_t event, void* self)
    {
        auto* q = static_cast<QualityEvents*>(self);
        std::lock_guard<std::mutex> lock(q->mutex);
        q->events.push_back(event);
    }
    std::vector<int32_t> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// A realtime packet: the message behind its header (type 2, total length).
std::vector<uint8_t> realtimeBytes(const qrp::RTMessage& message)
{
    const std::string payload = message.SerializeAsString();
    std::vector<uint8_t> bytes = {0, 2, static_cast<uint8_t>((payload.size() + 4) >> 8),
                                  static_cast<uint8_t>(payload.size() + 4)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A realtime packet from the server, built from the wire schema, with the server's count of this
// client's lost up-link frames.
std::vector<uint8_t> serverPacket(uint16_t seq, uint32_t framesLost)
{
    qrp::RTMessage message;
    qrp::AudioMessage* audio = message.mutable_audio();
    audio->set_seq(seq);
    audio->set_sample_time(1000u + seq * 320u);
    audio->set_codec(6);
    audio->set_total_frames_lost(framesLost);
    return realtimeBytes(message);
}

// The up-link quality from the server's count of our lost frames: good is posted once the stream
// has run 5 s; a loss over half the frames is posted as bad at once after a good period; a poor
// own quality plays the rumble cue.
TEST_F(SpkStreamTest, PostsQualityEventsAndRumbles)
{
    StreamHarness harness(server);
    harness.start(StreamSetup{});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(audio_client_preload_cues(harness.client, nullptr), 0);
    ASSERT_EQ(spk_stream_set_rumble_strips(harness.spk, 1), 0);
    media_context_s* context = audio_client_get_media_context(harness.client);
    QualityEvents quality;
    media_context_listener_s* listeners[2] = {};
    ASSERT_EQ(context->subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_GOOD, QualityEvents::record, &quality, &listeners[0]),
              0);
    ASSERT_EQ(context->subscribe(context, MEDIA_EVENT_AUDIO_UP_IS_BAD, QualityEvents::record, &quality, &listeners[1]),
              0);
    uint16_t seq = 0;
    uint32_t lost = 0;
    auto passWith = [&](uint32_t newlyLost) {
        lost += newlyLost;
        const std::vector<uint8_t> packet = serverPacket(seq++, lost);
        ASSERT_EQ(spk_stream_receive(harness.spk, packet.data(), packet.size()), 0);
        harness.run(1, true);
    };
    for (int i = 0; i < 260 && quality.get().empty(); ++i)
        passWith(0);
    EXPECT_EQ(quality.get(), std::vector<int32_t>{MEDIA_EVENT_AUDIO_UP_IS_GOOD}) << "after more than 5 s";
    EXPECT_GE(seq, 250);
    int passes = 0;
    while (quality.get().size() < 2 && passes < 100) {
        passWith(3);
        ++passes;
    }
    EXPECT_EQ(quality.get(), (std::vector<int32_t>{MEDIA_EVENT_AUDIO_UP_IS_GOOD, MEDIA_EVENT_AUDIO_UP_IS_BAD}));
    EXPECT_LT(passes, 60) << "bad follows good at once, not after 5 s";
    EXPECT_TRUE(harness.hasLine("posted media event AudioUpIsBad"));
    EXPECT_LT(harness.spk->up_quality, 0.5);
    EXPECT_TRUE(harness.hasLine("rumble"));
    const int32_t cue = audio_client_get_cues(harness.client)->cues[AUDIO_CUE_RUMBLE_STRIPS].state.load();
    EXPECT_TRUE(cue == AUDIO_CUE_STATE_PLAY_FROM_START || cue == AUDIO_CUE_STATE_PLAYING) << cue;
    for (media_context_listener_s* listener : listeners)
        context->unsubscribe(context, listener);
}

// A pcm16-16 packet from the server whose 320 samples all have one value.
std::vector<uint8_t> pcmPacket(uint16_t seq, int16_t value)
{
    qrp::RTMessage message;
    qrp::AudioMessage* audio = message.mutable_audio();
    audio->set_seq(seq);
    audio->set_sample_time(5000u + seq * 320u);
    audio->set_codec(2);
    std::string pcm;
    for (int i = 0; i < 320; ++i) {
        pcm.push_back(static_cast<char>(static_cast<uint16_t>(value) >> 8));
        pcm.push_back(static_cast<char>(value & 0xff));
    }
    audio->set_audio(pcm);
    return realtimeBytes(message);
}

// While the jitter buffer asks to shrink, quiet frames are dropped; the frame played after a run
// of drops goes out one call later, and in its place the run's cross-fade from its first into its
// last frame; a single dropped frame is written unchanged.
TEST_F(SpkStreamTest, ShrinksByDroppingQuietFramesWithACrossFade)
{
    StreamHarness harness(server);
    StreamSetup setup;
    setup.codec = 2;
    harness.start(setup);
    ASSERT_FALSE(HasFatalFailure());
    spk_stream* spk = harness.spk;
    const int16_t loud = 10000;
    // Played, played, quiet A and B (dropped), loud C; then quiet D (dropped), loud E.
    const int16_t values[] = {loud, loud, 50, 100, loud, 60, loud};
    for (uint16_t seq = 0; seq < 7; ++seq) {
        const std::vector<uint8_t> packet = pcmPacket(seq, values[seq]);
        ASSERT_EQ(spk_stream_receive(spk, packet.data(), packet.size()), 0);
    }
    auto written = [&] { return std::vector<int16_t>(spk->last_written.samples, spk->last_written.samples + 320); };
    for (int i = 0; i < 10 && spk->last_written.sequence != 1; ++i)
        harness.run(1);
    ASSERT_EQ(spk->last_written.sequence, 1);

    spk->jitter_buffer->adjustment = -2;
    harness.run(1);
    const std::vector<int16_t> fade = written();
    EXPECT_EQ(fade[0], 50);
    EXPECT_EQ(fade[160], 75);
    EXPECT_EQ(fade[319], 99);
    EXPECT_TRUE(std::is_sorted(fade.begin(), fade.end()));
    EXPECT_EQ(spk->jitter_buffer->adjustment, 0);
    harness.run(1);
    EXPECT_EQ(spk->last_written.sequence, 4);
    EXPECT_EQ(written(), std::vector<int16_t>(320, loud));

    spk->jitter_buffer->adjustment = -1;
    harness.run(1);
    EXPECT_EQ(written(), std::vector<int16_t>(320, 60));
    harness.run(1);
    EXPECT_EQ(spk->last_written.sequence, 6);
    EXPECT_EQ(written(), std::vector<int16_t>(320, loud));
}

} // namespace spk_stream_test
