// Echo control and echo canceller: their parameters, refusals and resets. How much echo they
// remove is measured on the echo path of the speech signal (VqeEchoReductionTest.cpp).

#include "media/audio_client/vqe/vqe_echo_canceller.h"
#include "media/audio_client/vqe/vqe_echo_control.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

namespace vqe_echo_modules_test {

using namespace vqe_test;

TEST(VqeEchoControlTest, ParametersRoundTripThroughTheLibrary)
{
    FakeOwner owner;
    auto control = makeModule<vqe_echo_control>(owner, vqe_echo_control_create);
    vqe_echo_control* c = control.get();
    // After init: echo mode 2, comfort noise on, no delays.
    EXPECT_EQ(getParam(c, 0), 1);
    EXPECT_EQ(getParam(c, 1), 2);
    EXPECT_EQ(getParam(c, 2), 0);
    EXPECT_EQ(getParam(c, 3), 0);

    // Each of the two library fields changes alone (their layout in the configuration).
    struct Case {
        int param;
        vqe_param_value value;
        vqe_param_value comfortNoise, echoMode;
    };
    for (const Case& k : {Case{0, 0, 0, 2}, Case{1, 4, 0, 4}, Case{0, 1, 1, 4}, Case{1, 0, 1, 0}}) {
        ASSERT_EQ(c->set_param(c, k.param, k.value), 0) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(c, 0), k.comfortNoise) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(c, 1), k.echoMode) << k.param << "=" << k.value;
    }

    owner.lines.clear();
    EXPECT_EQ(c->set_param(c, 2, 45), 0);
    EXPECT_EQ(getParam(c, 2), 45);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_echo_control] set sys delay: 45"));
    EXPECT_EQ(c->set_param(c, 3, 320), 0);
    EXPECT_EQ(getParam(c, 3), 320);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_echo_control] set farend delay ok. delay: 320"));
    // The same delay again is not applied again.
    owner.lines.clear();
    EXPECT_EQ(c->set_param(c, 3, 320), 0);
    EXPECT_TRUE(owner.lines.empty());

    EXPECT_EQ(c->set_enabled(c, 1), 0);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_echo_control] set enabled: 1"));
    EXPECT_EQ(c->set_enabled(c, 2), 1);
    EXPECT_EQ(c->get_enabled(c), 1);

    vqe_param_value absent = 0;
    EXPECT_EQ(c->get_param(nullptr, 1, &absent), 0);
    EXPECT_EQ(absent, -1);
}

TEST(VqeEchoControlTest, RefusalsLogTheirTextsAndChangeNothing)
{
    FakeOwner owner;
    auto control = makeModule<vqe_echo_control>(owner, vqe_echo_control_create);
    vqe_echo_control* c = control.get();
    ASSERT_EQ(c->set_param(c, 3, 160), 0);
    struct Case {
        int param;
        vqe_param_value value;
        const char* line;
    };
    const Case cases[] = {
        {0, 2, "[vqe_echo_control]  unsupported value 2 "},
        {0, -1, "[vqe_echo_control]  unsupported value -1 "},
        {1, 5, "[vqe_echo_control]  unsupported value 5"},
        {1, -1, "[vqe_echo_control]  unsupported value -1"},
        // The delay line holds one second: a longer delay keeps the one there was.
        {3, 16000, "[vqe_echo_control]  unsupported value 16000"},
        {9, 0, "[vqe_echo_control] unsupported param 9"},
    };
    for (const Case& k : cases) {
        owner.lines.clear();
        EXPECT_EQ(c->set_param(c, k.param, k.value), 1) << k.line;
        ASSERT_EQ(owner.lines.size(), 1u) << k.line;
        EXPECT_EQ(owner.lines[0], std::make_pair(int{VQE_LOG_ERROR}, std::string(k.line)));
    }
    EXPECT_EQ(getParam(c, 0), 1);
    EXPECT_EQ(getParam(c, 1), 2);
    EXPECT_EQ(getParam(c, 3), 160);

    owner.lines.clear();
    vqe_param_value out = 0;
    EXPECT_EQ(c->get_param(c, 9, &out), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe_echo_canceller]  Unknown param :9"));
}

TEST(VqeEchoControlTest, ResetKeepsEchoModeAndDelay)
{
    FakeOwner owner;
    auto control = makeModule<vqe_echo_control>(owner, vqe_echo_control_create);
    vqe_echo_control* c = control.get();
    ASSERT_EQ(c->set_param(c, 1, 4), 0);
    ASSERT_EQ(c->set_param(c, 3, 480), 0);
    owner.lines.clear();
    ASSERT_EQ(c->reset(c), 0);
    EXPECT_EQ(getParam(c, 1), 4);
    EXPECT_EQ(getParam(c, 3), 480);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_webrtc_echo_control] reset. aggressiveness: 4"));
}

TEST(VqeEchoCancellerTest, ParametersAndRefusals)
{
    FakeOwner owner;
    auto canceller = makeModule<vqe_echo_canceller>(owner, vqe_echo_canceller_create);
    vqe_echo_canceller* c = canceller.get();
    EXPECT_EQ(getParam(c, 4), 2);
    EXPECT_EQ(getParam(c, 5), 0);
    EXPECT_EQ(getParam(c, 6), 0);
    EXPECT_EQ(c->metrics_mode, 1);

    struct Case {
        int param;
        vqe_param_value value;
        int status;
        vqe_param_value nlpMode, delay;
        const char* line; // the one line logged, if any
    };
    const Case cases[] = {
        {4, 0, 0, 0, 0, nullptr},
        {4, 1, 0, 1, 0, nullptr},
        // 3, the strongest the chain asks for, runs as the library's strongest.
        {4, 3, 0, 2, 0, nullptr},
        // -1 passes the module's check; the library refuses it and the mode stays.
        {4, -1, 1, 2, 0, "[vqe_echo_canceller]  set_param couldn't set webrtc config err: 12004"},
        {4, 4, 1, 2, 0, "[vqe_echo_canceller]  unsupported value 4"},
        {4, -2, 1, 2, 0, "[vqe_echo_canceller]  unsupported value -2"},
        {6, 320, 0, 2, 320, nullptr},
        {6, 16000, 1, 2, 320, "[vqe_echo_canceller]  unsupported value 16000"},
        {5, 40, 0, 2, 320, nullptr},
        {7, 1, 0, 2, 320, nullptr},
        {8, 1, 1, 2, 320, "[vqe_echo_canceller] unsupported param 8"},
    };
    for (const Case& k : cases) {
        owner.lines.clear();
        EXPECT_EQ(c->set_param(c, k.param, k.value), k.status) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(c, 4), k.nlpMode) << k.param << "=" << k.value;
        EXPECT_EQ(getParam(c, 6), k.delay) << k.param << "=" << k.value;
        if (k.line) {
            ASSERT_EQ(owner.lines.size(), 1u) << k.line;
            EXPECT_EQ(owner.lines[0], std::make_pair(int{VQE_LOG_ERROR}, std::string(k.line)));
        } else {
            EXPECT_TRUE(owner.lines.empty()) << k.param << "=" << k.value << ": " << owner.lines[0].second;
        }
    }
    EXPECT_EQ(getParam(c, 5), 40);
    owner.lines.clear();
    vqe_param_value out = 0;
    EXPECT_EQ(c->get_param(c, 7, &out), 1);
    EXPECT_TRUE(owner.logged(VQE_LOG_ERROR, "[vqe_echo_canceller]  Unknown param :7"));
}

// Runs frames of far end and of a near end that carries it 20 ms later through a canceller and
// gives the cancelled near end.
std::vector<int16_t> cancel(vqe_echo_canceller* c, vqe_split_buffer* split, const std::vector<int16_t>& far,
                            size_t from, size_t frames)
{
    std::vector<int16_t> out;
    std::vector<int16_t> frame(160);
    for (size_t f = from; f < from + frames; ++f) {
        EXPECT_EQ(split->split(split, far.data() + f * 160), 0);
        EXPECT_EQ(c->process_render(c, split), 0);
        for (size_t i = 0; i < 160; ++i) {
            const size_t n = f * 160 + i;
            frame[i] = static_cast<int16_t>(n >= 320 ? far[n - 320] / 2 : 0);
        }
        EXPECT_EQ(split->split(split, frame.data()), 0);
        EXPECT_EQ(c->process_capture(c, split), 0);
        EXPECT_EQ(mergeFrame(split, frame.data()), 0);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// A reset gives the library back the mode it had: the output from then on is the same as a new
// canceller's with that mode, and not the same as with the library's default mode.
TEST(VqeEchoCancellerTest, ResetKeepsNlpModeAndDelay)
{
    const auto far = speech_signal::make(16000, 4.0);
    FakeOwner owner;
    auto split = makeSplit(owner);
    vqe_split_buffer* rawSplit = split.get();

    auto makeCanceller = [&](vqe_param_value mode) {
        auto c = makeModule<vqe_echo_canceller>(owner, vqe_echo_canceller_create);
        EXPECT_EQ(c->set_param(c.get(), 4, mode), 0);
        EXPECT_EQ(c->set_param(c.get(), 6, 320), 0);
        EXPECT_EQ(c->set_enabled(c.get(), 1), 0);
        return c;
    };
    auto reset = makeCanceller(0);
    cancel(reset.get(), rawSplit, far, 0, 100);
    owner.lines.clear();
    ASSERT_EQ(reset->reset(reset.get()), 0);
    EXPECT_TRUE(owner.logged(VQE_LOG_INFO, "[vqe_webrtc_echo_canceller] reset ok. aggressiveness: 0"));
    EXPECT_EQ(getParam(reset.get(), 4), 0);
    EXPECT_EQ(getParam(reset.get(), 6), 320);

    auto fresh = makeCanceller(0);
    auto moderate = makeCanceller(1);
    const auto afterReset = cancel(reset.get(), rawSplit, far, 100, 200);
    const auto sameMode = cancel(fresh.get(), rawSplit, far, 100, 200);
    const auto otherMode = cancel(moderate.get(), rawSplit, far, 100, 200);
    EXPECT_EQ(afterReset, sameMode);
    EXPECT_NE(afterReset, otherMode) << "the modes must make a difference for this check to mean anything";
    vqe_echo_metrics metrics{};
    EXPECT_EQ(reset->get_metrics(reset.get(), &metrics), 0);
}

} // namespace vqe_echo_modules_test
