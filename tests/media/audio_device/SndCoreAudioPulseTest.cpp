// The device layer over the libpulse back end on the private server of scripts/test: the echo path
// of a room, what a call does to the devices' volumes and mutes, a lost sink, a lost server, and
// the two signal paths with and without the server's filter modules. Every test leaves the server
// as it found it (volumes, mutes, modules).

#include "media/audio_client/device/snd_device_identity.h"
#include "media/audio_client/device/snd_pulse_backend.h"
#include "tests/media/audio_device/PrivatePulseServer.h"
#include "tests/media/audio_device/SndCoreAudioFixture.h"

#include <cmath>
#include <cstdio>

namespace snd_core_audio_pulse_test {

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr bool running_under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool running_under_thread_sanitizer = true;
#else
constexpr bool running_under_thread_sanitizer = false;
#endif
#else
constexpr bool running_under_thread_sanitizer = false;
#endif

class PulseLayer : public SndCoreAudioFixture {
protected:
    void SetUp() override
    {
        snd_gain_memory_uninstall();
        const std::string server = private_pulse_server();
        if (server.empty())
            GTEST_SKIP() << "no private PulseAudio in this run (scripts/test starts one)";
        set_up_client();
        connect(server);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(is_marked_test_server(state())) << "refusing a server without the kivo.ci=1 devices";
        // What the server was like: put back at the end.
        for (auto [direction, name] : {std::pair{SND_DIRECTION_OUTPUT, "vspk"}, std::pair{SND_DIRECTION_INPUT, "vmic"}})
            m_found.push_back(*state().find(direction, name));
    }

    void TearDown() override
    {
        SndCoreAudioFixture::TearDown();
        m_modules.unload_all();
        for (const snd_node& node : m_found) {
            const std::string kind = node.direction == SND_DIRECTION_OUTPUT ? "sink" : "source";
            pactl("set-" + kind + "-volume " + node.name + " " + std::to_string(std::lround(node.volume * 65536)));
            pactl("set-" + kind + "-mute " + node.name + (node.mute ? " 1" : " 0"));
        }
        snd_gain_memory_uninstall();
    }

    // The process's back end on a server (the private one, or a test's own).
    void connect(const std::string& server)
    {
        snd_device_monitor::set_shared(nullptr);
        if (m_monitor)
            m_monitor->stop();
        m_pulse = std::make_shared<snd_pulse_backend>(server, "kivo-tests");
        m_monitor = std::make_shared<snd_device_monitor>(m_pulse);
        ASSERT_EQ(m_monitor->start(), SND_OK) << server;
        snd_device_monitor::set_shared(m_monitor);
    }

    snd_server_state state()
    {
        snd_server_state now;
        m_pulse->state(&now);
        return now;
    }

    // A node's volume and mute as the back end last read them; -1 for a node it does not list.
    double volume_of(snd_direction direction, const std::string& name)
    {
        const snd_server_state now = state();
        const snd_node* node = now.find(direction, name);
        return node ? node->volume : -1;
    }
    bool muted(snd_direction direction, const std::string& name)
    {
        const snd_server_state now = state();
        const snd_node* node = now.find(direction, name);
        return node && node->mute;
    }

    // Loads a module and waits until the back end lists the node it makes: the module's index, or
    // empty (the test failed) when either did not happen.
    std::string load(const std::string& arguments, snd_direction direction, const std::string& node)
    {
        std::string error;
        const std::string index = m_modules.load(arguments, &error);
        EXPECT_FALSE(index.empty()) << arguments << ": " << error;
        const bool listed = wait_until([&] { return state().find(direction, node) != nullptr; }, 5000ms);
        EXPECT_TRUE(listed) << node;
        return listed ? index : std::string();
    }

    std::string uid_of(snd_direction direction, const std::string& name)
    {
        const snd_server_state now = state();
        const snd_node* node = now.find(direction, name);
        return node ? snd_device_uid(now, *node) : std::string();
    }

    // The layer on the engine's clock (real time), on the vqe path unless told.
    void open_real_layer(bool vqe = true)
    {
        ASSERT_EQ(open_layer(), 0);
        snd_core_audio_set_clock(m_layer, nullptr, nullptr);
        if (vqe)
            m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    }

    size_t mic_samples()
    {
        std::lock_guard lock(m_client.mutex);
        return m_client.mic.size();
    }
    size_t spk_cycles()
    {
        std::lock_guard lock(m_client.mutex);
        return m_client.spk_times.size();
    }

    std::shared_ptr<snd_pulse_backend> m_pulse;
    loaded_modules m_modules;
    std::vector<snd_node> m_found;
};

// A room: what vspk plays comes back 60 ms later (plus the nodes' latencies) on the microphone
// "kivo-room-mic". The chain turns its echo canceller on within 10 s and takes a delay that holds
// the room, and over the last 5 s what the client gets lies at least 10 dB below what the
// microphone heard. The streams' times know the devices' latencies but not the room's 60 ms: the
// chain starts on them and moves to its own estimate once the two disagreed for 6 s running, so
// the room's delay has 20 s.
TEST_F(PulseLayer, OnARoomsEchoPathTheChainFindsTheDelayAndCancelsTheEcho)
{
    ASSERT_FALSE(
        load("module-null-sink sink_name=kivo-room sink_properties=kivo.ci=1", SND_DIRECTION_OUTPUT, "kivo-room")
            .empty());
    ASSERT_FALSE(m_modules
                     .load("module-loopback source=vspk.monitor sink=kivo-room latency_msec=60 source_dont_move=true "
                           "sink_dont_move=true")
                     .empty());
    ASSERT_FALSE(load("module-remap-source master=kivo-room.monitor source_name=kivo-room-mic channels=1",
                      SND_DIRECTION_INPUT, "kivo-room-mic")
                     .empty());
    ASSERT_EQ(pactl("set-sink-volume vspk 100%"), 0);
    near_end_recorder recorder;
    metrics_log metrics;
    open_real_layer();
    ASSERT_EQ(m_layer->ops.set_input_uid(m_layer, uid_of(SND_DIRECTION_INPUT, "kivo-room-mic").c_str()), 0);
    m_layer->ops.set_diagnostic(m_layer, &recorder);
    metrics.attach(m_layer);
    {
        std::lock_guard lock(m_client.mutex);
        m_client.tone = 6000;
    }
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    const auto started = std::chrono::steady_clock::now();

    vqe2_metrics last{};
    auto chain_said = [&] {
        std::string chain;
        for (const std::string& line : lines())
            chain += line.find("vqe2") != std::string::npos ? line + "\n" : "";
        return ::testing::Message() << "ec_state " << last.ec_state << ", delay " << last.dly << " ms after "
                                    << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
                                    << " s; the chain said:\n"
                                    << chain;
    };
    const bool cancelling = wait_until(
        [&] {
            last = metrics.last();
            return last.valid && last.ec_state == 2;
        },
        10000ms);
    EXPECT_TRUE(cancelling) << chain_said();
    // Under ThreadSanitizer the IO thread falls far behind real time: what waits in the buffers
    // then is a real delay of several hundred milliseconds, which the chain finds as it should.
    if (!running_under_thread_sanitizer) {
        const bool found = wait_until(
            [&] {
                last = metrics.last();
                return last.valid && last.ec_state == 2 && last.dly >= 40 && last.dly <= 200;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(started + 20s - std::chrono::steady_clock::now()));
        EXPECT_TRUE(found) << chain_said();
    }

    // Five more seconds of the call.
    size_t near_from, mic_from;
    {
        std::lock_guard a(recorder.mutex);
        std::lock_guard b(m_client.mutex);
        near_from = recorder.near.size();
        mic_from = m_client.mic.size();
    }
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard a(recorder.mutex);
            return recorder.near.size() >= near_from + 5 * 16000 && mic_samples() >= mic_from + 5 * 16000;
        },
        15000ms));
    ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
    std::lock_guard a(recorder.mutex);
    std::lock_guard b(m_client.mutex);
    const size_t n = std::min(recorder.near.size() - near_from, m_client.mic.size() - mic_from);
    ASSERT_GE(n, 5u * 16000);
    const double raw = energy(recorder.near.data() + near_from, n);
    const double processed = energy(m_client.mic.data() + mic_from, n);
    ASSERT_GT(raw, 0) << "no echo reached the microphone";
    const double erle = 10 * std::log10(raw / std::max(processed, 1.0));
    RecordProperty("erle_db", std::to_string(erle));
    printf("ERLE %.1f dB, delay %.0f ms, ec_state %.0f\n", erle, static_cast<double>(last.dly),
           static_cast<double>(last.ec_state));
    EXPECT_GE(erle, 10.0);
}

// A call raises a quiet speaker to 25 % and clears the microphone's mute; its end puts both
// volumes back (the mute stays cleared).
TEST_F(PulseLayer, ACallRaisesAQuietSpeakerAndUnmutesTheMicThenPutsTheVolumesBack)
{
    ASSERT_EQ(pactl("set-sink-volume vspk 5%"), 0);
    ASSERT_EQ(pactl("set-source-volume vmic 60%"), 0);
    ASSERT_EQ(pactl("set-source-mute vmic 1"), 0);
    ASSERT_TRUE(wait_until([&] {
        return std::fabs(volume_of(SND_DIRECTION_OUTPUT, "vspk") - 0.05) < 0.001
            && std::fabs(volume_of(SND_DIRECTION_INPUT, "vmic") - 0.6) < 0.001 && muted(SND_DIRECTION_INPUT, "vmic");
    }));
    open_real_layer();
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    EXPECT_TRUE(wait_until([&] { return std::fabs(volume_of(SND_DIRECTION_OUTPUT, "vspk") - 0.25) < 0.005; }))
        << volume_of(SND_DIRECTION_OUTPUT, "vspk");
    EXPECT_TRUE(wait_until([&] { return !muted(SND_DIRECTION_INPUT, "vmic"); }));
    ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
    EXPECT_TRUE(wait_until([&] {
        return std::fabs(volume_of(SND_DIRECTION_OUTPUT, "vspk") - 0.05) < 0.005
            && std::fabs(volume_of(SND_DIRECTION_INPUT, "vmic") - 0.6) < 0.005;
    })) << volume_of(SND_DIRECTION_OUTPUT, "vspk")
        << " " << volume_of(SND_DIRECTION_INPUT, "vmic");
    EXPECT_FALSE(muted(SND_DIRECTION_INPUT, "vmic"));
}

// While the call plays on a sink that is not the default one, the default's volume is mirrored
// onto it: 40 % there makes about 40 % here, 0 mutes it.
TEST_F(PulseLayer, TheDefaultSinksVolumeFollowsTheUserOntoTheSinkInUse)
{
    ASSERT_FALSE(
        load("module-null-sink sink_name=kivo-other sink_properties=kivo.ci=1", SND_DIRECTION_OUTPUT, "kivo-other")
            .empty());
    ASSERT_EQ(state().default_sink, "vspk");
    open_real_layer();
    ASSERT_EQ(m_layer->ops.set_output_uid(m_layer, uid_of(SND_DIRECTION_OUTPUT, "kivo-other").c_str()), 0);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    ASSERT_EQ(pactl("set-sink-volume vspk 40%"), 0);
    EXPECT_TRUE(wait_until([&] { return std::fabs(volume_of(SND_DIRECTION_OUTPUT, "kivo-other") - 0.4) < 0.01; }))
        << volume_of(SND_DIRECTION_OUTPUT, "kivo-other");
    EXPECT_FALSE(muted(SND_DIRECTION_OUTPUT, "kivo-other"));
    ASSERT_EQ(pactl("set-sink-volume vspk 0"), 0);
    EXPECT_TRUE(wait_until([&] { return muted(SND_DIRECTION_OUTPUT, "kivo-other"); }));
}

// The sink in use goes: the layer asks once for a new layer, within 3 s, however many ways it
// hears of the loss (the node's removal and the stream's failure).
TEST_F(PulseLayer, TheSinkInUseGoingAsksOnceForANewLayer)
{
    const std::string module =
        load("module-null-sink sink_name=kivo-doomed sink_properties=kivo.ci=1", SND_DIRECTION_OUTPUT, "kivo-doomed");
    ASSERT_FALSE(module.empty());
    open_real_layer();
    ASSERT_EQ(m_layer->ops.set_output_uid(m_layer, uid_of(SND_DIRECTION_OUTPUT, "kivo-doomed").c_str()), 0);
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    // Past the null sink's late start.
    ASSERT_TRUE(wait_until([&] { return spk_cycles() >= 20; }, 10000ms));
    ASSERT_TRUE(m_modules.unload(module));
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return m_remakes.load() >= 1; }, 3000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - gone, 3000ms);
    EXPECT_TRUE(wait_until(
        [&] { return logged("snd_core_audio: device in use went away") && logged("snd_core_audio: stream failed"); }));
    EXPECT_EQ(m_remakes.load(), 1);
}

// The server is killed under a call: the layer asks for a new layer within a second and its stop
// does not wait for the server.
TEST_F(PulseLayer, AKilledServerAsksForANewLayerAndTheStopDoesNotWait)
{
    own_pulse_server server;
    ASSERT_TRUE(server.start()) << server.log();
    connect(server.address());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(is_marked_test_server(state()));
    open_real_layer();
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    ASSERT_TRUE(wait_until([&] { return mic_samples() > 0 && spk_cycles() > 0; }, 10000ms));

    server.stop();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return m_remakes.load() >= 1; }, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1100ms);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(m_layer->ops.stop(m_layer), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1000ms);
    EXPECT_EQ(m_remakes.load(), 1);
}

// The system path: with the server's filter modules the streams sit on one echo-cancel pair that
// no device list shows; without them the layer says it is forcing vqe and plays on the devices.
TEST_F(PulseLayer, TheSystemPathSitsOnOneHiddenCancellerOrFallsBackToVqe)
{
    for (const bool filters : {true, false}) {
        SCOPED_TRACE(filters ? "with the filter modules" : "without them");
        if (filters) {
            ASSERT_FALSE(m_modules.load("module-filter-heuristics").empty());
            ASSERT_FALSE(m_modules.load("module-filter-apply").empty());
        }
        {
            std::lock_guard lock(m_linesMutex);
            m_lines.clear();
        }
        open_real_layer(false);
        const size_t mic_before = mic_samples();
        const size_t spk_before = spk_cycles();
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        EXPECT_TRUE(wait_until([&] { return mic_samples() > mic_before && spk_cycles() > spk_before; }, 10000ms));
        const std::string source = m_pulse->stream_node(SND_DIRECTION_INPUT);
        const std::string sink = m_pulse->stream_node(SND_DIRECTION_OUTPUT);
        EXPECT_EQ(logged("snd_core_audio: forcing vqe"), !filters);
        if (filters) {
            EXPECT_EQ(echo_cancel_modules(), 1);
            const snd_server_state now = state();
            const snd_node* input = now.find(SND_DIRECTION_INPUT, source);
            const snd_node* output = now.find(SND_DIRECTION_OUTPUT, sink);
            ASSERT_TRUE(input && output) << source << " " << sink;
            EXPECT_EQ(input->owner_module, "module-echo-cancel");
            EXPECT_EQ(output->owner_module_index, input->owner_module_index);
            snd_device_list* list = nullptr;
            ASSERT_EQ(m_monitor->get_devices(&list), SND_OK);
            for (uint32_t i = 0; i < list->count; ++i) {
                EXPECT_NE(list->devices[i]->node, source);
                EXPECT_NE(list->devices[i]->node, sink);
            }
            snd_device_list_free(list);
        } else {
            EXPECT_EQ(source, "vmic");
            EXPECT_EQ(sink, "vspk");
        }
        close_layer();
        EXPECT_TRUE(m_modules.unload_all());
        EXPECT_TRUE(wait_until([&] { return echo_cancel_modules() == 0; }, 5000ms));
    }
}

} // namespace snd_core_audio_pulse_test
