#pragma once

// The microphone and speaker streams of one audio client against the fake audio server, driven
// pass by pass the way the media stream drives them: the harness connects through the connector
// (over the WebSocket or the DTLS transport), installs the transport's receive callback, begins
// IO on both streams and runs passes (the speaker's service, then the microphone's tick). The
// device side is the product's device layer (its front end and the layer) over the scripted sound
// server, whose cycles the harness runs by hand: after every pass the server's microphone hears
// 20 ms more of a tone and the cycles due by then run (512 frames at 48 kHz each, a playback then
// a capture), either on the pass's own thread or on a device thread of the harness, where a pass's
// step runs alongside the microphone's tick and the test's work up to the next pass, which waits
// for it before the speaker's service. The layer's cycles do not line up with the passes: a pass's
// step may hand the microphone no frame, one or two.
//
// The streams may run on a manual clock that each pass moves by 20 ms, so that their time rules
// (pings once a second, time-outs of seconds) are met without waiting; the sound server's clock
// is then that clock too.

#include "tests/fakes/audio_server/FakeAudioServer.h"
#include "tests/fakes/audio_server/FakeAudioStream.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/base/signal_buf.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_front_end.h"
#include "media/audio_client/device/snd_recorder.h"
#include "media/audio_client/engine/audio_client.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/connector.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/stream/mic_stream.h"
#include "media/audio_client/stream/spk_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The streams as the audio client handle's stream part (no media stream): the handle's level and
// gap services reach them, and the handle destroys them with itself.
inline const audio_client_stream_ops* realStreamOps()
{
    static const audio_client_stream_ops ops = [] {
        audio_client_stream_ops streams = media_stream_client_ops;
        streams.media_create = nullptr;
        streams.media_start = nullptr;
        streams.media_stop = nullptr;
        streams.media_destroy = nullptr;
        return streams;
    }();
    return &ops;
}

// A clock the test moves.
struct ManualClock {
    std::atomic<uint64_t> nsec{1'000'000'000'000};
    static uint64_t read(void* self) { return static_cast<ManualClock*>(self)->nsec.load(); }
    void advanceUsec(uint64_t usec) { nsec += usec * 1000; }
};

struct StreamSetup {
    uint32_t mode = TRN_MODE_WS;
    int32_t codec = 6;
    uint8_t micMute = 0;                  // the connection record's
    std::optional<uint8_t> micMuteChosen; // set on the microphone stream before IO begins
    uint8_t spkMute = 0;
    uint32_t serverFlags = 0;
    int32_t micTone = 0; // the microphone stream's own test tone
    bool manualClock = true;
    bool deviceThread = false;
    double captureFrequency = 440; // what the sound server's microphone hears
    uint32_t locale = 1033;
};

class StreamHarness {
public:
    struct Report {
        std::vector<audio_client_profile_value> pairs;
    };

    explicit StreamHarness(fakes::FakeAudioServer& server) : m_server(server) { }
    ~StreamHarness() { tearDown(); }
    StreamHarness(const StreamHarness&) = delete;
    StreamHarness& operator=(const StreamHarness&) = delete;

    // Makes the client and the streams, connects and begins IO; the devices are opened and
    // started. Fails the test on the way (check with HasFatalFailure).
    void start(const StreamSetup& setup)
    {
        m_setup = setup;
        sound->add_default_pair("spk", "mic");
        if (setup.manualClock)
            sound->set_clock([this] { return clock.nsec.load() / 1000; });
        monitor = std::make_shared<snd_device_monitor>(sound);
        ASSERT_EQ(monitor->start(), SND_OK);
        snd_device_monitor::set_shared(monitor);
        m_parts = {snd_front_end(), realStreamOps(), &audio_cues_client_ops};
        ASSERT_EQ(audio_client_create_with(&client, collectLine, this, &m_parts), 0);
        // The device layer, made as a session makes it.
        snd_s* snd = audio_client_get_snd(client);
        ASSERT_NE(snd, nullptr);
        ASSERT_EQ(snd_front_end()->set_diagnostic(snd, &m_counter), 0);
        ASSERT_EQ(mic_stream_create(&client->streams, nullptr, setup.micTone, 0, &mic), 0);
        client->mic_stream = mic;
        if (setup.micMuteChosen) {
            ASSERT_EQ(mic_stream_set_muted(mic, *setup.micMuteChosen), 0);
        }
        spk = spk_stream_alloc();
        ASSERT_NE(spk, nullptr);
        client->spk_stream = spk;
        ASSERT_EQ(spk_stream_init(spk, &client->streams, nullptr, 0, 0, collectVolumes, this, collectStrengths, this),
                  0);
        if (setup.manualClock) {
            mic_stream_set_clock(mic, ManualClock::read, &clock);
            spk_stream_set_clock(spk, ManualClock::read, &clock);
        }
        ASSERT_EQ(ssl_set_ca_file(m_server.caFile().c_str()), 0);
        ASSERT_EQ(trn_initialize(), 0);
        m_trn = true;
        record = trn_conn_rec_alloc();
        ASSERT_EQ(trn_conn_rec_init(record, setup.mode, "localhost", m_server.basePort(), "tk-streams", nullptr,
                                    nullptr, 4242, setup.locale, setup.codec, TRN_SERVICE_DUPLEX, setup.micMute,
                                    setup.spkMute, 0),
                  0);
        fakes::AuthAnswer answer;
        answer.serverFlags = setup.serverFlags;
        m_server.setAuthAnswers({answer});
        ASSERT_EQ(connector_create(&conn, record, 5'000'000, audio_client_get_logger(client)), 0);
        uint8_t answered = 0;
        ASSERT_EQ(conn->ops.open(conn, nullptr, &answered), CONNECTOR_OK);
        ASSERT_EQ(conn->ops.get_transport(conn, &transport, &transportState), 0);
        ASSERT_EQ(transport->set_callback(transportState, onTransport, this), 0);
        ASSERT_EQ(spk_stream_io_beginning(spk, record, transport, transportState), 0);
        ASSERT_EQ(_mic_stream_io_beginning(mic, record, transport, transportState, conn->ops.get_server_flags(conn)),
                  0);
        ASSERT_EQ(spk_stream_open_device(spk), 0);
        ASSERT_EQ(mic_stream_open_device(mic), 0);
        ASSERT_EQ(spk_stream_start_audio(spk), 0);
        ASSERT_EQ(_mic_stream_start_audio(mic), 0);
        for (const fakes::AudioConnection& c : m_server.connections())
            if (c.open)
                connection = c.id;
        ASSERT_NE(connection, 0);
        if (setup.deviceThread)
            m_device = std::thread([this] { deviceLoop(); });
    }

    // One pass: the speaker's service, the microphone's tick, then one device step. The codes of
    // the two streams (0 when they passed) with their classes.
    struct Pass {
        int spk = 0;
        int32_t spkClass = 0;
        int mic = 0;
        int32_t micClass = 0;
    };
    Pass pass(bool withDevice = true)
    {
        Pass result;
        if (m_setup.deviceThread) {
            // The step of the last pass is done before this pass writes the speaker's frame, as
            // a device paced by its own clock has played its share of the last 20 ms by then:
            // the speaker's queue holds the same frames at every cycle in every run.
            syncDevice();
        }
        result.spk = spk_stream_service(spk, &result.spkClass);
        if (withDevice && m_setup.deviceThread) {
            // This pass's step runs alongside the microphone's tick and whatever the test does
            // before the next pass.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_owed;
            m_wake.notify_all();
        }
        result.mic = mic_stream_tick(mic, &result.micClass);
        if (m_setup.manualClock)
            clock.advanceUsec(20'000);
        if (withDevice && !m_setup.deviceThread)
            deviceStep();
        return result;
    }
    // A pass of a poly brain serving clients: the speaker's service, then the microphone's frame
    // read and sent as it is (nothing mixed in), then one device step. The microphone's code.
    int polyPass()
    {
        int32_t cls = 0;
        EXPECT_EQ(spk_stream_service(spk, &cls), 0);
        std::vector<int16_t> frame(MIC_STREAM_FRAME);
        uint32_t count = 0;
        double captureTime = 0;
        int code = mic_stream_read_frame(mic, frame.data(), &count, &captureTime);
        if (code == 0 && count > 0)
            code = mic_stream_send_frame(mic, frame.data(), captureTime, nullptr, 0, nullptr, 0);
        if (m_setup.manualClock)
            clock.advanceUsec(20'000);
        deviceStep();
        return code;
    }
    // The microphone's tick alone, the clock moved on after it: its code, the class in *cls.
    int tickMic(int32_t* cls)
    {
        const int code = mic_stream_tick(mic, cls);
        if (m_setup.manualClock)
            clock.advanceUsec(20'000);
        flush();
        return code;
    }
    // Lets the transport send what was written (and deliver what arrived), as the speaker's
    // service does on every pass.
    void flush()
    {
        for (int i = 0; i < 3; ++i)
            transport->service(transportState, 0);
    }
    // n passes that must all succeed, paced at 20 ms of real time when the streams run on the
    // engine's clock.
    void run(int n, bool withDevice = true)
    {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            if (!m_setup.manualClock) {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
            Pass p = pass(withDevice);
            ASSERT_EQ(p.spk, 0) << "pass " << i;
            ASSERT_EQ(p.mic, 0) << "pass " << i;
        }
    }
    // Device steps alone (the clock stands) until a whole frame waits for the microphone stream,
    // at most five; not with a device thread. Whether one waits.
    bool deviceUntilQueued()
    {
        EXPECT_FALSE(m_setup.deviceThread);
        for (int i = 0; i < 5 && signal_buf_available(mic->signal_buffer) < MIC_STREAM_FRAME; ++i)
            deviceStep();
        return signal_buf_available(mic->signal_buffer) >= MIC_STREAM_FRAME;
    }
    // Until the device thread has done every step owed.
    void syncDevice()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_owed == 0; });
    }
    // Speaker services, without the microphone, until the condition holds or 10 s have passed.
    bool serviceUntil(const std::function<bool()>& condition)
    {
        return kivo::test::stepUntil(
            [&] {
                int32_t cls = 0;
                EXPECT_EQ(spk_stream_service(spk, &cls), 0);
                if (m_setup.manualClock)
                    clock.advanceUsec(20'000);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            condition);
    }

    void tearDown()
    {
        if (m_device.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_quit = true;
                m_wake.notify_all();
            }
            m_device.join();
        }
        // From here the server's own IO thread runs the cycles, as a sound server goes on while
        // the layer stops: the streams' stops are answered at once.
        if (monitor)
            sound->start_paced();
        if (spk)
            spk_stream_io_end(spk);
        if (mic)
            mic_stream_io_end(mic);
        if (conn) {
            conn->ops.close(conn, CONNECTOR_CLOSE_SILENT);
            conn->ops.destroy(conn);
            conn = nullptr;
        }
        trn_conn_rec_free(record);
        record = nullptr;
        if (client) {
            audio_client_destroy(client); // also the streams and the device layer
            EXPECT_FALSE(hasLine("timed out waiting for")) << "a stop found no IO cycle to answer it";
        }
        client = nullptr;
        mic = nullptr;
        spk = nullptr;
        if (m_trn)
            trn_terminate();
        m_trn = false;
        if (monitor) {
            sound->stop_paced();
            EXPECT_EQ(sound->calls_in_cycle(), std::vector<std::string>{}) << "an IO cycle waited for the server";
            snd_device_monitor::set_shared(nullptr);
            monitor->stop();
            monitor.reset();
        }
    }

    // The whole 20 ms frames the microphone stream took from the device layer.
    uint32_t captured() const { return static_cast<uint32_t>(m_counter.processed.load() / MIC_STREAM_FRAME); }
    std::vector<Report> volumeReports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_volumes;
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool hasLine(const std::string& text) const
    {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool transportClosed() const { return m_closed.load(); }

    ManualClock clock;
    // The sound server's microphone and speaker (48 kHz, the defaults) and its monitor, the
    // process's back end while the harness runs.
    std::shared_ptr<snd_fake_backend> sound = std::make_shared<snd_fake_backend>();
    std::shared_ptr<snd_device_monitor> monitor;
    audio_client_s* client = nullptr;
    mic_stream* mic = nullptr;
    spk_stream* spk = nullptr;
    trn_conn_rec* record = nullptr;
    connector* conn = nullptr;
    const trn_transport* transport = nullptr;
    void* transportState = nullptr;
    int connection = 0;

private:
    // 20 ms more of the tone for the server's microphone, then the cycles due by then.
    void deviceStep()
    {
        constexpr uint32_t rate = 48000;
        constexpr uint32_t pass = rate / 50;
        std::vector<float> tone(pass);
        for (uint32_t n = 0; n < pass; ++n) {
            const double t = static_cast<double>(m_capturedSamples + n) / rate;
            tone[n] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * m_setup.captureFrequency * t));
        }
        m_capturedSamples += pass;
        sound->queue_capture(tone);
        for (m_owedFrames += pass; m_owedFrames >= 512; m_owedFrames -= 512)
            EXPECT_EQ(sound->run_cycles(1), SND_OK);
    }

    void deviceLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_owed > 0; });
            if (m_owed == 0 && m_quit)
                return;
            lock.unlock();
            deviceStep();
            lock.lock();
            --m_owed;
            if (m_owed == 0)
                m_idle.notify_all();
        }
    }

    static void onTransport(int event, void* user, const uint8_t* bytes, size_t length)
    {
        auto* self = static_cast<StreamHarness*>(user);
        if (event == TRN_EVENT_RECEIVE)
            spk_stream_receive(self->spk, bytes, length);
        else if (event == TRN_EVENT_CLOSED)
            self->m_closed = true;
    }
    static void collectLine(int, const char* text, void* user)
    {
        auto* self = static_cast<StreamHarness*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.emplace_back(text);
    }
    static int collectVolumes(const audio_client_profile_value* pairs, int32_t count, void* user)
    {
        auto* self = static_cast<StreamHarness*>(user);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_volumes.push_back({std::vector<audio_client_profile_value>(pairs, pairs + count)});
        return 0;
    }
    static int collectStrengths(const audio_client_profile_value*, int32_t, void*) { return 0; }

    fakes::FakeAudioServer& m_server;
    StreamSetup m_setup;
    audio_client_parts m_parts{};
    bool m_trn = false;
    std::atomic<bool> m_closed{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    int m_owed = 0;
    bool m_quit = false;
    std::thread m_device;
    // The device step's own (the device thread's, when there is one).
    uint64_t m_capturedSamples = 0;
    uint32_t m_owedFrames = 0;
    // Counts the microphone samples the stream consumed, as the device layer hands them to its
    // diagnostic recorder.
    struct Counter : snd_recorder {
        std::atomic<uint64_t> processed{0};
        Counter()
        {
            record = [](snd_recorder* self, int32_t kind, const int16_t*, uint32_t count) {
                if (kind == SND_RECORD_PROCESSED)
                    static_cast<Counter*>(self)->processed += count;
                return 0;
            };
            speaker = [](snd_recorder*, int16_t*, uint32_t) { return 0; };
            start = [](snd_recorder*, int) { return 0; };
            length = [](snd_recorder*) -> uint32_t { return 0; };
            finish = [](snd_recorder*) {};
        }
    } m_counter;
    std::vector<Report> m_volumes;
    std::vector<std::string> m_lines;
};
