// The voice processor: its refusals at init, the frames it leaves alone with every module off,
// the two echo modules that are never on together, the modules it passes parameters and metrics
// to, the audio log's streams, and the echo it removes with the canceller on.

#include "media/audio_client/vqe/vqe.h"
#include "tests/media/audio_client/vqe/VqeTestSupport.h"
#include "tests/support/SpeechSignal.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace vqe_test {

// Exercises the voice processor through its own function pointers, checking return codes, log
// lines and the samples it leaves in the caller's buffers. Apart from the refused inits, the tests
// get a 16000 Hz, 160-sample processor from makeProcessor, whose owning pointer runs the
// processor's destroy. They declare the logger before the processor, so the logger is destroyed
// last. Where audio runs, the far-end frame goes to process_render before the matching near-end
// frame goes to process_capture.
Ptr<vqe> makeProcessor(CollectingLogger& log)
{
    vqe* raw = nullptr;
    EXPECT_EQ(vqe_create(&raw), 0);
    Ptr<vqe> processor(raw);
    EXPECT_EQ(raw->init(raw, 16000, 160, log.logger()), 0);
    return processor;
}

TEST(VqeTest, InitRefusesOtherRatesAndFrameSizesAndStaysDestroyable)
{
    // Each row has one wrong value and keeps the other valid, so the expected line shows which of
    // the two checks refused it.
    struct Case {
        uint16_t rate;
        int32_t frame;
        const char* line;
    };
    const Case cases[] = {
        {8000, 160, "[vqe] Bad sample rate  8000. Currently only 16Khz supported"},
        {32000, 160, "[vqe] Bad sample rate  32000. Currently only 16Khz supported"},
        {16000, 80, "[vqe] Bad buf size  80. Currently only 160 supported"},
        {16000, 320, "[vqe] Bad buf size  320. Currently only 160 supported"},
    };
    for (const Case& c : cases) {
        CollectingLogger log;
        vqe* raw = nullptr;
        ASSERT_EQ(vqe_create(&raw), 0);
        // Ownership is taken before init, so destroy also runs on a processor whose init was
        // refused, once per row.
        Ptr<vqe> processor(raw);
        EXPECT_EQ(raw->init(raw, c.rate, c.frame, log.logger()), 1) << c.line;
        EXPECT_TRUE(log.hasTagged(std::string("ERROR ") + c.line)) << c.line;
        // Nothing works on it, and destroy (by the pointer) takes it as it is.
        int16_t frame[160] = {};
        EXPECT_EQ(raw->process_capture(raw, frame), 1);
        EXPECT_EQ(raw->set_enabled(raw, VQE_ECAN, 1), 1);
    }

    vqe* raw = nullptr;
    ASSERT_EQ(vqe_create(&raw), 0);
    Ptr<vqe> processor(raw);
    // With no logger to write to, the complaint goes to stderr. The capture has to start before
    // init, and the comparison is of the whole output, newline included.
    testing::internal::CaptureStderr();
    EXPECT_EQ(raw->init(raw, 16000, 160, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vqe] dravo voice processor log is NULL\n");
}

TEST(VqeTest, AllModulesOffAfterInitLeaveBothSignalsUnchanged)
{
    CollectingLogger log;
    auto processor = makeProcessor(log);
    vqe* p = processor.get();
    EXPECT_TRUE(log.hasTagged("INFO [vqe] sample rate: 16000, buf_size: 160"));
    EXPECT_EQ(p->get_sample_rate(p), 16000);
    EXPECT_EQ(p->get_frame_size(p), 160);
    EXPECT_EQ(p->get_log(p), log.logger());
    // The module ids are consecutive, from 0 for VQE_HI_PASS to 7 for VQE_NOISE_GATE, so counting
    // through them visits all eight.
    for (int module = VQE_HI_PASS; module <= VQE_NOISE_GATE; ++module)
        EXPECT_EQ(p->get_enabled(p, module), 0) << module;

    // Half a second at 16000 Hz is 8000 samples, or 50 frames. The loop condition would leave out
    // an incomplete last frame.
    const auto path = speech_signal::echoPath(16000, 0.5, 40);
    for (size_t f = 0; f + 160 <= path.near.size(); f += 160) {
        // The processor gets copies because it works on the buffers in place; path keeps the
        // originals to compare with.
        std::vector<int16_t> far(path.far.begin() + f, path.far.begin() + f + 160);
        std::vector<int16_t> near(path.near.begin() + f, path.near.begin() + f + 160);
        ASSERT_EQ(p->process_render(p, far.data()), 0);
        ASSERT_EQ(p->process_capture(p, near.data()), 0);
        ASSERT_TRUE(std::equal(far.begin(), far.end(), path.far.begin() + f)) << f;
        ASSERT_TRUE(std::equal(near.begin(), near.end(), path.near.begin() + f)) << f;
    }
}

TEST(VqeTest, EchoControlAndCancellerAreNeverOnTogether)
{
    CollectingLogger log;
    auto processor = makeProcessor(log);
    vqe* p = processor.get();
    struct Case {
        int first, second;
        const char* refusal;
    };
    // Both orders are tried, since each direction of the conflict has its own message.
    const Case cases[] = {
        {VQE_ECAN, VQE_EC, "[vqe set_enabled] Cannot enable echo control when echo canceller is enabled"},
        {VQE_EC, VQE_ECAN, "[vqe set_enabled] Cannot enable echo canceller when echo control is enabled"},
    };
    for (const Case& c : cases) {
        // Clearing the log ties the refusal found below to this row.
        log.clear();
        ASSERT_EQ(p->set_enabled(p, c.first, 1), 0) << c.first;
        EXPECT_EQ(p->set_enabled(p, c.second, 1), 1) << c.second;
        EXPECT_TRUE(log.hasTagged(std::string("ERROR ") + c.refusal));
        EXPECT_EQ(p->get_enabled(p, c.second), 0);
        // Switching the second off is no conflict; switching the first off lets it on.
        EXPECT_EQ(p->set_enabled(p, c.second, 0), 0);
        ASSERT_EQ(p->set_enabled(p, c.first, 0), 0);
        EXPECT_EQ(p->set_enabled(p, c.second, 1), 0);
        EXPECT_EQ(p->get_enabled(p, c.second), 1);
        // Leaves both echo modules off, so the next row starts from the same state as the first.
        ASSERT_EQ(p->set_enabled(p, c.second, 0), 0);
    }
}

TEST(VqeTest, ParametersReachTheirModulesAndUnknownModulesAreRefused)
{
    CollectingLogger log;
    auto processor = makeProcessor(log);
    vqe* p = processor.get();
    // Values the modules start with, read through the processor, then a set that comes back.
    struct Case {
        int module, param;
        int32_t initial;
        vqe_param_value set;
    };
    // In every row the value to set differs from the initial one, so a set_param that answered 0
    // but stored nothing would fail the read-back.
    const Case cases[] = {
        {VQE_NE_NOISE_SUPP, 13, 2, 1}, {VQE_FE_NOISE_SUPP, 13, 2, 3}, {VQE_EC, 1, 2, 4},   {VQE_EC, 2, 0, 60},
        {VQE_ECAN, 5, 0, 80},          {VQE_ECAN, 6, 0, 320},         {VQE_AGC, 8, 3, 12}, {VQE_AGC, 9, 9, 20},
    };
    for (const Case& c : cases) {
        // No row expects -1 as its initial value, so a get_param that answers 0 without writing is
        // noticed.
        int32_t value = -1;
        ASSERT_EQ(p->get_param(p, c.module, c.param, &value), 0) << c.module << "/" << c.param;
        EXPECT_EQ(value, c.initial) << c.module << "/" << c.param;
        ASSERT_EQ(p->set_param(p, c.module, c.param, c.set), 0) << c.module << "/" << c.param;
        ASSERT_EQ(p->get_param(p, c.module, c.param, &value), 0);
        EXPECT_EQ(value, c.set) << c.module << "/" << c.param;
    }
    // The module's own refusal comes back as it is.
    EXPECT_EQ(p->set_param(p, VQE_EC, 1, 5), 1);
    // The noise gate takes its float parameters (no get_param).
    EXPECT_EQ(p->set_param(p, VQE_NOISE_GATE, 16, vqe_param_from_float(-40.0f)), 0);

    struct Unknown {
        bool set;
        int module;
        const char* line;
    };
    // The two calls know different modules: the noise gate (7) is accepted by set_param above but
    // refused by get_param here. Id 8 is one past the last module.
    const Unknown unknown[] = {
        {true, VQE_HI_PASS, "[vqe set_param] Unknown module :0"},
        {true, VQE_VAD, "[vqe set_param] Unknown module :6"},
        {true, 8, "[vqe set_param] Unknown module :8"},
        {false, VQE_HI_PASS, "[vqe get_param] Unknown module :0"},
        {false, VQE_VAD, "[vqe get_param] Unknown module :6"},
        {false, VQE_NOISE_GATE, "[vqe get_param] Unknown module :7"},
    };
    for (const Unknown& u : unknown) {
        log.clear();
        int32_t value = 0;
        // Parameter 16 is one the noise gate accepts in set_param, so its refusal here comes from
        // get_param not serving that module.
        EXPECT_EQ(u.set ? p->set_param(p, u.module, 16, 0) : p->get_param(p, u.module, 16, &value), 1) << u.line;
        EXPECT_TRUE(log.hasTagged(std::string("ERROR ") + u.line)) << u.line;
    }
    log.clear();
    EXPECT_EQ(p->set_enabled(p, 8, 1), 1);
    // get_enabled answers 0 both for a module that is off and for an id that does not exist; only
    // the log line tells the two apart.
    EXPECT_EQ(p->get_enabled(p, -1), 0);
    EXPECT_TRUE(log.hasTagged("ERROR [vqe set_enabled] Unknown module :8"));
    EXPECT_TRUE(log.hasTagged("ERROR [vqe get_enabled] Unknown module :-1"));
}

TEST(VqeTest, OnlyTheCancellerHasMetricsAndOnlyWhileOn)
{
    CollectingLogger log;
    auto processor = makeProcessor(log);
    vqe* p = processor.get();
    vqe_echo_metrics metrics{};
    EXPECT_EQ(p->get_metrics(p, VQE_ECAN, &metrics), 1);
    EXPECT_TRUE(log.hasTagged("ERROR [vqe get_metrics] Cannot get echo canceller metrics when ecan not enabled"));
    // Echo control is switched on first, so the warning cannot be put down to the module being
    // off: it has no metrics even while running.
    ASSERT_EQ(p->set_enabled(p, VQE_EC, 1), 0);
    EXPECT_EQ(p->get_metrics(p, VQE_EC, &metrics), 1);
    EXPECT_TRUE(log.hasTagged("WARNING [vqe get_metrics] No metrics available for module 3"));

    // Echo control has to go off first, or enabling the canceller would be refused.
    ASSERT_EQ(p->set_enabled(p, VQE_EC, 0), 0);
    ASSERT_EQ(p->set_enabled(p, VQE_ECAN, 1), 0);
    // One silent frame each way is enough, as only the status of get_metrics is checked and not
    // the figures.
    std::vector<int16_t> frame(160, 0);
    ASSERT_EQ(p->process_render(p, frame.data()), 0);
    ASSERT_EQ(p->process_capture(p, frame.data()), 0);
    EXPECT_EQ(p->get_metrics(p, VQE_ECAN, &metrics), 0);
    // Both echo modules off: no reset done.
    ASSERT_EQ(p->set_enabled(p, VQE_ECAN, 0), 0);
    EXPECT_EQ(p->reset_echo(p), 0);
}

// The stream names in the files the audio log wrote.
std::set<std::string> loggedStreams(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The stream name lies between the last double underscore and a four-character extension.
        // For "a__p_ec.wav", 11 characters long, at is 1 and substr(3, 4) gives "p_ec". Searching
        // from the end keeps an earlier double underscore from cutting the name short; the single
        // ones inside stream names do not match.
        const size_t at = name.rfind("__");
        if (at != std::string::npos && name.size() > 4)
            names.insert(name.substr(at + 2, name.size() - at - 2 - 4));
    }
    return names;
}

TEST(VqeTest, AudioLogOpensTheStreamsOfTheModulesOnAndWritesThemAtDestroy)
{
    struct Case {
        std::vector<int> modules;
        std::set<std::string> streams;
    };
    // The near-end and far-end streams come with any module that is on. Either echo module adds
    // the same ec_ pair next to its own capture and render streams. The row without modules is the
    // one where opening must fail.
    const Case cases[] = {
        {{}, {}},
        {{VQE_ECAN}, {"nearend", "farend", "p_ecan", "p_ecan_render", "ec_fe_del", "ec_ne_noi"}},
        {{VQE_EC, VQE_HI_PASS, VQE_NE_NOISE_SUPP},
         {"nearend", "farend", "p_hi_pass", "p_ne_noise_supp", "p_ec", "p_ec_render", "ec_fe_del", "ec_ne_noi"}},
        {{VQE_FE_NOISE_SUPP, VQE_AGC, VQE_VAD},
         {"nearend", "farend", "p_fe_noise_supp", "p_agc_analyze", "p_agc_capture", "p_vad"}},
    };
    const auto path = speech_signal::echoPath(16000, 0.2, 40);
    for (const Case& c : cases) {
        CollectingLogger log;
        // The folder lives outside the processor's block, so the files can still be read after the
        // processor is destroyed and are removed at the end of the row.
        vqe_test::Folder folder;
        ASSERT_FALSE(folder.path().empty());
        {
            // The inner block ends the processor's life before the files are examined, since the
            // streams are written out at destroy.
            auto processor = makeProcessor(log);
            vqe* p = processor.get();
            // Frames before the streams are opened go nowhere.
            std::vector<int16_t> frame(path.near.begin(), path.near.begin() + 160);
            ASSERT_EQ(p->process_capture(p, frame.data()), 0);
            // Modules are switched on before the streams are opened, because the set of streams
            // follows from what is on at that point.
            for (int module : c.modules)
                ASSERT_EQ(p->set_enabled(p, module, 1), 0) << module;
            // Removing the folder makes the open fail. The continue also skips the checks below,
            // where listing a folder that is gone would throw.
            if (c.modules.empty()) {
                std::filesystem::remove(folder.path());
                EXPECT_NE(p->open_log_streams(p, folder.path().c_str()), 0);
                EXPECT_TRUE(log.hasTagged("ERROR [vqe] failed audio_log->open_stream LOG_NE; err: "));
                continue;
            }
            ASSERT_EQ(p->open_log_streams(p, folder.path().c_str()), 0);
            for (size_t f = 0; f + 160 <= path.near.size(); f += 160) {
                std::vector<int16_t> far(path.far.begin() + f, path.far.begin() + f + 160);
                std::vector<int16_t> near(path.near.begin() + f, path.near.begin() + f + 160);
                ASSERT_EQ(p->process_render(p, far.data()), 0);
                ASSERT_EQ(p->process_capture(p, near.data()), 0);
            }
        }
        // The sets must match exactly, so a stream too many fails as well as a missing one. The
        // file size then catches the early frame: had it been recorded, a file would hold 3360
        // samples, 6764 bytes instead of 6444.
        EXPECT_EQ(loggedStreams(folder.path()), c.streams);
        // Every stream holds the frames written after it opened, one per 10 ms: 44 header bytes
        // and 3200 samples.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(std::filesystem::file_size(entry.path()), 44u + 2 * 3200) << entry.path();
    }
}

TEST(VqeTest, CancellerRemovesTheEchoThroughTheProcessor)
{
    CollectingLogger log;
    auto processor = makeProcessor(log);
    vqe* p = processor.get();
    constexpr double delayMs = 60;
    ASSERT_EQ(p->set_enabled(p, VQE_ECAN, 1), 0);
    // Parameter 6 is given the path's delay in samples: 60 ms at 16 samples per millisecond is
    // 960.
    ASSERT_EQ(p->set_param(p, VQE_ECAN, 6, static_cast<vqe_param_value>(delayMs * 16)), 0);
    const auto path = speech_signal::echoPath(16000, 12, delayMs);
    // Starts as a copy of the near end and is cleaned in place frame by frame, while path.near
    // stays untouched for the comparison.
    std::vector<int16_t> out(path.near);
    for (size_t f = 0; f + 160 <= path.near.size(); f += 160) {
        std::vector<int16_t> far(path.far.begin() + f, path.far.begin() + f + 160);
        ASSERT_EQ(p->process_render(p, far.data()), 0);
        ASSERT_EQ(p->process_capture(p, out.data() + f), 0);
    }
    // Only samples from 112000 of 192000 onwards count, which gives the canceller seven seconds to
    // adapt and leaves five to measure. The 15 dB asked for is a power ratio of about 32.
    const double erle = speech_signal::erleDb(path, out, 7 * 16000, out.size());
    EXPECT_GT(erle, 15.0) << erle;
    // A reset of the canceller that is on answers its status.
    EXPECT_EQ(p->reset_echo(p), 0);
}

} // namespace vqe_test
