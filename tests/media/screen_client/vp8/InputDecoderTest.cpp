/*
 * Sends encoded VP8 payloads through the decoder and checks the pictures that come out, or that
 * none does. The payloads come from the project's own encoder fed by a scripted capturer, or
 * straight from libvpx where only the picture size matters. Every test follows the same path:
 * decode takes one payload, then next_frame reports its picture and sizes a pool vector that the
 * caller passes in. The two calls fail at different points, so the tests check their results
 * separately. The smart pointers release encoder and decoder through the function pointers the
 * objects carry themselves.
 */
#include "media/screen_client/source/vp8/screen_client_input_decoder.h"
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace input_decoder_test {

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
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this helper returns one.
    EXPECT_EQ(screen_client_output_encoder_init(&raw, 5, &capturer, nullptr), 0);
    std::unique_ptr<screen_client_output_encoder_s, EncoderDeleter> e(raw);
    // The height stands before the width in this struct, so swapping the two would compile and
    // turn the picture on its side.
    const screen_client_source_s source{0, 0, 0, height, width, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, nullptr), 0);
        const vpx_codec_cx_pkt_t* packet = nullptr;
        while (e->next_packet(e.get(), &packet) == 1)
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
                // The packet's memory belongs to the codec, so the bytes are copied out before the
                // next encode call can reuse it.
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
    // The odd size exercises the halved chroma planes: 321 × 181 luma samples go with 161 × 91
    // chroma samples, so the last column and row have a chroma sample of their own.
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
                    // The expected pixel is computed again from the script, with the payload index
                    // as frame number, so payload n has to show frame n of the script.
                    SyntheticCapturer::scripted(capturer.content, n, x, y, bgr);
                    const uint8_t* rgba = frame.pixels + (static_cast<size_t>(y) * width + x) * 4;
                    for (int c = 0; c < 3; ++c) {
                        // The script gives B, G, R and the decoder R, G, B, so the index is
                        // mirrored: c = 0 compares red with bgr[2].
                        const double diff = static_cast<double>(rgba[c]) - bgr[2 - c];
                        squared += diff * diff;
                    }
                    ASSERT_EQ(rgba[3], 255);
                }
            const double mse = squared / (3.0 * width * height);
            // The floor of 1e-9 avoids a division by zero when both pictures are identical. The 30
            // dB asked for below allow a mean squared error of up to 65.025, about 8 steps of 255
            // per channel.
            const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
            EXPECT_GE(psnr, 30.0) << "frame " << n;
            // One payload gives one picture, so asking again must report that nothing is left.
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
    // This payload is the first its encoder made, hence a key frame that needs no earlier picture,
    // and it can decode right after the refusals.
    ASSERT_EQ(d->decode(d.get(), payloads[0].data(), payloads[0].size()), 0);
    ASSERT_EQ(d->next_frame(d.get(), &frame, &pool), 0);
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 48u);
}

// One key frame of a flat `width` × `height` picture, straight from libvpx.
std::vector<uint8_t> flatKeyFrame(unsigned width, unsigned height)
{
    vpx_codec_enc_cfg_t cfg;
    EXPECT_EQ(vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0), VPX_CODEC_OK);
    cfg.g_w = width;
    cfg.g_h = height;
    vpx_codec_ctx_t codec;
    EXPECT_EQ(vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0), VPX_CODEC_OK);
    vpx_image_t* image = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, width, height, 16);
    // One fill covers all three planes: stride × height bytes of luma plus half as much for both
    // chroma planes. At 7680 × 16 that is 184,320 bytes. It relies on even sizes and on planes
    // that lie next to each other.
    std::memset(image->img_data, 128, static_cast<size_t>(image->stride[0]) * height * 3 / 2);
    EXPECT_EQ(vpx_codec_encode(&codec, image, 0, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME), VPX_CODEC_OK);
    std::vector<uint8_t> payload;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter))
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
            const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
            payload.assign(bytes, bytes + packet->data.frame.sz);
        }
    vpx_img_free(image);
    vpx_codec_destroy(&codec);
    return payload;
}

// A picture wider or higher than 7680 × 4320 is dropped before any memory is taken for it.
TEST(InputDecoder, OversizedPictureIsDroppedBeforeAllocation)
{
    struct Case {
        unsigned width, height;
        bool kept;
    };
    // Each refused case exceeds one limit by 16 and keeps the other side at 16, so either limit is
    // tested alone and the pictures stay small. 7680 itself is still accepted.
    for (const Case& c : {Case{7680, 16, true}, Case{7696, 16, false}, Case{16, 4336, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::vector<uint8_t> payload = flatKeyFrame(c.width, c.height);
        ASSERT_FALSE(payload.empty());
        auto d = makeDecoder();
        std::vector<uint8_t> pool;
        screen_client_decoded_frame_s frame;
        // Decoding succeeds for the oversized pictures too; the size is refused only in
        // next_frame.
        ASSERT_EQ(d->decode(d.get(), payload.data(), payload.size()), 0);
        EXPECT_EQ(d->next_frame(d.get(), &frame, &pool), c.kept ? 0 : -1);
        // The untouched pool shows that the refusal came before the allocation; the kept case
        // needs 7680 × 16 × 4 = 491,520 bytes.
        EXPECT_EQ(pool.size(), c.kept ? static_cast<size_t>(c.width) * c.height * 4 : 0u);
    }
}

} // namespace input_decoder_test
