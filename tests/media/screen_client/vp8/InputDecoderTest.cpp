#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct DecoderDeleter {
    void operator()(screen_client_input_decoder_s* d) const { d->destroy(d); }
};
struct EncoderDeleter {
    void operator()(screen_client_output_encoder_s* e) const { e->destroy(e); }
};

// Encodes `count` frames of the capturer's script at `width` × `height`, one payload each.
std::vector<std::vector<uint8_t>> encodeFrames(SyntheticCapturer& capturer, int32_t width, int32_t height, int count)
{
    screen_client_output_encoder_s* raw = nullptr;
    EXPECT_EQ(screen_client_output_encoder_init(&raw, 5, &capturer, nullptr), 0);
    std::unique_ptr<screen_client_output_encoder_s, EncoderDeleter> e(raw);
    const screen_client_source_s source{0, 0, 0, height, width, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, nullptr), 0);
        const vpx_codec_cx_pkt_t* packet = nullptr;
        while (e->next_packet(e.get(), &packet) == 1)
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
                payloads.emplace_back(bytes, bytes + packet->data.frame.sz);
            }
    }
    return payloads;
}

std::unique_ptr<screen_client_input_decoder_s, DecoderDeleter> makeDecoder()
{
    screen_client_input_decoder_s* d = nullptr;
    EXPECT_EQ(screen_client_input_decoder_init(&d), 0);
    return std::unique_ptr<screen_client_input_decoder_s, DecoderDeleter>(d);
}

// Encode → decode of scripted text keeps the picture (PSNR over R, G, B against the frame that was
// painted), at even and odd sizes; rows are exactly 4 × width bytes in R, G, B, A order.
TEST(InputDecoder, RoundTripKeepsThePicture)
{
    for (auto [width, height] : {std::pair{320, 180}, {321, 181}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        SyntheticCapturer capturer(SyntheticCapturer::Content::ScrollingText);
        const auto payloads = encodeFrames(capturer, width, height, 2);
        ASSERT_EQ(payloads.size(), 2u);
        auto d = makeDecoder();
        std::vector<uint8_t> pool;
        for (size_t n = 0; n < payloads.size(); ++n) {
            ASSERT_EQ(d->decode(d.get(), payloads[n].data(), payloads[n].size()), 0);
            screen_client_decoded_frame_s frame;
            ASSERT_EQ(d->next_frame(d.get(), &frame, &pool), 0);
            ASSERT_EQ(frame.width, static_cast<uint32_t>(width));
            ASSERT_EQ(frame.height, static_cast<uint32_t>(height));
            ASSERT_EQ(frame.bytes, static_cast<size_t>(width) * height * 4);
            double squared = 0;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    uint8_t bgr[3];
                    SyntheticCapturer::scripted(capturer.content, n, x, y, bgr);
                    const uint8_t* rgba = frame.pixels + (static_cast<size_t>(y) * width + x) * 4;
                    for (int c = 0; c < 3; ++c) {
                        const double diff = static_cast<double>(rgba[c]) - bgr[2 - c];
                        squared += diff * diff;
                    }
                    ASSERT_EQ(rgba[3], 255);
                }
            const double mse = squared / (3.0 * width * height);
            const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
            EXPECT_GE(psnr, 30.0) << "frame " << n;
            EXPECT_EQ(d->next_frame(d.get(), &frame, &pool), -1);
        }
    }
}

// A payload that libvpx refuses (or none) yields no picture and leaves the next one unaffected.
TEST(InputDecoder, RefusedPayloadLeavesTheNextOneDecodable)
{
    SyntheticCapturer capturer;
    const auto payloads = encodeFrames(capturer, 64, 48, 1);
    ASSERT_EQ(payloads.size(), 1u);
    auto d = makeDecoder();
    std::vector<uint8_t> pool;
    screen_client_decoded_frame_s frame;
    const std::vector<uint8_t> junk(40, 0xa5);
    EXPECT_EQ(d->decode(d.get(), junk.data(), junk.size()), -1);
    EXPECT_EQ(d->next_frame(d.get(), &frame, &pool), -1);
    EXPECT_EQ(d->decode(d.get(), nullptr, 10), -1);
    EXPECT_EQ(d->decode(d.get(), payloads[0].data(), 0), -1);
    ASSERT_EQ(d->decode(d.get(), payloads[0].data(), payloads[0].size()), 0);
    ASSERT_EQ(d->next_frame(d.get(), &frame, &pool), 0);
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 48u);
}

} // namespace
