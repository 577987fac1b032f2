/*
 * Drives the output encoder with synthetic pictures and checks its packets, its libvpx
 * configuration and its map of marked blocks. A test sets a level, bitrate or frame rate, calls
 * encode, and then drains the packets or reads the encoder's public fields, which describe the
 * latest frame. Many expectations depend on the frames before: the changed ratio needs a previous
 * picture, and a refresh or a forced key frame is used up by one encode. The order of the encode
 * calls is therefore part of each test.
 */
#include "media/screen_client/source/vp8/screen_client_output_encoder.h"

#include "tests/media/screen_client/vp8/SyntheticCapturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace output_encoder_test {

screen_client_source_s screenSource(int32_t width, int32_t height)
{
    // Height comes before width in the struct, the reverse of this function's parameters.
    return {0, 0, 0, height, width, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
}

struct EncoderDeleter {
    void operator()(screen_client_output_encoder_s* e) const { e->destroy(e); }
};
using EncoderPtr = std::unique_ptr<screen_client_output_encoder_s, EncoderDeleter>;

// The encoder keeps using the capturer on each encode, so tests declare the capturer first and it
// is destroyed last.
EncoderPtr makeEncoder(Capturer& capturer)
{
    screen_client_output_encoder_s* e = nullptr;
    EXPECT_EQ(screen_client_output_encoder_init(&e, 5, &capturer, nullptr), 0);
    return EncoderPtr(e);
}

struct Packets {
    int frames = 0;
    int keyFrames = 0;
};

// Empties the packet queue and counts what was in it. Key frames are counted in both fields, so a
// lone key frame gives 1 and 1.
Packets drain(screen_client_output_encoder_s* e)
{
    Packets out;
    const vpx_codec_cx_pkt_t* packet = nullptr;
    while (e->next_packet(e, &packet) == 1)
        if (packet->kind == VPX_CODEC_CX_FRAME_PKT) {
            ++out.frames;
            out.keyFrames += (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0 ? 1 : 0;
        }
    return out;
}

// A marked block holds 1 and an unmarked one 0, so the sum is the number of blocks marked for the
// latest frame.
int markedBlocks(const screen_client_output_encoder_s* e)
{
    int n = 0;
    for (uint8_t b : e->active_map.blocks)
        n += b;
    return n;
}

TEST(OutputEncoder, QualityTableAndRefusedLevels)
{
    // Columns are the lowest and highest quantiser, the bitrate in kbps, and the largest width and
    // height. The bitrate does not grow with the level throughout: level 4 has 1200, level 5 only
    // 800.
    const screen_client_quality_s expected[] = {
        {40, 50, 320, 1920, 1080}, {35, 50, 400, 1920, 1080},  {30, 45, 600, 1920, 1080},
        {15, 30, 800, 1920, 1080}, {15, 25, 1200, 2560, 1440}, {20, 35, 800, 1920, 1080},
    };
    for (int level = 0; level < 6; ++level) {
        screen_client_quality_s q{};
        ASSERT_EQ(screen_client_quality_for_level(level, q), 0);
        EXPECT_EQ(std::memcmp(&q, &expected[level], sizeof q), 0) << level;
    }
    SyntheticCapturer capturer;
    EncoderPtr e = makeEncoder(capturer);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->target_bitrate(e.get()), 800); // created at level 3
    // The values just outside 0 to 5. A refused level must leave the bitrate as it was.
    for (int level : {6, -1}) {
        EXPECT_EQ(e->set_quality_level(e.get(), level), -1);
        EXPECT_EQ(e->target_bitrate(e.get()), 800);
    }
    EXPECT_EQ(e->set_frame_rate(e.get(), 0), -1);
}

// Quality, bitrate and frame-rate changes keep the running codec; a new size re-creates it and the
// next frame is a key frame.
TEST(OutputEncoder, OnlyANewSizeRecreatesTheCodec)
{
    SyntheticCapturer capturer;
    EncoderPtr e = makeEncoder(capturer);
    const screen_client_source_s small = screenSource(96, 64);
    ASSERT_EQ(e->encode(e.get(), &small, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(drain(e.get()).keyFrames, 1);
    // The baseline for the comparisons below, taken once the codec runs at 96 × 64.
    const uint32_t generation = e->codec_generation;

    ASSERT_EQ(e->set_quality_level(e.get(), 2), 0);
    // Has to follow the level, which brings its own bitrate: level 2 sets 600 and this call
    // replaces it with 700.
    ASSERT_EQ(e->set_target_bitrate(e.get(), 700), 0);
    ASSERT_EQ(e->set_frame_rate(e.get(), 10), 0);
    EXPECT_EQ(e->cfg.rc_target_bitrate, 700u);
    EXPECT_EQ(e->cfg.g_timebase.den, 10);
    ASSERT_EQ(e->encode(e.get(), &small, 1, 0, nullptr, nullptr), 0);
    Packets same = drain(e.get());
    // Checked along with the key frames, since a count of 0 key frames would also come from an
    // encode without output.
    EXPECT_EQ(same.frames, 1);
    EXPECT_EQ(same.keyFrames, 0);
    EXPECT_EQ(e->codec_generation, generation);

    const screen_client_source_s wider = screenSource(112, 64);
    ASSERT_EQ(e->encode(e.get(), &wider, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(drain(e.get()).keyFrames, 1);
    EXPECT_EQ(e->codec_generation, generation + 1);
    EXPECT_EQ(e->cfg.g_w, 112u);

    // A forced key frame, once.
    e->force_key_frame(e.get());
    ASSERT_EQ(e->encode(e.get(), &wider, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(drain(e.get()).keyFrames, 1);
    ASSERT_EQ(e->encode(e.get(), &wider, 1, 0, nullptr, nullptr), 0);
    EXPECT_EQ(drain(e.get()).keyFrames, 0);

    capturer.fail = true;
    EXPECT_EQ(e->encode(e.get(), &wider, 1, 0, nullptr, nullptr), -1);
}

TEST(OutputEncoder, TimeBaseFollowsTheEnvironmentOverride)
{
    // The variable has to be set before the encoder is created. It wins over the 5 that
    // makeEncoder passes, and it is removed straight afterwards so that later tests do not inherit
    // it.
    ASSERT_EQ(setenv("KIVO_ENV_SCREEN_ENCODER_FPS", "30", 1), 0);
    SyntheticCapturer capturer;
    EncoderPtr e = makeEncoder(capturer);
    unsetenv("KIVO_ENV_SCREEN_ENCODER_FPS");
    EXPECT_EQ(e->cfg.g_timebase.num, 1);
    EXPECT_EQ(e->cfg.g_timebase.den, 30);
    // The override decides only the starting value; a later call still changes the rate.
    ASSERT_EQ(e->set_frame_rate(e.get(), 4), 0);
    EXPECT_EQ(e->cfg.g_timebase.den, 4);
}

// Frames above the level's size limit are scaled down, height first; the capture scale says by
// how much.
TEST(OutputEncoder, ScalesToTheLevelsSizeLimit)
{
    struct Case {
        int32_t width, height;
        int level;
        unsigned encodedWidth, encodedHeight;
        float scale;
    };
    // For 2880 × 1800 at level 2 the height gives 1080 / 1800 = 0.6, and the width of 1728 then
    // fits. For 2400 × 1000 the height already fits, so the width decides: 1920 / 2400 = 0.8,
    // which makes the height 800.
    const Case cases[] = {
        {2880, 1800, 2, 1728, 1080, 0.6f},
        {2560, 1440, 4, 2560, 1440, 1.0f},
        {2560, 1440, 3, 1920, 1080, 0.75f},
        {2400, 1000, 2, 1920, 800, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " level " << c.level);
        SyntheticCapturer capturer;
        // A flat picture: the sizes are under test, not the pixels.
        capturer.paint = [](uint64_t, const CaptureRect&, CaptureImage&) {};
        EncoderPtr e = makeEncoder(capturer);
        ASSERT_EQ(e->set_quality_level(e.get(), c.level), 0);
        const screen_client_source_s source = screenSource(c.width, c.height);
        float scale = 0.0f;
        ASSERT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, &scale), 0);
        EXPECT_FLOAT_EQ(scale, c.scale);
        EXPECT_EQ(e->cfg.g_w, c.encodedWidth);
        EXPECT_EQ(e->cfg.g_h, c.encodedHeight);
        EXPECT_EQ(drain(e.get()).frames, 1);
    }
}

// A 64 × 40 picture (2,560 pixels, 4 × 3 blocks) painted flat per block: one changed block is 128
// changed pairs, P = 0.05 exactly.
struct BlockShades {
    // Shared, because the capturer gets a copy of this object: a shade the test changes through
    // its own copy shows up in the next captured picture.
    std::shared_ptr<std::vector<uint8_t>> shade = std::make_shared<std::vector<uint8_t>>(12, 220);
    void operator()(uint64_t, const CaptureRect&, CaptureImage& image) const
    {
        // Pixel (40, 20) takes shade (20 / 16) × 4 + 40 / 16 = 6. The third row of blocks is only
        // 8 pixels high, so the tests change blocks of the first two rows, where each counts 256
        // pixels.
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x)
                std::memset(image.row(y) + 4 * x, (*shade)[static_cast<size_t>((y / 16) * 4 + x / 16)], 3);
    }
};

TEST(OutputEncoder, QuantiserLiftFollowsTheChangedRatio)
{
    SyntheticCapturer capturer;
    BlockShades blocks;
    capturer.paint = blocks;
    EncoderPtr e = makeEncoder(capturer);
    ASSERT_EQ(e->set_quality_level(e.get(), 2), 0);
    const screen_client_source_s source = screenSource(64, 40);
    auto encode = [&] {
        EXPECT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, nullptr), 0);
        drain(e.get());
    };
    encode(); // nothing to compare with yet
    encode(); // the refresh the creation's level asked for
    (*blocks.shade)[0] = 20;
    encode();
    // A ratio of exactly 0.05 does not lift the range yet; with the formula used below, the
    // minimum would already be 36.
    EXPECT_DOUBLE_EQ(e->changed_ratio, 0.05);
    EXPECT_EQ(e->cfg.rc_min_quantizer, 30u);
    EXPECT_EQ(e->cfg.rc_max_quantizer, 45u);
    EXPECT_EQ(markedBlocks(e.get()), 1);

    (*blocks.shade)[5] = (*blocks.shade)[6] = (*blocks.shade)[7] = 20;
    encode();
    EXPECT_DOUBLE_EQ(e->changed_ratio, 0.15);
    // tanh(0.6) is about 0.537, which lifts the range from 30–45 to 47–54 after truncation. Both
    // ends approach 63, the highest VP8 quantiser, so the minimum cannot pass the maximum.
    const double lift = std::tanh(4.0 * 0.15);
    EXPECT_EQ(e->cfg.rc_min_quantizer, static_cast<unsigned>(30 + 33 * lift));
    EXPECT_EQ(e->cfg.rc_max_quantizer, static_cast<unsigned>(45 + 18 * lift));
    EXPECT_EQ(markedBlocks(e.get()), 3);

    encode(); // unchanged: the range returns and every block is refreshed
    EXPECT_EQ(e->changed_ratio, 0.0);
    EXPECT_EQ(e->cfg.rc_min_quantizer, 30u);
    EXPECT_EQ(e->cfg.rc_max_quantizer, 45u);
    EXPECT_EQ(markedBlocks(e.get()), 12);
    // The refresh is spent by one frame; a second unchanged picture marks nothing.
    encode();
    EXPECT_EQ(markedBlocks(e.get()), 0);
}

// A higher target marks every block on the next frame; a lower or equal one does not.
TEST(OutputEncoder, RaisingTheLevelRefreshesEveryBlock)
{
    SyntheticCapturer capturer;
    capturer.paint = BlockShades{};
    EncoderPtr e = makeEncoder(capturer);
    ASSERT_EQ(e->set_quality_level(e.get(), 2), 0);
    const screen_client_source_s source = screenSource(64, 40);
    for (int primer = 0; primer < 2; ++primer)
        ASSERT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, nullptr), 0);
    ASSERT_EQ(markedBlocks(e.get()), 12); // the refresh asked for at creation
    struct Step {
        int level;
        int marked;
    };
    // Each step is compared with the one before, so their order matters. The bitrates run 600,
    // 800, 800, 400, 1200, and only the two rises mark all 12 blocks.
    for (const Step& step : {Step{2, 0}, Step{3, 12}, Step{3, 0}, Step{1, 0}, Step{4, 12}}) {
        ASSERT_EQ(e->set_quality_level(e.get(), step.level), 0);
        ASSERT_EQ(e->encode(e.get(), &source, 1, 0, nullptr, nullptr), 0);
        EXPECT_EQ(markedBlocks(e.get()), step.marked) << "level " << step.level;
        drain(e.get());
    }
    // An equal bitrate changes nothing.
    const vpx_codec_enc_cfg_t before = e->cfg;
    const uint32_t generation = e->codec_generation;
    // 1200 is what level 4, the last step above, already set.
    ASSERT_EQ(e->set_target_bitrate(e.get(), 1200), 0);
    EXPECT_EQ(std::memcmp(&before, &e->cfg, sizeof before), 0);
    EXPECT_EQ(e->codec_generation, generation);
}

} // namespace output_encoder_test
