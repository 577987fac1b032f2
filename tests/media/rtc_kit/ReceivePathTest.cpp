#include "media/rtc_kit/frame_buffer.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/receive_side_estimate.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/video_timing.h"
#include "media/rtc_kit/vp8_decoder.h"
#include "media/rtc_kit/vp8_depacketizer.h"
#include "media/rtc_kit/vp8_encoder.h"
#include "media/rtc_kit/vp8_packetizer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace receive_path_test {

using namespace std::chrono_literals;
using cricket::EncodedFrame;
using cricket::FrameBuffer;
using cricket::ReceivedPacket;

TEST(Vp8Depacketizer, ReadsEveryDescriptorForm)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool ok;
        bool start;
        bool key;
        int pictureId;
        size_t offset;
    };
    const std::vector<Case> cases = {
        {"plain S, key", {0x10, 0x9c, 0x01}, true, true, true, -1, 1},
        {"no S, delta byte", {0x00, 0x01}, true, false, false, -1, 1},
        {"S on partition 1", {0x11, 0x00}, true, false, false, -1, 1},
        {"X, I 7-bit", {0x90, 0x80, 0x2a, 0x01}, true, true, false, 42, 3},
        {"X, I 15-bit", {0x90, 0x80, 0x81, 0x02, 0x00}, true, true, true, 0x102, 4},
        {"X, I 15-bit, L, T", {0x90, 0xe0, 0x80, 0x05, 0x07, 0x40, 0x00}, true, true, true, 5, 6},
        {"X, K alone", {0x90, 0x10, 0x20, 0x01}, true, true, false, -1, 3},
        {"X without its byte", {0x90}, false, false, false, -1, 0},
        {"15-bit id cut", {0x90, 0x80, 0x81}, false, false, false, -1, 0},
        {"descriptor and no data", {0x90, 0x80, 0x2a}, false, false, false, -1, 0},
    };
    for (const Case& c : cases) {
        cricket::Vp8PayloadInfo info;
        ASSERT_EQ(cricket::ParseVp8Payload(c.payload.data(), c.payload.size(), &info), c.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(info.start_of_frame, c.start) << c.name;
        EXPECT_EQ(info.key_frame, c.key) << c.name;
        EXPECT_EQ(info.picture_id, c.pictureId) << c.name;
        EXPECT_EQ(info.data_offset, c.offset) << c.name;
    }
}

TEST(Vp8Depacketizer, RedGivesItsPrimaryBlock)
{
    // One redundant block of 3 bytes (VP8), then the primary (ULPFEC here), then their data.
    const std::vector<uint8_t> red = {0x80 | 100, 0x00, 0x00, 0x03, 117, 1, 2, 3, 9, 9};
    int type = 0;
    size_t offset = 0, length = 0;
    ASSERT_TRUE(cricket::ParseRedPrimary(red.data(), red.size(), &type, &offset, &length));
    EXPECT_EQ(type, 117);
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(length, 2u);
    const std::vector<uint8_t> primaryOnly = {100, 0x10, 0x00};
    ASSERT_TRUE(cricket::ParseRedPrimary(primaryOnly.data(), primaryOnly.size(), &type, &offset, &length));
    EXPECT_EQ(type, 100);
    EXPECT_EQ(offset, 1u);
    // A block header or a redundant block past the end.
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{0x80 | 100, 0x00}, std::vector<uint8_t>{0x80 | 100, 0x00, 0x00, 0x09, 100, 1}}) {
        EXPECT_FALSE(cricket::ParseRedPrimary(bad.data(), bad.size(), &type, &offset, &length));
    }
}

// Packets of frames: frame f has `sizes[f]` packets, sequence numbers running on from `first`.
struct Stream {
    uint16_t next;
    uint32_t stamp = 0;

    std::vector<ReceivedPacket> frame(size_t packets, bool key)
    {
        std::vector<ReceivedPacket> out;
        stamp += 3000;
        for (size_t i = 0; i < packets; ++i) {
            ReceivedPacket p;
            p.sequence = next++;
            p.timestamp = stamp;
            p.start_of_frame = i == 0;
            p.key_frame = key && i == 0;
            p.marker = i + 1 == packets;
            p.data = {uint8_t(stamp / 3000), uint8_t(i)};
            out.push_back(p);
        }
        return out;
    }
};

std::vector<uint32_t> drain(FrameBuffer& buffer)
{
    std::vector<uint32_t> stamps;
    while (auto frame = buffer.PopDecodable())
        stamps.push_back(frame->timestamp / 3000);
    return stamps;
}

TEST(FrameBuffer, CompleteAndContinuousFramesComeOutInOrderAcrossTheWrap)
{
    FrameBuffer buffer;
    Stream s{65533};
    auto key = s.frame(3, true);    // 65533..65535
    auto delta = s.frame(2, false); // 0, 1: the sequence numbers wrap
    auto late = s.frame(2, false);
    // A delta frame first is never decodable; its key frame then makes both come out.
    for (auto& p : delta)
        buffer.InsertPacket(p);
    EXPECT_TRUE(drain(buffer).empty());
    buffer.InsertPacket(key[0]);
    buffer.InsertPacket(key[2]);
    EXPECT_TRUE(drain(buffer).empty()) << "incomplete";
    EXPECT_EQ(buffer.Missing(), std::vector<uint16_t>{65534});
    buffer.InsertPacket(key[1]);
    EXPECT_EQ(drain(buffer), (std::vector<uint32_t>{1, 2}));
    auto frame = (buffer.InsertPacket(late[0]), buffer.InsertPacket(late[1]), buffer.PopDecodable());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->data, (std::vector<uint8_t>{3, 0, 3, 1}));
    EXPECT_EQ(frame->packets, 2u);
    EXPECT_EQ(buffer.InsertPacket(key[0]), FrameBuffer::Insert::kTooOld);
}

TEST(FrameBuffer, AReusedFrameAndRecycledPacketBuffersCarryOnlyTheirOwnBytes)
{
    // Frames of several packets and of one, long and short, through one frame object, the
    // packets' data put into the buffers the frame buffer hands back, as the receive stream does.
    FrameBuffer buffer;
    EncodedFrame frame;
    frame.data = {9, 9, 9, 9, 9, 9, 9, 9};
    uint16_t sequence = 100;
    const std::vector<std::vector<std::vector<uint8_t>>> frames = {
        {{1, 1, 1, 1}, {1, 2, 2, 2}, {1, 3}}, {{2}}, {{3, 1, 1}, {3, 2}}, {{4, 4, 4, 4, 4}}, {{5}}};
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<uint8_t> expected;
        for (size_t p = 0; p < frames[f].size(); ++p) {
            ReceivedPacket packet;
            packet.sequence = sequence++;
            packet.timestamp = uint32_t(3000 * (f + 1));
            packet.start_of_frame = p == 0;
            packet.key_frame = f == 0 && p == 0;
            packet.marker = p + 1 == frames[f].size();
            packet.arrival_ms = int64_t(10 * f + p);
            packet.data = buffer.SpareData();
            EXPECT_TRUE(packet.data.empty());
            packet.data.assign(frames[f][p].begin(), frames[f][p].end());
            expected.insert(expected.end(), frames[f][p].begin(), frames[f][p].end());
            buffer.InsertPacket(std::move(packet));
        }
        ASSERT_TRUE(buffer.PopDecodable(&frame)) << "frame " << f;
        EXPECT_EQ(frame.data, expected) << "frame " << f;
        EXPECT_EQ(frame.packets, frames[f].size());
        EXPECT_EQ(frame.timestamp, 3000 * (f + 1));
        EXPECT_EQ(frame.complete_ms, int64_t(10 * f + frames[f].size() - 1));
        EXPECT_EQ(frame.key_frame, f == 0);
        EXPECT_FALSE(buffer.PopDecodable(&frame));
        EXPECT_EQ(frame.timestamp, 3000 * (f + 1)) << "a failed pop leaves the frame alone";
    }
}

TEST(FrameBuffer, ALostFrameHoldsTheNextUntilAKeyFrameSkipsAhead)
{
    FrameBuffer buffer;
    Stream s{100};
    for (auto& p : s.frame(1, true))
        buffer.InsertPacket(p);
    EXPECT_EQ(drain(buffer).size(), 1u);
    s.frame(2, false); // lost whole
    for (auto& p : s.frame(1, false))
        buffer.InsertPacket(p);
    EXPECT_TRUE(drain(buffer).empty()) << "not continuous";
    EXPECT_FALSE(buffer.HasDecodable());
    EXPECT_EQ(buffer.Missing(), (std::vector<uint16_t>{101, 102}));
    for (auto& p : s.frame(2, true))
        buffer.InsertPacket(p);
    EXPECT_TRUE(buffer.HasDecodable());
    EXPECT_EQ(drain(buffer), std::vector<uint32_t>{4});
    EXPECT_EQ(buffer.packets(), 0u) << "what waited before the key frame is dropped";
}

TEST(FrameBuffer, AnFecSequenceNumberKeepsFramesContinuous)
{
    FrameBuffer buffer;
    Stream s{10};
    for (auto& p : s.frame(1, true))
        buffer.InsertPacket(p);
    ReceivedPacket fec;
    fec.sequence = s.next++;
    fec.timestamp = s.stamp;
    fec.padding = true;
    buffer.InsertPacket(fec);
    for (auto& p : s.frame(1, false))
        buffer.InsertPacket(p);
    EXPECT_EQ(drain(buffer), (std::vector<uint32_t>{1, 2}));
}

TEST(FrameBuffer, HoldsAtMostThreeHundredPacketsAndThirtyFrames)
{
    {
        FrameBuffer buffer; // 31 undecodable frames: the 31st overflows, no key frame to keep
        Stream s{0};
        FrameBuffer::Insert last = FrameBuffer::Insert::kInserted;
        for (int f = 0; f < 31; ++f)
            for (auto& p : s.frame(1, false))
                last = buffer.InsertPacket(p);
        EXPECT_EQ(last, FrameBuffer::Insert::kOverflow);
        EXPECT_EQ(buffer.packets(), 0u);
        EXPECT_TRUE(buffer.NeedsKeyFrame());
    }
    {
        FrameBuffer buffer; // 301 packets of an incomplete key frame, then a newer key frame kept
        Stream s{0};
        auto big = s.frame(301, true);
        big.erase(big.begin() + 1); // never complete
        for (auto& p : big)
            EXPECT_EQ(buffer.InsertPacket(p), FrameBuffer::Insert::kInserted);
        auto key = s.frame(2, true);
        EXPECT_EQ(buffer.InsertPacket(key[0]), FrameBuffer::Insert::kOverflow);
        EXPECT_EQ(buffer.packets(), 1u) << "only the newest key frame's start is kept";
        buffer.InsertPacket(key[1]);
        EXPECT_EQ(drain(buffer), std::vector<uint32_t>{2});
    }
}

TEST(VideoTiming, RenderTimesFollowTheEstimateAndTheDelays)
{
    cricket::VideoTiming timing;
    EXPECT_FALSE(timing.LocalTime(0));
    // Frames every 33 ms, one 40 ms late: the estimate keeps the on-time ones, the lateness
    // becomes the jitter delay.
    for (uint32_t i = 0; i < 10; ++i)
        timing.IncomingFrame(i * 3000, 1000 + i * 100 / 3 + (i == 5 ? 40 : 0));
    ASSERT_TRUE(timing.LocalTime(9 * 3000));
    EXPECT_NEAR(double(*timing.LocalTime(9 * 3000)), 1300.0, 2.0);
    timing.DecodeTime(5);
    const int64_t plain = timing.RenderTimeMs(9 * 3000, 1300);
    const auto snapshot = timing.snapshot();
    EXPECT_NEAR(double(snapshot.jitter_buffer_ms), 40.0, 2.0);
    EXPECT_EQ(snapshot.current_delay_ms, snapshot.jitter_buffer_ms + 5 + 10);
    EXPECT_EQ(plain, *timing.LocalTime(9 * 3000) + snapshot.current_delay_ms);

    timing.SetAvSyncDelay(200);
    EXPECT_EQ(timing.RenderTimeMs(9 * 3000, 1300), plain + 200);
    timing.SetAvSyncDelay(-10000);
    EXPECT_EQ(timing.RenderTimeMs(9 * 3000, 1300), *timing.LocalTime(9 * 3000)) << "never before the estimate";
    timing.SetAvSyncDelay(0);
    timing.SetMinPlayoutDelay(500);
    EXPECT_EQ(timing.RenderTimeMs(9 * 3000, 1300), *timing.LocalTime(9 * 3000) + 500);
}

TEST(VideoTiming, TheCurrentDelayRisesAtOnceAndFallsAtMostAHundredMillisecondsASecond)
{
    cricket::VideoTiming timing;
    timing.IncomingFrame(0, 0);
    timing.DecodeTime(300); // a slow decode makes the target high
    timing.RenderTimeMs(0, 0);
    EXPECT_EQ(timing.snapshot().current_delay_ms, 310);
    for (int i = 0; i < 100; ++i)
        timing.DecodeTime(1); // the 95th percentile falls to 1
    EXPECT_EQ(timing.snapshot().target_delay_ms, 11);
    timing.RenderTimeMs(0, 1000);
    EXPECT_EQ(timing.snapshot().current_delay_ms, 210);
    timing.RenderTimeMs(0, 1500);
    EXPECT_EQ(timing.snapshot().current_delay_ms, 160);
    timing.RenderTimeMs(0, 5000);
    EXPECT_EQ(timing.snapshot().current_delay_ms, 11);
    timing.Reset();
    EXPECT_EQ(timing.snapshot().current_delay_ms, 0);
    EXPECT_EQ(timing.snapshot().render_delay_ms, 10);
    EXPECT_FALSE(timing.LocalTime(0));
}

// A trace of 1 Mbps in frames of 15 a second, 10 s long, the queueing delay growing from
// `growFromMs` on by `growPerFrameMs` a frame. With `joinerClock`, a second sender of as much
// joins 3 s in, 30 ms behind the first, its timestamps starting where its own clock stands;
// `overusedSeconds` counts the seconds that ended overusing.
uint64_t runTrace(cricket::ReceiveSideEstimate& estimate, int64_t growFromMs, double growPerFrameMs,
                  std::vector<uint64_t>* perSecond, std::optional<uint32_t> joinerClock = std::nullopt,
                  int* overusedSeconds = nullptr)
{
    double queued = 0;
    for (int f = 0; f < 150; ++f) {
        const int64_t sent = f * 1000 / 15;
        if (sent >= growFromMs)
            queued += growPerFrameMs;
        const int64_t arrival = sent + 20 + static_cast<int64_t>(queued);
        for (int p = 0; p < 7; ++p)
            estimate.OnPacket(arrival, 1190);
        estimate.OnFrame(arrival, 1000, static_cast<uint32_t>(f * 6000));
        if (joinerClock && f >= 45) {
            for (int p = 0; p < 7; ++p)
                estimate.OnPacket(arrival + 30, 1190);
            estimate.OnFrame(arrival + 30, 2000, *joinerClock + static_cast<uint32_t>(f * 6000));
        }
        if (f % 15 == 14) {
            perSecond->push_back(estimate.Update(arrival + (joinerClock ? 30 : 0)));
            if (overusedSeconds && estimate.overusing())
                ++*overusedSeconds;
        }
    }
    return estimate.estimate();
}

// The most the estimate may offer for what comes in: half again of it and the headroom.
uint64_t ceilingOf(uint64_t incoming)
{
    return incoming * 3 / 2 + cricket::ReceiveSideEstimate::kCeilingHeadroom;
}

// 1 Mbps in frames of 15 a second on SSRC 1000 over [fromMs, toMs).
void feedSteady(cricket::ReceiveSideEstimate& estimate, int64_t fromMs, int64_t toMs)
{
    for (int64_t at = fromMs; at < toMs; at += 66) {
        for (int p = 0; p < 7; ++p)
            estimate.OnPacket(at, 1190);
        estimate.OnFrame(at, 1000, static_cast<uint32_t>(at * 90));
    }
}

TEST(ReceiveSideEstimate, StartsFromAWholeSecondOfWhatComesIn)
{
    // Streams that begin 700 ms into a report's second: the report then has no estimate, and the
    // next one starts at 1.5 times the full rate and the headroom, not at a fraction of it that the
    // 8 % a second would need many seconds to make good. After a silence it starts so again.
    cricket::ReceiveSideEstimate estimate;
    feedSteady(estimate, 700, 1000);
    EXPECT_EQ(estimate.Update(1000), 0u);
    EXPECT_GT(estimate.incoming_bps(), 0u);
    feedSteady(estimate, 1000, 2000);
    const uint64_t full = estimate.Update(2000);
    EXPECT_NEAR(double(full), double(ceilingOf(estimate.incoming_bps())), 1.0);
    EXPECT_NEAR(double(estimate.incoming_bps()), 1e6, 0.1e6);

    EXPECT_EQ(estimate.Update(3500), 0u) << "nothing came in for a second";
    feedSteady(estimate, 4700, 5000);
    EXPECT_EQ(estimate.Update(5000), 0u);
    feedSteady(estimate, 5000, 6000);
    const uint64_t again = estimate.Update(6000);
    EXPECT_NEAR(double(again), double(ceilingOf(estimate.incoming_bps())), 1.0);
}

TEST(ReceiveSideEstimate, SmallStreamsLeaveRoomForOneMore)
{
    // Low layers counted at 50 kbps each, steady, no queue: one arriving at its 50 kbps, and three
    // arriving at the 36 kbps a sender's split leaves them. Half again of what comes in and 10 kbps
    // (85 and 172 kbps) would never leave the room one more needs (100 and 200 kbps counted); the
    // estimate climbs to it and no further.
    struct Case {
        int streams;
        size_t bytesPerFrame; // at 15 frames a second
        uint64_t counted;     // what the streams and one more are counted at
    };
    for (const Case& c : {Case{1, 417, 100000}, Case{3, 300, 200000}}) {
        SCOPED_TRACE(c.streams);
        cricket::ReceiveSideEstimate estimate;
        uint64_t last = 0;
        for (int f = 0; f < 15 * 20; ++f) {
            const int64_t at = f * 1000 / 15;
            for (int s = 0; s < c.streams; ++s) {
                estimate.OnPacket(at, c.bytesPerFrame);
                estimate.OnFrame(at, 1000 + uint32_t(s), static_cast<uint32_t>(f * 6000));
            }
            if (f % 15 == 14)
                last = estimate.Update(at);
        }
        const uint64_t incoming = estimate.incoming_bps();
        EXPECT_NEAR(double(incoming), double(c.streams * c.bytesPerFrame * 8 * 15), 3000.0);
        EXPECT_GE(last, c.counted) << "room for one more low layer";
        EXPECT_LE(last, ceilingOf(incoming));
        EXPECT_FALSE(estimate.overusing());
    }
}

TEST(ReceiveSideEstimate, TracesOfASteadyAndAQueueingPath)
{
    {
        cricket::ReceiveSideEstimate estimate;
        std::vector<uint64_t> trace;
        runTrace(estimate, INT64_MAX, 0, &trace);
        const uint64_t incoming = estimate.incoming_bps();
        EXPECT_NEAR(double(incoming), 1e6, 0.1e6);
        // From the first second on: 1.5 times the incoming rate and the headroom, never over it.
        for (uint64_t value : trace)
            EXPECT_LE(value, ceilingOf(incoming) + 20000);
        EXPECT_NEAR(double(trace.back()), double(ceilingOf(incoming)), 0.05e6);
        EXPECT_FALSE(estimate.overusing());
    }
    {
        cricket::ReceiveSideEstimate estimate;
        std::vector<uint64_t> trace;
        runTrace(estimate, 5000, 8, &trace); // from 5 s on the queue grows 8 ms a frame
        EXPECT_TRUE(estimate.overusing());
        EXPECT_NEAR(double(trace.back()), 0.85 * double(estimate.incoming_bps()), 1000.0);
        EXPECT_GT(trace[3], trace.back()) << "the estimate fell once the queue grew";
    }
    // A second sender joining, whatever its clock says: no queue, so the estimate only rises; a
    // queue growing under both still brings it down.
    for (const uint32_t clock : {0x9e3779b9u, 0xf0000000u, 0x10000000u}) {
        SCOPED_TRACE(clock);
        {
            cricket::ReceiveSideEstimate estimate;
            std::vector<uint64_t> trace;
            int overused = 0;
            runTrace(estimate, INT64_MAX, 0, &trace, clock, &overused);
            EXPECT_NEAR(double(estimate.incoming_bps()), 2e6, 0.2e6);
            EXPECT_EQ(overused, 0) << "a clock of its own taken for a queue";
            EXPECT_TRUE(std::is_sorted(trace.begin(), trace.end())) << "no second brought the estimate down";
        }
        {
            cricket::ReceiveSideEstimate estimate;
            std::vector<uint64_t> trace;
            runTrace(estimate, 5000, 8, &trace, clock);
            EXPECT_TRUE(estimate.overusing());
            EXPECT_NEAR(double(trace.back()), 0.85 * double(estimate.incoming_bps()), 1000.0);
        }
    }
    {
        // After a drop the estimate climbs 8 % a second, not at once.
        cricket::ReceiveSideEstimate estimate;
        std::vector<uint64_t> trace;
        runTrace(estimate, 3000, 8, &trace);
        const uint64_t low = estimate.estimate();
        for (int s = 1; s <= 3; ++s) {
            for (int f = 0; f < 15; ++f) {
                const int64_t at = 10000 + s * 1000 + f * 66;
                for (int p = 0; p < 7; ++p)
                    estimate.OnPacket(at, 1190);
            }
            estimate.Update(10000 + s * 1000 + 990);
        }
        EXPECT_GT(estimate.estimate(), low);
        EXPECT_LE(double(estimate.estimate()), double(low) * 1.08 * 1.08 * 1.08 * 1.02);
    }
}

// Records what a track handed over.
class CountingRenderer : public KitVideoRenderer {
public:
    void SetSize(int width, int height) override { sizes.push_back({width, height}); }
    void RenderFrame(const KitVideoFrame* frame) override
    {
        inside = true;
        widths.push_back(frame->width);
        firstLuma = frame->y[0];
        rendered++;
        std::this_thread::sleep_for(1ms); // a renderer that takes a moment
        inside = false;
    }
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> widths;
    uint8_t firstLuma = 0;
    std::atomic<bool> inside{false};
    std::atomic<int> rendered{0};
};

webrtc::I420VideoFrame picture(int width, int height, uint8_t luma)
{
    webrtc::I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    std::fill(frame.buffer(webrtc::kYPlane), frame.buffer(webrtc::kYPlane) + width * height, luma);
    return frame;
}

TEST(VideoTrackRenderers, SizeFirstAndOnChangesNothingWhileDisabled)
{
    webrtc::VideoTrack track("v1");
    CountingRenderer renderer;
    EXPECT_FALSE(track.DeliverFrame(picture(64, 48, 1))) << "no renderer";
    track.AddRenderer(&renderer);
    EXPECT_TRUE(track.DeliverFrame(picture(64, 48, 2)));
    EXPECT_TRUE(track.DeliverFrame(picture(64, 48, 3)));
    track.set_enabled(false);
    EXPECT_FALSE(track.DeliverFrame(picture(32, 24, 4)));
    track.set_enabled(true);
    EXPECT_TRUE(track.DeliverFrame(picture(32, 24, 5)));
    EXPECT_EQ(renderer.sizes, (std::vector<std::pair<int, int>>{{64, 48}, {32, 24}}));
    EXPECT_EQ(renderer.widths, (std::vector<int>{64, 64, 32}));
    EXPECT_EQ(renderer.firstLuma, 5);
}

TEST(VideoTrackRenderers, RemoveRendererReturnsOnlyOnceNoFrameRunsIntoIt)
{
    webrtc::VideoTrack track("v1");
    std::atomic<bool> running{true};
    std::thread deliverer([&] {
        const auto frame = picture(16, 16, 9);
        while (running)
            track.DeliverFrame(frame);
    });
    for (int round = 0; round < 50; ++round) {
        CountingRenderer renderer;
        track.AddRenderer(&renderer);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (renderer.rendered == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        track.RemoveRenderer(&renderer);
        EXPECT_FALSE(renderer.inside) << "round " << round;
        const int seen = renderer.rendered;
        EXPECT_GT(seen, 0);
        std::this_thread::yield();
        EXPECT_EQ(renderer.rendered, seen) << "a frame after RemoveRenderer returned";
        // The renderer is gone from here on (its storage too, at the end of the round).
    }
    running = false;
    deliverer.join();
    EXPECT_EQ(track.renderer_count(), 0u);
}

} // namespace receive_path_test

namespace receive_path_test {

TEST(Vp8DecoderLimits, AKeyFrameAskingForAHugePictureIsRefused)
{
    // A key frame's tag, start code and a 16,383 x 16,383 size: refused before libvpx allocates.
    std::vector<uint8_t> frame = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0xff, 0x3f, 0xff, 0x3f};
    frame.resize(64, 0);
    webrtc::VP8Decoder decoder;
    webrtc::I420VideoFrame picture;
    EXPECT_EQ(webrtc::Vp8KeyFrameWidth(frame.data(), frame.size()), 16383);
    EXPECT_FALSE(decoder.Decode(frame.data(), frame.size(), &picture));
    EXPECT_TRUE(picture.IsZeroSize());
    frame[0] = 0x11; // a delta frame before any key frame
    EXPECT_FALSE(decoder.Decode(frame.data(), frame.size(), &picture));
}

} // namespace receive_path_test

namespace receive_path_test {

// The pattern encoded by the kit's encoder, `count` frames of 160x120 at 15 a second.
std::vector<std::vector<uint8_t>> encodedPattern(int count)
{
    struct Collect : webrtc::EncodedImageCallback {
        int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override
        {
            frames.emplace_back(image.buffer, image.buffer + image.length);
            return 0;
        }
        std::vector<std::vector<uint8_t>> frames;
    } collect;
    webrtc::VideoCodec codec;
    codec.width = 160;
    codec.height = 120;
    codec.startBitrate = codec.maxBitrate = 150;
    codec.minBitrate = 30;
    codec.maxFramerate = 15;
    auto encoder = webrtc::VP8Encoder::Create();
    if (encoder->InitEncode(codec, 1, 1200) != 0 || encoder->RegisterEncodeCompleteCallback(&collect) != 0)
        return {};
    webrtc::I420VideoFrame frame;
    frame.CreateEmptyFrame(160, 120, 160, 80, 80);
    const std::vector<webrtc::FrameType> types = {webrtc::kDeltaFrame};
    for (int i = 0; i < count; ++i) {
        cricket::DrawTestPattern(&frame, uint32_t(i));
        frame.set_timestamp(uint32_t(i * 6000));
        encoder->Encode(frame, nullptr, &types);
    }
    return std::move(collect.frames);
}

TEST(VideoReceiveStream, FramesReachTheTrackTheRenderDelayBeforeTheirRenderTime)
{
    const auto frames = encodedPattern(15);
    ASSERT_EQ(frames.size(), 15u);
    auto track = std::make_shared<webrtc::VideoTrack>("v1");
    CountingRenderer renderer;
    track->AddRenderer(&renderer);
    cricket::VideoReceiveStream stream(1234, track, false, {});
    // A playout delay long enough that every frame waits for its time.
    stream.timing().SetMinPlayoutDelay(150);
    std::mutex lock;
    std::vector<cricket::VideoReceiveStream::FrameTrace> traces;
    stream.SetFrameTraceCallback([&](const cricket::VideoReceiveStream::FrameTrace& trace) {
        std::lock_guard<std::mutex> guard(lock);
        traces.push_back(trace);
    });
    // The frames come in real time, 15 a second, each waiting for its own render time.
    uint16_t sequence = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::this_thread::sleep_until(start + i * 1000ms / 15);
        const auto payloads = cricket::PacketizeVp8(frames[i].data(), frames[i].size(), uint16_t(i));
        for (size_t p = 0; p < payloads.size(); ++p) {
            cricket::RtpHeader header;
            header.ssrc = 1234;
            header.marker = p + 1 == payloads.size();
            header.payload_type = cricket::kVp8PayloadType;
            header.sequence = sequence++;
            header.timestamp = uint32_t(i * 6000);
            const auto packet = cricket::WriteRtp(header, payloads[p].data(), payloads[p].size());
            ASSERT_TRUE(cricket::ParseRtpHeader(packet.data(), packet.size(), &header));
            stream.OnRtp(header, packet.data(), cricket::KitTimeMillis());
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (renderer.rendered < int(frames.size()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    stream.Stop();
    ASSERT_EQ(renderer.rendered, int(frames.size()));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(traces.size(), frames.size());
    int beforeRenderTime = 0;
    for (const auto& trace : traces) {
        EXPECT_GE(trace.rendered_ms, trace.render_time_ms - cricket::VideoTiming::kRenderDelayMs)
            << "never earlier than the renderer needs, frame " << trace.timestamp;
        beforeRenderTime += trace.rendered_ms < trace.render_time_ms;
    }
    // The renderer's own share is not waited out (a loaded machine may make a frame late, not all).
    EXPECT_GT(beforeRenderTime, 0);
}

} // namespace receive_path_test
