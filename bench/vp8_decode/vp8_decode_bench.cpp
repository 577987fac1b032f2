// VP8 decode benchmark on the fake camera's pattern, encoded beforehand by the kit's encoder:
// the kit's receive path (RTP packets into a receive stream each, its depacketizer, frame buffer,
// decode thread and timing, pictures handed to a renderer) fed in real time, beside libvpx
// decoding the same frames alone, for
//  1. eight streams of 320x240 at 15 frames a second (250 kbps each),
//  2. one stream of 960x720 at 30 frames a second (1,400 kbps).
// For each: the CPU time per frame of both (process CPU, all threads), their ratio, and the
// share of one core the receive path takes in real time.
//
//   vp8_decode_bench [--seconds=N]   (N: 10 by default)

#include "media/kit_adaptations/generic_encoder.h"
#include "media/rtc_kit/media_stream.h"
#include "media/rtc_kit/rtcp_packet.h"
#include "media/rtc_kit/session_description.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/video_receive_stream.h"
#include "media/rtc_kit/vp8_encoder.h"
#include "media/rtc_kit/vp8_packetizer.h"

#include <sys/resource.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace webrtc;

// The process's CPU time (user and system, seconds), page faults and context switches.
struct Usage {
    double user = 0;
    double system = 0;
    long faults = 0;
    long switches = 0;
    double cpu() const { return user + system; }
    Usage operator-(const Usage& o) const
    {
        return {user - o.user, system - o.system, faults - o.faults, switches - o.switches};
    }
};

Usage usageNow()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6, usage.ru_minflt + usage.ru_majflt,
            usage.ru_nvcsw + usage.ru_nivcsw};
}

struct Collect : EncodedImageCallback {
    int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo*) override
    {
        frames.emplace_back(image.buffer, image.buffer + image.length);
        return 0;
    }
    std::vector<std::vector<uint8_t>> frames;
};

// The pattern at that size and rate, encoded by the kit's encoder: `count` frames.
std::vector<std::vector<uint8_t>> encode(int width, int height, int fps, unsigned kbps, int count)
{
    VideoCodec codec;
    codec.width = uint16_t(width);
    codec.height = uint16_t(height);
    codec.startBitrate = codec.maxBitrate = kbps;
    codec.minBitrate = kbps / 10;
    codec.maxFramerate = uint8_t(fps);
    VCMGenericEncoder encoder(VP8Encoder::Create, nullptr, false);
    Collect collect;
    if (encoder.InitEncode(codec, 1, 1200) != 0 || encoder.RegisterEncodeCompleteCallback(&collect) != 0)
        std::exit(1);
    const std::vector<FrameType> types(kMaxSimulcastStreams, kDeltaFrame);
    I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    for (int i = 0; i < count; ++i) {
        cricket::DrawTestPattern(&frame, uint32_t(i));
        frame.set_timestamp(uint32_t(i * (90000 / fps)));
        encoder.Encode(frame, nullptr, types);
    }
    return collect.frames;
}

// libvpx alone: every stream's frames decoded at their times on this thread, the pictures read
// once (as a renderer would); in real time as the receive path, so that both meet the same caches.
Usage bareDecoding(const std::vector<std::vector<uint8_t>>& frames, int streams, int threads, int fps)
{
    std::vector<vpx_codec_ctx_t> codecs(static_cast<size_t>(streams));
    vpx_codec_dec_cfg_t config{};
    config.threads = unsigned(threads);
    for (auto& codec : codecs)
        vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), &config, 0);
    unsigned sum = 0;
    const Usage start = usageNow();
    const auto wallStart = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
        std::this_thread::sleep_until(wallStart + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
        const auto& frame = frames[i];
        for (auto& codec : codecs) {
            vpx_codec_decode(&codec, frame.data(), unsigned(frame.size()), nullptr, 0);
            vpx_codec_iter_t iterator = nullptr;
            while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iterator))
                sum += image->planes[0][0];
        }
    }
    const Usage used = usageNow() - start;
    for (auto& codec : codecs)
        vpx_codec_destroy(&codec);
    if (sum == 1)
        std::puts("");
    return used;
}

class Counter : public KitVideoRenderer {
public:
    void SetSize(int, int) override { }
    void RenderFrame(const KitVideoFrame* frame) override
    {
        sum += frame->y[0];
        ++frames;
    }
    std::atomic<unsigned> sum{0};
    std::atomic<int> frames{0};
};

struct PathFigures {
    Usage used;
    double cpuPerFrame = 0;
    double coreShare = 0;
    int rendered = 0;
};

// The receive path in real time: each stream's packets handed over at the frame's time.
PathFigures receivePath(const std::vector<std::vector<uint8_t>>& frames, int streams, int fps)
{
    struct Packet {
        cricket::RtpHeader header;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::vector<Packet>> perFrame;
    uint16_t sequence = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<Packet> packets;
        const auto payloads = cricket::PacketizeVp8(frames[i].data(), frames[i].size(), uint16_t(i & 0x7fff));
        for (size_t p = 0; p < payloads.size(); ++p) {
            cricket::RtpHeader header;
            header.marker = p + 1 == payloads.size();
            header.payload_type = cricket::kVp8PayloadType;
            header.sequence = sequence++;
            header.timestamp = uint32_t(i * (90000 / size_t(fps)));
            Packet packet;
            packet.bytes = cricket::WriteRtp(header, payloads[p].data(), payloads[p].size());
            cricket::ParseRtpHeader(packet.bytes.data(), packet.bytes.size(), &packet.header);
            packets.push_back(std::move(packet));
        }
        perFrame.push_back(std::move(packets));
    }
    std::vector<std::unique_ptr<Counter>> renderers;
    std::vector<std::unique_ptr<cricket::VideoReceiveStream>> receivers;
    for (int s = 0; s < streams; ++s) {
        auto track = std::make_shared<VideoTrack>("v" + std::to_string(s));
        renderers.push_back(std::make_unique<Counter>());
        track->AddRenderer(renderers.back().get());
        receivers.push_back(std::make_unique<cricket::VideoReceiveStream>(uint32_t(1000 + s), track, false,
                                                                          cricket::VideoReceiveStream::Feedback()));
    }
    const Usage usageStart = usageNow();
    const auto start = Clock::now();
    for (size_t i = 0; i < perFrame.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
        const int64_t now = cricket::KitTimeMillis();
        for (int s = 0; s < streams; ++s)
            for (Packet& packet : perFrame[i]) {
                packet.header.ssrc = uint32_t(1000 + s);
                receivers[size_t(s)]->OnRtp(packet.header, packet.bytes.data(), now);
            }
    }
    // The last frames render within their delay.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto rendered = [&] {
        int total = 0;
        for (const auto& renderer : renderers)
            total += renderer->frames;
        return total;
    };
    while (rendered() < int(perFrame.size()) * streams && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    PathFigures figures;
    figures.used = usageNow() - usageStart;
    const double cpu = figures.used.cpu();
    figures.rendered = rendered();
    figures.cpuPerFrame = cpu / double(std::max(1, figures.rendered));
    figures.coreShare = cpu / wall;
    for (auto& receiver : receivers)
        receiver->Stop();
    return figures;
}

void run(const char* name, int width, int height, int fps, unsigned kbps, int streams, int seconds)
{
    const auto frames = encode(width, height, fps, kbps, fps * seconds);
    const Usage bareUsed = bareDecoding(frames, streams, width > 640 ? 2 : 1, fps);
    const double bare = bareUsed.cpu() / double(frames.size() * size_t(streams));
    const PathFigures path = receivePath(frames, streams, fps);
    const double bareShare = bare * fps * streams;
    std::printf("%s: %zu frames a stream\n", name, frames.size());
    std::printf("  libvpx alone:     %.3f ms CPU a frame, %.1f %% of a core at %d fps x %d\n", bare * 1000,
                bareShare * 100, fps, streams);
    std::printf("  receive path:     %.3f ms CPU a frame, %.1f %% of a core (%d of %zu frames rendered)\n",
                path.cpuPerFrame * 1000, path.coreShare * 100, path.rendered, frames.size() * size_t(streams));
    std::printf("  ratio:            %.2f x libvpx\n", path.cpuPerFrame / bare);
    std::printf("  user / system s, page faults, context switches: libvpx %.3f / %.3f, %ld, %ld; receive path "
                "%.3f / %.3f, %ld, %ld\n",
                bareUsed.user, bareUsed.system, bareUsed.faults, bareUsed.switches, path.used.user, path.used.system,
                path.used.faults, path.used.switches);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::max(1, std::atoi(argv[i] + 10));
    run("8 x 320x240 @15", 320, 240, 15, 250, 8, seconds);
    run("1 x 960x720 @30", 960, 720, 30, 1400, 1, seconds);
    return 0;
}
