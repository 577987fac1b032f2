// The signal pieces of the device layer: compressor, biquad filter and sample format converter.

#include "media/audio_client/vqe/vqe_biquad.h"
#include "media/audio_client/vqe/vqe_compressor.h"
#include "media/audio_client/vqe/vqe_format_converter.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace vqe_device_dsp_test {

using namespace vqe_test;

Ptr<vqe_compressor> makeCompressor()
{
    vqe_compressor* raw = nullptr;
    EXPECT_EQ(vqe_compressor_create(&raw), 0);
    return Ptr<vqe_compressor>(raw);
}

Ptr<vqe_biquad> makeBiquad()
{
    vqe_biquad* raw = nullptr;
    EXPECT_EQ(vqe_biquad_create(&raw), 0);
    return Ptr<vqe_biquad>(raw);
}

Ptr<vqe_format_converter> makeConverter(int kind)
{
    vqe_format_converter* raw = nullptr;
    EXPECT_EQ(vqe_format_converter_create(&raw, kind), 0);
    return Ptr<vqe_format_converter>(raw);
}

double softClip(double y)
{
    y = y * (y * y + 27) / (9 * y * y + 27);
    return std::clamp(y, -0.99996948, 0.99996948);
}

// --- Compressor --------------------------------------------------------------------------------

TEST(VqeCompressorTest, NewCompressorOnlySmoothsAndSoftClips)
{
    auto compressor = makeCompressor();
    std::vector<double> input = tone(440, 16000, 4000, 0.6);
    std::vector<float> samples(input.begin(), input.end());
    // Several block sizes: the state runs on.
    uint32_t done = 0;
    for (uint32_t block : {1u, 31u, 64u, 1000u, 2904u}) {
        compressor->process_float(compressor.get(), samples.data() + done, block);
        done += block;
    }
    ASSERT_EQ(done, samples.size());
    double smoothed = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        smoothed = 0.8 * input[i] + 0.2 * smoothed;
        ASSERT_NEAR(samples[i], softClip(smoothed), 1e-5) << i;
    }
}

TEST(VqeCompressorTest, SteadyLevelsFollowTheCurve)
{
    // Threshold -20 dB, slope 0.25 above it, make-up +6 dB; constant inputs settle on
    // make-up * x * (x / threshold)^(0.25 - 1) above the threshold and make-up * x below it,
    // through the soft clipper.
    const double threshold = std::pow(10.0, -20.0 / 20);
    const double makeup = std::pow(10.0, 6.0 / 20);
    for (double level : {0.01, 0.05, 0.2, 0.5, 1.0, -0.3}) {
        auto compressor = makeCompressor();
        compressor->set(compressor.get(), -20.0f, 0.25f, 6.0f);
        std::vector<float> samples(4096, static_cast<float>(level));
        compressor->process_float(compressor.get(), samples.data(), static_cast<uint32_t>(samples.size()));
        const double magnitude = std::fabs(level);
        const double gain = magnitude > threshold ? std::pow(magnitude / threshold, 0.25 - 1) : 1.0;
        EXPECT_NEAR(samples.back(), softClip(level * makeup * gain), 1e-4) << level;
    }
}

TEST(VqeCompressorTest, FullScaleNeverLeavesTheClipLevelAndInt16MatchesFloat)
{
    auto floats = makeCompressor();
    auto ints = makeCompressor();
    for (auto* c : {floats.get(), ints.get()})
        c->set(c, -40.0f, 1.0f, 20.0f); // no compression, 20 dB louder
    std::vector<int16_t> square(3000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? INT16_MIN : INT16_MAX;
    std::vector<float> asFloat(square.size());
    for (size_t i = 0; i < square.size(); ++i)
        asFloat[i] = static_cast<float>(square[i]) / 32768.0f;
    floats->process_float(floats.get(), asFloat.data(), static_cast<uint32_t>(asFloat.size()));
    ints->process_int16(ints.get(), square.data(), static_cast<uint32_t>(square.size()));
    for (size_t i = 0; i < square.size(); ++i) {
        ASSERT_LE(std::fabs(asFloat[i]), 0.99996948f) << i;
        ASSERT_EQ(square[i], static_cast<int16_t>(asFloat[i] * 32768.0f)) << i;
    }
    EXPECT_NEAR(asFloat[15], 0.99996948f, 1e-6);
}

// --- Biquad ------------------------------------------------------------------------------------

struct Response {
    double dc;
    double centre;
    double nyquist;
};

// Steady response of a fresh filter of the design to a constant, a tone at Fc and the Nyquist
// alternation.
Response measure(int type, double fc, double q, double gainDb)
{
    Response r{};
    {
        auto f = makeBiquad();
        EXPECT_EQ(f->set(f.get(), type, fc, q, gainDb), 0);
        std::vector<float> dc(4000, 1.0f);
        f->process(f.get(), dc.data(), 4000);
        r.dc = dc.back();
    }
    {
        auto f = makeBiquad();
        f->set(f.get(), type, fc, q, gainDb);
        std::vector<float> ny(4000);
        for (size_t i = 0; i < ny.size(); ++i)
            ny[i] = i % 2 ? -1.0f : 1.0f;
        f->process(f.get(), ny.data(), 4000);
        r.nyquist = std::fabs(ny.back());
    }
    {
        auto f = makeBiquad();
        f->set(f.get(), type, fc, q, gainDb);
        const size_t period = static_cast<size_t>(std::lround(1 / fc));
        std::vector<double> t = tone(fc, 1.0, period * 200, 1.0);
        std::vector<float> x(t.begin(), t.end());
        f->process(f.get(), x.data(), static_cast<uint32_t>(x.size()));
        r.centre = amplitudeAt(x, fc, 1.0, period * 100, period * 200);
    }
    return r;
}

TEST(VqeBiquadTest, DesignsHaveTheirTextbookResponses)
{
    const double up = std::pow(10.0, 6.0 / 20);
    const double down = 1 / up;
    struct Case {
        int type;
        double gainDb;
        Response expected;
    };
    // Fc = 1/20 of the rate, Q = 1/sqrt(2): low and high pass are -3 dB at Fc.
    const Case cases[] = {
        {VQE_BIQUAD_LOW_PASS, 0, {1, M_SQRT1_2, 0}},
        {VQE_BIQUAD_HIGH_PASS, 0, {0, M_SQRT1_2, 1}},
        {VQE_BIQUAD_BAND_PASS, 0, {0, 1, 0}},
        {VQE_BIQUAD_NOTCH, 0, {1, 0, 1}},
        {VQE_BIQUAD_PEAK, 6, {1, up, 1}},
        {VQE_BIQUAD_PEAK, -6, {1, down, 1}},
        {VQE_BIQUAD_LOW_SHELF, 6, {up, -1, 1}},
        {VQE_BIQUAD_LOW_SHELF, -6, {down, -1, 1}},
        {VQE_BIQUAD_HIGH_SHELF, 6, {1, -1, up}},
        {VQE_BIQUAD_HIGH_SHELF, -6, {1, -1, down}},
    };
    for (const Case& c : cases) {
        const Response r = measure(c.type, 0.05, M_SQRT1_2, c.gainDb);
        EXPECT_NEAR(r.dc, c.expected.dc, 1e-3) << c.type << " " << c.gainDb;
        EXPECT_NEAR(r.nyquist, c.expected.nyquist, 1e-3) << c.type << " " << c.gainDb;
        if (c.expected.centre >= 0) { // shelves: no fixed value at Fc
            EXPECT_NEAR(r.centre, c.expected.centre, 2e-3) << c.type << " " << c.gainDb;
        }
    }
}

TEST(VqeBiquadTest, PassThroughCasesAndRefusedDesigns)
{
    std::vector<double> t = tone(1234, 16000, 500, 0.7);
    const std::vector<float> input(t.begin(), t.end());

    // A new filter, and a peak of 0 dB (a0 = 1, a1 = b1, a2 = b2), pass the signal unchanged.
    auto fresh = makeBiquad();
    std::vector<float> x = input;
    fresh->process(fresh.get(), x.data(), 500);
    EXPECT_EQ(x, input);
    auto peak = makeBiquad();
    ASSERT_EQ(peak->set(peak.get(), VQE_BIQUAD_PEAK, 0.025, 0.5, 0.0), 0);
    EXPECT_FLOAT_EQ(peak->a0, 1.0f);
    EXPECT_EQ(peak->a1, peak->b1);
    EXPECT_EQ(peak->a2, peak->b2);
    x = input;
    peak->process(peak.get(), x.data(), 500);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], input[i], 1e-5) << i;

    // An unknown type keeps the coefficients; impossible designs are refused whole.
    auto other = makeBiquad();
    EXPECT_EQ(other->set(other.get(), 9, 0.1, 1.0, 3.0), 0);
    EXPECT_EQ(other->type, 9);
    EXPECT_EQ(other->a0, 1.0f);
    for (auto [fc, q] : {std::pair{0.0, 0.7}, {0.5, 0.7}, {0.7, 0.7}, {0.1, 0.0}, {0.1, -1.0}}) {
        EXPECT_EQ(other->set(other.get(), VQE_BIQUAD_LOW_PASS, fc, q, 0.0), 1) << fc << " " << q;
        EXPECT_EQ(other->type, 9);
        EXPECT_EQ(other->a0, 1.0f);
    }

    // After a tone, silence lets the state fall to exactly 0 instead of lingering as denormals.
    auto lowPass = makeBiquad();
    lowPass->set(lowPass.get(), VQE_BIQUAD_LOW_PASS, 0.015625, 0.707, 1.0);
    x = input;
    lowPass->process(lowPass.get(), x.data(), 500);
    EXPECT_NE(lowPass->z1, 0.0f);
    std::vector<float> silence(20000, 0.0f);
    lowPass->process(lowPass.get(), silence.data(), 20000);
    EXPECT_EQ(lowPass->z1, 0.0f);
    EXPECT_EQ(lowPass->z2, 0.0f);
}

// --- Sample format converter -------------------------------------------------------------------

TEST(VqeFormatConverterTest, CopiesAndPlainConversions)
{
    const int16_t shorts[] = {0, 1, -1, 16384, -32768, 32767};
    int16_t shortsOut[6] = {};
    EXPECT_EQ(makeConverter(VQE_CONVERT_INT16_COPY)->convert(nullptr, shorts, shortsOut, 6), 1);
    auto copy16 = makeConverter(VQE_CONVERT_INT16_COPY);
    ASSERT_EQ(copy16->convert(copy16.get(), shorts, shortsOut, 6), 0);
    EXPECT_EQ(0, memcmp(shorts, shortsOut, sizeof shorts));

    const int32_t words[] = {INT32_MIN, -5, 7, INT32_MAX};
    int32_t wordsOut[4] = {};
    auto copy32 = makeConverter(VQE_CONVERT_32BIT_COPY);
    ASSERT_EQ(copy32->convert(copy32.get(), words, wordsOut, 4), 0);
    EXPECT_EQ(0, memcmp(words, wordsOut, sizeof words));

    float floats[6] = {};
    auto toFloat = makeConverter(VQE_CONVERT_INT16_TO_FLOAT);
    ASSERT_EQ(toFloat->convert(toFloat.get(), shorts, floats, 6), 0);
    const float expectedFloats[] = {0.0f, 1.0f / 32768, -1.0f / 32768, 0.5f, -1.0f, 32767.0f / 32768};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(floats[i], expectedFloats[i]) << i;

    // Nearest integer (ties to even) of x * 32767 - 0.5; past full scale saturated, not wrapped.
    const float in[] = {
        1.0f, 0.0f, -1.0f, 0.5f, 2.0f / 32767, 2.0f, -3.0f, 1e30f, std::numeric_limits<float>::quiet_NaN()};
    const int16_t expected[] = {32766, 0, -32768, 16383, 2, 32767, -32768, 32767, 0};
    int16_t out[std::size(in)] = {};
    auto toShort = makeConverter(VQE_CONVERT_FLOAT_TO_INT16);
    ASSERT_EQ(toShort->convert(toShort.get(), in, out, std::size(in)), 0);
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(out[i], expected[i]) << in[i];

    // Refused kinds; no samples is no work.
    vqe_format_converter* none = nullptr;
    EXPECT_EQ(vqe_format_converter_create(&none, 5), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(vqe_format_converter_create(&none, -1), 1);
    EXPECT_EQ(toShort->convert(toShort.get(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(toShort->convert(toShort.get(), nullptr, out, 3), 1);
}

// Both float conversions round exactly as the C library's rounding to nearest (ties to even) on
// doubles would: over every whole and half step of the 16-bit range and past it, random values
// and the special ones.
TEST(VqeFormatConverterTest, RoundsAsTheLibraryDoesOnASweep)
{
    std::vector<float> in;
    for (int k = -33000; k <= 33000; ++k) {
        in.push_back(static_cast<float>(k) / 32767.0f);
        in.push_back((static_cast<float>(k) + 0.5f) / 32767.0f);
        in.push_back(static_cast<float>(k) / 32766.0f);
        in.push_back((static_cast<float>(k) + 0.5f) / 32766.0f);
    }
    std::mt19937 random(48);
    std::uniform_real_distribution<float> wide(-1.5f, 1.5f);
    for (int i = 0; i < 100000; ++i)
        in.push_back(wide(random));
    for (float special : {0.0f, -0.0f, 1.0f, -1.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::denorm_min()})
        in.push_back(special);
    const auto count = static_cast<uint32_t>(in.size());

    auto saturated = [](double v) -> int16_t {
        if (std::isnan(v))
            return 0;
        return static_cast<int16_t>(std::nearbyint(std::clamp(v, -32768.0, 32767.0)));
    };
    std::vector<int16_t> out(in.size());
    auto plain = makeConverter(VQE_CONVERT_FLOAT_TO_INT16);
    ASSERT_EQ(plain->convert(plain.get(), in.data(), out.data(), count), 0);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], saturated(static_cast<double>(in[i] * 32767.0f - 0.5f))) << in[i];

    // The dithered kind, step by step: the dither added, rounded to the nearest step (ties to
    // even), saturated.
    int32_t previous = 0;
    uint32_t seed1 = 22222;
    uint32_t seed2 = 5555555;
    auto dither = makeConverter(VQE_CONVERT_FLOAT_TO_INT16_DITHER);
    ASSERT_EQ(dither->convert(dither.get(), in.data(), out.data(), count), 0);
    for (size_t i = 0; i < in.size(); ++i) {
        seed1 = seed1 * 196314165u + 907633515u;
        seed2 = seed2 * 196314165u + 907633515u;
        const int32_t current = (static_cast<int32_t>(seed1) >> 18) + (static_cast<int32_t>(seed2) >> 18);
        const float v = in[i] * 32766.0f + static_cast<float>(current - previous) * 3.0518509e-5f;
        previous = current;
        ASSERT_EQ(out[i], saturated(static_cast<double>(v))) << in[i];
    }
}

TEST(VqeFormatConverterTest, DitherStaysWithinAStepAndClipsAtFullScale)
{
    auto dither = makeConverter(VQE_CONVERT_FLOAT_TO_INT16_DITHER);
    std::vector<float> zeros(1000, 0.0f);
    std::vector<int16_t> out(1000);
    ASSERT_EQ(dither->convert(dither.get(), zeros.data(), out.data(), 1000), 0);
    for (int16_t v : out)
        ASSERT_TRUE(v >= -1 && v <= 1) << v;
    // Silence comes out as every one of -1, 0 and 1, odd steps included.
    for (int16_t step : {-1, 0, 1})
        EXPECT_NE(std::count(out.begin(), out.end(), step), 0) << step;

    // Full scale and beyond land on the ends; a tone keeps its shape within two steps (the dither
    // and the rounding).
    const float ends[] = {1.0f, 5.0f, 1e30f, -1.0f, -5.0f, -1e30f, std::numeric_limits<float>::quiet_NaN()};
    int16_t endsOut[std::size(ends)] = {};
    dither->convert(dither.get(), ends, endsOut, std::size(ends));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GE(endsOut[i], 32765) << ends[i];
    for (size_t i = 3; i < 6; ++i)
        EXPECT_LE(endsOut[i], -32766) << ends[i];
    EXPECT_TRUE(endsOut[6] >= -1 && endsOut[6] <= 1);

    std::vector<double> t = tone(700, 16000, 1600, 0.5);
    std::vector<float> x(t.begin(), t.end());
    std::vector<int16_t> y(x.size());
    dither->convert(dither.get(), x.data(), y.data(), static_cast<uint32_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i] * 32766.0, 2.0) << i;

    // The dither runs on from block to block: two halves equal one whole.
    auto whole = makeConverter(VQE_CONVERT_FLOAT_TO_INT16_DITHER);
    auto halves = makeConverter(VQE_CONVERT_FLOAT_TO_INT16_DITHER);
    std::vector<int16_t> a(x.size()), b(x.size());
    whole->convert(whole.get(), x.data(), a.data(), static_cast<uint32_t>(x.size()));
    halves->convert(halves.get(), x.data(), b.data(), 700);
    halves->convert(halves.get(), x.data() + 700, b.data() + 700, static_cast<uint32_t>(x.size() - 700));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, y); // the first converter's dither had run on through the earlier blocks
}

} // namespace vqe_device_dsp_test
