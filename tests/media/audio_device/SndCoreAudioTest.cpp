/*
 * Drives an snd_core_audio layer through its ops table against a scripted fake audio server, and
 * judges it by status codes, log lines, the fake's journals and what reaches the client. A typical
 * test arranges the fake, opens the layer, sets parameters, starts it, runs some cycles and then
 * stops or closes it. The table tests call TearDown() and SetUp() for each row, so a row's changes
 * to the fake have to come after that SetUp(). The tests share the fixture's m_fake, m_monitor,
 * m_layer, m_client and m_lines, and the log lines are cleared by hand where a line left by an
 * earlier row could decide a check.
 */
#include "tests/media/audio_device/SndCoreAudioFixture.h"

namespace snd_core_audio_test {

using Layer = SndCoreAudioFixture;

// The cycle times of a direction's stream as the fake handed them.
std::vector<double> cycle_times(snd_fake_backend& fake, snd_direction direction)
{
    std::vector<double> times;
    for (const snd_fake_cycle& cycle : fake.io_journal()) {
        // Cycles without frames are dropped, so the size of the result counts the cycles that
        // moved data, and the gap between two neighbours is one buffer's duration.
        if (cycle.direction == direction && cycle.frames > 0)
            times.push_back(cycle.time);
    }
    return times;
}

// Walks one layer through its whole life: refused opens, parameters, a double start, running
// cycles, destruction and a new open.
TEST_F(Layer, OneInstancePerProcessAndItsParameters)
{
    // Both refusals come before open_layer(), so the rule of one instance cannot be their cause.
    // They answer different statuses: ERR_NONE without client_io, FAILED for a third argument of
    // 2.
    snd_core_audio* none = nullptr;
    EXPECT_EQ(snd_core_audio_open(&none, 1, 0, nullptr, nullptr, m_logger, 16000, nullptr, nullptr, nullptr),
              SND_CORE_AUDIO_ERR_NONE);
    EXPECT_EQ(snd_core_audio_open(&none, 1, 2, client_io, nullptr, m_logger, 16000, nullptr, nullptr, nullptr),
              SND_CORE_AUDIO_FAILED);
    ASSERT_EQ(open_layer(), 0);
    EXPECT_TRUE(logged("snd_core_audio: open self="));

    // A second open fails and leaves the first working.
    snd_core_audio* second = nullptr;
    EXPECT_EQ(snd_core_audio_open(&second, 1, 0, client_io, &m_client, m_logger, 16000, nullptr, nullptr, nullptr),
              SND_CORE_AUDIO_FAILED);
    // A refused open leaves the caller's pointer null, so a caller can't mistake it for a layer.
    EXPECT_EQ(second, nullptr);

    // One set_param call with the status and the log line it has to give. The last row is a number
    // the layer does not know: it is refused with its own status and named in the log.
    struct param_case {
        int32_t number;
        int32_t value;
        int status;
        const char* line;
    };
    const param_case params[] = {
        {SND_PARAM_USE_VQE, 1, 0, "snd_core_audio: Param set; use_vqe=1"},
        {SND_PARAM_IN_POLY_MODE, 1, 0, "snd_core_audio: Param set; in_poly_mode=1"},
        {SND_PARAM_SERVICE, 3, 0, "snd_core_audio: Param set; service=3"},
        {9, 1, SND_CORE_AUDIO_ERR_PARAM, "snd_core_audio: Set param failed; unknown param=9"},
    };
    for (const param_case& p : params) {
        EXPECT_EQ(m_layer->ops.set_param(m_layer, p.number, p.value), p.status) << p.number;
        EXPECT_TRUE(logged(p.line)) << p.line;
    }
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    // The second start is an error, not a silent success. The cycles and microphone samples that
    // follow show that the refusal left the running streams alone.
    EXPECT_EQ(m_layer->ops.start(m_layer), SND_CORE_AUDIO_FAILED);
    EXPECT_TRUE(logged("snd_core_audio: snd_core_audio_start already started"));
    EXPECT_EQ(cycles(3), SND_OK);
    EXPECT_FALSE(m_client.mic.empty());

    // Destroying the started layer stops it (its streams close) and frees the place.
    close_layer();
    // The fake answers SND_ERR_ARGUMENT for a direction that has no open stream, which is how
    // these tests see from outside that a stream was closed.
    EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT);
    EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_OUTPUT), SND_ERR_ARGUMENT);
    EXPECT_TRUE(logged("snd_core_audio: destroy self="));
    // Opening works again only because destruction gave up the single place that made the second
    // open fail above.
    ASSERT_EQ(open_layer(), 0);
}

// Breaks the start at a different stage in each row and checks three things: the status and log
// line, that no stream or device write is left behind, and that the layer can be started again
// once the cause is gone.
TEST_F(Layer, AFailedStartAnswersItsStatusAndLeavesTheDevicesAsTheyWere)
{
    struct start_case {
        const char* name;
        // Runs after open_layer() and before start, so the layer opens normally and the failure
        // meets the start itself.
        std::function<void(Layer&)> script;
        int status;
        const char* line;
        bool passing = true; // the failure passes: the next start works
    };
    const start_case cases[] = {
        {"no server", [](Layer& t) { t.m_fake->set_server_running(false); }, SND_CORE_AUDIO_ERR_STREAM,
         "snd_core_audio: failed to find audio component"},
        {"no back end", [](Layer&) { snd_device_monitor::set_shared(nullptr); }, SND_CORE_AUDIO_ERR_STREAM,
         "snd_core_audio: failed to find audio component"},
        {"state unreadable", [](Layer& t) { t.m_fake->fail("state", SND_ERR_REFUSED); }, SND_CORE_AUDIO_ERR_DEVICE,
         "snd_core_audio: error getting device parameters"},
        {"no microphone", [](Layer& t) { t.m_fake->remove_node(SND_DIRECTION_INPUT, "mic"); },
         SND_CORE_AUDIO_ERR_DEVICE, "snd_core_audio: error getting device parameters", false},
        {"stream refused", [](Layer& t) { t.m_fake->fail("open_stream", SND_ERR_REFUSED); }, SND_CORE_AUDIO_ERR_STREAM,
         "snd_core_audio: create audio units error"},
        {"playback refused",
         [](Layer& t) {
             // The capture stream opens, the playback stream cannot (no such rate): the first is
             // closed again.
             t.m_fake->change([](snd_server_state& state) { state.find(SND_DIRECTION_OUTPUT, "spk")->rate = 500000; });
         },
         SND_CORE_AUDIO_ERR_STREAM, "snd_core_audio: create audio units error", false},
    };
    // The rows run on a rebuilt fixture. m_lines is emptied as well, because "no server" and "no
    // back end" expect the same log line and the second would otherwise pass on the line of the
    // first.
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_lines.clear();
        SetUp();
        // Volumes that a successful start would raise: the gain test below sees a microphone at
        // 0.5 go to 1 and a speaker at 0.05 go to 0.25. With louder devices an empty journal would
        // prove nothing.
        m_fake->change([](snd_server_state& state) {
            state.find(SND_DIRECTION_INPUT, "mic")->volume = 0.5;
            state.find(SND_DIRECTION_OUTPUT, "spk")->volume = 0.05;
        });
        ASSERT_EQ(open_layer(), 0);
        c.script(*this);
        EXPECT_EQ(m_layer->ops.start(m_layer), c.status);
        EXPECT_TRUE(logged(c.line));
        // No capture stream may stay open. This matters most for "playback refused", where capture
        // had already opened when the start failed.
        EXPECT_EQ(m_fake->run_cycle(SND_DIRECTION_INPUT), SND_ERR_ARGUMENT);
        // Undoes the scripts of the first two rows. Failures set with fail() were used up by the
        // start above, so they need no undoing. The rows with passing = false keep their missing
        // microphone or impossible rate, so a second start would fail again and is skipped.
        snd_device_monitor::set_shared(m_monitor);
        m_fake->set_server_running(true);
        // Nothing was prepared, so nothing was written.
        EXPECT_EQ(writes(), std::vector<std::string>{});
        // A failed start is not a started layer: stop does nothing, a new start works.
        EXPECT_EQ(m_layer->ops.stop(m_layer), 0);
        if (c.passing) {
            EXPECT_EQ(m_layer->ops.start(m_layer), 0);
            EXPECT_EQ(m_layer->ops.stop(m_layer), 0);
        }
    }
}

// Checks which path a start takes and which streams it opens. Use of vqe comes either from the
// parameter or by force, and a forced row is one where use_vqe was 0 but the layer took the vqe
// path anyway. The rows force it when the server has no echo cancellation, when service is 2, and
// when only the microphone is Bluetooth.
TEST_F(Layer, StreamsFollowThePathAndTheNodes)
{
    struct path_case {
        const char* name;
        int32_t service;
        bool use_vqe;
        bool echo_cancel; // the server can
        std::function<void(Layer&)> script;
        // Whether a capture stream is expected. Service 2 opens none, and capture_rate is then 0
        // and never divided by. Playback is expected in each row, also with service 1.
        bool capture;
        double capture_rate;
        double playback_rate;
        bool forced; // "forcing vqe"
        const char* path;
    };
    const auto bluetooth_mic = [](Layer& t) {
        snd_node mic = make_node(SND_DIRECTION_INPUT, "bt-mic", "Headset", "bluez_card.1", SND_TRANSPORT_BLUETOOTH);
        mic.rate = 16000;
        t.m_fake->add_node(mic);
        t.m_fake->set_default_node(SND_DIRECTION_INPUT, "bt-mic");
    };
    // Both nodes carry the same card name, "bluez_card.1". That pair stays on the system path,
    // while the Bluetooth microphone next to the ordinary speaker is forced to vqe.
    const auto bluetooth_headset = [](Layer& t) {
        snd_node mic = make_node(SND_DIRECTION_INPUT, "bt-mic", "Headset", "bluez_card.1", SND_TRANSPORT_BLUETOOTH);
        snd_node spk = make_node(SND_DIRECTION_OUTPUT, "bt-spk", "Headset", "bluez_card.1", SND_TRANSPORT_BLUETOOTH);
        mic.rate = 16000;
        spk.rate = 16000;
        t.m_fake->add_node(mic);
        t.m_fake->add_node(spk);
        t.m_fake->set_default_node(SND_DIRECTION_INPUT, "bt-mic");
        t.m_fake->set_default_node(SND_DIRECTION_OUTPUT, "bt-spk");
    };
    // Slows the microphone alone, to tell the paths apart by rate. On the system path playback
    // follows the microphone, so "system" expects 16000 for both. On the vqe path each stream
    // keeps its own node's rate, so "system refused" expects 16000 in and 48000 out.
    const auto slow_mic = [](Layer& t) {
        t.m_fake->change([](snd_server_state& state) { state.find(SND_DIRECTION_INPUT, "mic")->rate = 16000; });
    };
    const path_case cases[] = {
        {"vqe", 3, true, true, {}, true, 48000, 48000, false, "snd_core_audio: path: vqe"},
        {"system", 3, false, true, slow_mic, true, 16000, 16000, false, "snd_core_audio: path: system"},
        {"system refused", 3, false, false, slow_mic, true, 16000, 48000, true, "snd_core_audio: path: vqe"},
        {"speaker only", 2, false, true, {}, false, 0, 48000, true, "snd_core_audio: path: vqe"},
        {"microphone only", 1, true, true, {}, true, 48000, 48000, false, "snd_core_audio: path: vqe"},
        {"bluetooth microphone", 3, false, true, bluetooth_mic, true, 16000, 48000, true, "snd_core_audio: path: vqe"},
        {"bluetooth headset", 3, false, true, bluetooth_headset, true, 16000, 16000, false,
         "snd_core_audio: path: system"},
    };
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_lines.clear();
        SetUp();
        // Set before the layer opens and starts, since a server without echo cancellation turns a
        // wish for the system path into vqe.
        m_fake->set_echo_cancel_available(c.echo_cancel);
        if (c.script)
            c.script(*this);
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_SERVICE, c.service);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, c.use_vqe);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        ASSERT_EQ(cycles(3), SND_OK);
        EXPECT_TRUE(logged(c.path));
        // Compared both ways, so a line that should be absent fails too. Without the clearing of
        // m_lines, "microphone only" would find the line logged by "speaker only" before it.
        EXPECT_EQ(logged("snd_core_audio: forcing vqe"), c.forced);

        // A stream's rate shows in its cycle times: 512 frames a cycle.
        const std::vector<double> in = cycle_times(*m_fake, SND_DIRECTION_INPUT);
        const std::vector<double> out = cycle_times(*m_fake, SND_DIRECTION_OUTPUT);
        // These are assertions because the lines below index the second entry. An unwanted capture
        // stream would show up here as a size other than 0.
        ASSERT_EQ(in.size(), c.capture ? 3u : 0u);
        ASSERT_EQ(out.size(), 3u);
        if (c.capture) {
            EXPECT_NEAR(in[1] - in[0], 512 / c.capture_rate, 1e-9);
        }
        // For example, 512 / 48000 is about 0.01067 s between cycles and 512 / 16000 is 0.032 s,
        // far enough apart for the tolerance of 1e-9 to tell the rates.
        EXPECT_NEAR(out[1] - out[0], 512 / c.playback_rate, 1e-9);
        // Stereo out: two samples a frame.
        EXPECT_EQ(m_fake->played().size(), 3u * 512 * 2);
        // A microphone: the client gets its samples at 16 kHz, at most 512 x 16000 / rate a cycle
        // (the chain delivers what it could pair with the speaker's samples).
        if (c.capture) {
            // The upper bound is 3 x 512 x 16000 / 48000 = 512 samples for a 48 kHz microphone and
            // 1536 for one at 16 kHz. Only the bound is checked, because the exact number depends
            // on the pairing.
            EXPECT_GT(m_client.mic.size(), 0u);
            EXPECT_LE(static_cast<double>(m_client.mic.size()), std::ceil(3 * 512 * 16000 / c.capture_rate));
            EXPECT_EQ(m_client.ends[1], 3);
        }
        // Index 0 counts playback and index 1 capture, one for each cycle run. Playback is checked
        // outside the condition because it runs in the rows without a microphone too.
        EXPECT_EQ(m_client.ends[0], 3);
        // The server's defaults are never written, whichever path.
        for (const std::string& w : writes())
            EXPECT_EQ(w.find("set_default"), std::string::npos) << w;
        close_layer();
    }
}

// Runs the same Bluetooth microphone and speaker twice, first on two cards and then on one. The
// card name is the only difference, so a change of builtin_ec in the metrics can come from nothing
// else.
TEST_F(Layer, OneBluetoothHeadsetBothWaysTellsTheChainItLikelyCancelsEchoItself)
{
    for (bool headset : {false, true}) {
        SCOPED_TRACE(headset);
        TearDown();
        SetUp();
        snd_node mic = make_node(SND_DIRECTION_INPUT, "bt-mic", "Headset", "bluez_card.1", SND_TRANSPORT_BLUETOOTH);
        snd_node spk = make_node(SND_DIRECTION_OUTPUT, "bt-spk", "Headset", headset ? "bluez_card.1" : "bluez_card.2",
                                 SND_TRANSPORT_BLUETOOTH);
        m_fake->add_node(mic);
        m_fake->add_node(spk);
        m_fake->set_default_node(SND_DIRECTION_INPUT, "bt-mic");
        m_fake->set_default_node(SND_DIRECTION_OUTPUT, "bt-spk");
        // Starts zeroed, so valid stays 0 until the callback copies a record in. The layer keeps a
        // pointer to this local, and close_layer() runs before it goes out of scope.
        vqe2_metrics last{};
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_metrics_callback(
            m_layer, [](const vqe2_metrics* record, void* user) { *static_cast<vqe2_metrics*>(user) = *record; },
            &last);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        // A metrics record a second of the chain's clock.
        ASSERT_EQ(cycles(200), SND_OK);
        ASSERT_EQ(last.valid, 1);
        EXPECT_EQ(last.builtin_ec, headset ? 1.0f : 0.0f);
        close_layer();
    }
}

// The layer is only opened here, never started: device changes are reported without running
// streams.
TEST_F(Layer, DeviceChangesReachTheCallbackOnceABurstUntilItIsRemoved)
{
    // Atomic because the callback writes from the device thread while the test thread polls.
    struct changes {
        std::atomic<int> count{0};
        std::atomic<snd_core_audio*> seen{nullptr};
    } heard;
    ASSERT_EQ(open_layer(), 0);
    ASSERT_EQ(m_layer->ops.set_device_change_callback(
                  m_layer,
                  [](snd_core_audio* self, void* user) {
                      auto* h = static_cast<changes*>(user);
                      h->seen = self;
                      ++h->count;
                  },
                  &heard),
              0);
    m_fake->add_node(make_node(SND_DIRECTION_INPUT, "usb-mic", "USB"));
    // The callback arrives from another thread, so the test waits for it instead of reading the
    // count at once.
    EXPECT_TRUE(eventually([&] { return heard.count.load() >= 1; }));
    EXPECT_EQ(heard.seen.load(), m_layer);
    // Without a callback nothing is called. The device thread runs its jobs in order: once a
    // listener saw the later volume event, the removal's device-list job had its turn.
    const int before = heard.count.load();
    ASSERT_EQ(m_layer->ops.set_device_change_callback(m_layer, nullptr, nullptr), 0);
    std::atomic<bool> volume_seen{false};
    // This listener is a marker, not the thing under test. A volume event does not itself cause a
    // device-change callback, so it can follow the removal without disturbing the count. It writes
    // to a local, which is why it is removed by its token before the test ends.
    const uint64_t token = m_monitor->add_listener([&](const snd_event& event) {
        if (event.type == SND_EVENT_VOLUME_CHANGED)
            volume_seen = true;
    });
    m_fake->remove_node(SND_DIRECTION_INPUT, "usb-mic");
    m_fake->press_volume_keys(SND_DIRECTION_OUTPUT, "spk", -1);
    EXPECT_TRUE(eventually([&] { return volume_seen.load(); }));
    m_monitor->remove_listener(token);
    EXPECT_EQ(heard.count.load(), before);
}

// Gives the layer one stored device that exists and one that does not, and checks that the first
// is used, that the second falls back to the default, and that neither choice changes the server's
// own defaults.
TEST_F(Layer, StoredDevicesAreUsedAndTheirIdsReportedElseTheDefaults)
{
    // Needed for the system path: without the server's echo cancellation, use_vqe = 0 would be
    // overridden.
    m_fake->set_echo_cancel_available(true);
    snd_node usb = make_node(SND_DIRECTION_INPUT, "usb-mic", "USB", "usb_card");
    // Differs from the default microphone's 48000, so the cycle time below tells which of the two
    // was opened.
    usb.rate = 16000;
    m_fake->add_node(usb);
    // An output that is neither stored nor the default. Expecting "spk" below therefore shows that
    // the fallback picks the default and not just another output.
    snd_node hdmi = make_node(SND_DIRECTION_OUTPUT, "hdmi", "HDMI", "hdmi_card");
    m_fake->add_node(hdmi);
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 0);
    // The system path with a chosen microphone: its stream opens on it, the default stays.
    const snd_server_state state = m_fake->current();
    const std::string usb_uid = snd_device_uid(state, *state.find(SND_DIRECTION_INPUT, "usb-mic"));
    m_layer->ops.set_input_uid(m_layer, usb_uid.c_str());
    // An identifier that matches no node is no error: start still answers 0 and the default
    // speaker is reported.
    m_layer->ops.set_output_uid(m_layer, "no-such-device");
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    EXPECT_EQ(m_layer->ops.get_input_device(m_layer), snd_device_id_for_uid(usb_uid));
    const std::string spk_uid = snd_device_uid(state, *state.find(SND_DIRECTION_OUTPUT, "spk"));
    EXPECT_EQ(m_layer->ops.get_output_device(m_layer), snd_device_id_for_uid(spk_uid));
    ASSERT_EQ(cycles(2), SND_OK);
    const std::vector<double> in = cycle_times(*m_fake, SND_DIRECTION_INPUT);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_NEAR(in[1] - in[0], 512.0 / 16000, 1e-9); // the USB microphone's rate
    EXPECT_EQ(m_fake->current().default_source, "mic");
    for (const std::string& w : writes())
        EXPECT_EQ(w.find("set_default"), std::string::npos) << w;
}

// Compares the complete, ordered list of device writes after start and again after stop, so an
// extra, missing or reordered write fails.
TEST_F(Layer, GainsArePreparedAtStartAndRestoredAtStop)
{
    struct gain_case {
        const char* name;
        bool use_vqe;
        int32_t service;
        double mic_volume;
        bool mic_mute;
        double spk_volume;
        bool spk_mute;
        std::vector<std::string> at_start;
        // Stop writes back volumes but not mutes: the first row starts with both devices muted and
        // ends with them unmuted. It also writes the speaker's old volume when start had left it
        // alone, as in "master at 0.1 stays".
        std::vector<std::string> at_stop; // after what start wrote
        const char* refused = nullptr;    // the server refuses this write once
        const char* line = nullptr;
    };
    // In the first row start unmutes the microphone and raises it from 0.5 to 1, then unmutes the
    // speaker and lifts it from 0.05 to 0.25. A speaker at 0.1 is already loud enough and keeps
    // its volume. With service 2 nothing is written at all, even for a muted speaker at 0.05.
    const gain_case cases[] = {
        {"muted, quiet master",
         true,
         3,
         0.5,
         true,
         0.05,
         true,
         {"set_mute mic 0", "set_volume mic 1", "set_mute spk 0", "set_volume spk 0.25"},
         {"set_volume mic 0.5", "set_volume spk 0.05"}},
        {"master at 0.1 stays",
         true,
         3,
         0.8,
         false,
         0.1,
         false,
         {"set_volume mic 1"},
         {"set_volume mic 0.8", "set_volume spk 0.1"}},
        {"system path",
         false,
         3,
         0.3,
         false,
         0.6,
         false,
         {"set_volume mic 1"},
         {"set_volume mic 0.3", "set_volume spk 0.6"}},
        {"speaker only", true, 2, 0.3, true, 0.05, true, {}, {}},
        // A microphone gain that cannot be set is neither used nor restored; the start goes on.
        {"microphone gain refused",
         false,
         3,
         0.3,
         false,
         0.6,
         false,
         {"set_volume mic 1 failed"},
         {"set_volume spk 0.6"},
         "set_volume",
         "snd_core_audio: failed setting gain on input device element 0"},
        {"unmute refused",
         false,
         3,
         0.3,
         true,
         0.6,
         false,
         {"set_mute mic 0 failed", "set_volume mic 1"},
         {"set_volume mic 0.3", "set_volume spk 0.6"},
         "set_mute",
         "snd_core_audio: failed to auto unmute input"},
    };
    for (const gain_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_fake->set_echo_cancel_available(true);
        // Changes made this way are not journalled as writes, so the lists below hold only what
        // the layer did.
        m_fake->change([&](snd_server_state& state) {
            snd_node* mic = state.find(SND_DIRECTION_INPUT, "mic");
            snd_node* spk = state.find(SND_DIRECTION_OUTPUT, "spk");
            mic->volume = c.mic_volume;
            mic->mute = c.mic_mute;
            spk->volume = c.spk_volume;
            spk->mute = c.spk_mute;
        });
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, c.use_vqe);
        m_layer->ops.set_param(m_layer, SND_PARAM_SERVICE, c.service);
        // Armed just before start and used once, so it hits the first write of that kind. That is
        // the microphone's, because the input is prepared before the output.
        if (c.refused)
            m_fake->fail(c.refused, SND_ERR_REFUSED);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        EXPECT_EQ(writes(), c.at_start);
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
        // The journal keeps growing, so after stop it has to hold the start's writes followed by
        // the stop's.
        std::vector<std::string> all = c.at_start;
        all.insert(all.end(), c.at_stop.begin(), c.at_stop.end());
        EXPECT_EQ(writes(), all);
        close_layer();
    }
}

// Covers the three sides of the stored gains: which ones a start applies, which ones a stop saves,
// and that they are kept apart by pair of microphone and speaker. The identifiers are taken once
// and stay usable because each SetUp() brings back the same two devices.
TEST_F(Layer, TheGainMemoryIsUsedAtStartAndSavedAtStopPerDevicePair)
{
    const snd_server_state state = m_fake->current();
    const std::string mic_uid = snd_device_uid(state, *state.find(SND_DIRECTION_INPUT, "mic"));
    const std::string spk_uid = snd_device_uid(state, *state.find(SND_DIRECTION_OUTPUT, "spk"));
    // Fetched anew at each use instead of kept, because rows rely on starting with an empty
    // memory: "quiet microphone" expects no entry right after "both" has saved one.
    auto memory = [] { return snd_gain_memory_shared().get(); };

    // Use at start: the microphone gain always, the speaker gain only when quieter than the
    // current one or with the master at 0.
    struct use_case {
        const char* name;
        float stored_mic;
        float stored_spk;
        double master;
        double mic_written;
        double spk_written; // < 0: the speaker is not written
        const char* spk_line;
    };
    const use_case uses[] = {
        {"quieter speaker", -6, -30, 0.5, snd_volume_from_db(-6), snd_volume_from_db(-30),
         "snd_core_audio: using persisted spk gain"},
        {"louder speaker", -6, -3, 0.5, snd_volume_from_db(-6), -1, "snd_core_audio: not using persisted spk gain"},
        {"louder speaker, master 0", -6, -3, 0.0, snd_volume_from_db(-6), snd_volume_from_db(-3),
         "snd_core_audio: using persisted spk gain"},
    };
    for (const use_case& u : uses) {
        SCOPED_TRACE(u.name);
        TearDown();
        m_lines.clear();
        SetUp();
        m_fake->change([&](snd_server_state& s) { s.find(SND_DIRECTION_OUTPUT, "spk")->volume = u.master; });
        snd_gain_memory_store(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_MIC, u.stored_mic);
        snd_gain_memory_store(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_SPK, u.stored_spk);
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        EXPECT_TRUE(logged("snd_core_audio: using persisted mic gain"));
        EXPECT_TRUE(logged(u.spk_line));
        EXPECT_NEAR(volume(SND_DIRECTION_INPUT, "mic"), u.mic_written, 1e-4);
        // The speaker is judged by its journal, since its volume alone could not tell an untouched
        // speaker from one written with the same value. The first entry is the write made by
        // start.
        std::vector<double> spk_writes;
        for (const snd_fake_write& w : m_fake->journal()) {
            if (w.node == "spk" && w.operation == "set_volume")
                spk_writes.push_back(w.value);
        }
        if (u.spk_written >= 0) {
            ASSERT_FALSE(spk_writes.empty());
            EXPECT_NEAR(spk_writes.front(), u.spk_written, 1e-4);
        } else {
            // Nothing written at start (a master of 0.5 is loud enough).
            EXPECT_TRUE(spk_writes.empty());
        }
        close_layer();
    }

    // Save at stop: what the volumes are then, each only above its floor (0.1 and 0.02).
    struct save_case {
        const char* name;
        double mic_volume;
        double spk_volume;
        bool mic_saved;
        bool spk_saved;
    };
    // The last row sits exactly on both floors and is saved, so the limits are inclusive: 0.1 is
    // kept, 0.05 is not.
    const save_case saves[] = {
        {"both", 0.5, 0.5, true, true},
        {"quiet microphone", 0.05, 0.5, false, true},
        {"quiet speaker", 0.5, 0.01, true, false},
        {"both quiet", 0.05, 0.01, false, false},
        {"at the floors", 0.1, 0.02, true, true},
    };
    for (const save_case& s : saves) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        ASSERT_EQ(open_layer(), 0);
        m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
        ASSERT_EQ(m_layer->ops.start(m_layer), 0);
        // Set between start and stop, as a user would while the layer runs. Stop has to read these
        // values before it writes the old volumes back, or it would save the wrong gains.
        m_fake->change([&](snd_server_state& st) {
            st.find(SND_DIRECTION_INPUT, "mic")->volume = s.mic_volume;
            st.find(SND_DIRECTION_OUTPUT, "spk")->volume = s.spk_volume;
        });
        ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
        // No volume up to 1 converts to a gain of +1 dB, so a lookup that answered 0 without
        // filling in the value would fail the checks below.
        float mic_gain = 1, spk_gain = 1;
        EXPECT_EQ(snd_gain_memory_lookup(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_MIC, &mic_gain)
                      == 0,
                  s.mic_saved);
        EXPECT_EQ(snd_gain_memory_lookup(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_SPK, &spk_gain)
                      == 0,
                  s.spk_saved);
        if (s.mic_saved) {
            EXPECT_NEAR(mic_gain, snd_volume_to_db(s.mic_volume), 1e-3);
        }
        if (s.spk_saved) {
            EXPECT_NEAR(spk_gain, snd_volume_to_db(s.spk_volume), 1e-3);
        }
        close_layer();
    }

    // One memory per pair: another microphone keeps its own.
    TearDown();
    SetUp();
    snd_node usb = make_node(SND_DIRECTION_INPUT, "usb-mic", "USB", "usb_card");
    m_fake->add_node(usb);
    const snd_server_state now = m_fake->current();
    const std::string usb_uid = snd_device_uid(now, *now.find(SND_DIRECTION_INPUT, "usb-mic"));
    // Only the default microphone's pair gets a gain. The start with the USB microphone and the
    // same speaker must not find it.
    snd_gain_memory_store(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_MIC, -12);
    ASSERT_EQ(open_layer(), 0);
    m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, 1);
    m_layer->ops.set_input_uid(m_layer, usb_uid.c_str());
    ASSERT_EQ(m_layer->ops.start(m_layer), 0);
    EXPECT_TRUE(logged("snd_core_audio: found no persisted autogain info for mic"));
    // 0.7 is above the microphone's floor, so this stop does save, under the USB microphone's
    // pair.
    m_fake->change([](snd_server_state& st) { st.find(SND_DIRECTION_INPUT, "usb-mic")->volume = 0.7; });
    ASSERT_EQ(m_layer->ops.stop(m_layer), 0);
    float gain = 0;
    ASSERT_EQ(snd_gain_memory_lookup(memory(), usb_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_MIC, &gain), 0);
    EXPECT_NEAR(gain, snd_volume_to_db(0.7), 1e-3);
    ASSERT_EQ(snd_gain_memory_lookup(memory(), mic_uid.c_str(), spk_uid.c_str(), SND_GAIN_MEMORY_MIC, &gain), 0);
    // Compared exactly: the other pair's stop must not have touched this entry, and -12 needs no
    // conversion.
    EXPECT_EQ(gain, -12);
}

} // namespace snd_core_audio_test
