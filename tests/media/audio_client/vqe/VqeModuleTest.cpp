// The voice-processing primitives that follow the module contract or feed the modules: dB
// helpers, level estimator, split buffer, high-pass filter and noise gate.

#include "media/audio_client/vqe/vqe_db.h"
#include "media/audio_client/vqe/vqe_hi_pass.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <memory>

namespace vqe_module_test {

using namespace vqe_test;

// Deterministic white noise, uniform in [-peak, peak].
std::vector<int16_t> noise(size_t count, int peak, uint32_t seed = 12345)
{
    std::vector<int16_t> out(count);
    for (auto& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>((seed >> 8) % static_cast<uint32_t>(2 * peak + 1)) - peak);
    }
    return out;
}

double rms(const std::vector<int16_t>& v, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(VqeDbTest, HelpersAndTheirFloor)
{
    EXPECT_FLOAT_EQ(vqe_db(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(vqe_db(100.0f), 20.0f);
    EXPECT_NEAR(vqe_db(0.5f), -3.0103f, 1e-4);
    for (float x : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(vqe_db(x), -127.0f) << x;
    EXPECT_NEAR(vqe_power_from_db(-30.0f), 0.001f, 1e-7);
    EXPECT_NEAR(vqe_amplitude_from_db(-6.0206f), 0.5f, 1e-5);
    EXPECT_NEAR(vqe_amplitude_from_db(20.0f), 10.0f, 1e-5);
}

TEST(VqeLevelEstimatorTest, TonesSilenceAndSquareWave)
{
    vqe_level_estimator* raw = nullptr;
    ASSERT_EQ(vqe_level_estimator_create(&raw), 0);
    Ptr<vqe_level_estimator> estimator(raw);

    // No samples, then silence: the floor, also on a second call.
    EXPECT_EQ(estimator->level_int16(raw), -127);
    std::vector<int16_t> silence(160, 0);
    estimator->add_int16(raw, silence.data(), 160);
    EXPECT_EQ(estimator->level_int16(raw), -127);
    EXPECT_EQ(estimator->level_int16(raw), -127);

    // Full-scale square wave: L = -0.0003 dB, minus 0.5, toward zero: 0 (the silent samples
    // that gave -127 above are not averaged in again). Then cleared.
    std::vector<int16_t> square(160);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 8) % 2 ? -32767 : 32767;
    estimator->add_int16(raw, square.data(), 160);
    EXPECT_EQ(estimator->level_int16(raw), 0);
    EXPECT_EQ(estimator->level_int16(raw), -127);

    // Sines over whole periods: 20 log10(A / 32768) - 3.01 dB, then minus 0.5 toward zero.
    for (double amplitude : {16384.0, 1000.0, 100.0}) {
        const double level = 20 * std::log10(amplitude / 32768.0) - 10 * std::log10(2.0);
        const auto expected = static_cast<int32_t>(level - 0.5);
        std::vector<int16_t> sine = toneInt16(500, 16000, 320, amplitude);
        // Added in two pieces: the sums run on.
        estimator->add_int16(raw, sine.data(), 100);
        estimator->add_int16(raw, sine.data() + 100, 220);
        EXPECT_EQ(estimator->level_int16(raw), expected) << amplitude;
    }

    // Floats: full scale 1.0; a unit sine is -3.01 dB.
    std::vector<double> unit = tone(1000, 16000, 1600, 1.0);
    std::vector<float> floats(unit.begin(), unit.end());
    estimator->add_float(raw, floats.data(), static_cast<uint32_t>(floats.size()));
    EXPECT_NEAR(estimator->level_float(raw), -3.0103f, 0.01f);
    EXPECT_EQ(estimator->level_float(raw), -127.0f);

    // clear forgets what was added; it and destroy take none.
    estimator->add_int16(raw, square.data(), 160);
    estimator->clear(raw);
    EXPECT_EQ(estimator->level_int16(raw), -127);
    estimator->clear(nullptr);
    estimator->destroy(nullptr);
}

// --- Split buffer ------------------------------------------------------------------------------

class VqeSplitBufferTest : public ::testing::Test {
protected:
    Ptr<vqe_split_buffer> make(FakeOwner& owner, int expectedStatus = 0)
    {
        vqe_split_buffer* raw = nullptr;
        EXPECT_EQ(vqe_split_buffer_create(&raw), 0);
        EXPECT_EQ(raw->init(owner.owner(), raw), expectedStatus);
        return Ptr<vqe_split_buffer>(raw);
    }
};

TEST_F(VqeSplitBufferTest, OneBandAt16kHzGivesTheFrameBack)
{
    FakeOwner owner;
    auto split = make(owner);
    EXPECT_EQ(split->band_count(split.get()), 1);
    EXPECT_EQ(split->int16_band1(split.get()), nullptr);
    EXPECT_EQ(split->float_band1(split.get()), nullptr);
    std::vector<int16_t> frame = noise(160, 30000);
    ASSERT_EQ(split->split(split.get(), frame.data()), 0);
    std::vector<int16_t> out(160, 7);
    ASSERT_EQ(split->merge(split.get(), out.data()), 0);
    EXPECT_EQ(out, frame);
    // The views hold the same values.
    float* f = split->float_band0(split.get());
    for (size_t i = 0; i < 160; ++i)
        ASSERT_EQ(f[i], static_cast<float>(frame[i])) << i;
}

TEST_F(VqeSplitBufferTest, ViewsConvertLazilyWithSaturationAndTruncation)
{
    FakeOwner owner;
    auto split = make(owner);
    std::vector<int16_t> frame(160, 100);
    split->split(split.get(), frame.data());

    // Writing the float view: the int16 view follows when fetched, saturated and truncated.
    const float written[] = {
        40000.7f, -40000.0f, -1.9f, 1.9f, 32766.99f, -32768.0f, std::numeric_limits<float>::quiet_NaN()};
    const int16_t expected[] = {32767, -32768, -1, 1, 32766, -32768, 0};
    float* f = split->float_bands(split.get())[0];
    for (size_t i = 0; i < std::size(written); ++i)
        f[i] = written[i];
    int16_t* band = split->int16_band0(split.get());
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(band[i], expected[i]) << i;
    EXPECT_EQ(band[100], 100);

    // Writing the int16 view after fetching it: merge and the float view see it.
    band[5] = -1234;
    EXPECT_EQ(split->float_band0(split.get())[5], -1234.0f);
    std::vector<int16_t> out(160);
    split->int16_band0(split.get());
    split->merge(split.get(), out.data());
    EXPECT_EQ(out[5], -1234);
    EXPECT_EQ(out[0], 32767);
}

TEST_F(VqeSplitBufferTest, SavedCopyLivesUntilTheNextSplit)
{
    FakeOwner owner;
    auto split = make(owner);
    std::vector<int16_t> frame = noise(160, 1000);
    split->split(split.get(), frame.data());
    EXPECT_EQ(split->saved_copy(split.get()), nullptr);
    EXPECT_EQ(split->saved_copy_float(split.get()), nullptr);
    ASSERT_EQ(split->save_copy(split.get()), 0);
    // Later changes to the band leave the copy alone.
    split->int16_band0(split.get())[0] = 9999;
    ASSERT_NE(split->saved_copy(split.get()), nullptr);
    EXPECT_EQ(split->saved_copy(split.get())[0], frame[0]);
    EXPECT_EQ(split->saved_copy_float(split.get())[3], static_cast<float>(frame[3]));
    // A copy taken while floats were written last holds the floats.
    split->float_band0(split.get())[1] = 77.9f;
    split->save_copy(split.get());
    EXPECT_EQ(split->saved_copy(split.get())[1], 77);
    EXPECT_EQ(split->int16_band0(split.get())[1], 77);
    split->split(split.get(), frame.data());
    EXPECT_EQ(split->saved_copy(split.get()), nullptr);
}

TEST_F(VqeSplitBufferTest, RefusesOtherRatesAndFrameSizes)
{
    for (int rate : {8000, 44100, 48000, 0}) {
        FakeOwner owner(rate, 160);
        auto split = make(owner, 1);
        EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe_split_buffer] unsupported sample rate. " + std::to_string(rate)))
            << rate;
        // A buffer whose init failed refuses work instead of touching missing arrays.
        std::vector<int16_t> frame(160);
        EXPECT_EQ(split->split(split.get(), frame.data()), 1);
        EXPECT_EQ(split->int16_band0(split.get()), nullptr);
    }
    // The band split takes at most 320 samples a band, in whole pairs.
    for (int frame : {642, 321, 0}) {
        FakeOwner owner(32000, frame);
        make(owner, 1);
    }
}

TEST_F(VqeSplitBufferTest, TwoBandsAt32kHzSplitByFrequencyAndJoinAgain)
{
    FakeOwner owner(32000, 320);
    auto split = make(owner);
    EXPECT_EQ(split->band_count(split.get()), 2);
    const size_t frames = 20;
    for (double frequency : {1000.0, 12000.0}) {
        std::vector<int16_t> input = toneInt16(frequency, 32000, 320 * frames, 8000);
        std::vector<int16_t> low, high, output(input.size());
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_EQ(split->split(split.get(), &input[f * 320]), 0);
            int16_t** bands = split->int16_bands(split.get());
            low.insert(low.end(), bands[0], bands[0] + 160);
            high.insert(high.end(), bands[1], bands[1] + 160);
            ASSERT_EQ(split->merge(split.get(), &output[f * 320]), 0);
        }
        // The tone lands in its band: 40 dB above its level in the other.
        const double lowRms = rms(low, 320, low.size());
        const double highRms = rms(high, 320, high.size());
        if (frequency < 8000)
            EXPECT_GT(lowRms, 100 * highRms) << frequency;
        else
            EXPECT_GT(highRms, 100 * lowRms) << frequency;
        // The filter bank is power complementary, not linear phase: joined again, the tone comes
        // back at its frequency and amplitude, only shifted in phase.
        EXPECT_NEAR(amplitudeAt(output, frequency, 32000, 640, output.size()), 8000, 80) << frequency;
        EXPECT_NEAR(rms(output, 640, output.size()), rms(input, 640, input.size()), 80) << frequency;
    }
}

// --- High-pass filter --------------------------------------------------------------------------

TEST(VqeHiPassTest, ResponseFollowsItsCoefficients)
{
    FakeOwner owner;
    // The filter's transfer function: b / 4096 over 1 - (-a) / 4096, from its Q12 coefficients.
    auto expectedGain = [](double frequency) {
        const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * frequency / 16000);
        const std::complex<double> z2 = z1 * z1;
        const auto num = (4012.0 - 8024.0 * z1 + 4012.0 * z2) / 4096.0;
        const auto den = 1.0 - (8002.0 * z1 - 3913.0 * z2) / 4096.0;
        return std::abs(num / den);
    };
    for (double frequency : {50.0, 100.0, 200.0, 500.0, 1000.0, 4000.0}) {
        vqe_hi_pass* raw = nullptr;
        ASSERT_EQ(vqe_hi_pass_create(&raw), 0);
        Ptr<vqe_hi_pass> filter(raw);
        ASSERT_EQ(filter->init(owner.owner(), raw), 0);
        std::vector<int16_t> signal = toneInt16(frequency, 16000, 16000 + 8000, 8000);
        // In blocks of a frame: the state runs on.
        for (size_t start = 0; start < signal.size(); start += 160)
            ASSERT_EQ(filter->process_raw(raw, &signal[start], 160), 0);
        const double gain = amplitudeAt(signal, frequency, 16000, 16000, 24000) / 8000;
        EXPECT_NEAR(gain, expectedGain(frequency), 0.01) << frequency;
    }
    // The design really cuts the rumble band and passes speech.
    EXPECT_LT(expectedGain(50), 0.3);
    EXPECT_GT(expectedGain(1000), 0.95);
}

TEST(VqeHiPassTest, ConstantInputDecaysToZeroAndTheSwitchGuardsProcess)
{
    FakeOwner owner;
    vqe_hi_pass* raw = nullptr;
    ASSERT_EQ(vqe_hi_pass_create(&raw), 0);
    Ptr<vqe_hi_pass> filter(raw);
    ASSERT_EQ(filter->init(owner.owner(), raw), 0);
    EXPECT_EQ(filter->get_enabled(raw), 0);

    std::vector<int16_t> constant(16000, 10000);
    filter->process_raw(raw, constant.data(), static_cast<uint32_t>(constant.size()));
    EXPECT_GT(constant[0], 9000); // the step passes first
    int maxTail = 0;
    for (size_t i = 8000; i < constant.size(); ++i)
        maxTail = std::max(maxTail, std::abs(constant[i]));
    EXPECT_EQ(maxTail, 0);

    // Off: process leaves the band alone; on: it filters like process_raw.
    vqe_split_buffer* rawSplit = nullptr;
    ASSERT_EQ(vqe_split_buffer_create(&rawSplit), 0);
    Ptr<vqe_split_buffer> split(rawSplit);
    ASSERT_EQ(split->init(owner.owner(), rawSplit), 0);
    std::vector<int16_t> frame(160, 5000);
    split->split(rawSplit, frame.data());
    EXPECT_EQ(filter->process(raw, rawSplit), 0);
    EXPECT_EQ(split->int16_band0(rawSplit)[0], 5000);
    EXPECT_EQ(filter->set_enabled(raw, 2), 1);
    EXPECT_EQ(filter->get_enabled(raw), 0);
    ASSERT_EQ(filter->set_enabled(raw, 1), 0);
    filter->init(owner.owner(), raw); // init clears the state and switches off
    EXPECT_EQ(filter->get_enabled(raw), 0);
    filter->set_enabled(raw, 1);
    EXPECT_EQ(filter->process(raw, rawSplit), 0);
    std::vector<int16_t> reference(160, 5000);
    vqe_hi_pass* other = nullptr;
    ASSERT_EQ(vqe_hi_pass_create(&other), 0);
    Ptr<vqe_hi_pass> otherFilter(other);
    other->init(owner.owner(), other);
    other->process_raw(other, reference.data(), 160);
    EXPECT_EQ(0, memcmp(split->int16_band0(rawSplit), reference.data(), 160 * sizeof(int16_t)));
}

// --- Noise gate --------------------------------------------------------------------------------

class VqeNoiseGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vqe_noise_gate* raw = nullptr;
        ASSERT_EQ(vqe_noise_gate_create(&raw), 0);
        gate.reset(raw);
        ASSERT_EQ(gate->init(owner.owner(), raw), 0);
    }
    FakeOwner owner;
    Ptr<vqe_noise_gate> gate;
    const float closedGain = std::pow(10.0f, -32.0f / 20.0f);
};

TEST_F(VqeNoiseGateTest, InitialSettingsAndParameters)
{
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe noise gate] setting open threshold to -35.000000 db"));
    EXPECT_NEAR(gate->get_open_threshold_db(gate.get()), -35.0f, 1e-4);
    EXPECT_NEAR(vqe_db(gate->close_threshold), -44.0f, 1e-4);
    EXPECT_EQ(gate->hold_limit, 12000);
    EXPECT_EQ(gate->get_enabled(gate.get()), 0);

    EXPECT_EQ(gate->set_param(gate.get(), VQE_NOISE_GATE_PARAM_OPEN_THRESHOLD_DB, vqe_param_from_float(-30.0f)), 0);
    EXPECT_NEAR(gate->get_open_threshold_db(gate.get()), -30.0f, 1e-4);
    EXPECT_NEAR(vqe_db(gate->close_threshold), -39.0f, 1e-4);
    EXPECT_EQ(gate->set_param(gate.get(), VQE_NOISE_GATE_PARAM_ATTENUATION_DB, vqe_param_from_float(-20.0f)), 0);
    EXPECT_NEAR(gate->closed_gain, 0.1f, 1e-6);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe noise gate] setting attenuation coefficient to -20.000000 db"));
    EXPECT_EQ(gate->set_param(gate.get(), 3, 0), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe noise gate] unsupported param 3"));
    EXPECT_EQ(gate->set_param(nullptr, 3, 0), 0);
    EXPECT_EQ(gate->set_enabled(gate.get(), -1), 1);
    EXPECT_EQ(gate->get_enabled(gate.get()), 0);
}

TEST_F(VqeNoiseGateTest, FreshGateStaysSilentBelowTheOpenThreshold)
{
    // -50 dBFS noise (RMS 104): never opens, and a gain of 0 stays 0.
    std::vector<int16_t> quiet = noise(8000, 179);
    std::vector<int16_t> out = quiet;
    gate->process_raw(gate.get(), out.data(), static_cast<uint32_t>(out.size()));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(gate->open, 0);
}

TEST_F(VqeNoiseGateTest, OpensFastHoldsThreeQuartersOfASecondThenFallsTo32dBDown)
{
    // 0.1 s of a -20 dBFS tone, then 1.5 s of -50 dBFS noise, sample by sample.
    const size_t toneLength = 1600;
    std::vector<int16_t> input = toneInt16(1000, 16000, toneLength, 3277);
    std::vector<int16_t> rest = noise(24000, 179);
    input.insert(input.end(), rest.begin(), rest.end());
    std::vector<int16_t> output = input;
    std::vector<float> gains(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        gate->process_raw(gate.get(), &output[i], 1);
        gains[i] = gate->gain;
    }

    // The look-ahead line: the first 64 samples are silence.
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(output[i], 0) << i;
    // Open after a few loud samples, full gain 15 ramp steps later (about 1 ms), long before the
    // tone leaves the 64-sample line.
    size_t opened = 0;
    while (opened < toneLength && gains[opened] == 0.0f)
        ++opened;
    EXPECT_LT(opened, 8u);
    size_t full = opened;
    while (full < toneLength && gains[full] < 1.0f)
        ++full;
    EXPECT_EQ(full - opened, 14u); // closed gain + 15 steps of 1/15 reach 1 at the 15th sample
    // From there the tone comes out unchanged, 64 samples late.
    for (size_t i = 64; i < toneLength + 64; ++i)
        ASSERT_EQ(output[i], input[i - 64]) << i;

    // Held for 12000 samples after the window last saw the tone, then a fall of about 0.1 s.
    size_t fallStart = toneLength;
    while (fallStart < gains.size() && gains[fallStart] == 1.0f)
        ++fallStart;
    EXPECT_GE(fallStart, toneLength + 12000);
    EXPECT_LE(fallStart, toneLength + 12000 + 64);
    size_t fallEnd = fallStart;
    while (fallEnd < gains.size() && gains[fallEnd] > closedGain)
        ++fallEnd;
    ASSERT_LT(fallEnd, gains.size());
    const double fallSamples = (1.0 - closedGain) / 0.00062539;
    EXPECT_NEAR(static_cast<double>(fallEnd - fallStart), fallSamples, 2.0);
    // Closed: the noise passes 32 dB down (each sample truncated toward zero), 64 samples late.
    std::vector<int16_t> attenuated;
    for (size_t i = fallEnd + 100; i < output.size(); ++i)
        attenuated.push_back(static_cast<int16_t>(input[i - 64] * std::pow(10.0, -32.0 / 20.0)));
    EXPECT_NEAR(rms(output, fallEnd + 100, output.size()), rms(attenuated, 0, attenuated.size()), 0.05);
}

TEST_F(VqeNoiseGateTest, ProcessGatesBandZeroOnlyWhenOn)
{
    vqe_split_buffer* raw = nullptr;
    ASSERT_EQ(vqe_split_buffer_create(&raw), 0);
    Ptr<vqe_split_buffer> split(raw);
    ASSERT_EQ(split->init(owner.owner(), raw), 0);
    std::vector<int16_t> frame = toneInt16(1000, 16000, 160, 3277);
    split->split(raw, frame.data());
    EXPECT_EQ(gate->process(gate.get(), raw), 0);
    EXPECT_EQ(0, memcmp(split->int16_band0(raw), frame.data(), 160 * sizeof(int16_t)));
    gate->set_enabled(gate.get(), 1);
    EXPECT_EQ(gate->process(gate.get(), raw), 0);
    // The first 64 samples are the empty look-ahead line; the rest is the tone at rising gain.
    const int16_t* band = split->int16_band0(raw);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(band[i], 0) << i;
    EXPECT_EQ(band[100], frame[36]);
}

} // namespace vqe_module_test
