// VP8 send benchmark, single-threaded, on the fake camera's pattern: milliseconds per input frame
// (mean, p95) of the kit's generic encoder beside libvpx alone at the same settings on the same
// frames, for
//  1. 640x480 at 600 kbps, 30 frames a second;
//  2. 640x480 + 160x120 as two simulcast streams at 15 frames a second, beside 640x480 alone;
//  3. a 1280x720 input encoded 960x720 at 1,400 kbps, 30 frames a second, with the share of one
//     core it takes in real time.
//
//   vp8_send_bench [--frames=N]   (N: 300 by default)

#include "bench/RawVp8Encoder.h"
#include "media/kit_adaptations/generic_encoder.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/vp8_encoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace webrtc;

std::vector<I420VideoFrame> frames(int width, int height, int count)
{
    std::vector<I420VideoFrame> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[size_t(i)].CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
        cricket::DrawTestPattern(&out[size_t(i)], static_cast<uint32_t>(i));
        out[size_t(i)].set_timestamp(static_cast<uint32_t>(i * 3000));
    }
    return out;
}

struct Figures {
    double mean = 0, p95 = 0;
};

Figures figures(std::vector<double> ms)
{
    Figures f;
    for (double v : ms)
        f.mean += v;
    f.mean /= double(ms.size());
    std::sort(ms.begin(), ms.end());
    f.p95 = ms[std::min(ms.size() - 1, size_t(0.95 * double(ms.size() - 1) + 0.5))];
    return f;
}

// Counts what comes out, so that nothing is optimised away.
struct Sink : EncodedImageCallback {
    int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo*) override
    {
        bytes += image.length;
        return 0;
    }
    size_t bytes = 0;
};

Figures runGeneric(const VideoCodec& codec, const std::vector<I420VideoFrame>& input)
{
    VCMGenericEncoder encoder(VP8Encoder::Create, nullptr, false);
    Sink sink;
    if (encoder.InitEncode(codec, 1, 1200) != 0 || encoder.RegisterEncodeCompleteCallback(&sink) != 0) {
        std::fprintf(stderr, "the generic encoder did not start\n");
        std::exit(1);
    }
    std::vector<double> ms;
    const std::vector<FrameType> types(kMaxSimulcastStreams, kDeltaFrame);
    for (const I420VideoFrame& frame : input) {
        const auto start = Clock::now();
        encoder.Encode(frame, nullptr, types);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return figures(ms);
}

// libvpx alone at the kit encoder's settings, on frames of its own size: milliseconds per frame.
std::vector<double> runRaw(int width, int height, unsigned kbps, int fps, const std::vector<I420VideoFrame>& input)
{
    RawVp8Encoder encoder(width, height, kbps, fps);
    std::vector<double> ms;
    for (const I420VideoFrame& frame : input) {
        const auto start = Clock::now();
        encoder.encode(frame);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return ms;
}

VideoCodec single(uint16_t width, uint16_t height, uint32_t kbps, uint8_t fps)
{
    VideoCodec codec;
    codec.width = width;
    codec.height = height;
    codec.startBitrate = kbps;
    codec.maxBitrate = kbps;
    codec.maxFramerate = fps;
    return codec;
}

void print(const char* what, Figures generic, Figures raw)
{
    std::printf("%-44s generic %.2f ms (p95 %.2f), libvpx alone %.2f ms (p95 %.2f), ratio %.2f\n", what, generic.mean,
                generic.p95, raw.mean, raw.p95, generic.mean / raw.mean);
}

} // namespace

int main(int argc, char** argv)
{
    int count = 300;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--frames=", 9) == 0)
            count = std::max(30, std::atoi(argv[i] + 9));

    const auto vga = frames(640, 480, count);
    const Figures vgaGeneric = runGeneric(single(640, 480, 600, 30), vga);
    print("640x480 at 600 kbps, 30 fps:", vgaGeneric, figures(runRaw(640, 480, 600, 30, vga)));

    VideoCodec two = single(640, 480, 700, 15);
    two.numberOfSimulcastStreams = 2;
    two.simulcastStream[0] = {640, 480, 1, 600, 600, 50, 56};
    two.simulcastStream[1] = {160, 120, 1, 100, 100, 10, 56};
    const Figures both = runGeneric(two, vga);
    const Figures topAlone = runGeneric(single(640, 480, 600, 15), vga);
    const auto qvga = frames(160, 120, count);
    // libvpx alone: the two sizes' encoders one after the other on each frame.
    std::vector<double> rawBoth = runRaw(640, 480, 600, 15, vga);
    const std::vector<double> rawSmall = runRaw(160, 120, 100, 15, qvga);
    for (size_t i = 0; i < rawBoth.size(); ++i)
        rawBoth[i] += rawSmall[i];
    print("640x480 + 160x120 at 600 + 100 kbps, 15 fps:", both, figures(rawBoth));
    std::printf("%-44s %.2f ms beside %.2f ms for 640x480 alone: %.2f times\n",
                "  two layers against the top alone:", both.mean, topAlone.mean, both.mean / topAlone.mean);

    const auto hd = frames(1280, 720, count);
    const auto encodedSize = frames(960, 720, count);
    const Figures hdGeneric = runGeneric(single(1280, 720, 1400, 30), hd);
    print("1280x720 in, 960x720 at 1,400 kbps, 30 fps:", hdGeneric, figures(runRaw(960, 720, 1400, 30, encodedSize)));
    std::printf("%-44s %.1f %% of a core in real time\n", "  the 720p stream:", hdGeneric.mean * 30 / 10);
    return 0;
}
