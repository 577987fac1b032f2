// How much echo the echo canceller and echo control remove on the echo path of the speech signal
// when they are given the path's delay: the echo return loss enhancement over the last 5 s of
// 20 s, against a floor well below what they reach, and the canceller's own metrics against it.

#include "media/audio_client/vqe/vqe_echo_canceller.h"
#include "media/audio_client/vqe/vqe_echo_control.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

namespace vqe_echo_reduction_test {

using namespace vqe_test;

constexpr double seconds = 20.0;
constexpr size_t rate = 16000;
constexpr size_t measureFrom = static_cast<size_t>(15.0 * rate);

// Plays the path through an echo module frame by frame (render, then capture) and gives the
// microphone signal as the module leaves it.
template <typename Module>
std::vector<int16_t> run(FakeOwner& owner, Module* module, const speech_signal::EchoPath& path)
{
    auto split = makeSplit(owner);
    vqe_split_buffer* raw = split.get();
    std::vector<int16_t> out(path.near.size());
    for (size_t f = 0; f + 160 <= path.near.size(); f += 160) {
        EXPECT_EQ(split->split(raw, path.far.data() + f), 0);
        EXPECT_EQ(module->process_render(module, raw), 0);
        EXPECT_EQ(split->split(raw, path.near.data() + f), 0);
        EXPECT_EQ(module->process_capture(module, raw), 0);
        EXPECT_EQ(mergeFrame(raw, out.data() + f), 0);
    }
    return out;
}

TEST(VqeEchoReductionTest, CancellerWithTheDelayGiven)
{
    for (double delayMs : {40.0, 150.0}) {
        const auto path = speech_signal::echoPath(16000, seconds, delayMs);
        FakeOwner owner;
        auto canceller = makeModule<vqe_echo_canceller>(owner, vqe_echo_canceller_create);
        vqe_echo_canceller* raw = canceller.get();
        ASSERT_EQ(raw->set_param(raw, 6, static_cast<vqe_param_value>(delayMs * 16)), 0);
        ASSERT_EQ(raw->set_enabled(raw, 1), 0);
        const auto out = run(owner, raw, path);
        const double erle = speech_signal::erleDb(path, out, measureFrom, out.size());
        const double untouched = speech_signal::erleDb(path, path.near, measureFrom, out.size());
        vqe_echo_metrics metrics{};
        ASSERT_EQ(raw->get_metrics(raw, &metrics), 0);
        const std::string figures = std::to_string(delayMs) + " ms: ERLE " + std::to_string(erle) + " dB, without it "
            + std::to_string(untouched) + " dB, the canceller's own average " + std::to_string(metrics.erle.average);
        EXPECT_GT(erle, 15.0) << figures;
        EXPECT_LT(untouched, 1.0) << figures;
        EXPECT_NEAR(metrics.erle.average, erle, 5.0) << figures;
    }
}

TEST(VqeEchoReductionTest, EchoControlWithTheDelayGiven)
{
    for (double delayMs : {40.0, 150.0}) {
        const auto path = speech_signal::echoPath(16000, seconds, delayMs);
        FakeOwner owner;
        auto control = makeModule<vqe_echo_control>(owner, vqe_echo_control_create);
        vqe_echo_control* raw = control.get();
        ASSERT_EQ(raw->set_param(raw, 3, static_cast<vqe_param_value>(delayMs * 16)), 0);
        ASSERT_EQ(raw->set_enabled(raw, 1), 0);
        const auto out = run(owner, raw, path);
        const double erle = speech_signal::erleDb(path, out, measureFrom, out.size());
        EXPECT_GT(erle, 8.0) << delayMs << " ms";
    }
}

} // namespace vqe_echo_reduction_test
