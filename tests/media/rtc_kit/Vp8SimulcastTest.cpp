#include "media/kit_adaptations/generic_encoder.h"
#include "media/rtc_kit/test_pattern.h"
#include "media/rtc_kit/vp8_encoder.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace vp8_simulcast_test {

using namespace webrtc;

// The fake camera's picture, frame t, stamped at 30 frames a second.
I420VideoFrame pictureAt(int t, int width, int height)
{
    I420VideoFrame frame;
    frame.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2);
    cricket::DrawTestPattern(&frame, static_cast<uint32_t>(t));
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
        // Each picture: the frame its timestamp names (30 a second) and the number its code reads.
        std::vector<std::pair<int64_t, int64_t>> codes;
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
            stream.codes.emplace_back(
                int64_t(image.timeStamp / 3000),
                cricket::ReadTestPatternNumber(stream.y.data(), stream.width, stream.width, stream.height));
        }
        return 0;
    }
};

// PSNR of the Y plane below the frame-number code against the pattern of frame t, box-averaged
// down `factor` times from the full size.
double psnrAgainstPattern(const std::vector<uint8_t>& y, int t, int width, int height, int factor)
{
    const int w = width / factor, h = height / factor, skip = cricket::TestPatternCodeHeight(w);
    double sum = 0;
    for (int row = skip; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            int total = 0;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                    total += cricket::TestPatternLuma(x * factor + i, row * factor + j, uint32_t(t), width, height);
            const double d = double(y[size_t(row) * w + x]) - double((total + factor * factor / 2) / (factor * factor));
            sum += d * d;
        }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(w) * (h - skip) / sum);
}

TEST(Vp8Simulcast, ThePatternsFrameNumberReadsBackAtEverySize)
{
    for (auto [width, height] : std::vector<std::pair<int, int>>{{1280, 720}, {640, 480}, {160, 120}, {32, 18}})
        for (uint32_t number : {0u, 1u, 12345u, 65535u}) {
            const I420VideoFrame frame = pictureAt(int(number), width, height);
            EXPECT_EQ(cricket::ReadTestPatternNumber(frame.buffer(kYPlane), frame.stride(kYPlane), width, height),
                      int64_t(number))
                << width << "x" << height;
        }
    EXPECT_EQ(cricket::ReadTestPatternNumber(pictureAt(7, 16, 16).buffer(kYPlane), 16, 16, 16), -1) << "too narrow";
}

// A lossy encoder may carry some of the code's blocks over from an earlier frame. Every run of
// one to four neighbouring blocks (as one macroblock or two hold them) copied from frame n - gap
// into frame n, and a block left half-way, read as unreadable or as one of the two frames, never
// as a third number.
TEST(Vp8Simulcast, AHalfUpdatedCodeReadsAsUnreadableNeverAsAnotherFrame)
{
    constexpr int kWidth = 64, kHeight = 36, kBlock = kWidth / 32;
    int unreadable = 0, mixes = 0;
    for (uint32_t number : {1u, 2u, 40u, 64u, 255u, 256u, 1024u, 4096u, 32768u, 65535u, 65536u, 65600u})
        for (uint32_t gap : {1u, 2u, 3u}) {
            if (gap > number)
                continue;
            const I420VideoFrame now = pictureAt(int(number), kWidth, kHeight);
            const I420VideoFrame before = pictureAt(int(number - gap), kWidth, kHeight);
            for (int length = 1; length <= 4; ++length)
                for (int first = 0; first + length <= 32; ++first) {
                    std::vector<uint8_t> y(now.buffer(kYPlane), now.buffer(kYPlane) + kWidth * kHeight);
                    bool changed = false;
                    for (int row = 0; row < kBlock; ++row)
                        for (int x = first * kBlock; x < (first + length) * kBlock; ++x) {
                            changed |= y[size_t(row * kWidth + x)] != before.buffer(kYPlane)[row * kWidth + x];
                            y[size_t(row * kWidth + x)] = before.buffer(kYPlane)[row * kWidth + x];
                        }
                    const int64_t read = cricket::ReadTestPatternNumber(y.data(), kWidth, kWidth, kHeight);
                    SCOPED_TRACE(testing::Message() << "frame " << number << " with blocks " << first << ".."
                                                    << first + length - 1 << " of frame " << number - gap);
                    if (read == -1) {
                        ++unreadable;
                        continue;
                    }
                    EXPECT_TRUE(read == int64_t(number & 0xFFFF) || read == int64_t((number - gap) & 0xFFFF)) << read;
                    mixes += changed && read == int64_t(number & 0xFFFF);
                }
        }
    EXPECT_EQ(mixes, 0) << "a changed block always shows";
    EXPECT_GT(unreadable, 0);

    // A block half-way between dark and light, as a partly updated one, is no bit at all.
    for (int bit : {0, 5, 16, 31}) {
        const I420VideoFrame frame = pictureAt(40, kWidth, kHeight);
        std::vector<uint8_t> y(frame.buffer(kYPlane), frame.buffer(kYPlane) + kWidth * kHeight);
        for (int row = 0; row < kBlock; ++row)
            std::fill_n(y.begin() + row * kWidth + bit * kBlock, kBlock, uint8_t(125));
        EXPECT_EQ(cricket::ReadTestPatternNumber(y.data(), kWidth, kWidth, kHeight), -1) << bit;
    }
}

// The pattern's picture is plain grey in chroma, as a dim or monochrome camera's is. With the
// denoiser on, the encoder must still update every block whose luma changed: each picture of ten
// seconds of frames carries its own frame's code whole, at a large layer's lower bitrates (where
// the denoiser and a static threshold left a changed block behind in one picture in 15).
TEST(Vp8Simulcast, EveryPictureCarriesItsOwnFramesCodeWhole)
{
    for (uint32_t kbps : {60u, 100u, 150u}) {
        SCOPED_TRACE(testing::Message() << kbps << " kbps");
        std::unique_ptr<VideoEncoder> encoder = VP8Encoder::Create();
        VideoCodec codec;
        codec.width = 640;
        codec.height = 480;
        codec.startBitrate = codec.maxBitrate = kbps;
        codec.maxFramerate = 15;
        ASSERT_TRUE(codec.VP8.denoisingOn);
        ASSERT_EQ(encoder->InitEncode(codec, 1, 1200), 0);
        Decoders decoders;
        ASSERT_EQ(encoder->RegisterEncodeCompleteCallback(&decoders), 0);
        constexpr int kFrames = 150;
        for (int t = 0; t < kFrames; ++t)
            ASSERT_EQ(encoder->Encode(pictureAt(t, 640, 480), nullptr, nullptr), 0) << t;
        const auto& codes = decoders.streams[0].codes;
        // Frame dropping is on: a starved encoder leaves some frames out, never a picture's blocks.
        EXPECT_GE(codes.size(), size_t(kFrames * 2 / 3));
        for (const auto& [number, code] : codes)
            EXPECT_EQ(code, number) << "the picture of frame " << number;
    }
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
    // Each layer's last picture is the source frame its code names, above 35 dB.
    const int64_t topNumber = cricket::ReadTestPatternNumber(top.y.data(), 640, 640, 480);
    const int64_t smallNumber = cricket::ReadTestPatternNumber(small.y.data(), 160, 160, 120);
    EXPECT_EQ(topNumber, int64_t(top.timestamp / 3000));
    EXPECT_EQ(smallNumber, int64_t(small.timestamp / 3000));
    EXPECT_GE(psnrAgainstPattern(top.y, int(topNumber), 640, 480, 1), 35.0);
    EXPECT_GE(psnrAgainstPattern(small.y, int(smallNumber), 640, 480, 4), 35.0);

    // A key frame asked of stream 1 only.
    ASSERT_EQ(encoder.Encode(pictureAt(kFrames, 640, 480), nullptr, {kDeltaFrame, kKeyFrame}), 0);
    EXPECT_EQ(decoders.streams[0].keyFrames, 1);
    EXPECT_EQ(decoders.streams[1].keyFrames, 2);
}

// A new output resolution changes layer 0 and the frame rate: layer 0 starts again at its new size
// with a key frame; layer 1 keeps its encoder, its pictures going on from the frames before.
TEST(Vp8Simulcast, ANewSizeForLayerZeroLeavesLayerOnesEncoderRunning)
{
    VCMGenericEncoder encoder(VP8Encoder::Create, nullptr, false);
    VideoCodec codec;
    codec.width = 640;
    codec.height = 480;
    codec.startBitrate = codec.maxBitrate = 700;
    codec.minBitrate = 60;
    codec.numberOfSimulcastStreams = 2;
    codec.simulcastStream[0] = {640, 480, 1, 600, 600, 50, 56};
    codec.simulcastStream[1] = {160, 120, 1, 100, 100, 10, 56};
    ASSERT_EQ(encoder.InitEncode(codec, 2, 1200), 0);
    Decoders decoders;
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&decoders), 0);
    int t = 0;
    for (; t < 10; ++t)
        ASSERT_EQ(encoder.Encode(pictureAt(t, 640, 480), nullptr, {kDeltaFrame, kDeltaFrame}), 0) << t;
    ASSERT_EQ(decoders.streams[0].keyFrames, 1);
    ASSERT_EQ(decoders.streams[1].keyFrames, 1);

    codec.width = codec.simulcastStream[0].width = 320;
    codec.height = codec.simulcastStream[0].height = 240;
    codec.maxFramerate = 15;
    ASSERT_EQ(encoder.InitEncode(codec, 2, 1200), 0);
    ASSERT_EQ(encoder.RegisterEncodeCompleteCallback(&decoders), 0);
    const int smallBefore = decoders.streams[1].frames;
    for (; t < 20; ++t)
        ASSERT_EQ(encoder.Encode(pictureAt(t, 320, 240), nullptr, {kDeltaFrame, kDeltaFrame}), 0) << t;
    EXPECT_EQ(decoders.streams[0].width, 320);
    EXPECT_EQ(decoders.streams[0].keyFrames, 2) << "layer 0 started again";
    EXPECT_EQ(decoders.streams[1].keyFrames, 1) << "layer 1 went on";
    EXPECT_GT(decoders.streams[1].frames, smallBefore);
    EXPECT_EQ(decoders.streams[1].width, 160);
    EXPECT_EQ(cricket::ReadTestPatternNumber(decoders.streams[1].y.data(), 160, 160, 120),
              int64_t(decoders.streams[1].timestamp / 3000));
}

} // namespace vp8_simulcast_test
