/*
 * Runs a VideoChannel with a worker thread and hands it packets protected by a session that plays
 * the media server, then compares the channel's counters, the stream's counters and the SRTP state
 * held per SSRC. RTP is checked for a known SSRC first, then unprotected and passed to its stream;
 * RTCP is unprotected whoever sent it, and acts on our own sending. Channel counters are read as
 * soon as OnPacket returns, while decoded frames are waited for by polling.
 */
#include "media/rtc_kit/media_session.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/srtp_session.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/thread.h"
#include "media/rtc_kit/video_channel.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/vp8_encoder.h"
#include "media/rtc_kit/vp8_packetizer.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace video_channel_test {

using namespace std::chrono_literals;
using cricket::Buffer;
using cricket::RtcpWriter;
using cricket::SrtpSession;

// Waits, within a bound, until `condition` holds.
template <typename Condition>
bool within(Condition condition, std::chrono::milliseconds bound = 15s)
{
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The condition gets one last look after the deadline, so a test thread that was held up
        // while the work finished still succeeds.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

constexpr uint32_t kStream = 0x1000;     // the SSRC the answer announced
constexpr uint32_t kOurs = 0x2000;       // our camera's
constexpr uint32_t kServer = 0x5e4e4e4e; // the server's own RTCP: never announced
constexpr uint32_t kViewer = 0x7777;     // another receiver's, in the feedback the server relays

std::vector<uint8_t> key(uint8_t seed)
{
    // Same length and byte pattern for each seed, so two sessions given the same seed can read
    // each other.
    std::vector<uint8_t> k(cricket::kSrtpMasterKeyLength);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(seed + i * 7);
    return k;
}

// `count` frames of the test pattern at 160x120, the first a key frame.
std::vector<Buffer> encodedFrames(int count)
{
    // Copies each image's bytes, so the frames outlive the encoder and its buffer.
    struct Collect : webrtc::EncodedImageCallback {
        int32_t Encoded(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo*) override
        {
            frames.emplace_back(image.buffer, image.buffer + image.length);
            return 0;
        }
        std::vector<Buffer> frames;
    } collect;
    webrtc::VideoCodec codec;
    codec.width = 160;
    codec.height = 120;
    // Bit rates are in kilobits per second.
    codec.startBitrate = codec.maxBitrate = 150;
    codec.minBitrate = 30;
    codec.maxFramerate = 15;
    auto encoder = webrtc::VP8Encoder::Create();
    // A failed setup gives an empty list, which the caller notices by the number of frames.
    if (encoder->InitEncode(codec, 1, 1200) != 0 || encoder->RegisterEncodeCompleteCallback(&collect) != 0)
        return {};
    webrtc::I420VideoFrame frame;
    // The strides follow I420: 160 for luma and half of that, 80, for each chroma plane.
    frame.CreateEmptyFrame(160, 120, 160, 80, 80);
    for (int i = 0; i < count; ++i) {
        // Only the first frame is a key frame. The others build on it, so they have to be
        // delivered in order and without gaps to decode.
        const std::vector<webrtc::FrameType> types = {i == 0 ? webrtc::kKeyFrame : webrtc::kDeltaFrame};
        cricket::DrawTestPattern(&frame, uint32_t(i));
        // 90,000 ticks a second at 15 frames a second make 6000 per frame, the same step
        // `deliverFrame` uses.
        frame.set_timestamp(uint32_t(i * 6000));
        encoder->Encode(frame, nullptr, &types);
    }
    // A member of a local object is not moved from implicitly, so without std::move the frames
    // would be copied.
    return std::move(collect.frames);
}

// A started channel that sends our camera's SSRC and receives the one stream the answer announced;
// `server` is the media server's side of the SRTP that comes in.
class ReceivingChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_worker->Start();
        // `server` and `recv` are the two ends of the incoming direction and must share a key.
        // `send` protects the outgoing one and has its own.
        ASSERT_TRUE(server.SetSend(key(1).data(), key(1).size()));
        ASSERT_TRUE(recv.SetRecv(key(1).data(), key(1).size()));
        ASSERT_TRUE(send.SetSend(key(2).data(), key(2).size()));
        // The lambda takes the network's place: it reports every packet as sent and drops them
        // all.
        channel = std::make_unique<cricket::VideoChannel>(
            m_worker, [](const cricket::IcePacket*, size_t count) { return count; }, &send, &recv, kOurs, "us");
        channel->SetSendSsrcs({kOurs});
        // The lock lets the callback run on a thread other than the test's.
        channel->SetKeyFrameRequestCallback([this](uint32_t ssrc) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_keyFrames.push_back(ssrc);
        });
        // Only this SSRC gets a stream, so RTP from any other counts as unknown.
        stream = std::make_shared<cricket::VideoReceiveStream>(kStream, std::make_shared<webrtc::VideoTrack>("remote"),
                                                               false, cricket::VideoReceiveStream::Feedback());
        channel->SetReceiveStreams({{kStream, stream}});
        channel->Start();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, and then there may be no channel
        // yet. The channel is stopped before the worker it was given.
        if (channel)
            channel->Stop(false);
        m_worker->Stop();
    }

    static Buffer rtp(uint32_t ssrc, uint16_t sequence, uint32_t timestamp, const Buffer& payload, bool marker)
    {
        cricket::RtpHeader header;
        header.marker = marker;
        header.payload_type = cricket::kVp8PayloadType;
        header.sequence = sequence;
        header.timestamp = timestamp;
        header.ssrc = ssrc;
        return cricket::WriteRtp(header, payload.data(), payload.size());
    }
    // Protected by `by` and handed to the channel as the network thread would.
    void deliver(Buffer packet, bool rtcp, SrtpSession* by = nullptr)
    {
        // Without `by` the packet comes from the server, under the key the channel can open.
        SrtpSession& session = by ? *by : server;
        const int length = static_cast<int>(packet.size());
        // The plain length is taken before this resize. The 4 bytes beyond the trailer are for the
        // SRTCP index word, which RTP does not use.
        packet.resize(packet.size() + cricket::kSrtpMaxTrailer + 4);
        int out = 0;
        ASSERT_TRUE(rtcp ? session.ProtectRtcp(packet.data(), length, static_cast<int>(packet.size()), &out)
                         : session.ProtectRtp(packet.data(), length, static_cast<int>(packet.size()), &out));
        packet.resize(static_cast<size_t>(out));
        channel->OnPacket(packet.data(), packet.size());
    }
    // For packets that are already protected, and perhaps damaged on purpose; `deliver` would
    // protect them a second time.
    void deliverRaw(const Buffer& packet) { channel->OnPacket(packet.data(), packet.size()); }
    // The frame's packets, in order, with the stream's next sequence numbers.
    void deliverFrame(const Buffer& frame, uint32_t index)
    {
        // The packets of a frame share one timestamp, 12000 for index 2, and only the last carries
        // the marker that ends the frame. `m_sequence` runs on from frame to frame, so the stream
        // sees no loss.
        const auto payloads = cricket::PacketizeVp8(frame.data(), frame.size(), uint16_t(index));
        for (size_t i = 0; i < payloads.size(); ++i)
            deliver(rtp(kStream, m_sequence++, index * 6000, payloads[i], i + 1 == payloads.size()), false);
    }
    size_t keyFrameRequests(uint32_t ssrc)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<size_t>(std::count(m_keyFrames.begin(), m_keyFrames.end(), ssrc));
    }

    // The channel is given pointers to `recv` and `send`. Declared before it, they are destroyed
    // after it.
    SrtpSession server, recv, send;
    std::unique_ptr<cricket::VideoChannel> channel;
    std::shared_ptr<cricket::VideoReceiveStream> stream;

private:
    std::shared_ptr<rtc::Thread> m_worker = std::make_shared<rtc::Thread>("video channel test worker");
    uint16_t m_sequence = 100;
    std::mutex m_lock;
    std::vector<uint32_t> m_keyFrames;
};

// The SSRC of RTP is in the clear: a packet of an SSRC no stream receives is dropped and counted
// before SRTP spends anything on it or keeps anything for it, whatever its protection.
TEST_F(ReceivingChannel, RtpOfAnSsrcNoStreamReceivesIsDroppedBeforeAnyUnprotect)
{
    // Its key matches neither direction, so nothing it protects can authenticate at `recv`.
    SrtpSession stranger;
    ASSERT_TRUE(stranger.SetSend(key(9).data(), key(9).size()));
    const Buffer payload = {0x10, 0x00, 0x00, 0x00};
    // Yields a packet that is correct except for one bit. It cannot go through `deliver`, because
    // the damage has to come after protection.
    auto tampered = [&](uint32_t ssrc, uint16_t sequence) {
        Buffer packet = rtp(ssrc, sequence, 1, payload, true);
        const int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + cricket::kSrtpMaxTrailer);
        int out = 0;
        EXPECT_TRUE(server.ProtectRtp(packet.data(), length, static_cast<int>(packet.size()), &out));
        packet.resize(static_cast<size_t>(out));
        // The last byte belongs to the tag, so the header with its SSRC stays intact and only
        // authentication can fail.
        packet.back() ^= 1;
        return packet;
    };
    struct Case {
        const char* name;
        // A function rather than a finished packet, so that protecting and delivering happen
        // between the two readings of the counters.
        std::function<void()> send;
        uint32_t ssrc;
        uint64_t unknown;  // counted as of an SSRC no stream receives
        uint64_t failures; // counted as failing to unprotect
        uint64_t received; // reached the stream
    };
    // The first three differ in how they are protected and yet must count alike: as unknown, not
    // as failures, which shows that no unprotect was tried. The last two use the announced SSRC,
    // where a broken tag does count as a failure and a sound packet reaches the stream.
    const std::vector<Case> cases = {
        {"the server's, not announced", [&] { deliver(rtp(0x3000, 1, 1, payload, true), false); }, 0x3000, 1, 0, 0},
        {"a broken tag, not announced", [&] { deliverRaw(tampered(0x3001, 1)); }, 0x3001, 1, 0, 0},
        {"another key, not announced", [&] { deliver(rtp(0x3002, 1, 1, payload, true), false, &stranger); }, 0x3002, 1,
         0, 0},
        {"a broken tag, announced", [&] { deliverRaw(tampered(kStream, 7)); }, kStream, 0, 1, 0},
        {"the server's, announced", [&] { deliver(rtp(kStream, 8, 1, payload, true), false); }, kStream, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one channel and one stream, so the differences are compared, not the
        // totals.
        const auto before = channel->stats();
        const uint64_t packets = stream->stats().packets;
        c.send();
        const auto after = channel->stats();
        EXPECT_EQ(after.rtp_unknown_ssrc - before.rtp_unknown_ssrc, c.unknown);
        EXPECT_EQ(after.unprotect_failures - before.unprotect_failures, c.failures);
        EXPECT_EQ(after.rtp_received - before.rtp_received, c.received);
        EXPECT_EQ(stream->stats().packets - packets, c.received);
        if (c.unknown > 0) {
            EXPECT_FALSE(recv.HasStream(c.ssrc)) << "SRTP keeps state for it";
        }
    }
    EXPECT_TRUE(recv.HasStream(kStream));
    // Of the five packets only the sound one for the announced SSRC has left state behind.
    EXPECT_EQ(recv.inbound_streams(), 1u);
}

// A server sending from thousands of made-up SSRCs, RTP and RTCP, between the frames of the one
// stream it should: the stream decodes every frame, the SRTP state stays bounded, and the RTCP
// the server legitimately sends from SSRCs of its own (reports and feedback on ours, another
// receiver's feedback it relays, the stream's sender reports) still works, after the flood too.
TEST_F(ReceivingChannel, AFloodOfMadeUpSsrcsGrowsNothingAndTheHonestTrafficGoesOn)
{
    const auto frames = encodedFrames(15);
    ASSERT_EQ(frames.size(), 15u);
    // Our camera has to have sent something first, or the NACK below would find no packet to
    // resend.
    channel->SendFrame(kOurs, frames[0].data(), frames[0].size(), 0);
    // The channel numbers its first packet from the SSRC: 0x2000 & 0x7fff is 0x2000, or 8192. The
    // NACK has to name exactly this number.
    const uint16_t ourFirstSequence = kOurs & 0x7fff;

    // `write` builds the packet anew on each use, since the whole list is delivered twice. `took`
    // compares the channel's counters from before and after one delivery.
    struct Legit {
        const char* name;
        std::function<RtcpWriter()> write;
        std::function<bool(const cricket::VideoChannel::Stats&, const cricket::VideoChannel::Stats&)> took;
    };
    const std::vector<Legit> legit = {
        {"the server's PLI on our SSRC",
         [] {
             RtcpWriter w;
             // Compound RTCP has to begin with a report, so an empty one goes ahead of the
             // feedback.
             w.ReceiverReport(kServer, {});
             w.Pli(kServer, kOurs);
             return w;
         },
         [](const auto& before, const auto& after) {
             return after.key_frame_requests == before.key_frame_requests + 1;
         }},
        {"the server's report on our SSRC",
         [] {
             RtcpWriter w;
             cricket::ReportBlock block;
             block.ssrc = kOurs;
             // The loss fraction is counted in 256ths, so 32 means one packet in eight.
             block.fraction_lost = 32;
             w.ReceiverReport(kServer, {block});
             return w;
         },
         [](const auto& before, const auto& after) {
             return after.receiver_reports_received == before.receiver_reports_received + 1
                 && after.last_fraction_lost == 32;
         }},
        {"another receiver's FIR and NACK, relayed",
         [ourFirstSequence] {
             RtcpWriter w;
             w.ReceiverReport(kViewer, {});
             w.Fir(kViewer, kOurs, 1);
             // Names a single sequence number, so exactly one packet must be resent, while the FIR
             // adds one key frame request.
             w.Nack(kViewer, kOurs, {ourFirstSequence});
             return w;
         },
         [](const auto& before, const auto& after) {
             return after.key_frame_requests == before.key_frame_requests + 1
                 && after.packets_resent == before.packets_resent + 1;
         }},
        {"the stream's sender report",
         [] {
             RtcpWriter w;
             w.SenderReport(kStream, {uint64_t(100) << 32, 90000, 10, 1000}, {});
             return w;
         },
         [](const auto& before, const auto& after) {
             return after.sender_reports_received == before.sender_reports_received + 1;
         }},
    };
    // Counters are read right after each delivery, so this relies on OnPacket handling RTCP before
    // it returns.
    auto checkLegit = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const Legit& l : legit) {
            SCOPED_TRACE(l.name);
            const auto before = channel->stats();
            deliver(l.write().data(), true);
            EXPECT_TRUE(l.took(before, channel->stats()));
        }
    };
    // Proves that each packet works on a quiet channel, so a failure after the flood can be put
    // down to the flood. It also makes `recv` hear kServer and kViewer.
    checkLegit("before the flood");

    constexpr uint32_t kMadeUp = 0x40000000;
    constexpr uint32_t kPerFrame = 100;
    const Buffer payload(60, 0x10);
    uint32_t made = 0;
    for (uint32_t i = 0; i < frames.size(); ++i) {
        deliverFrame(frames[i], i);
        // 15 frames with 100 senders each give 1500 SSRCs. `made` is not reset between frames, so
        // none of them repeats.
        for (uint32_t j = 0; j < kPerFrame; ++j, ++made) {
            // Dropped by its SSRC before SRTP looks at it, so it adds to `rtp_unknown_ssrc` and
            // leaves no state.
            deliver(rtp(kMadeUp + made, 1, 1, payload, true), false);
            // The RTCP does authenticate, since the server's own session protects it. These
            // senders are the ones that would make the SRTP state grow.
            RtcpWriter w;
            w.ReceiverReport(kMadeUp + made, {});
            w.Pli(kMadeUp + made, kOurs);
            deliver(w.data(), true);
        }
    }
    // Decoding need not be finished when the last packet has been delivered, so the count is
    // polled.
    EXPECT_TRUE(within([&] { return stream->stats().frames_decoded == frames.size(); }))
        << stream->stats().frames_decoded;
    const auto stats = channel->stats();
    EXPECT_EQ(stats.rtp_unknown_ssrc, made);
    // Nothing here was damaged or protected with another key, so a failure would mean that honest
    // packets were lost.
    EXPECT_EQ(stats.unprotect_failures, 0u);
    EXPECT_EQ(stream->stats().decode_failures, 0u);

    // State for the stream and for RTCP senders heard last, none for the made-up RTP.
    uint32_t held = 0;
    for (uint32_t i = 0; i < made; ++i)
        held += recv.HasStream(kMadeUp + i);
    // The made-up SSRCs were the last to be heard and fill the bound completely, all of them
    // through their RTCP.
    EXPECT_EQ(held, cricket::kSrtpMaxLooseInbound);
    EXPECT_TRUE(recv.HasStream(kStream));
    // With `held` at the bound and kStream present, the total leaves no room for others: kServer
    // and kViewer have been pushed out.
    EXPECT_LE(recv.inbound_streams(), cricket::kSrtpMaxLooseInbound + 1);

    // The server and the viewer now return as senders without state, and their reports and
    // feedback must count just as before.
    checkLegit("after the flood");
}

} // namespace video_channel_test
