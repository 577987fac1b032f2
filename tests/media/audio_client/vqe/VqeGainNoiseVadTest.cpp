// Gain control, noise suppressor and voice detector.

#include "media/audio_client/vqe/vqe_gain_control.h"
#include "media/audio_client/vqe/vqe_noise_suppressor.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/vqe_vad.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vqe_gain_noise_vad_test {

using namespace vqe_test;

// Deterministic white noise, uniform in [-peak, peak].
std::vector<int16_t> whiteNoise(size_t count, int peak)
{
    std::vector<int16_t> out(count);
    uint32_t seed = 777;
    for (auto& s : out) {
        // The multiplication and addition wrap modulo 2^32, which is defined for unsigned
        // arithmetic, so the fixed seed gives the same samples on each run.
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the shift drops the
        // lowest eight. For a peak of 300 the remainder is 0..600, and subtracting the peak gives
        // -300..300. The peak must not exceed 32767, or the result no longer fits the sample type.
        s = static_cast<int16_t>(static_cast<int>((seed >> 8) % static_cast<uint32_t>(2 * peak + 1)) - peak);
    }
    return out;
}

// Sum of squares, not divided by the count, so two results compare only when they cover the same
// number of samples. The sum is kept in double because an int would overflow after a few loud
// samples.
double energy(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

TEST(VqeGainControlTest, ParametersAndRefusals)
{
    FakeOwner owner;
    auto gain = makeModule<vqe_gain_control>(owner, vqe_gain_control_create);
    vqe_gain_control* g = gain.get();
    EXPECT_EQ(g->mic_level, 100);
    EXPECT_EQ(getParam(g, 8), 3);
    EXPECT_EQ(getParam(g, 9), 9);
    EXPECT_EQ(getParam(g, 10), 0);

    // One set_param call with its expected status, followed by what parameters 8, 9 and 10 must
    // read back afterwards.
    struct Case {
        int param;
        vqe_param_value value;
        int status;
        vqe_param_value target, compression, limiter;
        const char* line; // the one line logged, if any
    };
    // The rows run in order on one module, so each expects the state left by the rows before it.
    // After {8, 31} the settings read 31, 9, 0; after {10, 1} they read 0, 0, 1, and the refused
    // rows repeat those numbers to show that a refusal changes nothing. Moving a row means
    // recalculating the ones after it.
    const Case cases[] = {
        {8, 31, 0, 31, 9, 0, nullptr},
        {8, 0, 0, 0, 9, 0, nullptr},
        {9, 90, 0, 0, 90, 0, nullptr},
        {9, 0, 0, 0, 0, 0, nullptr},
        {10, 1, 0, 0, 0, 1, nullptr},
        {8, 32, 1, 0, 0, 1, "[vqe_gain_control] unsupported value 32"},
        {9, 91, 1, 0, 0, 1, "[vqe_gain_control] unsupported value 91"},
        {10, 2, 1, 0, 0, 1, "[vqe_gain_control] unsupported value 2"},
        // Below 32 passes the module's check; the library takes 0..31 only.
        {8, -1, 1, 0, 0, 1, "[vqe_gain_control] Failed setting config err:-1"},
        {13, 0, 1, 0, 0, 1, "[vqe_gain_control] unsupported param 13"},
        {11, 40, 0, 0, 0, 1, nullptr},
    };
    for (const Case& k : cases) {
        // Cleared before the set_param call so that the count below covers this row alone.
        owner.lines.clear();
        EXPECT_EQ(g->set_param(g, k.param, k.value), k.status) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(g, 8), k.target) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(g, 9), k.compression) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(g, 10), k.limiter) << k.param << "=" << k.value;
        if (k.line) {
            ASSERT_EQ(owner.lines.size(), 1u) << k.line;
            EXPECT_EQ(owner.lines[0], std::make_pair(int{VQE_LOG_ERROR}, std::string(k.line)));
        } else {
            // The streamed message is evaluated only when the check fails, that is when a line
            // exists, so lines[0] is not read from an empty list.
            EXPECT_TRUE(owner.lines.empty()) << k.param << "=" << k.value << ": " << owner.lines[0].second;
        }
    }
    // The last row set parameter 11 to 40. It shows up in this field, since parameter 11 can be
    // set but get_param refuses it.
    EXPECT_EQ(g->mic_level, 40);
    vqe_param_value out = 0;
    EXPECT_EQ(g->get_param(g, 11, &out), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe_gain_control] Unknown param: 11"));
    // Without a module both calls still report success; the getter also writes -1 to the output.
    EXPECT_EQ(g->set_param(nullptr, 8, 3), 0);
    EXPECT_EQ(g->get_param(nullptr, 8, &out), 0);
    EXPECT_EQ(out, -1);
}

// The library moves the level on loud speech; every change reaches the callback once, with the
// new level, and frames that keep the level call nothing.
TEST(VqeGainControlTest, OneCallbackPerLevelChange)
{
    FakeOwner owner;
    auto gain = makeModule<vqe_gain_control>(owner, vqe_gain_control_create);
    vqe_gain_control* g = gain.get();
    auto split = makeSplit(owner);
    std::vector<int32_t> reported;
    // A lambda without captures converts to a plain function pointer, so the list to fill has to
    // travel through the user pointer.
    vqe_gain_control_callback callback{
        [](int32_t level, void* user) { static_cast<std::vector<int32_t>*>(user)->push_back(level); }, &reported};
    // The callback's address is passed as an integer parameter value; 0 in its place clears it
    // further down.
    ASSERT_EQ(g->set_param(g, 12, reinterpret_cast<vqe_param_value>(&callback)), 0);
    ASSERT_EQ(g->set_enabled(g, 1), 0);

    const auto speech = speech_signal::make(16000, 10.0, 32000);
    std::vector<int32_t> changes;
    for (size_t f = 0; f + 160 <= speech.size(); f += 160) {
        ASSERT_EQ(split->split(split.get(), speech.data() + f), 0);
        ASSERT_EQ(g->analyze_capture(g, split.get()), 0);
        // Level and call count are taken after the analysis, so the checks below cover
        // process_capture alone. A callback made during the analysis would still show up, as the
        // two lists would then differ at the end.
        const int32_t before = g->mic_level;
        const size_t calls = reported.size();
        ASSERT_EQ(g->process_capture(g, split.get()), 0);
        if (g->mic_level != before) {
            changes.push_back(g->mic_level);
            EXPECT_EQ(reported.size(), calls + 1);
        } else {
            EXPECT_EQ(reported.size(), calls) << "level kept at " << before;
        }
    }
    ASSERT_FALSE(changes.empty()) << "the library never moved the level";
    EXPECT_EQ(reported, changes);
    EXPECT_LT(g->mic_level, 100);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_gain_control] set new input gain to " + std::to_string(changes[0])));

    // Cleared, changes go unreported.
    ASSERT_EQ(g->set_param(g, 12, 0), 0);
    // Puts the level back where the first run started, and the same speech is then played again
    // from its beginning.
    ASSERT_EQ(g->set_param(g, 11, 100), 0);
    const size_t calls = reported.size();
    for (size_t f = 0; f + 160 <= 16000; f += 160) {
        ASSERT_EQ(split->split(split.get(), speech.data() + f), 0);
        ASSERT_EQ(g->analyze_capture(g, split.get()), 0);
        ASSERT_EQ(g->process_capture(g, split.get()), 0);
    }
    EXPECT_EQ(reported.size(), calls);
}

TEST(VqeNoiseSuppressorTest, PolicyParameter)
{
    FakeOwner owner;
    auto ns = makeModule<vqe_noise_suppressor>(owner, vqe_noise_suppressor_create);
    vqe_noise_suppressor* n = ns.get();
    // Starts at a value that is no policy, so a getter that wrote nothing could not pass for the
    // default of 2.
    vqe_param_value policy = -1;
    ASSERT_EQ(n->get_param(n, 13, &policy), 0);
    EXPECT_EQ(policy, 2);
    // Each value differs from the one before it (2, then 0, 3, 1), so a set that did nothing would
    // be caught. The loop ends on 1 rather than the default, which lets the refusal below tell
    // "unchanged" from "reset".
    for (vqe_param_value p : {0, 3, 1}) {
        EXPECT_EQ(n->set_param(n, 13, p), 0) << p;
        ASSERT_EQ(n->get_param(n, 13, &policy), 0);
        EXPECT_EQ(policy, p);
    }
    owner.lines.clear();
    EXPECT_EQ(n->set_param(n, 13, 4), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe noise suppressor] Failed setting config err:-1"));
    ASSERT_EQ(n->get_param(n, 13, &policy), 0);
    EXPECT_EQ(policy, 1) << "a refused policy changes nothing";
    EXPECT_EQ(n->set_param(n, 12, 1), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe noise suppressor] unsupported param 12"));
    EXPECT_EQ(n->get_param(n, 12, &policy), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe noise suppressor] Unknown param :12"));
}

// Steady noise is taken down by the raw operations while the module is off, and by the split
// buffer operations only while it is on.
TEST(VqeNoiseSuppressorTest, RawOperationsRunWhileOffSplitOnesOnlyWhileOn)
{
    FakeOwner owner;
    const auto noise = whiteNoise(16000 * 3, 300);
    // Only the third second is measured, which leaves the suppressor two seconds to adapt to the
    // noise.
    const size_t lastSecond = 16000 * 2;

    auto raw = makeModule<vqe_noise_suppressor>(owner, vqe_noise_suppressor_create);
    std::vector<int16_t> rawOut = noise;
    // Works in place, the analysis seeing each frame before it is changed. There is no guard for a
    // partial frame: the 48000 samples are exactly 300 frames.
    for (size_t f = 0; f < rawOut.size(); f += 160) {
        ASSERT_EQ(raw->analyze_raw(raw.get(), rawOut.data() + f), 0);
        ASSERT_EQ(raw->process_raw(raw.get(), rawOut.data() + f), 0);
    }
    const double in = energy(noise.data() + lastSecond, 16000);
    // A quarter of the energy is 10 log10(1/4), about -6 dB.
    EXPECT_LT(energy(rawOut.data() + lastSecond, 16000), in / 4) << "less than 6 dB taken off";

    auto ns = makeModule<vqe_noise_suppressor>(owner, vqe_noise_suppressor_create);
    auto split = makeSplit(owner);
    std::vector<int16_t> out(noise.size());
    // Off comes first, on the same module. With one band, split and merge return the frame
    // exactly, so the untouched output can be compared sample for sample.
    for (int on = 0; on < 2; ++on) {
        ASSERT_EQ(ns->set_enabled(ns.get(), on), 0);
        for (size_t f = 0; f < noise.size(); f += 160) {
            ASSERT_EQ(split->split(split.get(), noise.data() + f), 0);
            ASSERT_EQ(ns->analyze(ns.get(), split.get()), 0);
            ASSERT_EQ(ns->process(ns.get(), split.get()), 0);
            ASSERT_EQ(mergeFrame(split.get(), out.data() + f), 0);
        }
        if (on)
            EXPECT_LT(energy(out.data() + lastSecond, 16000), in / 4);
        else
            EXPECT_EQ(out, noise);
    }
}

// Speech frames are logged as voice, silence is not, and the frames pass unchanged.
TEST(VqeVadTest, LogsVoiceAndLeavesTheFrame)
{
    FakeOwner owner;
    auto vad = makeModule<vqe_vad>(owner, vqe_vad_create);
    auto split = makeSplit(owner);
    const auto speech = speech_signal::make(16000, 2.0);
    const std::vector<int16_t> silence(16000, 0);
    // Plays a signal through the detector and returns how many voice lines it logged. The log is
    // cleared first, so a count belongs to one run, and another kind of line fails the test.
    // Signal lengths must be multiples of 160, as the loop has no guard for a partial frame.
    auto run = [&](const std::vector<int16_t>& signal) {
        owner.lines.clear();
        std::vector<int16_t> out(signal.size());
        for (size_t f = 0; f < signal.size(); f += 160) {
            EXPECT_EQ(split->split(split.get(), signal.data() + f), 0);
            EXPECT_EQ(vad->process(vad.get(), split.get()), 0);
            EXPECT_EQ(mergeFrame(split.get(), out.data() + f), 0);
        }
        EXPECT_EQ(out, signal);
        size_t voiced = 0;
        for (const auto& [level, text] : owner.lines) {
            EXPECT_EQ(level, VQE_LOG_INFO);
            EXPECT_EQ(text, "[vqe_vad_control] VOICE ++++");
            ++voiced;
        }
        return voiced;
    };
    EXPECT_EQ(run(speech), 0u) << "switched off";
    ASSERT_EQ(vad->set_enabled(vad.get(), 1), 0);
    // Silence first: after speech the detector holds its verdict for a few frames.
    EXPECT_EQ(run(silence), 0u);
    const size_t voiced = run(speech);
    // Two seconds at 16 kHz are 200 frames, so the bounds ask for more than a fifth of them as
    // voice, but not all.
    EXPECT_GT(voiced, 40u);
    EXPECT_LT(voiced, 200u) << "the pauses between syllables are not voice";
}

} // namespace vqe_gain_noise_vad_test
