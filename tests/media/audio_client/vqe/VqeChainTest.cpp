// The second-level voice-processing chain: how it pairs the two signals, the delay it takes from
// the time stamps or the delay estimator and the limits it keeps, its echo modes, the clock
// checks, the gate threshold it derives from the noise floor, its own high-pass filter, its
// metrics, and what it does to the synthetic echo of the speech signal.

#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/vqe/autogain.h"
#include "media/audio_client/vqe/vqe.h"
#include "media/audio_client/vqe/vqe2.h"
#include "media/audio_client/vqe/vqe_delay_estimator.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace vqe_chain_test {

using vqe_test::Ptr;

constexpr double start = 100.0; // seconds of the device clock at the first sample

// A chain with every callback recorded and a clock of its own that moves 10 ms per frame fed.
struct Chain {
    CollectingLogger log;
    std::vector<int16_t> out;
    std::vector<double> batchTimes;
    std::vector<vqe2_metrics> metrics;
    std::vector<float> micGains;
    int unstable = 0;
    uint64_t clockUsec = 0;
    Ptr<vqe2> chain;
    double nearTime = start;

    explicit Chain(bool setters = true)
    {
        vqe2* raw = nullptr;
        EXPECT_EQ(vqe2_create(&raw, log.logger(), output, this, setters ? setGain : nullptr,
                              setters ? setGain : nullptr, this, onMetrics, this, onUnstable, this, 0, 0),
                  0);
        chain.reset(raw);
        if (raw)
            vqe2_set_clock(
                raw, [](void* user) { return static_cast<Chain*>(user)->clockUsec; }, this);
    }
    vqe2* operator->() const { return chain.get(); }
    vqe2* get() const { return chain.get(); }

    static void output(const int16_t* samples, uint32_t count, void* user, double time)
    {
        auto* self = static_cast<Chain*>(user);
        self->out.insert(self->out.end(), samples, samples + count);
        self->batchTimes.push_back(time);
    }
    static int setGain(void* user, float gain)
    {
        static_cast<Chain*>(user)->micGains.push_back(gain);
        return 0;
    }
    static void onMetrics(const vqe2_metrics* record, void* user)
    {
        static_cast<Chain*>(user)->metrics.push_back(*record);
    }
    static void onUnstable(void* user) { ++static_cast<Chain*>(user)->unstable; }

    void writeNear(const int16_t* samples, uint32_t count)
    {
        chain->write_input(get(), samples, count, nearTime);
        nearTime += count / 16000.0;
    }
    // One frame of each, stamped w ms apart, processed; the clock moves 10 ms.
    int frame(const int16_t* near, const int16_t* far, double w)
    {
        chain->write_output(get(), far, 160, nearTime + w / 1000.0);
        writeNear(near, 160);
        clockUsec += 10000;
        return chain->process(get());
    }
    size_t logged(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& line : log.texts())
            n += line.find(text) != std::string::npos;
        return n;
    }
};

const std::vector<int16_t>& loudTone()
{
    static const auto tone = vqe_test::toneInt16(1000, 16000, 160, 10000);
    return tone;
}

const std::vector<int16_t>& quiet()
{
    static const std::vector<int16_t> zeros(160, 0);
    return zeros;
}

// Time stamps that put the far end w ms ahead give a delay of w + 6 ms.
constexpr double stampsFor(int delayMs)
{
    return delayMs - 6 + 0.5;
}

TEST(VqeChainTest, PairsInputAndOutputAtTheFirstAlignment)
{
    struct Case {
        uint32_t near, far;
        const char* drained;
    };
    const Case cases[] = {
        {480, 320, "vqe2 - drained output: 160  ia: 320  oa: 320"},
        {320, 640, "vqe2 - drained output: 320  ia: 320  oa: 320"},
        {320, 320, nullptr},
    };
    for (const Case& c : cases) {
        Chain chain;
        const std::vector<int16_t> near(c.near, 100), far(c.far, 100);
        chain.writeNear(near.data(), c.near);
        // Input while no output has come: nothing processed, nothing dropped.
        EXPECT_EQ(chain->process(chain.get()), 0);
        EXPECT_TRUE(chain.out.empty());
        EXPECT_EQ(signal_buf_available(chain->input), c.near);
        chain->write_output(chain.get(), far.data(), c.far, start + 0.05);
        EXPECT_EQ(chain->process(chain.get()), 0);
        EXPECT_EQ(chain.out.size(), 320u) << c.near << "/" << c.far;
        EXPECT_EQ(chain.logged("vqe2 - drained output"), c.drained ? 1u : 0u);
        if (c.drained) {
            EXPECT_EQ(chain.logged(c.drained), 1u);
        }
        EXPECT_EQ(chain.logged("vqe2 - first process ia: 320  oa: 320  ps: 320"), 1u);
        // The batch time is the near end's first sample processed.
        ASSERT_EQ(chain.batchTimes.size(), 1u);
        EXPECT_NEAR(chain.batchTimes[0], start + (c.near - 320) / 16000.0, 1e-9);
    }
}

TEST(VqeChainTest, DelaysOutsideTheLimitsRealignOrUseTheDelayLine)
{
    struct Case {
        int delayMs;
        bool stableSeen;
        uint32_t lineDelay; // the far-end delay line afterwards
        const char* line;
    };
    const Case cases[] = {
        {600, false, 8800, "vqe2 - ec: using delay line with a delay of 550 ms to adjust the farend"},
        {1049, false, 15984, "vqe2 - ec: using delay line with a delay of 999 ms to adjust the farend"},
        // The line cannot hold a second: the alignment starts again.
        {1050, false, 0, "vqe2 - ec: limit err - full reset  ia: 160  oa: 160"},
        {600, true, 0, "vqe2 - ec: limit err - full reset  ia: 160  oa: 160"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayMs);
        Chain chain;
        if (c.stableSeen) {
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(60)), 0);
            EXPECT_EQ(chain->get_delay(chain.get()), 60);
        }
        // Two frames of each waiting: the first is processed, the second is what is left.
        const std::vector<int16_t> near(320, 0), far(320, 0);
        chain->write_output(chain.get(), far.data(), 320, chain.nearTime + stampsFor(c.delayMs) / 1000.0);
        chain.writeNear(near.data(), 320);
        const size_t before = chain.out.size();
        EXPECT_EQ(chain->process(chain.get()), 0);
        EXPECT_TRUE(chain.log.has(std::string("vqe2 - ec: limit err - offset delay is too large ")
                                  + std::to_string(c.delayMs) + " ia: 160  oa: 160"));
        EXPECT_TRUE(chain.log.has(c.line));
        EXPECT_EQ(signal_buf_get_delay(chain->farend_delay), c.lineDelay);
        // The frame with the limit error ends the batch.
        EXPECT_EQ(chain.out.size() - before, 160u);
        EXPECT_EQ(chain->aligned, c.lineDelay != 0);
    }
}

TEST(VqeChainTest, FarEndThroughTheDelayLineComesBackWithItsDelayedTime)
{
    Chain chain;
    for (int use = 0; use < 2; ++use) {
        SCOPED_TRACE(use);
        // 600 ms puts 550 ms into the line; the far end then lands 50 ms ahead by its stamps,
        // from the first frame on, before the line holds anything written.
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(600)), 0);
        ASSERT_EQ(signal_buf_get_delay(chain->farend_delay), 8800u);
        for (int f = 0; f < 100; ++f)
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(600)), 0);
        EXPECT_EQ(chain->get_delay(chain.get()), 50);
        // A far end 1050 ms ahead comes out of the line 500 ms ahead once the line has passed it
        // on: with a stable delay seen, the alignment starts again and the line is left.
        for (int f = 0; f < 100 && signal_buf_get_delay(chain->farend_delay) != 0; ++f)
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(1050)), 0);
        EXPECT_EQ(signal_buf_get_delay(chain->farend_delay), 0u);
    }
    EXPECT_EQ(chain.logged("vqe2 - ec: using delay line with a delay of 550 ms to adjust the farend"), 2u);
    EXPECT_EQ(chain.logged("too small"), 0u);
    EXPECT_EQ(chain.logged("full reset"), 2u);
}

TEST(VqeChainTest, TooSmallADelayDropsTheSurplusFarEndAndEndsTheBatch)
{
    Chain chain;
    ASSERT_EQ(chain.frame(quiet().data(), quiet().data(), stampsFor(60)), 0);
    const std::vector<int16_t> near(320, 0), far(480, 0);
    chain->write_output(chain.get(), far.data(), 480, chain.nearTime + stampsFor(3) / 1000.0);
    chain.writeNear(near.data(), 320);
    const size_t before = chain.out.size();
    ASSERT_EQ(chain->process(chain.get()), 0);
    EXPECT_TRUE(chain.log.has("vqe2 - ec: limit err - offset delay is too small 3 ia: 160  oa: 320"));
    EXPECT_EQ(chain.out.size() - before, 160u);
    EXPECT_EQ(signal_buf_available(chain->input), 160u);
    EXPECT_EQ(signal_buf_available(chain->output), 160u);
    EXPECT_EQ(chain->limit_errors, 1u);
    EXPECT_EQ(chain.logged("full reset"), 0u);

    // Played samples without a time stamp, against a device clock days on: a limit error too.
    chain->write_output(chain.get(), quiet().data(), 160, 0.0);
    chain->write_input(chain.get(), quiet().data(), 160, 5e6);
    ASSERT_EQ(chain->process(chain.get()), 0);
    EXPECT_TRUE(chain.log.has("vqe2 - ec: limit err - offset delay is too small -1000000 ia: "));
}

TEST(VqeChainTest, TheTwoHundredthLimitErrorInARowFailsWithoutDelivering)
{
    Chain chain;
    const std::vector<int16_t> far(320, 0);
    for (int round = 1; round <= 200; ++round) {
        // Each round realigns (the older half of the far end is drained), then meets a 3 ms
        // delay with nothing to spare: a full reset.
        chain->write_output(chain.get(), far.data(), 320, chain.nearTime + stampsFor(3) / 1000.0 - 0.01);
        chain.writeNear(quiet().data(), 160);
        const size_t before = chain.out.size();
        const int status = chain->process(chain.get());
        if (round < 200) {
            ASSERT_EQ(status, 0) << round;
            ASSERT_EQ(chain.out.size() - before, 160u) << round;
        } else {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(chain.out.size(), before);
        }
    }
    // A valid delay clears the count.
    Chain other;
    for (int round = 0; round < 150; ++round) {
        other->write_output(other.get(), far.data(), 320, other.nearTime + stampsFor(3) / 1000.0 - 0.01);
        other.writeNear(quiet().data(), 160);
        ASSERT_EQ(other->process(other.get()), 0);
    }
    ASSERT_EQ(other.frame(quiet().data(), quiet().data(), stampsFor(60)), 0);
    EXPECT_EQ(other->limit_errors, 0u);
}

TEST(VqeChainTest, CancellerComesOnAfterThreeSecondsOfValidDelayAndGoesOffAtALimitError)
{
    Chain chain;
    const auto path = speech_signal::echoPath(16000, 4, 60);
    int onAt = 0;
    for (int f = 1; f <= 320; ++f) {
        ASSERT_EQ(chain.frame(&path.near[(f - 1) * 160], &path.far[(f - 1) * 160], stampsFor(60)), 0);
        if (!onAt && chain.logged("vqe2 - ec on"))
            onAt = f;
        if (f == 1) {
            EXPECT_EQ(chain->echo_mode, VQE2_EC_STABILISING);
        }
    }
    // Stabilising begins at the first frame with a valid delay; 300 frames (48,000 samples)
    // later the canceller's output is taken.
    EXPECT_EQ(onAt, 302);
    EXPECT_EQ(chain->echo_mode, VQE2_EC_ON);
    EXPECT_EQ(chain.logged("vqe2 - updating FE -> NE  delay to 60 msec."), 1u);
    EXPECT_EQ(chain.logged("vqe2 - min stable delay estimate: 60 msec."), 1u);
    int32_t latency = -1;
    ASSERT_EQ(chain->processor->get_param(chain->processor, VQE_ECAN, 5, &latency), 0);
    EXPECT_EQ(latency, 60);

    ASSERT_EQ(chain.frame(quiet().data(), quiet().data(), stampsFor(3)), 0);
    EXPECT_EQ(chain.logged("vqe2 - ec off"), 1u);
    EXPECT_EQ(chain->echo_mode, VQE2_EC_OFF);
}

TEST(VqeChainTest, OutputCrossfadesOnlyWhenTheCancellerGoesOff)
{
    struct Case {
        int32_t mode, next;
        std::vector<std::pair<int, int16_t>> samples; // index, value
    };
    // Canceller output 1000, suppressed copy -2000.
    const Case cases[] = {
        {2, 2, {{0, 1000}, {159, 1000}}},
        {0, 2, {{0, 1000}, {159, 1000}}},
        {1, 2, {{0, 1000}, {159, 1000}}},
        {0, 0, {{0, -2000}, {159, -2000}}},
        {0, 1, {{0, -2000}, {159, -2000}}},
        {1, 1, {{0, -2000}, {159, -2000}}},
        {2, 0, {{0, 1000}, {1, 850}, {10, -500}, {19, -1850}, {20, -2000}, {159, -2000}}},
        {2, 1, {{0, 1000}, {1, 850}, {10, -500}, {19, -1850}, {20, -2000}, {159, -2000}}},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> out(160, 1000);
        const std::vector<int16_t> copy(160, -2000);
        vqe2_choose_output(c.mode, c.next, out.data(), copy.data());
        for (const auto& [index, value] : c.samples)
            EXPECT_EQ(out[index], value) << c.mode << "->" << c.next << " at " << index;
    }
}

// The time-stamp difference w moves by drift ms per 25 frames.
int unstableCallsForDrift(double drift, bool alternate)
{
    Chain chain(false);
    for (int f = 0; f < 1000; ++f) {
        const int check = f / 25;
        const double w = 50 + (alternate ? (check % 2) * drift : check * drift);
        EXPECT_EQ(chain.frame(quiet().data(), quiet().data(), w), 0);
    }
    return chain.unstable;
}

TEST(VqeChainTest, ClocksDriftingOneWayAreReportedUnstable)
{
    struct Case {
        double drift;
        bool alternate;
        int calls;
    };
    // 40 checks: the 26th in a row with a drift the same way as the one before reports.
    const Case cases[] = {{1.0, false, 1}, {-1.0, false, 1}, {0.5, false, 0}, {1.0, true, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(unstableCallsForDrift(c.drift, c.alternate), c.calls)
            << c.drift << (c.alternate ? " back and forth" : "");
}

TEST(VqeChainTest, MoreThanSevenTimeStampJumpsInThreeSecondsOfTheClockAreUnstable)
{
    for (int jumps : {7, 8}) {
        Chain chain(false);
        // The first window takes the first delay; the second holds the jumps.
        while (chain.clockUsec <= 3000000)
            ASSERT_EQ(chain.frame(quiet().data(), quiet().data(), 50), 0);
        for (int f = 0; f < 300; ++f) {
            // Jumps of 10 ms, one every 20 frames, back and forth.
            const double stamp = (f / 20 < jumps) ? ((f / 20) % 2 == 0 ? 60 : 50) : (jumps % 2 == 1 ? 60 : 50);
            ASSERT_EQ(chain.frame(quiet().data(), quiet().data(), stamp), 0);
        }
        EXPECT_EQ(chain.unstable, 0) << jumps;
        // The window closes on the clock, whatever the frames.
        chain.clockUsec += 1000000;
        ASSERT_EQ(chain.frame(quiet().data(), quiet().data(), jumps % 2 == 1 ? 60 : 50), 0);
        EXPECT_EQ(chain.unstable, jumps > 7 ? 1 : 0) << jumps;
    }
}

// The estimator's matching replaced by a fixed answer of delayMs at a high quality, so that it
// converges after its usual count of good estimates.
void scriptEstimator(vqe2* chain, int32_t delayMs)
{
    static int32_t scripted;
    scripted = delayMs;
    chain->delay_estimator->feed = [](vqe_delay_estimator*, const int16_t*, const int16_t*, uint32_t, int32_t* d,
                                      float* q) {
        *d = scripted;
        *q = 0.9f;
        return 0;
    };
}

TEST(VqeChainTest, DisagreeingEstimatorTakesOverAfterSixHundredFrames)
{
    Chain chain;
    scriptEstimator(chain.get(), 150);
    int convergedAt = 0;
    int switchedAt = 0;
    for (int f = 1; f <= 700 && !switchedAt; ++f) {
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(60)), 0);
        if (!convergedAt && chain.log.has("[vqe:delay_estimator] init state done"))
            convergedAt = f;
        if (chain.log.has("vqe2 - switching to delay estimator. delay_estimator: 150 ms timestamps: 60 ms"))
            switchedAt = f;
        if (!switchedAt) {
            ASSERT_EQ(chain->get_delay(chain.get()), 60) << f;
        }
    }
    ASSERT_GT(convergedAt, 0);
    // The estimate holds from the frame it converges on: its 601st frame of disagreement switches.
    EXPECT_EQ(switchedAt - convergedAt, 600);
    EXPECT_EQ(chain->use_timestamps, 0);
    ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(60)), 0);
    EXPECT_EQ(chain->get_delay(chain.get()), 150);
}

TEST(VqeChainTest, ExtendedTailTakesFortyTwoMillisecondsOffTheCancellersDelay)
{
    struct Case {
        const char* tail;
        bool timestamps;
        int delayMs;
        int32_t latency;
    };
    const Case cases[] = {
        {"1", true, 40, 0},        {"1", true, 100, 58},      {"1", false, 100, 54},
        {nullptr, true, 100, 100}, {nullptr, false, 100, 96},
    };
    for (const Case& c : cases) {
        kivo::test::ScopedEnvironment env("KIVO_ENV_AUDIO_CLIENT_VQE_EXTENDED_TAIL", c.tail);
        Chain chain;
        EXPECT_EQ(chain->delay_change_threshold, c.tail ? 24 : 16);
        if (!c.timestamps) {
            chain->set_use_timestamps(chain.get(), 0);
            scriptEstimator(chain.get(), c.delayMs);
        }
        for (int f = 0; f < 40; ++f)
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(c.delayMs)), 0);
        EXPECT_EQ(chain->get_delay(chain.get()), c.delayMs);
        int32_t latency = -1;
        ASSERT_EQ(chain->processor->get_param(chain->processor, VQE_ECAN, 5, &latency), 0);
        EXPECT_EQ(latency, c.latency) << (c.tail ? "extended " : "") << c.delayMs << (c.timestamps ? " stamps" : "");
    }
}

TEST(VqeChainTest, SuspectedBuiltInEchoCancellingSwitchesTheCancellerOffOnceUntilAValidDelay)
{
    Chain chain;
    chain->set_use_timestamps(chain.get(), 0);
    scriptEstimator(chain.get(), 80);
    for (int f = 0; f < 40; ++f)
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), 0), 0);
    ASSERT_EQ(chain->get_delay(chain.get()), 80);
    vqe* p = chain->processor;
    ASSERT_EQ(p->get_enabled(p, VQE_ECAN), 1);

    chain->delay_estimator->state = VQE_DELAY_STATE_BUILTIN_EC;
    for (int f = 0; f < 10; ++f)
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), 0), 0);
    EXPECT_EQ(chain.logged("vqe2 - disabling ec"), 1u);
    EXPECT_EQ(p->get_enabled(p, VQE_ECAN), 0);
    EXPECT_EQ(chain->echo_mode, VQE2_EC_ON);

    chain->delay_estimator->state = VQE_DELAY_STATE_STABLE;
    for (int f = 0; f < 3; ++f)
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), 0), 0);
    EXPECT_EQ(chain.logged("vqe2 - enabling ec"), 1u);
    EXPECT_EQ(p->get_enabled(p, VQE_ECAN), 1);
}

TEST(VqeChainTest, HeadphonesKeepTheDelayInUseOrTakeTheSuspectedOne)
{
    struct Case {
        int32_t suspected;  // 0: none
        bool cancellerUsed; // a delay was taken before the headphones
        int32_t delay;
    };
    // The estimator says 32 ms for headphones; a suspected delay is also the delay in use.
    const Case cases[] = {{0, false, 32}, {120, false, 120}, {120, true, 120}, {0, true, 80}};
    for (const Case& c : cases) {
        Chain chain;
        chain->set_use_timestamps(chain.get(), 0);
        if (c.cancellerUsed) {
            scriptEstimator(chain.get(), 80);
            for (int f = 0; f < 40; ++f)
                ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), 0), 0);
            ASSERT_EQ(chain->get_delay(chain.get()), 80);
        }
        if (c.suspected)
            chain->set_suspected_delay(chain.get(), c.suspected);
        if (!c.cancellerUsed) {
            // The suspected delay is only a starting value: no echo mode yet.
            ASSERT_EQ(chain->echo_mode, VQE2_EC_OFF);
        }
        chain->delay_estimator->state = VQE_DELAY_STATE_HEADPHONES;
        for (int f = 0; f < 3; ++f)
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), 0), 0);
        EXPECT_EQ(chain->headphones, 1);
        EXPECT_EQ(chain->get_delay(chain.get()), c.delay) << c.suspected << (c.cancellerUsed ? " after 80" : "");
    }
}

TEST(VqeChainTest, GateThresholdFollowsTheNoiseFloor)
{
    for (double noiseDb : {-40.0, -50.0}) {
        Chain chain;
        EXPECT_FLOAT_EQ(chain->noise_gate->get_open_threshold_db(chain->noise_gate), -36.0f);
        EXPECT_FLOAT_EQ(chain->gain->gate_level_db, -32.0f);
        // White noise at that level on the microphone, the far end silent.
        std::vector<int16_t> near(160);
        uint32_t seed = 1;
        const double peak = std::sqrt(3.0) * 32768.0 * std::pow(10.0, noiseDb / 20);
        for (int f = 0; f < 100; ++f) {
            for (auto& s : near) {
                seed = seed * 1664525u + 1013904223u;
                s = static_cast<int16_t>((static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1) * peak);
            }
            ASSERT_EQ(chain.frame(near.data(), quiet().data(), stampsFor(60)), 0);
        }
        const float nf = chain->noise_floor;
        EXPECT_NEAR(nf, noiseDb, 2.0);
        const float u = (nf + 25) / 35;
        EXPECT_NEAR(chain->noise_gate->get_open_threshold_db(chain->noise_gate), 11 * u * u + nf, 0.01);
        EXPECT_NEAR(chain->gain->gate_level_db, 11 * u * u + nf + 3, 0.01);
    }
}

TEST(VqeChainTest, HighPassRemovesDirectCurrentAndLimitsItsOutput)
{
    Chain chain(false);
    vqe2* c = chain.get();
    // A constant settles to nothing.
    std::vector<int16_t> dc(16000, 8000);
    c->high_pass(c, dc.data(), static_cast<uint32_t>(dc.size()));
    for (size_t i = 15000; i < dc.size(); ++i)
        ASSERT_LE(std::abs(dc[i]), 1) << i;
    // A step across the whole range overshoots: the output stops at 32767 and at -32767.
    for (int16_t level : {int16_t(-32768), int16_t(32767)}) {
        std::vector<int16_t> step(16000, level);
        c->high_pass(c, step.data(), static_cast<uint32_t>(step.size()));
        const int16_t other = level < 0 ? 32767 : -32768;
        std::vector<int16_t> jump(4, other);
        c->high_pass(c, jump.data(), 4);
        EXPECT_EQ(jump[0], level < 0 ? 32767 : -32767);
    }
    // Speech frequencies pass at the filter's gain of 0.858 (-1.3 dB); 50 Hz is down by 28 dB.
    struct Band {
        double frequency, gain;
    };
    for (const Band& band : {Band{1000, 0.858}, Band{300, 0.879}, Band{50, 0.037}}) {
        Chain fresh(false);
        auto tone = vqe_test::toneInt16(band.frequency, 16000, 16000, 10000);
        fresh->high_pass(fresh.get(), tone.data(), static_cast<uint32_t>(tone.size()));
        EXPECT_NEAR(vqe_test::amplitudeAt(tone, band.frequency, 16000, 8000, 16000), 10000 * band.gain, 100)
            << band.frequency;
    }
}

TEST(VqeChainTest, MetricsComeOnceASecondUnlessEchoControlIsPreferred)
{
    for (bool preferEchoControl : {false, true}) {
        Chain chain;
        if (preferEchoControl)
            chain->set_prefer_echo_control(chain.get(), 1);
        for (int f = 0; f < 450; ++f)
            ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(60)), 0);
        if (preferEchoControl) {
            EXPECT_TRUE(chain.metrics.empty());
            EXPECT_EQ(chain->processor->get_enabled(chain->processor, VQE_EC), 1);
            EXPECT_EQ(chain->processor->get_enabled(chain->processor, VQE_ECAN), 0);
            continue;
        }
        // Batches at 100.00 s, then the first more than a second after each report.
        ASSERT_EQ(chain.metrics.size(), 5u);
        for (const vqe2_metrics& m : chain.metrics) {
            EXPECT_EQ(m.valid, 1);
            EXPECT_EQ(m.dly, 60.0f);
            EXPECT_EQ(m.ng_thresh, -36.0f);
            EXPECT_EQ(m.fe_avg, std::round(m.fe_avg));
        }
        EXPECT_EQ(chain.metrics[0].ec_state, 1.0f);
        // The canceller is on from the 302nd frame.
        EXPECT_EQ(chain.metrics[4].ec_state, 2.0f);
        // The far-end tone at 10000 peak: -13 dBFS; the microphone silent.
        EXPECT_EQ(chain.metrics[1].fe_avg, -13.0f);
        EXPECT_EQ(chain.metrics[1].ne_avg, -127.0f);
    }
}

TEST(VqeChainTest, ConfigurationReachesTheEchoModulesAndTheAutogain)
{
    struct Suspected {
        int32_t ms;
        bool timestamps;
        int32_t inUse, latency;
    };
    for (const Suspected& c : {Suspected{120, true, 120, 120}, Suspected{120, false, 120, 116},
                               Suspected{500, true, 450, 450}, Suspected{-3, true, 0, 0}}) {
        Chain chain;
        chain->set_use_timestamps(chain.get(), c.timestamps ? 1 : 0);
        chain->set_suspected_delay(chain.get(), c.ms);
        EXPECT_TRUE(chain.log.has("vqe2 - setting suspected ec system delay to " + std::to_string(c.inUse) + " ms"));
        EXPECT_EQ(chain->get_delay(chain.get()), c.inUse);
        int32_t latency = -1;
        ASSERT_EQ(chain->processor->get_param(chain->processor, VQE_ECAN, 5, &latency), 0);
        EXPECT_EQ(latency, c.latency) << c.ms;
    }

    Chain chain;
    vqe* p = chain->processor;
    // Echo control's aggressiveness is its echo mode; the fifteenth operation's parameter is one
    // echo control does not take.
    EXPECT_EQ(chain->set_ec_aggressiveness(chain.get(), 4), 0);
    int32_t mode = -1;
    ASSERT_EQ(p->get_param(p, VQE_EC, 1, &mode), 0);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(chain->set_ec_param4(chain.get(), 1), 1);
    EXPECT_TRUE(chain.log.has("unsupported param 4"));

    chain->set_persisted_mic_level(chain.get(), -7.5f);
    EXPECT_EQ(chain->mic_level, -7.5f);
    EXPECT_EQ(chain->gain->mic_gain, -7.5f);
    EXPECT_EQ(chain->gain->startup_reductions_allowed, 1u);
    chain->set_speaker_level(chain.get(), -3.0f);
    EXPECT_EQ(chain->gain->spk_gain, -3.0f);
    chain->set_builtin_ec_likely(chain.get(), 1);
    EXPECT_EQ(chain->delay_estimator->builtin_ec_likely, 1);
    EXPECT_TRUE(chain.log.has("vqe2 - builtin ec likely: 1"));

    // Echo control preferred, then the canceller again: one on at a time, the delay in use kept.
    chain->set_suspected_delay(chain.get(), 80);
    chain->set_prefer_echo_control(chain.get(), 1);
    EXPECT_EQ(p->get_enabled(p, VQE_EC), 1);
    EXPECT_EQ(p->get_enabled(p, VQE_ECAN), 0);
    int32_t systemDelay = -1;
    ASSERT_EQ(p->get_param(p, VQE_EC, 2, &systemDelay), 0);
    EXPECT_EQ(systemDelay, 80);
    EXPECT_TRUE(chain.log.has("vqe2 - setting prefer echo control to  1 with a delay of 80"));
    // The reset that follows clears the delay in use.
    EXPECT_EQ(chain->get_delay(chain.get()), 0);
    chain->set_prefer_echo_control(chain.get(), 0);
    EXPECT_EQ(p->get_enabled(p, VQE_EC), 0);
    EXPECT_EQ(p->get_enabled(p, VQE_ECAN), 1);

    // Reset drops what waits and starts the alignment and the echo mode again.
    for (int f = 0; f < 5; ++f)
        ASSERT_EQ(chain.frame(quiet().data(), loudTone().data(), stampsFor(60)), 0);
    chain->write_output(chain.get(), loudTone().data(), 160, chain.nearTime);
    chain->reset(chain.get());
    EXPECT_EQ(signal_buf_available(chain->output), 0u);
    EXPECT_EQ(chain->aligned, 0);
    EXPECT_EQ(chain->echo_mode, VQE2_EC_OFF);
    EXPECT_EQ(chain->get_delay(chain.get()), 0);
}

// The speech signal's echo path through the chain, time stamps true to the path: each far-end
// sample is stamped with the time it reaches the microphone.
struct EchoRun {
    std::vector<int16_t> out;
    int32_t delay = 0;
    int32_t mode = 0;
};

EchoRun runEcho(const speech_signal::EchoPath& path, double delayMs)
{
    Chain chain;
    for (size_t at = 0; at + 160 <= path.near.size(); at += 160)
        EXPECT_EQ(chain.frame(&path.near[at], &path.far[at], delayMs), 0);
    EchoRun run;
    // The gate's look-ahead delays the output by 64 samples.
    run.out.assign(chain.out.begin() + VQE_NOISE_GATE_WINDOW, chain.out.end());
    run.out.resize(path.near.size(), 0);
    run.delay = chain->get_delay(chain.get());
    run.mode = chain->echo_mode;
    return run;
}

double energy(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t n = from; n < to; ++n)
        sum += static_cast<double>(samples[n]) * samples[n];
    return sum;
}

TEST(VqeChainTest, RemovesTheSyntheticEchoAndKeepsTheNearTalker)
{
    constexpr size_t rate = 16000;
    constexpr size_t from = 11 * rate;
    double echoOnly = 0;
    for (double delayMs : {60.0, 120.0}) {
        SCOPED_TRACE(delayMs);
        const auto path = speech_signal::echoPath(rate, 16, delayMs);
        const EchoRun run = runEcho(path, delayMs);
        EXPECT_EQ(run.mode, VQE2_EC_ON);
        EXPECT_NEAR(run.delay, delayMs, 8);
        const double erle = speech_signal::erleDb(path, run.out, from, path.near.size());
        EXPECT_GT(erle, 20.0) << erle;
        if (delayMs == 60.0)
            echoOnly = energy(run.out, from, path.near.size());
    }
    // Double talk on the same far end: the near talker comes through, far above what is left of
    // the echo alone and not far below the talker's own level (the make-up gain moves it).
    const auto path = speech_signal::echoPath(rate, 16, 60, true);
    const EchoRun run = runEcho(path, 60);
    double talker = 0;
    for (size_t n = from; n < path.near.size(); ++n)
        talker += path.nearTalk[n] * path.nearTalk[n];
    const double out = energy(run.out, from, path.near.size());
    const std::string figures = "output over the echo-only output " + std::to_string(10 * std::log10(out / echoOnly))
        + " dB, over the talker " + std::to_string(10 * std::log10(out / talker)) + " dB";
    EXPECT_GT(out, echoOnly * 100) << figures;
    EXPECT_GT(out, talker * 0.1) << figures;
}

} // namespace vqe_chain_test
