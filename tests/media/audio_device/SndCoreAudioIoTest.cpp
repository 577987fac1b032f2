#include "media/audio_client/device/snd_recorder.h"
#include "tests/media/audio_device/CycleAllocationCounter.h"
#include "tests/media/audio_device/SndCoreAudioFixture.h"

namespace snd_core_audio_io_test {

using LayerIo = SndCoreAudioFixture;

std::vector<snd_fake_cycle> cycles_of(snd_fake_backend& fake, snd_direction direction)
{
    std::vector<snd_fake_cycle> out;
    for (const snd_fake_cycle& cycle : fake.io_journal()) {
        if (cycle.direction == direction && cycle.frames > 0)
            out.push_back(cycle);
    }
    return out;
}

TEST_F(LayerIo, CaptureAndPlayoutTimesAreTheStreamsOwn)
{
    // The latencies are the fake's business: the times it hands over already carry them.
    for (bool vqe : {false, true}) {
        SCOPED_TRACE(vqe ? "vqe" : "system");
        TearDown();
        SetUp();
        m_fake->set_echo_cancel_available(true);
        m_fake->change([](snd_server_state& state) {
            state.find(SND_DIRECTION_INPUT, "mic")->latency_usec = 7000;
            state.find(SND_DIRECTION_OUTPUT, "spk")->latency_usec = 31000;
            // 16 kHz both ways: a cycle's samples reach the client as they are (system path).
            state.find(SND_DIRECTION_INPUT, "mic")->rate = 16000;
            state.find(SND_DIRECTION_OUTPUT, "spk")->rate = 16000;
        });
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, vqe);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        ASSERT_EQ(cycles(50), SND_OK);
        const std::vector<snd_fake_cycle> in = cycles_of(*m_fake, SND_DIRECTION_INPUT);
        const std::vector<snd_fake_cycle> out = cycles_of(*m_fake, SND_DIRECTION_OUTPUT);
        std::lock_guard lock(m_client.mutex);
        // The speaker is asked for each cycle's samples with that cycle's playout time.
        ASSERT_EQ(m_client.spk_times.size(), out.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_DOUBLE_EQ(m_client.spk_times[i], out[i].time) << i;
        EXPECT_NEAR(out[0].time, 1.0 + 0.031, 1e-9);
        EXPECT_NEAR(in[0].time, 1.0 - 0.007, 1e-9);
        // Every microphone delivery carries the capture time of its first sample.
        ASSERT_FALSE(m_client.mic_times.empty());
        uint64_t delivered = 0;
        const double first = vqe ? m_client.mic_times[0] : in[0].time;
        for (size_t i = 0; i < m_client.mic_times.size(); ++i) {
            EXPECT_NEAR(m_client.mic_times[i], first + static_cast<double>(delivered) / 16000, 1e-6) << i;
            delivered += m_client.mic_counts[i];
        }
        // The chain starts with the first capture (less what it must hold back to pair).
        EXPECT_GE(m_client.mic_times[0], in[0].time - 1e-9);
        EXPECT_LE(m_client.mic_times[0], in[0].time + 0.1);
        close_layer();
    }
}

TEST_F(LayerIo, A48KilohertzCycleOf512FramesHandsOnItsThirdWholeAt16Kilohertz)
{
    // The system path hands the client each cycle's samples as the resampler made them: 170 or
    // 171 (ceil(512 / 3)) a cycle, nothing held back or lost over the run.
    m_fake->set_echo_cancel_available(true);
    ASSERT_EQ(open_layer(), 0);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    ASSERT_EQ(cycles(300), SND_OK);
    std::lock_guard lock(m_client.mutex);
    ASSERT_EQ(m_client.mic_counts.size(), 300u);
    uint64_t total = 0;
    for (size_t i = 0; i < m_client.mic_counts.size(); ++i) {
        EXPECT_LE(m_client.mic_counts[i], 171u) << i;
        total += m_client.mic_counts[i];
    }
    EXPECT_FALSE(logged("snd_core_audio: mic resampler err"));
    // 300 cycles are 51,200 samples at 16 kHz, less what the resampler still holds.
    EXPECT_LE(total, 300u * 512 / 3);
    EXPECT_GE(total, 300u * 512 / 3 - 64);
}

TEST_F(LayerIo, TwoSecondsOfFailedCapturesAskForOneNewLayer)
{
    struct failure_case {
        int failed_cycles; // of 512 frames at 48 kHz, 10.67 ms each
        int remakes;
    };
    const failure_case cases[] = {{1, 0}, {180, 0}, {200, 1}, {600, 1}};
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.failed_cycles);
        TearDown();
        m_lines.clear();
        SetUp();
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        ASSERT_EQ(cycles(5), SND_OK);
        m_fake->fail("capture", SND_ERR_TIMED_OUT, c.failed_cycles);
        for (int i = 0; i < c.failed_cycles; ++i) {
            ASSERT_EQ(m_fake->run_cycle(SND_DIRECTION_OUTPUT), SND_OK);
            ASSERT_EQ(m_fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_TIMED_OUT);
            m_now += 512 * 1000000ull / 48000;
        }
        ASSERT_EQ(cycles(200), SND_OK);
        EXPECT_EQ(m_remakes.load(), c.remakes);
        EXPECT_EQ(logged("snd_core_audio: unstable, recreating snd"), c.remakes > 0);
        // Every cycle, failed or not, ends with its end-of-cycle call.
        EXPECT_EQ(m_client.ends[1], 5 + c.failed_cycles + 200);
        close_layer();
    }
}

TEST_F(LayerIo, ATimeStampDelayTooSmallAsksForOneNewLayerAndTheCyclesGoOn)
{
    // The microphone's times come late by the error, as from a device that under-reports its
    // latency: the chain's delay by time stamps (about 40 ms on this desk) shrinks by as much.
    struct error_case {
        int error_ms;
        bool remade;
    };
    const error_case cases[] = {{0, false}, {30, false}, {80, true}};
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.error_ms);
        TearDown();
        m_lines.clear();
        SetUp();
        m_fake->set_time_error(SND_DIRECTION_INPUT, std::chrono::milliseconds(c.error_ms));
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        m_client.tone = 8000;
        // About 6.4 s: the chain gives up after 200 limit errors in a row, one a cycle, and then
        // says so at every cycle until the layer is made anew.
        constexpr int rounds = 600;
        ASSERT_EQ(cycles(rounds), SND_OK);
        const std::vector<std::string> logged_lines = lines();
        const auto count = [&](const char* text) {
            return std::count_if(logged_lines.begin(), logged_lines.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(m_remakes.load(), c.remade ? 1 : 0);
        EXPECT_EQ(count("snd_core_audio: unstable, recreating snd"), c.remade ? 1 : 0);
        if (c.remade)
            EXPECT_GT(count("snd_core_audio: timestamp based delay is too small"), 100);
        else
            EXPECT_EQ(count("snd_core_audio: timestamp based delay is too small"), 0);
        // Every capture cycle was answered as consumed and ended with its end-of-cycle call.
        const std::vector<snd_fake_cycle> in = cycles_of(*m_fake, SND_DIRECTION_INPUT);
        ASSERT_EQ(in.size(), static_cast<size_t>(rounds));
        EXPECT_TRUE(
            std::all_of(in.begin(), in.end(), [](const snd_fake_cycle& cycle) { return cycle.status == SND_OK; }));
        EXPECT_EQ(m_client.ends[1], rounds);
        close_layer();
    }
}

TEST_F(LayerIo, CyclesNeitherAllocateNorWaitForTheBackEndWhileTheAutogainTurnsTheGains)
{
    m_fake->set_cycle_hook(
        [](snd_direction, bool entering) { cycle_allocation_counter::count_on_this_thread(entering); });
    m_fake->set_echo(std::chrono::milliseconds(30), 0.8);
    // A microphone that clips: the autogain turns its gain down from inside the chain.
    std::vector<float> loud(48000 * 6);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i / 24) % 2 ? 0.99f : -0.99f;
    m_fake->queue_capture(loud);
    near_end_recorder recorder;
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_diagnostic(m_layer, &recorder);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    m_fake->fail("set_volume_nowait", SND_ERR_REFUSED, 1);
    m_client.tone = 8000;
    // The first second may grow what the first cycles size; after it, nothing.
    ASSERT_EQ(cycles(94), SND_OK);
    cycle_allocation_counter::reset();
    ASSERT_EQ(cycles(94 * 4), SND_OK);
    EXPECT_EQ(cycle_allocation_counter::allocations(), 0u);
    EXPECT_EQ(m_fake->calls_in_cycle(), std::vector<std::string>{});
    int nowait = 0;
    for (const snd_fake_write& w : m_fake->journal())
        nowait += w.operation == "set_volume_nowait" && w.node == "mic";
    EXPECT_GT(nowait, 0);
    EXPECT_LT(volume(SND_DIRECTION_INPUT, "mic"), 1.0);
    m_fake->set_cycle_hook({});
    // The first write was refused: logged when its answer came; the later ones went through.
    EXPECT_TRUE(logged("snd_core_audio: mic gain adj callback failed: 5"));
}

TEST_F(LayerIo, StopWithoutAnyCycleClosesAtOnce)
{
    ASSERT_EQ(open_layer(), 0);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(m_layer->ops.stop(m_layer), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_ARGUMENT);
    EXPECT_EQ(m_client.ends[0] + m_client.ends[1], 0);
    close_layer();
}

TEST_F(LayerIo, OnTheLaptopsOwnSpeakersTheLeftChannelIsScaledAndHeadphonesUndoIt)
{
    struct port_case {
        const char* name;
        snd_port_kind spk_port;
        bool vqe;
        float left_of_right;
    };
    const port_case cases[] = {
        {"speakers, vqe", SND_PORT_SPEAKER, true, 0.0625f},
        {"speakers, system", SND_PORT_SPEAKER, false, 1.0f},
        {"headphones", SND_PORT_HEADPHONES, true, 1.0f},
    };
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_fake->set_echo_cancel_available(true);
        m_fake->set_active_port(SND_DIRECTION_OUTPUT, "spk", "port", c.spk_port);
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, c.vqe);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        m_client.tone = 8000;
        ASSERT_EQ(cycles(20), SND_OK);
        std::vector<float> played = m_fake->played();
        int sounding = 0;
        for (size_t i = 512 * 2 * 10; i + 1 < played.size(); i += 2) {
            if (played[i + 1] == 0)
                continue;
            ++sounding;
            ASSERT_FLOAT_EQ(played[i], played[i + 1] * c.left_of_right) << i;
        }
        EXPECT_GT(sounding, 512 * 5);
        close_layer();
    }

    // Plugging headphones in while the call runs ends the scaling.
    TearDown();
    SetUp();
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    m_client.tone = 8000;
    m_fake->set_active_port(SND_DIRECTION_OUTPUT, "spk", "analog-output-headphones", SND_PORT_HEADPHONES);
    const bool equal = eventually([&] {
        const size_t from = m_fake->played().size();
        EXPECT_EQ(cycles(1), SND_OK);
        const std::vector<float> played = m_fake->played();
        for (size_t i = from; i + 1 < played.size(); i += 2) {
            if (played[i] != played[i + 1])
                return false;
        }
        return true;
    });
    EXPECT_TRUE(equal);
}

TEST_F(LayerIo, TheSystemVolumeFollowsTheUserOntoASpeakerThatIsNotTheDefault)
{
    snd_node usb = make_node(SND_DIRECTION_OUTPUT, "usb-spk", "USB speaker", "usb_card");
    usb.volume = 0.5;
    m_fake->add_node(usb);
    const snd_server_state state = m_fake->current();
    const std::string usb_uid = snd_device_uid(state, *state.find(SND_DIRECTION_OUTPUT, "usb-spk"));
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    m_layer->ops.set_output_uid(m_layer, usb_uid.c_str());
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);

    struct key_case {
        double default_volume; // the user sets the default speaker's volume
        double usb_volume;     // what the speaker in use then has
        bool usb_mute;
    };
    const key_case keys[] = {{0.75, 0.75, false}, {0.0005, 0.75, true}, {0.4, 0.4, false}};
    for (const key_case& k : keys) {
        SCOPED_TRACE(k.default_volume);
        m_fake->change([&](snd_server_state& s) { s.find(SND_DIRECTION_OUTPUT, "spk")->volume = k.default_volume; });
        EXPECT_TRUE(eventually([&] {
            const snd_server_state now = m_fake->current();
            const snd_node* in_use = now.find(SND_DIRECTION_OUTPUT, "usb-spk");
            return std::abs(in_use->volume - k.usb_volume) < 1e-9 && in_use->mute == k.usb_mute;
        }));
    }
    EXPECT_TRUE(logged("snd_core_audio: set master volume device="));
    EXPECT_TRUE(logged("snd_core_audio: set mute device="));

    // The speaker in use itself is never mirrored onto anything.
    const size_t writes_before = m_fake->journal().size();
    m_fake->press_volume_keys(SND_DIRECTION_OUTPUT, "usb-spk", -2);
    // Events are handled in order: once this one shows, the key presses were handled too.
    m_fake->change([](snd_server_state& s) { s.find(SND_DIRECTION_OUTPUT, "spk")->volume = 0.3; });
    EXPECT_TRUE(eventually([&] {
        const snd_server_state now = m_fake->current();
        return std::abs(now.find(SND_DIRECTION_OUTPUT, "usb-spk")->volume - 0.3) < 1e-9;
    }));
    ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
    const std::vector<snd_fake_write> journal = m_fake->journal();
    for (size_t i = writes_before; i < journal.size(); ++i)
        EXPECT_NE(journal[i].node, "spk") << journal[i].operation;
}

TEST_F(LayerIo, VolumeChangesOfTheDevicesInUseReachTheChainAsItsLevels)
{
    vqe2_metrics last{};
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_metrics_callback(
        m_layer, [](const vqe2_metrics* record, void* user) { *static_cast<vqe2_metrics*>(user) = *record; }, &last);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    m_fake->change([](snd_server_state& s) {
        s.find(SND_DIRECTION_INPUT, "mic")->volume = 0.5;
        s.find(SND_DIRECTION_OUTPUT, "spk")->volume = 0.25;
    });
    // The events reach the layer on the device thread; the chain takes them in the next cycles
    // (a metrics record a second of cycles).
    EXPECT_TRUE(eventually([&] {
        EXPECT_EQ(cycles(100), SND_OK);
        return std::abs(last.mic_gain - snd_volume_to_db(0.5)) < 1e-3
            && std::abs(last.spk_gain - snd_volume_to_db(0.25)) < 1e-3;
    })) << last.mic_gain
        << " " << last.spk_gain;
}

TEST_F(LayerIo, ARateChangeIsLoggedAndADeviceThatGoesAsksForANewLayer)
{
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    m_fake->change([](snd_server_state& s) { s.find(SND_DIRECTION_INPUT, "mic")->rate = 44100; });
    EXPECT_TRUE(eventually([&] { return logged("snd_core_audio: update nominal sample rate input 44100"); }));
    EXPECT_EQ(m_remakes.load(), 0);
    m_fake->remove_node(SND_DIRECTION_OUTPUT, "spk");
    EXPECT_TRUE(eventually([&] { return m_remakes.load() == 1; }));
    EXPECT_TRUE(logged("snd_core_audio: device in use went away"));
    // Once per layer, whatever else goes.
    m_fake->set_server_running(false);
    m_fake->set_server_running(true);
    m_fake->remove_node(SND_DIRECTION_INPUT, "mic");
    EXPECT_TRUE(eventually([&] { return logged("snd_core_audio: sound server lost"); }));
    EXPECT_EQ(m_remakes.load(), 1);
}

TEST_F(LayerIo, OnThePacedFakeTheChainFindsTheEchoPathAndCancelsIt)
{
    // At a rate whose 10 ms are a whole number of cycles' frames and at one whose are not.
    for (uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        TearDown();
        SetUp();
        m_fake->change([&](snd_server_state& state) {
            state.find(SND_DIRECTION_INPUT, "mic")->rate = rate;
            state.find(SND_DIRECTION_OUTPUT, "spk")->rate = rate;
        });
        constexpr int echo_ms = 40;
        m_fake->set_clock([] {
            return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
        });
        m_fake->set_echo(std::chrono::milliseconds(echo_ms), 0.5);
        near_end_recorder recorder;
        metrics_log metrics;
        ASSERT_EQ(open_layer(), 0);
        snd_core_audio_set_clock(m_layer, nullptr, nullptr); // the engine's clock: real time
        m_layer->ops.set_diagnostic(m_layer, &recorder);
        metrics.attach(m_layer);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        m_client.tone = 6000;
        ASSERT_EQ(m_fake->start_paced(), SND_OK);

        // The path as the chain sees it: from a speaker sample handed to the back end to its echo
        // handed back. The fake hears the echo in the streams' own times, each counted from when
        // its stream opened, but paces both streams from one start: the path is the room's echo
        // delay, the capture cycle the echo arrives at the end of, and how far the playback
        // stream's times run ahead of the capture stream's at the same frame: both latencies, 40
        // ms, plus the time between the microphone's stream opening and the speaker's, which a
        // loaded machine stretches.
        double path_ms = 0;
        ASSERT_TRUE(eventually([&] {
            const std::vector<snd_fake_cycle> in = cycles_of(*m_fake, SND_DIRECTION_INPUT);
            const std::vector<snd_fake_cycle> out = cycles_of(*m_fake, SND_DIRECTION_OUTPUT);
            if (in.empty() || out.empty())
                return false;
            const double ahead = (out.back().time - static_cast<double>(out.back().frame) / rate)
                - (in.back().time - static_cast<double>(in.back().frame) / rate);
            path_ms = echo_ms + 512.0 * 1000 / rate + ahead * 1000;
            return true;
        }));

        // The echo mode reaches 2 (on) with the delay found, to within two of the delay
        // estimator's 4 ms blocks; bounded by 30 s of real time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        vqe2_metrics last{};
        for (;;) {
            last = metrics.last();
            if (last.valid && last.ec_state == 2 && std::abs(last.dly - path_ms) <= 8)
                break;
            if (std::chrono::steady_clock::now() > end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(last.ec_state, 2);
        EXPECT_NEAR(last.dly, path_ms, 8);

        // Two more seconds: what the client gets is far below what the microphone heard.
        size_t near_from, mic_from;
        {
            std::lock_guard a(recorder.mutex);
            std::lock_guard b(m_client.mutex);
            near_from = recorder.near.size();
            mic_from = m_client.mic.size();
        }
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(m_client.mutex);
            return m_client.mic.size() >= mic_from + 32000;
        }));
        m_fake->stop_paced();
        ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
        double raw, processed;
        {
            std::lock_guard a(recorder.mutex);
            std::lock_guard b(m_client.mutex);
            const size_t n = std::min(recorder.near.size() - near_from, m_client.mic.size() - mic_from);
            ASSERT_GT(n, 16000u);
            raw = energy(recorder.near.data() + near_from, n);
            processed = energy(m_client.mic.data() + mic_from, n);
        }
        ASSERT_GT(raw, 0);
        const double erle = 10 * std::log10(raw / std::max(processed, 1.0));
        RecordProperty("erle_db", std::to_string(erle));
        printf("ERLE %.1f dB, delay %.0f ms (path %.1f ms)\n", erle, static_cast<double>(last.dly), path_ms);
        EXPECT_GT(erle, 10.0);
        close_layer();
    }
}

} // namespace snd_core_audio_io_test

namespace snd_core_audio_io_test {

TEST_F(LayerIo, AFloatClientGetsAndGivesFloatsOfFullScaleOne)
{
    // The system path at 16 kHz both ways, on headphones: the samples pass the layer unresampled
    // and the speaker unfiltered.
    m_fake->set_echo_cancel_available(true);
    m_fake->set_active_port(SND_DIRECTION_OUTPUT, "spk", "analog-output-headphones", SND_PORT_HEADPHONES);
    m_fake->change([](snd_server_state& state) {
        state.find(SND_DIRECTION_INPUT, "mic")->rate = 16000;
        state.find(SND_DIRECTION_OUTPUT, "spk")->rate = 16000;
    });
    struct float_client {
        std::vector<float> mic;
    } seen;
    seen.mic.reserve(4096);
    const snd_core_audio_io_fn io = [](void* samples, uint32_t count, int32_t direction, void* user, double) {
        auto* c = static_cast<float_client*>(user);
        auto* s = static_cast<float*>(samples);
        if (!s)
            return 0;
        if (direction == 1)
            c->mic.insert(c->mic.end(), s, s + count);
        else
            std::fill_n(s, count, 0.25f);
        return 0;
    };
    ASSERT_EQ(snd_core_audio_open(&m_layer, 1, SND_CORE_AUDIO_FORMAT_FLOAT, io, &seen, m_logger, 16000, nullptr,
                                  nullptr, nullptr),
              0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 0);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    // Below the microphone compressor's threshold: only its 3 dB of make-up gain.
    m_fake->queue_capture(std::vector<float>(512, 0.01f));
    ASSERT_EQ(cycles(1), SND_OK);
    ASSERT_EQ(seen.mic.size(), 512u);
    for (size_t i = 64; i < seen.mic.size(); ++i)
        ASSERT_NEAR(seen.mic[i], 0.01 * std::pow(10.0, 3.0 / 20), 1e-3) << i;
    // The speaker's 0.25 comes out as 0.25.
    const std::vector<float> played = m_fake->played();
    ASSERT_EQ(played.size(), 1024u);
    for (float v : played)
        ASSERT_NEAR(v, 0.25f, 2.0f / 32768);
}

} // namespace snd_core_audio_io_test
