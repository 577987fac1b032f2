// RTC receive benchmark: one video channel receiving one VP8 stream (160x120, real frames, decoded
// on the stream's own thread) through SRTP, its packets handed to OnPacket on this thread as the
// network thread hands them. Two such receivers are measured: one that has seen one SSRC that no
// stream receives, and one that has seen N more, each of which sent an RTP packet and an RTCP
// report, as a server sending from ever new SSRCs would. For each:
//  1. the honest traffic: a packet of the stream, an RTCP report of the server's own SSRC;
//  2. what a peer makes up (every packet a new SSRC, so the first receiver has seen some by then):
//     an RTP packet of an SSRC no stream receives (dropped unprotected), an RTCP report from a new
//     sender SSRC (SRTP makes state for it and drops the oldest);
//  3. each figure's ratio: none may be more than 10 % above its first; and how many SSRCs SRTP
//     keeps state for.
// The receivers are measured in turns, so that the machine's load weighs on both alike. A figure is
// the median of 21 batches: this thread's CPU time inside OnPacket per packet (the cost), and the
// wall time, which also holds the waits for the stream's lock while its decode thread has it. The
// packets are protected before a batch, outside its time, and laid out alike for both receivers;
// the stream's frames go 15 at a time, decoded before the next 15 come, as at a real rate (the
// median of a batch's chunks stands for the batch).
//
//   rtc_receive_bench [--unknown=N]   (N: 100,000 by default)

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using cricket::Buffer;

constexpr uint32_t kStreamSsrc = 0x10000001;
constexpr uint32_t kOurSsrc = 0x20000002;
constexpr uint32_t kServerSsrc = 0x5e4e4e4e; // the server's own reports and feedback
constexpr int kBatches = 21;
constexpr size_t kStreamFrames = 600; // a batch of the stream
constexpr size_t kChunkFrames = 15;   // fed at once, then decoded
constexpr size_t kDroppedBatch = 10000;
constexpr size_t kReportBatch = 1000;

std::vector<uint8_t> masterKey(uint8_t seed)
{
    std::vector<uint8_t> key(cricket::kSrtpMasterKeyLength);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + i * 7);
    return key;
}

// Thirty frames of the test pattern at 160x120, the first a key frame: sent round and round.
std::vector<Buffer> encodedFrames()
{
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
    codec.startBitrate = codec.maxBitrate = 150;
    codec.minBitrate = 30;
    codec.maxFramerate = 15;
    auto encoder = webrtc::VP8Encoder::Create();
    if (encoder->InitEncode(codec, 1, 1200) != 0 || encoder->RegisterEncodeCompleteCallback(&collect) != 0)
        return {};
    webrtc::I420VideoFrame frame;
    frame.CreateEmptyFrame(160, 120, 160, 80, 80);
    for (int i = 0; i < 30; ++i) {
        const std::vector<webrtc::FrameType> types = {i == 0 ? webrtc::kKeyFrame : webrtc::kDeltaFrame};
        cricket::DrawTestPattern(&frame, uint32_t(i));
        frame.set_timestamp(uint32_t(i * 6000));
        encoder->Encode(frame, nullptr, &types);
    }
    return std::move(collect.frames);
}

struct Cost {
    double wall = 0;
    double cpu = 0;
};

double threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

Cost median(const std::vector<Cost>& costs)
{
    std::vector<double> wall, cpu;
    for (const Cost& cost : costs) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

class Receiver {
public:
    Receiver() : m_worker(std::make_shared<rtc::Thread>("rtc_receive_bench worker"))
    {
        m_worker->Start();
        const auto theirs = masterKey(1);
        const auto ours = masterKey(101);
        m_ok = m_server.SetSend(theirs.data(), theirs.size()) && m_recv.SetRecv(theirs.data(), theirs.size())
            && m_send.SetSend(ours.data(), ours.size()) && m_stranger.SetSend(theirs.data(), theirs.size());
        m_channel = std::make_unique<cricket::VideoChannel>(
            m_worker, [](const cricket::IcePacket*, size_t count) { return count; }, &m_send, &m_recv, kOurSsrc,
            "bench");
        m_channel->SetSendSsrcs({kOurSsrc});
        m_stream =
            std::make_shared<cricket::VideoReceiveStream>(kStreamSsrc, std::make_shared<webrtc::VideoTrack>("remote"),
                                                          false, cricket::VideoReceiveStream::Feedback());
        m_channel->SetReceiveStreams({{kStreamSsrc, m_stream}});
        m_frames = encodedFrames();
        m_ok = m_ok && m_frames.size() == 30;
    }
    ~Receiver()
    {
        m_channel->Stop(false);
        m_stream->Stop();
        m_worker->Stop();
    }

    bool ok() const { return m_ok; }
    const cricket::VideoChannel& channel() const { return *m_channel; }
    cricket::VideoReceiveStream::Stats streamStats() const { return m_stream->stats(); }

    // The stream's next `frames` frames, protected by the server, stamped with the time they are
    // made (one tick apart at least): the decode thread waits for no render time far ahead.
    std::vector<Buffer> streamPackets(size_t frames)
    {
        std::vector<Buffer> packets;
        for (size_t done = 0; done < frames; ++done) {
            const Buffer& frame = m_frames[m_frame % m_frames.size()];
            m_timestamp = std::max(m_timestamp + 1, cricket::KitTimeMillis() * 90);
            const auto payloads = cricket::PacketizeVp8(frame.data(), frame.size(), uint16_t(m_frame & 0x7fff));
            for (size_t i = 0; i < payloads.size(); ++i) {
                cricket::RtpHeader header;
                header.marker = i + 1 == payloads.size();
                header.payload_type = cricket::kVp8PayloadType;
                header.sequence = m_sequence++;
                header.timestamp = static_cast<uint32_t>(m_timestamp);
                header.ssrc = kStreamSsrc;
                packets.push_back(
                    protectRtp(m_server, cricket::WriteRtp(header, payloads[i].data(), payloads[i].size())));
            }
            ++m_frame;
        }
        return packets;
    }

    // An RTP packet from each of `count` SSRCs never used before, and with `reports` an RTCP
    // receiver report from each too.
    std::vector<Buffer> unknownPackets(size_t count, bool rtp, bool reports)
    {
        std::vector<Buffer> packets;
        const uint8_t payload[100] = {0x10};
        for (size_t i = 0; i < count; ++i, ++m_unknown) {
            // The peer's own sending state would grow with its SSRCs too; a fresh one at the start
            // of each batch and each thousand within it, counted in the batch (not over all SSRCs
            // made): a refresh frees a thousand SSRCs' state, and one falling at the end of a batch
            // left the heap full of freed pieces for the receiver's new SRTP state to be made
            // among (~15 % dearer per report), on the one receiver and not the other.
            if (i % 1000 == 0) {
                const auto theirs = masterKey(1);
                m_stranger.SetSend(theirs.data(), theirs.size());
            }
            const uint32_t ssrc = 0x40000000u + m_unknown;
            if (rtp) {
                cricket::RtpHeader header;
                header.payload_type = cricket::kVp8PayloadType;
                header.sequence = 1;
                header.timestamp = 1;
                header.ssrc = ssrc;
                packets.push_back(protectRtp(m_stranger, cricket::WriteRtp(header, payload, sizeof payload)));
            }
            if (reports) {
                cricket::RtcpWriter writer;
                writer.ReceiverReport(ssrc, {});
                packets.push_back(protectRtcp(m_stranger, writer.data()));
            }
        }
        return packets;
    }

    // Nanoseconds per packet inside OnPacket: wall time, and this thread's CPU time (the stream's
    // decode thread apart).
    // `count` receiver reports of the server's own SSRC (never announced), each with a block on
    // our SSRC, as the server sends them.
    std::vector<Buffer> serverReports(size_t count)
    {
        std::vector<Buffer> packets;
        for (size_t i = 0; i < count; ++i) {
            cricket::RtcpWriter writer;
            cricket::ReportBlock block;
            block.ssrc = kOurSsrc;
            block.extended_highest_sequence = static_cast<uint32_t>(i);
            writer.ReceiverReport(kServerSsrc, {block});
            packets.push_back(protectRtcp(m_server, writer.data()));
        }
        return packets;
    }

    // The packets are copied into one block first: both receivers read theirs laid out alike.
    Cost feed(const std::vector<Buffer>& packets)
    {
        Buffer block;
        std::vector<std::pair<size_t, size_t>> spans;
        for (const Buffer& packet : packets) {
            spans.emplace_back(block.size(), packet.size());
            block.insert(block.end(), packet.begin(), packet.end());
        }
        const double cpuStart = threadCpuNanos();
        const auto start = Clock::now();
        for (const auto& [at, length] : spans)
            m_channel->OnPacket(block.data() + at, length);
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        const double cpu = threadCpuNanos() - cpuStart;
        const double count = static_cast<double>(std::max<size_t>(packets.size(), 1));
        return {wall / count, cpu / count};
    }
    // The stream's next `frames` frames, kChunkFrames at a time: each chunk fed, then the decode
    // thread let through it (within a bound) before the next, as at a real rate: the frame buffer
    // (30 frames) never overflows. Only the feeding is timed; the median chunk's cost is answered.
    Cost feedStream(size_t frames)
    {
        std::vector<Cost> chunks;
        for (size_t done = 0; done < frames; done += kChunkFrames) {
            const uint64_t decoded = m_stream->stats().frames_decoded + kChunkFrames;
            chunks.push_back(feed(streamPackets(kChunkFrames)));
            const auto deadline = Clock::now() + std::chrono::seconds(1);
            while (m_stream->stats().frames_decoded < decoded && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return median(chunks);
    }

    // How many SSRCs SRTP keeps state for.
    size_t srtpStates() const { return m_recv.inbound_streams(); }

private:
    static Buffer protectRtp(cricket::SrtpSession& session, Buffer packet)
    {
        const int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + cricket::kSrtpMaxTrailer + 4);
        int out = 0;
        if (!session.ProtectRtp(packet.data(), length, static_cast<int>(packet.size()), &out))
            return {};
        packet.resize(static_cast<size_t>(out));
        return packet;
    }
    static Buffer protectRtcp(cricket::SrtpSession& session, Buffer packet)
    {
        const int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + cricket::kSrtpMaxTrailer + 4);
        int out = 0;
        if (!session.ProtectRtcp(packet.data(), length, static_cast<int>(packet.size()), &out))
            return {};
        packet.resize(static_cast<size_t>(out));
        return packet;
    }

    std::shared_ptr<rtc::Thread> m_worker;
    cricket::SrtpSession m_server;   // the peer's sending state of the stream
    cricket::SrtpSession m_stranger; // the peer's sending state of the made-up SSRCs
    cricket::SrtpSession m_recv;
    cricket::SrtpSession m_send;
    std::unique_ptr<cricket::VideoChannel> m_channel;
    std::shared_ptr<cricket::VideoReceiveStream> m_stream;
    std::vector<Buffer> m_frames;
    uint64_t m_frame = 0;
    int64_t m_timestamp = 0; // 90 kHz
    uint16_t m_sequence = 1000;
    uint32_t m_unknown = 0;
    bool m_ok = false;
};

struct Figures {
    Cost stream;  // ns per packet of the received stream
    Cost server;  // ns per RTCP report of the server's own SSRC
    Cost unknown; // ns per RTP packet of an SSRC no stream receives
    Cost report;  // ns per RTCP report from a new sender SSRC
};

// The same kind of batch for both receivers, taken in turns (which goes first alternates), so that
// the machine's load weighs on both alike: the median of each.
template <typename Measure>
std::pair<Cost, Cost> inTurns(Receiver& few, Receiver& many, Measure measure)
{
    std::vector<Cost> costs[2];
    Receiver* receivers[2] = {&few, &many};
    for (int batch = 0; batch < kBatches; ++batch)
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (batch + turn) % 2;
            costs[which].push_back(measure(*receivers[which]));
        }
    return {median(costs[0]), median(costs[1])};
}

} // namespace

int main(int argc, char** argv)
{
    size_t seeded = 100000;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--unknown=", 10) == 0)
            seeded = static_cast<size_t>(std::max(1L, std::atol(argv[i] + 10)));

    // Two receivers alike: one has seen one SSRC that no stream receives, the other N more, each
    // of which sent an RTP packet and an RTCP report.
    Receiver few, many;
    if (!few.ok() || !many.ok()) {
        std::fprintf(stderr, "the SRTP sessions or the encoder did not start\n");
        return 1;
    }
    few.feed(few.unknownPackets(1, true, true));
    const auto seedStart = Clock::now();
    size_t seedPackets = 0;
    for (size_t done = 0; done < seeded; done += 1000) {
        const auto packets = many.unknownPackets(std::min<size_t>(1000, seeded - done), true, true);
        seedPackets += packets.size();
        many.feed(packets);
    }
    const double seedSeconds = std::chrono::duration<double>(Clock::now() - seedStart).count();
    const size_t statesFew = few.srtpStates();
    const size_t statesMany = many.srtpStates();

    // The honest traffic first, warmed up: until then the one receiver has seen one made-up SSRC.
    auto stream = [](Receiver& r) { return r.feedStream(kStreamFrames); };
    auto server = [](Receiver& r) { return r.feed(r.serverReports(kReportBatch)); };
    auto unknown = [](Receiver& r) { return r.feed(r.unknownPackets(kDroppedBatch, true, false)); };
    auto report = [](Receiver& r) { return r.feed(r.unknownPackets(kReportBatch, false, true)); };
    for (Receiver* receiver : {&few, &many})
        for (int batch = 0; batch < 5; ++batch) {
            stream(*receiver);
            server(*receiver);
        }
    Figures before, after;
    std::tie(before.stream, after.stream) = inTurns(few, many, stream);
    std::tie(before.server, after.server) = inTurns(few, many, server);
    // Then what a peer makes up, where every packet is a new SSRC whatever came before.
    for (Receiver* receiver : {&few, &many})
        for (int batch = 0; batch < 5; ++batch) {
            unknown(*receiver);
            report(*receiver);
        }
    std::tie(before.unknown, after.unknown) = inTurns(few, many, unknown);
    std::tie(before.report, after.report) = inTurns(few, many, report);

    std::printf("rtc_receive_bench: the video channel's receive path, per packet (median of %d batches)\n", kBatches);
    std::printf("%zu SSRCs no stream receives sent %zu packets in %.2f s (protecting them included)\n", seeded,
                seedPackets, seedSeconds);
    std::printf("%-36s %21s %21s %13s\n", "", "1 unknown SSRC", "+N unknown SSRCs", "ratio");
    std::printf("%-36s %10s %10s %10s %10s %6s %6s\n", "", "wall us", "CPU us", "wall us", "CPU us", "wall", "CPU");
    bool equal = true;    // every CPU figure within 10 % of its first
    bool notAbove = true; // none more than 10 % above it
    auto row = [&](const char* label, const Cost& a, const Cost& b) {
        const double wall = a.wall > 0 ? b.wall / a.wall : 0;
        const double cpu = a.cpu > 0 ? b.cpu / a.cpu : 0;
        equal = equal && cpu >= 0.90 && cpu <= 1.10;
        notAbove = notAbove && cpu <= 1.10;
        std::printf("%-36s %10.2f %10.2f %10.2f %10.2f %6.2f %6.2f\n", label, a.wall / 1000, a.cpu / 1000,
                    b.wall / 1000, b.cpu / 1000, wall, cpu);
    };
    row("packet of the received stream", before.stream, after.stream);
    row("RTCP report of the server's own SSRC", before.server, after.server);
    row("RTP of an SSRC no stream receives", before.unknown, after.unknown);
    row("RTCP report from a new sender SSRC", before.report, after.report);
    std::printf("SSRCs with SRTP state before the batches: %zu and %zu\n", statesFew, statesMany);
    for (const Receiver* receiver : {&few, &many}) {
        const auto stats = receiver->channel().stats();
        const auto stream = receiver->streamStats();
        std::printf("%s: stream %llu packets, %llu frames decoded; RTP of unknown SSRCs dropped: %llu; unprotect "
                    "failures: %llu\n",
                    receiver == &few ? "1 unknown" : "+N unknown", static_cast<unsigned long long>(stream.packets),
                    static_cast<unsigned long long>(stream.frames_decoded),
                    static_cast<unsigned long long>(stats.rtp_unknown_ssrc),
                    static_cast<unsigned long long>(stats.unprotect_failures));
    }
    std::printf("no CPU figure more than 10 %% above its first: %s; all within 10 %% of it: %s\n",
                notAbove ? "yes" : "NO", equal ? "yes" : "no");
    return 0;
}
