#include "media/kit_adaptations/generic_encoder.h"
#include "media/kit_adaptations/i420_frame_fill.h"
#include "media/rtc_kit/vp8_encoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace vp8_simulcast_test {

using namespace webrtc;

// A smooth moving picture (gradient, sine, a moving box with soft edges): VP8 keeps it sharp.
uint8_t luma(int x, int y, int t, int width, int height)
{
    double v = 40 + 80.0 * y / height + 40 * std::sin(2 * M_PI * (x + 3 * t) / width);
    const double bx = (t * 7) % (width - 96), by = height / 3.0;
    const double dx = std::max(0.0, std::max(bx - x, x - (bx + 96))),
                 dy = std::max(0.0, std::max(by - y, y - (by + 96)));
    v += 60 * std::exp(-(dx * dx + dy * dy) / 64);
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

I420VideoFrame pictureAt(int t, int width, int height)
{
    I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    i420_frame_fill_planes(&frame, 128);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.buffer(kYPlane)[y * width + x] = luma(x, y, t, width, height);
    frame.set_timestamp(static_cast<uint32_t>(t * 3000));
    return frame;
}

// Decodes each stream's frames as they come and keeps the last picture's Y plane.
struct Decoders : EncodedImageCallback {
    struct Stream {
        vpx_codec_ctx_t codec{};
        bool open = false;
        int frames = 0;
        int keyFrames = 0;
        int width = 0, height = 0;
        uint32_t timestamp = 0;
        std::vector<uint8_t> y;
    };
    std::map<int, Stream> streams;

    ~Decoders() override
    {
        for (auto& [index, stream] : streams)
            if (stream.open)
                vpx_codec_destroy(&stream.codec);
    }
    int32_t Encoded(const EncodedImage& image, const CodecSpecificInfo* info) override
    {
        Stream& stream = streams[info ? info->simulcastIdx : -1];
        if (!stream.open && vpx_codec_dec_init(&stream.codec, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK)
            stream.open = true;
        stream.frames++;
        stream.keyFrames += image.frameType == kKeyFrame;
        if (vpx_codec_decode(&stream.codec, image.buffer, static_cast<unsigned>(image.length), nullptr, 0)
            != VPX_CODEC_OK)
            return -1;
        vpx_codec_iter_t iterator = nullptr;
        while (vpx_image_t* picture = vpx_codec_get_frame(&stream.codec, &iterator)) {
            stream.width = int(picture->d_w);
            stream.height = int(picture->d_h);
            stream.timestamp = image.timeStamp;
            stream.y.resize(size_t(stream.width) * stream.height);
            for (int row = 0; row < stream.height; ++row)
                std::copy_n(picture->planes[0] + row * picture->stride[0], stream.width,
                            stream.y.data() + row * stream.width);
        }
        return 0;
    }
};

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The reference of a stream `factor` times smaller: the box average of the full picture.
std::vector<uint8_t> reference(int t, int width, int height, int factor)
{
    std::vector<uint8_t> out(size_t(width / factor) * (height / factor));
    for (int y = 0; y < height / factor; ++y)
        for (int x = 0; x < width / factor; ++x) {
            int sum = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                    sum += luma(x * factor + i, y * factor + j, t, width, height);
            out[size_t(y) * (width / factor) + x] =
                static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
        }
    return out;
}

TEST(Vp8Simulcast, TwoLayersDecodeAtTheirSizesAndKeepThePicture)
{
    VCMGenericEncoder encoder(VP8Encoder::Create, nullptr, false);
    VideoCodec codec;
    codec.width = 640;
    codec.height = 480;
    codec.startBitrate = 700;
    codec.maxBitrate = 700;
    codec.minBitrate = 60;
    codec.numberOfSimulcastStreams = 2;
    codec.simulcastStream[0] = {640, 480, 1, 600, 600, 50, 56};
    codec.simulcastStream[1] = {160, 120, 1, 100, 100, 10, 56};
    ASSERT_EQ(encoder.InitEncode(codec, 2, 1200), 0);
    Decoders decoders;
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&decoders), 0);
    constexpr int kFrames = 45;
    for (int t = 0; t < kFrames; ++t)
        ASSERT_EQ(encoder.Encode(pictureAt(t, 640, 480), nullptr, {kDeltaFrame, kDeltaFrame}), 0) << t;

    ASSERT_EQ(decoders.streams.size(), 2u);
    const auto& top = decoders.streams[0];
    const auto& small = decoders.streams[1];
    EXPECT_EQ(top.width, 640);
    EXPECT_EQ(top.height, 480);
    EXPECT_EQ(small.width, 160);
    EXPECT_EQ(small.height, 120);
    // Frame dropping is on: most frames, not necessarily all, come out; one key frame each.
    EXPECT_GE(top.frames, kFrames * 2 / 3);
    EXPECT_GE(small.frames, kFrames * 2 / 3);
    EXPECT_EQ(top.keyFrames, 1);
    EXPECT_EQ(small.keyFrames, 1);
    const int t = static_cast<int>(top.timestamp / 3000);
    EXPECT_GE(psnr(top.y, reference(t, 640, 480, 1)), 35.0);
    const int ts = static_cast<int>(small.timestamp / 3000);
    EXPECT_GE(psnr(small.y, reference(ts, 640, 480, 4)), 35.0);

    // A key frame asked of stream 1 only.
    ASSERT_EQ(encoder.Encode(pictureAt(kFrames, 640, 480), nullptr, {kDeltaFrame, kKeyFrame}), 0);
    EXPECT_EQ(decoders.streams[0].keyFrames, 1);
    EXPECT_EQ(decoders.streams[1].keyFrames, 2);
}

} // namespace vp8_simulcast_test
