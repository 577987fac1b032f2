#include "media/audio_client/vqe/autogain.h"

#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace autogain_test {

using namespace vqe_test;

constexpr uint32_t kFrame = 160;
constexpr int kWindowFrames = 200; // one 2 s ERL window
constexpr float kNotWritten = 99.0f;

using Frame = std::vector<int16_t>;

// A frame of +-amplitude, alternating.
Frame square(int amplitude)
{
    Frame frame(kFrame);
    for (uint32_t i = 0; i < kFrame; ++i)
        frame[i] = static_cast<int16_t>(i % 2 ? -amplitude : amplitude);
    return frame;
}

// A frame the level estimator reads as exactly `reading` dB.
Frame level(int reading)
{
    const int amplitude = static_cast<int>(std::lround(32768.0 * std::pow(10.0, (reading + 0.25) / 20.0)));
    Frame frame = square(amplitude);
    vqe_level_estimator* estimator = nullptr;
    EXPECT_EQ(vqe_level_estimator_create(&estimator), 0);
    estimator->add_int16(estimator, frame.data(), kFrame);
    EXPECT_EQ(estimator->level_int16(estimator), reading) << "fixture amplitude " << amplitude;
    estimator->destroy(estimator);
    return frame;
}

const Frame silence(kFrame, 0);

// An autogain over setters that record every gain asked for and fail when told to.
struct Rig {
    Lines log;
    std::vector<float> micCalls;
    std::vector<float> spkCalls;
    bool failMic = false;
    bool failSpk = false;
    Ptr<autogain> ag;
    float mic = kNotWritten;
    float spk = kNotWritten;
    float erl = kNotWritten;

    Rig(float startMic = 0.0f, float startSpk = 0.0f)
    {
        autogain* raw = nullptr;
        EXPECT_EQ(autogain_create(&raw, log.logger, &Rig::setMic, &Rig::setSpk, this, startMic, startSpk), 0);
        ag.reset(raw);
    }

    static int setMic(void* user, float gain)
    {
        auto* rig = static_cast<Rig*>(user);
        rig->micCalls.push_back(gain);
        return rig->failMic ? -1 : 0;
    }
    static int setSpk(void* user, float gain)
    {
        auto* rig = static_cast<Rig*>(user);
        rig->spkCalls.push_back(gain);
        return rig->failSpk ? -1 : 0;
    }

    // frames frame pairs; the noise floor of the last call, or kNotWritten.
    float run(int frames, const Frame& near, const Frame& far, bool farActive)
    {
        float noiseFloor = kNotWritten;
        for (int i = 0; i < frames; ++i) {
            noiseFloor = kNotWritten;
            ag->process(ag.get(), near.data(), far.data(), kFrame, &mic, &spk, farActive ? 1 : 0, &noiseFloor, &erl);
        }
        return noiseFloor;
    }
    // Echo windows: far end at farReading, near end at nearReading (ERL = far - near).
    void windows(int count, int farReading, int nearReading)
    {
        run(count * kWindowFrames, level(nearReading), level(farReading), true);
    }
};

// The third clip frame in a row, 4 s or more after the last change, takes 2 dB off a microphone
// above -9 dB, once; "input clipped" is logged from the third frame.
TEST(AutogainTest, ClippingReducesTheMicrophoneOnlyWhenLoudAndLongEnoughAfterAChange)
{
    const Frame clip = square(32767);
    const Frame quiet = level(-40);
    struct Case {
        const char* name;
        float start;
        int quietFrames;
        std::vector<bool> clips; // after the quiet frames
        std::vector<float> calls;
    };
    const Case cases[] = {
        {"-4 dB goes to -6 once", -4, 400, {true, true, true, true, true}, {-6}},
        {"-8 dB goes to -10", -8, 400, {true, true, true}, {-10}},
        {"-9 dB stays", -9, 400, {true, true, true, true}, {}},
        {"-10 dB stays", -10, 400, {true, true, true, true}, {}},
        {"under 4 s since the change", -4, 390, {true, true, true}, {}},
        {"a broken run", -4, 400, {true, true, false, true, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.start);
        rig.run(c.quietFrames, quiet, silence, false);
        for (bool clipped : c.clips)
            rig.run(1, clipped ? clip : quiet, silence, false);
        ASSERT_FALSE(rig.micCalls.empty());
        EXPECT_EQ(rig.micCalls.front(), c.start) << "the starting gain goes to the device at creation";
        EXPECT_EQ(std::vector<float>(rig.micCalls.begin() + 1, rig.micCalls.end()), c.calls);
        EXPECT_EQ(rig.mic, c.calls.empty() ? c.start : c.calls.back());
        const bool runOfThree = c.clips.size() >= 3 && c.clips[0] && c.clips[1] && c.clips[2];
        EXPECT_EQ(rig.log.count("autogain - input clipped mic gain") > 0, runOfThree);
    }
}

// Start-up: ERL -5 in the first window gives v = 6 (microphone 0 -> -6, speaker 0 -> -3); the
// second gives ceil(6 x 0.6) = 4; after the allowed two the steady rules take over.
TEST(AutogainTest, StartupReductionsAreSizedByTheErl)
{
    Rig rig;
    rig.windows(1, -30, -25);
    EXPECT_EQ(rig.erl, -5.0f);
    EXPECT_EQ(rig.mic, -6.0f);
    EXPECT_EQ(rig.spk, -3.0f);
    EXPECT_TRUE(rig.log.has(QLOG_LOGGER_INFO,
                            "autogain - startup reduce mic erl: -5.000000 reduce: 6.000000 current_gain: -6.000000"));
    EXPECT_TRUE(rig.log.has(
        QLOG_LOGGER_INFO, "autogain - startup reduce speaker erl: -5.000000 reduce: 3.000000 current_gain: -3.000000"));

    rig.windows(1, -30, -25);
    EXPECT_EQ(rig.mic, -10.0f);
    EXPECT_EQ(rig.spk, -6.0f) << "v = 4 and the speaker still above -4 before it";

    rig.windows(1, -30, -25);
    EXPECT_EQ(rig.mic, -10.0f) << "the first bad steady reading changes nothing";
    EXPECT_EQ(rig.micCalls, (std::vector<float>{0, -6, -10}));
    EXPECT_EQ(rig.spkCalls, (std::vector<float>{-3, -6}));

    // A remembered microphone gain leaves one start-up reduction.
    Rig remembered;
    remembered.ag->set_startup_reductions_allowed(remembered.ag.get(), 1);
    remembered.windows(2, -30, -25);
    EXPECT_EQ(remembered.micCalls, (std::vector<float>{0, -6}));
}

// The microphone never goes below -18 dB and the speaker never below -12 dB, at start-up or by
// the steady reductions; an increase never takes the microphone above -4 dB.
TEST(AutogainTest, FloorsAndCeiling)
{
    struct Case {
        const char* name;
        float mic, spk;
        int allowed;
        int windows;
        int farReading, nearReading;
        float wantMic, wantSpk;
    };
    const Case cases[] = {
        {"start-up, microphone to its floor", 0, 0, 2, 1, -40, -20, -18, -3},
        {"start-up, microphone at its floor: the speaker takes all", -18, 0, 2, 1, -30, -25, -18, -6},
        {"start-up, speaker to its floor", -18, -8, 2, 1, -40, -20, -18, -12},
        {"steady reductions", 0, -9, 0, 40, -40, -20, -18, -12},
        // The speaker follows every second microphone reduction: none after an odd last one.
        {"steady reductions, the microphone floored first", 0, 0, 0, 40, -40, -20, -18, -8},
        {"increases stop at -4", -6, 0, 2, 30, -20, -30, -4, 0},
        {"an increase lands on -4", -4.5f, 0, 2, 30, -20, -30, -4, 0},
        {"no increase over a loud near end", -6, 0, 2, 30, -5, -15, -6, 0},
        {"no increase below the gate level", -6, 0, 2, 30, -30, -40, -6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mic, c.spk);
        rig.ag->set_startup_reductions_allowed(rig.ag.get(), c.allowed);
        rig.windows(c.windows, c.farReading, c.nearReading);
        EXPECT_EQ(rig.mic, c.wantMic);
        EXPECT_EQ(rig.spk, c.wantSpk);
        for (size_t i = 0; i < rig.micCalls.size(); ++i) {
            EXPECT_GE(rig.micCalls[i], -18.0f);
            if (i > 0 && rig.micCalls[i] > rig.micCalls[i - 1]) {
                EXPECT_LE(rig.micCalls[i], -4.0f) << "an increase";
            }
        }
        for (float g : rig.spkCalls)
            EXPECT_GE(g, -12.0f);
    }
}

// Increases come one 1 dB step per 4 s once the good run has passed six readings, and only while
// the microphone level stays between the gate level - 4 dB and -18 dB.
TEST(AutogainTest, IncreasesAfterALongGoodRun)
{
    Rig rig(-8);
    rig.windows(7, -20, -30);
    EXPECT_EQ(rig.micCalls, (std::vector<float>{-8})) << "seven good readings, none before them";
    rig.windows(1, -20, -30);
    EXPECT_EQ(rig.micCalls, (std::vector<float>{-8, -7}));
    rig.windows(1, -20, -30);
    EXPECT_EQ(rig.micCalls.size(), 2u) << "2 s after the last check";
    rig.windows(1, -20, -30);
    EXPECT_EQ(rig.micCalls, (std::vector<float>{-8, -7, -6}));
    EXPECT_EQ(rig.log.count("autogain - increase mic gain erl_min: 10.000000 erl_max: 10.000000"), 2u);

    // A middling reading ends the run.
    rig.windows(1, -20, -24);
    rig.windows(7, -20, -30);
    EXPECT_EQ(rig.micCalls.size(), 3u);
}

// With the far end silent: quieter levels (above -60 dB) are taken at once; otherwise the floor
// rises by 1.5 dB/s up to -25 dB, reported every 3 s; the ERL reads -127.
TEST(AutogainTest, NoiseFloorTracking)
{
    const struct {
        const char* name;
        std::optional<int> reading;
        float reported;
    } firstFrames[] = {
        {"-26 dB is taken", -26, -26},
        {"-25 dB is no lower than the start", -25, kNotWritten},
        {"-59 dB is taken", -59, -59},
        {"-60 dB is ignored", -60, kNotWritten},
        {"silence is ignored", std::nullopt, kNotWritten},
    };
    for (const auto& c : firstFrames) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(rig.run(1, c.reading ? level(*c.reading) : silence, silence, false), c.reported);
        EXPECT_EQ(rig.erl, -127.0f);
    }

    Rig rig;
    EXPECT_EQ(rig.run(1, level(-40), silence, false), -40.0f);
    std::vector<float> reports;
    for (int frame = 2; frame <= 2100; ++frame) {
        // Down again at once while rising, at frame 450.
        const float reported = rig.run(1, frame == 450 ? level(-45) : silence, silence, false);
        if (reported != kNotWritten)
            reports.push_back(reported);
    }
    // Reports every 300 frames and at the drop; 0.015 dB a frame in between.
    const float at600 = -45 + 149 * 0.015f;
    const float at1500 = at600 + 3 * 299 * 0.015f;
    const std::vector<float> expected{-40 + 298 * 0.015f,       -45,    at600, at600 + 299 * 0.015f,
                                      at600 + 2 * 299 * 0.015f, at1500, -25,   -25};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(reports[i], expected[i], 5e-3) << i;
}

// The make-up factor is the hardware reduction less 3 dB within 0..+9 dB; the digital gain within
// 1/12..12 brings a signal above the gate level towards -8 dBFS; the output stays within
// +-30934.
TEST(AutogainTest, MakeupGainLimits)
{
    // Below the gate level the digital gain stays 1: the output is the input times the factor.
    const struct {
        float mic;
        double factor;
    } factors[] = {{0, 1.0}, {-3, 1.0}, {-6, 1.4125375}, {-12, 2.8183827}, {-20, 2.8183827}};
    for (const auto& c : factors) {
        SCOPED_TRACE(c.mic);
        Rig rig(c.mic);
        Frame samples = square(500);
        EXPECT_EQ(rig.ag->apply_makeup_gain(rig.ag.get(), samples.data(), kFrame), 1.0f);
        EXPECT_EQ(samples[0], static_cast<int16_t>(500 * c.factor));
        EXPECT_EQ(samples[1], -samples[0]);
    }

    const double target = 0.39810717 * 32768;
    const struct {
        const char* name;
        float mic;
        int inputReading;
        double wantAmplitude;
    } levelling[] = {
        {"loud, towards the target", 0, -6, target},
        {"loud with make-up", -6, -20, target},
        {"quiet, gain up to 12", 0, -30, 12 * 32768 * std::pow(10.0, -29.75 / 20)},
        {"quiet with make-up", -20, -30, target},
    };
    for (const auto& c : levelling) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mic);
        const Frame input = level(c.inputReading);
        Frame samples;
        for (int i = 0; i < 200; ++i) { // 2 s
            samples = input;
            rig.ag->apply_makeup_gain(rig.ag.get(), samples.data(), kFrame);
        }
        EXPECT_NEAR(std::abs(samples[0]), c.wantAmplitude, c.wantAmplitude * 0.01);
    }

    // Upwards the gain moves quickly to 1.5, then slowly: about 0.6 of the rest in 0.1 s.
    {
        Rig rig;
        const Frame input = level(-30);
        float gain = 0;
        for (int i = 0; i < 10; ++i) {
            Frame samples = input;
            gain = rig.ag->apply_makeup_gain(rig.ag.get(), samples.data(), kFrame);
        }
        EXPECT_NEAR(gain, 12 - 10.5 * std::pow(0.9996163, 1600 - 24), 0.3);
    }

    // Full scale at +9 dB of make-up hits the output limit.
    Rig rig(-20);
    Frame loud = square(32767);
    rig.ag->apply_makeup_gain(rig.ag.get(), loud.data(), kFrame);
    EXPECT_EQ(loud[0], 30934);
    EXPECT_EQ(loud[1], -30934);
    for (int16_t s : loud)
        EXPECT_LE(std::abs(s), 30934);

    // A higher gate level leaves a -30 dBFS signal alone.
    Rig gated;
    gated.ag->set_gate_level(gated.ag.get(), -26);
    Frame quiet = level(-30);
    const Frame before = quiet;
    for (int i = 0; i < 100; ++i) {
        quiet = before;
        EXPECT_EQ(gated.ag->apply_makeup_gain(gated.ag.get(), quiet.data(), kFrame), 1.0f);
    }
    EXPECT_EQ(quiet, before);
}

// A setter that fails leaves the gain where it was, on every path that changes one.
TEST(AutogainTest, AFailingSetterKeepsTheGain)
{
    const Frame clip = square(32767);
    struct Case {
        const char* name;
        float mic;
        std::function<void(Rig&)> drive;
        std::vector<float> micTried, spkTried;
    };
    const Case cases[] = {
        {"clipping",
         -4,
         [&](Rig& r) {
             r.run(400, level(-40), silence, false);
             r.run(3, clip, silence, false);
         },
         {-6},
         {}},
        {"start-up: the speaker takes the whole reduction", 0, [](Rig& r) { r.windows(1, -30, -25); }, {-6}, {-6}},
        {"steady reduction",
         0,
         [](Rig& r) {
             r.ag->set_startup_reductions_allowed(r.ag.get(), 0);
             r.windows(3, -30, -25);
         },
         {-2},
         {-2}},
        {"increase", -8, [](Rig& r) { r.windows(8, -20, -30); }, {-7}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mic);
        rig.failMic = rig.failSpk = true;
        c.drive(rig);
        EXPECT_EQ(std::vector<float>(rig.micCalls.begin() + 1, rig.micCalls.end()), c.micTried);
        EXPECT_EQ(rig.spkCalls, c.spkTried);
        EXPECT_EQ(rig.mic, c.mic);
        EXPECT_EQ(rig.spk, 0.0f);
    }
    Rig rig(-4);
    rig.failMic = true;
    rig.run(400, level(-40), silence, false);
    rig.run(3, clip, silence, false);
    EXPECT_TRUE(rig.log.has(QLOG_LOGGER_ERROR, "autogain - failed reducing mic gain, err: -1"));
}

// Averages cover what was processed since the last call; reset returns to the starting gains,
// which set_mic_gain and set_spk_gain move, and allows two start-up reductions again.
TEST(AutogainTest, AveragesAndReset)
{
    Rig rig;
    rig.run(10, square(3277), silence, false);
    float nearDb = 0, farDb = 0;
    EXPECT_EQ(rig.ag->averages(rig.ag.get(), &nearDb, &farDb), -127.0f);
    EXPECT_NEAR(nearDb, 20 * std::log10(3277 / 32768.0), 0.01);
    EXPECT_EQ(farDb, -127.0f);
    rig.ag->averages(rig.ag.get(), &nearDb, &farDb);
    EXPECT_EQ(nearDb, -127.0f) << "nothing since the last call";

    rig.ag->set_startup_reductions_allowed(rig.ag.get(), 1);
    rig.windows(1, -30, -25);
    ASSERT_EQ(rig.mic, -6.0f);
    rig.ag->set_mic_gain(rig.ag.get(), -2);
    rig.ag->set_spk_gain(rig.ag.get(), -1);
    rig.ag->reset(rig.ag.get());
    rig.run(1, silence, silence, false);
    EXPECT_EQ(rig.mic, -2.0f);
    EXPECT_EQ(rig.spk, -1.0f);
    rig.windows(2, -30, -25);
    EXPECT_EQ(rig.micCalls, (std::vector<float>{0, -6, -8, -12})) << "two start-up reductions after the reset";
}

} // namespace autogain_test
