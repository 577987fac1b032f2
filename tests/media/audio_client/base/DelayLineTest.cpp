/*
 * Checks a delay line sample by sample: numbered input must come out shifted by the current delay,
 * with a linear cross-fade whenever the delay changes. The fixture's pass() writes and reads in
 * step and counts the samples, so a test knows the number of each output sample and can compute
 * its exact value from input(), delayed() and mix(). Further tests cover the size limits, a
 * request made during a fade, and the difference between reset and clear.
 */
#include "media/audio_client/base/delay_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace delay_line_test {

constexpr uint32_t kBlock = 320;

// The speaker stream's line: 16,000 + 320 samples, blocks of 320, a 960-sample fade.
class DelayLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The length is the largest delay plus one block, which makes 16,000 the highest delay
        // this line accepts.
        ASSERT_EQ(delay_line_create(&line, 16000 + kBlock, kBlock, 0, 960), 0);
        ASSERT_NE(line, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when line may still be null.
        if (line)
            line->destroy(line);
    }

    // Input sample number i (never 0, so silence stands out).
    static int16_t input(int64_t i) { return static_cast<int16_t>(1000 + (i * 37) % 20000); }

    // Writes and reads `blocks` blocks of input; returns what came out.
    std::vector<int16_t> pass(int blocks)
    {
        // Numbering continues from one call to the next, so a test saves `written` before the call
        // to know the number of out[0].
        std::vector<int16_t> out;
        for (int b = 0; b < blocks; ++b) {
            int16_t in[kBlock];
            for (uint32_t i = 0; i < kBlock; ++i)
                in[i] = input(written + i);
            EXPECT_EQ(line->write(line, in, kBlock), 0);
            written += kBlock;
            int16_t block[kBlock];
            // Goes in as the number of samples wanted and comes back as the number delivered.
            uint32_t n = kBlock;
            EXPECT_EQ(line->read(line, block, &n), 0);
            EXPECT_EQ(n, kBlock);
            out.insert(out.end(), block, block + kBlock);
        }
        return out;
    }

    delay_line_t* line = nullptr;
    // Number of the next input sample. It must go back to 0 when the line is reset, or the
    // expected values no longer match.
    int64_t written = 0;
};

// Input delayed by `delay`, silence before the start.
int16_t delayed(int64_t i, uint32_t delay)
{
    // With a delay of 480, sample 479 is silence and sample 500 is input number 20: 1000 + 20 * 37
    // = 1740.
    return i - static_cast<int64_t>(delay) < 0 ? 0 : static_cast<int16_t>(1000 + ((i - delay) * 37) % 20000);
}

int16_t mix(uint32_t position, int16_t a, int16_t b)
{
    // Weight of b in 1/32768 steps: 0 at position 0, 16384 at 480, 32768 at 960. Halfway, a = 1000
    // and b = 3000 give 2000. The division and the shift both drop the fraction, and the tests
    // compare exactly, so the rounding matters.
    const int32_t w = static_cast<int32_t>(position * 32768u / 960u);
    return static_cast<int16_t>(((32768 - w) * a + w * b) >> 15);
}

TEST(DelayLineCreateTest, RefusesInconsistentSizes)
{
    struct Case {
        uint32_t length, block, delay, fade;
        int result;
    };
    // Delay plus block may just fill the line: 680 + 320 = 1000 passes and 681 does not. The other
    // refusals are a zero length, block or fade, and a block longer than the line.
    const Case cases[] = {
        {1000, 320, 680, 960, 0}, {1000, 320, 681, 960, -1}, {0, 0, 0, 960, -1},
        {1000, 0, 0, 960, -1},    {1000, 320, 0, 0, -1},     {300, 320, 0, 960, -1},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null check below proves that a refused call clears
        // the pointer.
        delay_line_t* line = reinterpret_cast<delay_line_t*>(1);
        EXPECT_EQ(delay_line_create(&line, c.length, c.block, c.delay, c.fade), c.result)
            << c.length << " " << c.block << " " << c.delay << " " << c.fade;
        if (c.result == 0) {
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->get_delay(line), c.delay);
            line->destroy(line);
        } else {
            EXPECT_EQ(line, nullptr);
        }
    }
    EXPECT_EQ(delay_line_create(nullptr, 1000, 320, 0, 960), -1);
}

TEST(DelayLineInitialDelayTest, PlaysTheInputLateBySilence)
{
    delay_line_t* line = nullptr;
    ASSERT_EQ(delay_line_create(&line, 1000, 100, 150, 50), 0);
    std::vector<int16_t> out;
    // 30 blocks of 70 make 2,100 samples, over twice the line's length, and 70 does not divide
    // 1,000, so block edges do not line up with its end.
    for (int b = 0; b < 30; ++b) {
        int16_t in[70];
        for (int i = 0; i < 70; ++i)
            in[i] = static_cast<int16_t>(b * 70 + i + 1);
        ASSERT_EQ(line->write(line, in, 70), 0);
        int16_t block[70];
        uint32_t n = 70;
        ASSERT_EQ(line->read(line, block, &n), 0);
        out.insert(out.end(), block, block + 70);
    }
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 150 ? 0 : static_cast<int16_t>(i - 150 + 1)) << i;
    line->destroy(line);
}

TEST_F(DelayLineTest, LongerDelayCrossFadesIntoInsertedSilence)
{
    pass(5);
    ASSERT_EQ(line->set_delay(line, 480), 0);
    EXPECT_EQ(line->get_delay(line), 480u);
    // 1600 here. Tap B's first 480 samples would have been inputs 1120 to 1599, which were already
    // played; at k = 480 it reaches input 1600, the first one written after the change.
    const int64_t start = written;
    std::vector<int16_t> out = pass(5);
    for (uint32_t k = 0; k < out.size(); ++k) {
        const int64_t i = start + k;
        // Tap B starts 480 samples back, on samples that were zeroed: silence, not a repeat.
        const int16_t b = k < 480 ? 0 : delayed(i, 480);
        const int16_t expected = k < 960 ? mix(k, input(i), b) : b;
        ASSERT_EQ(out[k], expected) << "sample " << k;
    }
}

TEST_F(DelayLineTest, RequestDuringAFadeIsAppliedWhenItEnds)
{
    pass(2);
    ASSERT_EQ(line->set_delay(line, 480), 0);
    pass(1);
    // Mid-fade: the request waits, the current delay stays the running fade's target.
    ASSERT_EQ(line->set_delay(line, 160), 0);
    EXPECT_EQ(line->get_delay(line), 480u);
    EXPECT_EQ(line->get_requested_delay(line), 160u);
    const int64_t start = written;
    std::vector<int16_t> out = pass(8);
    EXPECT_EQ(line->get_delay(line), 160u);
    // The first fade ends 640 samples into this run; the fade back to 160 follows at once
    // (a shorter delay inserts nothing); afterwards tap A alone plays at delay 160.
    for (uint32_t k = 0; k < out.size(); ++k) {
        const int64_t i = start + k;
        // 320 samples of the first fade are already out, so its position is 320 + k and the
        // inserted silence lasts until k = 160. In the second fade the position runs down from 960
        // to 1: all delay 480 at k = 640, half and half at k = 1120.
        int16_t expected;
        if (k < 640)
            expected = mix(320 + k, input(i), k + 320 < 480 ? 0 : delayed(i, 480));
        else if (k < 1600)
            expected = mix(960 - (k - 640), delayed(i, 160), delayed(i, 480));
        else
            expected = delayed(i, 160);
        ASSERT_EQ(out[k], expected) << "sample " << k;
    }
}

TEST_F(DelayLineTest, RefusesOversizedBlocksAndDelays)
{
    std::vector<int16_t> big(kBlock + 1, 1);
    EXPECT_EQ(line->write(line, big.data(), kBlock + 1), -1);
    uint32_t n = kBlock + 1;
    EXPECT_EQ(line->read(line, big.data(), &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(line->read(line, big.data(), nullptr), -1);
    // One sample over the limit. The refusal must leave the requested delay unchanged, while
    // 16,000 below is accepted and, with no fade running, becomes current at once.
    EXPECT_EQ(line->set_delay(line, 16001), -1);
    EXPECT_EQ(line->get_requested_delay(line), 0u);
    EXPECT_EQ(line->set_delay(line, 16000), 0);
    EXPECT_EQ(line->get_delay(line), 16000u);
}

TEST_F(DelayLineTest, ResetReturnsToAPlainPassThrough)
{
    pass(3);
    ASSERT_EQ(line->set_delay(line, 800), 0);
    pass(1);
    // Only 320 of the fade's 960 samples are out, so reset has to abandon a running fade as well
    // as drop the old samples.
    line->reset(line);
    EXPECT_EQ(line->get_delay(line), 0u);
    EXPECT_EQ(line->get_requested_delay(line), 0u);
    written = 0;
    std::vector<int16_t> out = pass(2);
    for (uint32_t k = 0; k < out.size(); ++k)
        ASSERT_EQ(out[k], input(k)) << k;

    // Clear silences what is buffered but keeps the delay.
    ASSERT_EQ(line->set_delay(line, 320), 0);
    // Four blocks are 1,280 samples, enough to finish the 960-sample fade before the clear. The
    // read that follows has no write before it, so it can only deliver what is buffered.
    pass(4);
    line->clear(line);
    int16_t block[kBlock];
    uint32_t n = kBlock;
    ASSERT_EQ(line->read(line, block, &n), 0);
    for (int16_t v : block)
        ASSERT_EQ(v, 0);
}

} // namespace delay_line_test
