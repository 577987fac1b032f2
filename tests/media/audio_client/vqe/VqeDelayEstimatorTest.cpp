// The delay estimator: its spectra, its state machine driven by scripted estimates, and its
// answers on the echo path of the speech signal.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe_delay_estimator.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>

namespace vqe_delay_estimator_test {

using namespace vqe_test;

Ptr<vqe_delay_estimator> makeEstimator(qlog_logger* logger)
{
    vqe_delay_estimator* raw = nullptr;
    EXPECT_EQ(vqe_delay_estimator_create(logger, &raw), 0);
    return Ptr<vqe_delay_estimator>(raw);
}

// A sine at bin k peaks at bin k; a constant shows in bin 0 and an alternating sequence in bin
// 64, each read from its own slot of the packed transform.
TEST(VqeDelayEstimatorTest, SpectrumBinsFromThePackedTransform)
{
    auto estimator = makeEstimator(nullptr); // selects the library's FFT kernels
    float magnitudes[VQE_DELAY_ESTIMATOR_BINS];
    for (int k : {1, 2, 7, 31, 32, 50, 63}) {
        float data[VQE_DELAY_ESTIMATOR_FFT];
        for (int n = 0; n < VQE_DELAY_ESTIMATOR_FFT; ++n)
            data[n] = static_cast<float>(1000 * std::cos(2 * std::numbers::pi * k * n / 128.0 + 0.3));
        vqe_delay_estimator_magnitudes(data, magnitudes);
        const auto peak = std::max_element(magnitudes, magnitudes + VQE_DELAY_ESTIMATOR_BINS) - magnitudes;
        EXPECT_EQ(peak, k);
        EXPECT_NEAR(magnitudes[k], 1000 * 64, 1) << k;
    }
    struct Case {
        float even, odd; // the samples at even and odd n
        int bin;
    };
    for (const Case& c : {Case{500, 500, 0}, Case{-500, -500, 0}, Case{500, -500, 64}, Case{-500, 500, 64}}) {
        float data[VQE_DELAY_ESTIMATOR_FFT];
        for (int n = 0; n < VQE_DELAY_ESTIMATOR_FFT; ++n)
            data[n] = n % 2 ? c.odd : c.even;
        vqe_delay_estimator_magnitudes(data, magnitudes);
        for (int k = 0; k < VQE_DELAY_ESTIMATOR_BINS; ++k)
            EXPECT_NEAR(magnitudes[k], k == c.bin ? 500 * 128 : 0, 1) << c.bin << " bin " << k;
    }
}

// The state machine fed scripted (delay, quality) pairs through the record's feed operation.
struct Scripted {
    Lines log;
    Ptr<vqe_delay_estimator> estimator;
    std::deque<std::pair<int32_t, float>> script;
    std::vector<int16_t> far = toneInt16(440, 16000, 160, 8000); // about -15 dBFS: active
    std::vector<int16_t> near = std::vector<int16_t>(160, 7);
    int32_t delay = 0;
    float quality = -1;
    bool orderSeen = true;

    static Scripted*& current()
    {
        static Scripted* s = nullptr;
        return s;
    }

    Scripted() : estimator(makeEstimator(log.logger))
    {
        current() = this;
        estimator->feed = [](vqe_delay_estimator*, const int16_t* nearIn, const int16_t* farIn, uint32_t count,
                             int32_t* d, float* q) {
            Scripted* s = current();
            s->orderSeen = s->orderSeen && nearIn[0] == 7 && farIn == s->far.data() && count == 160;
            EXPECT_FALSE(s->script.empty()) << "the script ran out";
            if (s->script.empty())
                return 1;
            *d = s->script.front().first;
            *q = s->script.front().second;
            s->script.pop_front();
            return 0;
        };
    }
    ~Scripted() { current() = nullptr; }

    int step(int32_t d, float q)
    {
        script.emplace_back(d, q);
        int32_t estimate = -99;
        float estimateQuality = -1;
        const int code = estimator->process(estimator.get(), far.data(), near.data(), 160, &delay, &quality, &estimate,
                                            &estimateQuality);
        EXPECT_EQ(estimate, d);
        EXPECT_EQ(estimateQuality, q);
        return code;
    }
    // n good estimates at delay d, quality rising slowly from q. The first has no estimate before
    // it to agree with: 22 from the initial state make 21 agreeing ones.
    int converge(int32_t d, int n = 22, float q = 0.6f)
    {
        int code = -1;
        for (int i = 0; i < n; ++i)
            code = step(d, q + 0.001f * static_cast<float>(i));
        return code;
    }
    int state() const { return estimator->state; }
};

TEST(VqeDelayEstimatorStateTest, TwentyOneGoodEstimatesMakeItStable)
{
    struct Case {
        int good;
        int code;
        int state;
    };
    for (const Case& c : {Case{21, 5, 0}, Case{22, 0, 3}}) {
        Scripted s;
        EXPECT_EQ(s.converge(100, c.good), c.code) << c.good;
        EXPECT_EQ(s.state(), c.state) << c.good;
        EXPECT_EQ(s.delay, 100) << c.good;
        EXPECT_TRUE(s.orderSeen) << "process(far, near) hands feed (near, far)";
    }
    // After 15 good estimates (14 agreeing): a jump of 5 ms, or a worse quality, starts the count
    // again (a jump also spoils the estimate after it); a poor estimate (0.5 or less) is not counted
    // and breaks nothing.
    struct Break {
        int32_t delay;
        float quality;
        int needed; // good estimates after it until the delay is trusted
    };
    for (const Break& b : {Break{105, 0.9f, 22}, Break{100, 0.55f, 21}, Break{100, 0.4f, 7}}) {
        Scripted s;
        s.converge(100, 15);
        s.step(b.delay, b.quality);
        int needed = 0;
        int code = 5;
        while (code != 0 && needed < 40)
            code = s.step(100, 0.95f + 0.001f * static_cast<float>(needed++));
        EXPECT_EQ(needed, b.needed) << b.delay << " " << b.quality;
        EXPECT_TRUE(s.log.has(QLOG_LOGGER_INFO, "[vqe:delay_estimator] init state done changing FE -> NE delay"));
    }
}

TEST(VqeDelayEstimatorStateTest, FiveSecondsWithoutConvergingMeanHeadphonesOrBuiltInEc)
{
    for (int builtIn = 0; builtIn < 2; ++builtIn) {
        Scripted s;
        s.estimator->set_builtin_ec_likely(s.estimator.get(), builtIn);
        for (int i = 0; i < 499; ++i)
            ASSERT_EQ(s.step(80 + 8 * (i % 2), 0.3f), 5) << i;
        EXPECT_EQ(s.state(), 0);
        EXPECT_EQ(s.step(88, 0.3f), 5) << "the call that times out still answers 5";
        EXPECT_EQ(s.state(), builtIn ? 1 : 2);
        for (int i = 0; i < 50; ++i) {
            if (builtIn) {
                ASSERT_EQ(s.step(120, 0.9f), 2);
                EXPECT_EQ(s.delay, 120);
            } else {
                ASSERT_EQ(s.step(120, 0.3f), 6);
                EXPECT_EQ(s.delay, 32);
                EXPECT_EQ(s.quality, 0.0f);
            }
        }
        EXPECT_TRUE(s.log.has(QLOG_LOGGER_INFO,
                              builtIn ? "[vqe:delay_estimator] delay estimate never converged...built-in"
                                      : "[vqe:delay_estimator] delay estimate never converged, assuming headphones"));
    }
}

// Each return from the headphone state raises the quality the next return needs, from 0.5 by
// 0.0125 up to 0.575; a quality above it, repeated at the same delay and rising, leaves the state.
TEST(VqeDelayEstimatorStateTest, HeadphoneReturnsRaiseTheThreshold)
{
    Scripted s;
    const float expected[] = {0.5f, 0.5125f, 0.525f, 0.5375f, 0.55f, 0.5625f, 0.575f, 0.575f};
    for (float threshold : expected) {
        for (int i = 0; i < 500; ++i)
            s.step(200, 0.2f);
        ASSERT_EQ(s.state(), 2);
        EXPECT_NEAR(s.estimator->quality_threshold, threshold, 1e-6);
        threshold = s.estimator->quality_threshold;
        // Just below the threshold twice: stays.
        EXPECT_EQ(s.step(100, threshold - 0.001f), 6);
        EXPECT_EQ(s.step(100, threshold), 6);
        EXPECT_EQ(s.state(), 2);
        // Above it, then better at the same delay: back to the initial state (answering 6 once
        // more), with the counts cleared.
        EXPECT_EQ(s.step(100, threshold + 0.002f), 6);
        EXPECT_EQ(s.step(100, threshold + 0.004f), 6);
        EXPECT_EQ(s.state(), 0);
        EXPECT_EQ(s.estimator->active_samples, 0u);
    }
    EXPECT_EQ(s.estimator->headphone_resets, 8);
    // Converging clears the count of returns, not the threshold.
    EXPECT_EQ(s.converge(100, 21, 0.7f), 0) << "the estimate that left the headphones agrees";
    EXPECT_EQ(s.estimator->headphone_resets, 0);
    EXPECT_NEAR(s.estimator->quality_threshold, 0.575f, 1e-6);
}

// A delay wandering 30 ms back and forth with good quality for 8 s is taken for a device that
// cancels echo itself; a wander of 24 ms is not counted.
TEST(VqeDelayEstimatorStateTest, WanderingDelayForEightSecondsMeansBuiltInEc)
{
    Scripted s;
    ASSERT_EQ(s.converge(100), 0);
    int calls = 0;
    int code = 0;
    while (code != 2 && calls < 2000) {
        code = s.step(100 + 30 * (calls % 2), 0.8f);
        ++calls;
    }
    EXPECT_EQ(code, 2);
    // The first turn comes at the third call (130, then back to 100); 8 s are 800 calls after it.
    EXPECT_EQ(calls, 803);
    EXPECT_EQ(s.estimator->unstable, 1);
    EXPECT_TRUE(s.log.has(QLOG_LOGGER_ERROR, "[vqe:delay_estimator] delay estimate unstable, disabling EC after"));
    EXPECT_TRUE(s.log.has(QLOG_LOGGER_WARNING, "[vqe:delay_estimator] delay_direction_change"));
    EXPECT_EQ(s.step(100, 0.9f), 2) << "state 1 is left only through reset";
    EXPECT_EQ(s.estimator->reset(s.estimator.get()), 0);
    EXPECT_EQ(s.state(), 0);

    Scripted small;
    ASSERT_EQ(small.converge(100), 0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(small.step(100 + 24 * (i % 2), 0.8f), 0) << i;
    EXPECT_EQ(small.estimator->direction_changes, 0);
}

// The stable state resets (answer 5, back to the initial state) on two poor estimates in a row,
// a jump of more than 200 ms, or a quality falling by more than 1.5 % a second over 2 s.
TEST(VqeDelayEstimatorStateTest, StableStateResets)
{
    {
        Scripted s;
        ASSERT_EQ(s.converge(100), 0);
        EXPECT_EQ(s.step(100, 0.45f), 0) << "one poor estimate is let through";
        EXPECT_EQ(s.step(100, 0.45f), 5);
        EXPECT_EQ(s.state(), 0);
        EXPECT_TRUE(
            s.log.has(QLOG_LOGGER_INFO,
                      "[vqe:delay_estimator] stable state quality 0.450000 is too low for delay 100 ms, resetting"));
    }
    struct Jump {
        int32_t to;
        int code;
    };
    for (const Jump& j : {Jump{300, 0}, Jump{301, 5}, Jump{-100, 0}, Jump{-101, 5}}) {
        Scripted s;
        ASSERT_EQ(s.converge(100), 0);
        EXPECT_EQ(s.step(j.to, 0.5f), j.code) << j.to;
        EXPECT_EQ(s.state(), j.code == 0 ? 3 : 0) << j.to;
    }
    struct Fall {
        float by; // over the 2 s between two checks
        int code;
    };
    for (const Fall& f : {Fall{0.02f, 0}, Fall{0.04f, 5}}) {
        Scripted s;
        ASSERT_EQ(s.converge(100), 0);
        // Checks fall on every 200th call in the stable state.
        for (int i = 0; i < 199; ++i)
            ASSERT_EQ(s.step(100, 0.8f), 0);
        ASSERT_EQ(s.step(100, 0.8f), 0) << "the first check keeps 0.8";
        for (int i = 0; i < 199; ++i)
            ASSERT_EQ(s.step(100, 0.8f - f.by * static_cast<float>(i) / 200), 0);
        EXPECT_EQ(s.step(100, 0.8f - f.by), f.code) << f.by;
        EXPECT_EQ(s.log.has(QLOG_LOGGER_INFO, "[vqe:delay_estimator] stable state q is decreasing > 1.5% per sec"),
                  f.code == 5);
    }
}

// In the stable state a better estimate moves the delay only when it differs by more than 8 ms
// upwards or 3 ms downwards; a worse one never does.
TEST(VqeDelayEstimatorStateTest, StableStateTakesOnlyClearChanges)
{
    struct Case {
        int32_t offset;
        float quality; // the last was about 0.62
        int32_t delay;
    };
    const Case cases[] = {{6, 0.9f, 100}, {8, 0.9f, 100},  {9, 0.9f, 109}, {-3, 0.9f, 100},
                          {-4, 0.9f, 96}, {9, 0.61f, 100}, {-40, 0.9f, 60}};
    for (const Case& c : cases) {
        Scripted s;
        ASSERT_EQ(s.converge(100), 0);
        EXPECT_EQ(s.step(100 + c.offset, c.quality), 0) << c.offset;
        EXPECT_EQ(s.delay, c.delay) << c.offset << " q " << c.quality;
        EXPECT_EQ(s.quality, c.quality);
    }
}

// On the echo path: the trusted delay lands within two blocks of the path's delay, also with a
// near talker speaking over the echo.
TEST(VqeDelayEstimatorSignalTest, FindsTheEchoDelay)
{
    struct Case {
        double delayMs;
        bool doubleTalk;
    };
    for (const Case& c : {Case{40, false}, Case{120, false}, Case{300, false}, Case{120, true}}) {
        Lines log;
        auto estimator = makeEstimator(log.logger);
        const auto path = speech_signal::echoPath(16000, 15.0, c.delayMs, c.doubleTalk);
        int32_t delay = 0;
        float quality = 0;
        int32_t estimate = 0;
        int code = -1;
        int trusted = 0;
        for (size_t f = 0; f + 160 <= path.far.size(); f += 160) {
            code = estimator->process(estimator.get(), path.far.data() + f, path.near.data() + f, 160, &delay, &quality,
                                      &estimate, nullptr);
            trusted += code == 0;
        }
        const std::string name = std::to_string(c.delayMs) + (c.doubleTalk ? " ms, double talk" : " ms");
        EXPECT_EQ(code, 0) << name;
        EXPECT_NEAR(delay, c.delayMs, 8) << name;
        EXPECT_NEAR(estimate, c.delayMs, 8) << name;
        EXPECT_GT(trusted, 500) << name;
    }
}

// An independent near end never converges: headphones after 5 s.
TEST(VqeDelayEstimatorSignalTest, IndependentNearEndMeansHeadphones)
{
    auto estimator = makeEstimator(nullptr);
    const auto far = speech_signal::make(16000, 7.0);
    std::vector<int16_t> near(far.size());
    uint32_t seed = 99;
    for (auto& s : near) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>((seed >> 8) % 2001u) - 1000);
    }
    int32_t delay = 0;
    float quality = 0;
    int code = -1;
    for (size_t f = 0; f + 160 <= far.size(); f += 160)
        code = estimator->process(estimator.get(), far.data() + f, near.data() + f, 160, &delay, &quality, nullptr,
                                  nullptr);
    EXPECT_EQ(code, 6);
    EXPECT_EQ(delay, 32);
    EXPECT_EQ(quality, 0.0f);
}

// A far end that never reaches -29 dBFS is silent at every call, and the initial state never
// times out; one that falls below -50 dBFS is still analysed for 100 calls.
TEST(VqeDelayEstimatorSignalTest, SilentFarEnd)
{
    auto estimator = makeEstimator(nullptr);
    const std::vector<int16_t> quiet = toneInt16(300, 16000, 160, 1000); // about -33 dBFS
    const std::vector<int16_t> near(160, 0);
    int32_t delay = 77;
    float quality = 0;
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(
            estimator->process(estimator.get(), quiet.data(), near.data(), 160, &delay, &quality, nullptr, nullptr), 3)
            << i;
    EXPECT_EQ(estimator->state, 0);
    EXPECT_EQ(delay, 77) << "the caller's delay is left alone";

    const auto speech = speech_signal::make(16000, 1.0);
    for (size_t f = 0; f + 160 <= speech.size(); f += 160)
        estimator->process(estimator.get(), speech.data() + f, speech.data() + f, 160, &delay, &quality, nullptr,
                           nullptr);
    // The syllable that ends the second is loud: the far end is active.
    const std::vector<int16_t> faint = toneInt16(300, 16000, 160, 80); // about -55 dBFS
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(
            estimator->process(estimator.get(), faint.data(), near.data(), 160, &delay, &quality, nullptr, nullptr), 3)
            << i;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            estimator->process(estimator.get(), faint.data(), near.data(), 160, &delay, &quality, nullptr, nullptr), 3);
}

} // namespace vqe_delay_estimator_test
