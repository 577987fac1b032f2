// The echo suppressor and its envelope follower.

#include "media/audio_client/vqe/vqe_echo_suppressor.h"
#include "media/audio_client/vqe/vqe_envelope_follower.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

namespace vqe_echo_suppressor_test {

using namespace vqe_test;

// A step into the follower reaches 99 % of its height after the attack time; a step down falls
// to 1 % after the release time. Both sample types give the same magnitudes.
TEST(VqeEnvelopeFollowerTest, StepsTakeTheirTimes)
{
    vqe_envelope_follower* raw = nullptr;
    ASSERT_EQ(vqe_envelope_follower_create(&raw, 5.0f, 800.0f), 0);
    Ptr<vqe_envelope_follower> follower(raw);
    EXPECT_NEAR(raw->attack_coefficient, std::pow(0.01, 1.0 / 80.0), 1e-7);
    EXPECT_NEAR(raw->release_coefficient, std::pow(0.01, 1.0 / 12800.0), 1e-7);

    // 5 ms up at full scale, from int16 (-32768 is a magnitude of 1) and from floats.
    std::vector<int16_t> loud(80, -32768);
    std::vector<float> env(80);
    ASSERT_EQ(raw->process_int16(raw, loud.data(), env.data(), 80), 0);
    EXPECT_NEAR(env[79], 0.99f, 1e-4);
    EXPECT_LT(env[78], 0.99f);
    raw->reset(raw);
    EXPECT_EQ(raw->envelope, 0.0f);
    std::vector<float> loudFloat(80, -1.0f);
    ASSERT_EQ(raw->process_float(raw, loudFloat.data(), env.data(), 80), 0);
    EXPECT_NEAR(env[79], 0.99f, 1e-4);

    // 800 ms down to 1 % of where it started, in place.
    const float start = raw->envelope;
    std::vector<float> quiet(12800, 0.0f);
    ASSERT_EQ(raw->process_float(raw, quiet.data(), quiet.data(), 12800), 0);
    EXPECT_NEAR(quiet[12799] / start, 0.01f, 1e-4);
    EXPECT_GE(quiet[12799], 0.0f);
}

struct Suppressor {
    FakeOwner owner;
    Ptr<vqe_echo_suppressor> module;
    Suppressor()
    {
        vqe_echo_suppressor* raw = nullptr;
        EXPECT_EQ(vqe_echo_suppressor_create(&raw), 0);
        module.reset(raw);
        EXPECT_EQ(raw->init(owner.owner(), raw), 0);
        EXPECT_EQ(raw->get_enabled(raw), 0);
        EXPECT_EQ(raw->set_enabled(raw, 1), 0);
    }
    vqe_echo_suppressor* operator->() { return module.get(); }
    vqe_echo_suppressor* get() { return module.get(); }

    // Runs frames of a constant near end under a stored envelope of one value; gives the output.
    std::vector<int16_t> suppress(float envelope, int frames, int16_t near = 10000)
    {
        std::vector<int16_t> out;
        for (int f = 0; f < frames; ++f) {
            for (float& e : module->envelope)
                e = envelope;
            std::vector<int16_t> frame(VQE_ECHO_SUPPRESSOR_FRAME, near);
            EXPECT_EQ(module->suppress(module.get(), frame.data()), 0);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }
};

size_t firstIndexOf(const std::vector<int16_t>& v, int16_t value)
{
    return static_cast<size_t>(std::find(v.begin(), v.end(), value) - v.begin());
}

// The gain ramps of the data: -0.75 dB a sample to 0 in about 107 samples above -30 dBFS, from
// 0.001 back to 1.0 in 80 below -35 dBFS, held between the two; across frame boundaries.
TEST(VqeEchoSuppressorTest, GainRampsAndHold)
{
    Suppressor s;
    const float above = 0.0317f, between = 0.025f, below = 0.0177f;

    auto down = s.suppress(above, 1);
    EXPECT_EQ(down[0], static_cast<int16_t>(10000 * 0.9172759f));
    const size_t silentFrom = firstIndexOf(down, 0);
    EXPECT_GE(silentFrom, 105u);
    EXPECT_LE(silentFrom, 107u);
    EXPECT_TRUE(
        std::all_of(down.begin() + static_cast<long>(silentFrom), down.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(s->gain, 0.0f);

    // Between the thresholds nothing changes, at 0 ...
    auto held = s.suppress(between, 2);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](int16_t v) { return v == 0; }));

    // ... recovery from 0.001, at full gain after 80 samples (a frame boundary in the middle).
    std::vector<int16_t> up = s.suppress(below, 1);
    const size_t fullFrom = firstIndexOf(up, 10000);
    EXPECT_GE(fullFrom, 78u);
    EXPECT_LE(fullFrom, 80u);
    EXPECT_EQ(up[0], static_cast<int16_t>(10000 * 0.001f * 1.0901846f));
    EXPECT_EQ(s->gain, 1.0f);

    // ... and part way: a held gain stays where it was.
    s.suppress(above, 1);
    s->gain = 0.5f;
    auto halfway = s.suppress(between, 1);
    EXPECT_TRUE(std::all_of(halfway.begin(), halfway.end(), [](int16_t v) { return v == 5000; }));
    // Negative samples truncate toward zero.
    s->gain = 0.33f;
    auto negative = s.suppress(between, 1, -3);
    EXPECT_EQ(negative[0], 0);
}

// Through the far-end analysis: speech in the far end sets the flag and silences the near end;
// after it ends the flag clears and the near end comes back. A second burst does the same (the
// noise suppressor must not have taken the first for noise).
TEST(VqeEchoSuppressorTest, FarEndBurstsSetTheFlagAndSilenceTheNearEnd)
{
    Suppressor s;
    const auto speech = speech_signal::make(16000, 1.0);
    for (int burst = 0; burst < 2; ++burst) {
        uint8_t flag = 0;
        size_t nearSilentFrames = 0;
        for (size_t f = 0; f + 160 <= speech.size(); f += 160) {
            ASSERT_EQ(s->analyze_far_end(s.get(), speech.data() + f, &flag), 0);
            std::vector<int16_t> near(160, 8000);
            ASSERT_EQ(s->suppress(s.get(), near.data()), 0);
            if (near[159] == 0)
                ++nearSilentFrames;
        }
        EXPECT_EQ(flag, 1) << burst;
        EXPECT_GT(nearSilentFrames, 80u) << burst;
        const std::vector<int16_t> silence(160, 0);
        std::vector<int16_t> near;
        for (int f = 0; f < 150; ++f) {
            ASSERT_EQ(s->analyze_far_end(s.get(), silence.data(), &flag), 0);
            near.assign(160, 8000);
            ASSERT_EQ(s->suppress(s.get(), near.data()), 0);
        }
        EXPECT_EQ(flag, 0) << burst;
        EXPECT_EQ(near, std::vector<int16_t>(160, 8000)) << burst;
    }
}

TEST(VqeEchoSuppressorTest, DelayParameterIsKeptOnly)
{
    Suppressor s;
    s.owner.lines.clear();
    EXPECT_EQ(s->set_param(s.get(), 6, 480), 0);
    EXPECT_TRUE(s.owner.logged(VQE_LOG_INFO, "[vqe_echo_suppressor] farend_delay_in_samples 480"));
    vqe_param_value value = 0;
    EXPECT_EQ(s->get_param(s.get(), 6, &value), 0);
    EXPECT_EQ(value, 480);
    EXPECT_EQ(s->set_param(s.get(), 4, 1), 0) << "other parameters are ignored";
    EXPECT_EQ(s->get_param(s.get(), 4, &value), 1);
    EXPECT_TRUE(s.owner.logged(VQE_LOG_INFO, "[vqe_echo_suppressor] unknown param :4"));
    s.owner.lines.clear();
    EXPECT_EQ(s->reapply_delay(s.get()), 0);
    EXPECT_TRUE(s.owner.logged(VQE_LOG_INFO, "[vqe_echo_suppressor] farend_delay_in_samples 480"));

    // Switched off it touches nothing.
    ASSERT_EQ(s->set_enabled(s.get(), 0), 0);
    s->gain = 0.0f;
    std::vector<int16_t> near(160, 8000);
    EXPECT_EQ(s->suppress(s.get(), near.data()), 0);
    EXPECT_EQ(near, std::vector<int16_t>(160, 8000));
}

} // namespace vqe_echo_suppressor_test
