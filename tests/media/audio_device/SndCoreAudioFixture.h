/*
 * Runs the device layer against a fake back end and records what comes out on the client's side.
 * SetUp builds the fake, its nodes, the shared monitor and then the logger; a test opens the
 * layer, starts it and drives it with cycles(), which calls client_io for samples and advances the
 * layer's clock. Recorded data sits behind mutexes because callbacks and events may run on other
 * threads. TearDown closes the layer before the monitor and logger it works with.
 */
#pragma once

// A device layer (snd_core_audio) over the scripted fake as the process's back end: a speaker and
// a microphone at 48 kHz, manual cycles unless paced, a test clock for the layer, the log lines
// and everything the client callback saw.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/device/snd_core_audio.h"
#include "media/audio_client/device/snd_device_identity.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_gain_memory.h"
#include "media/audio_client/device/snd_recorder.h"
#include "tests/media/audio_device/FakeDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps the raw microphone samples (kind 1) the layer records, without allocating.
struct near_end_recorder : snd_recorder {
    std::mutex mutex;
    std::vector<int16_t> near;
    uint64_t far_samples = 0;

    near_end_recorder()
    {
        // Room for 4,194,304 samples is taken here, before any cycle runs, so that recording need
        // not allocate later.
        near.reserve(1 << 22);
        record = [](snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count) {
            auto* r = static_cast<near_end_recorder*>(self);
            std::lock_guard lock(r->mutex);
            // A block that does not fit is dropped whole; growing the vector would allocate inside
            // a cycle and upset the allocation count.
            if (kind == SND_RECORD_NEAR_END && r->near.size() + count <= r->near.capacity())
                r->near.insert(r->near.end(), samples, samples + count);
            if (kind == SND_RECORD_FAR_END)
                r->far_samples += count;
            return 0;
        };
        // The other operations are stubs that report zero, so the layer has something to call for
        // each of them.
        speaker = [](snd_recorder*, int16_t*, uint32_t) { return 0; };
        start = [](snd_recorder*, int) { return 0; };
        length = [](snd_recorder*) { return 0u; };
        finish = [](snd_recorder*) {};
    }
};

// The newest metrics record of a layer's chain.
struct metrics_log {
    std::mutex mutex;
    vqe2_metrics newest{};

    void attach(snd_core_audio* layer)
    {
        // The layer is given this object's address, so the log has to outlive the layer's use of
        // the callback.
        layer->ops.set_metrics_callback(
            layer,
            [](const vqe2_metrics* record, void* user) {
                auto* log = static_cast<metrics_log*>(user);
                std::lock_guard lock(log->mutex);
                log->newest = *record;
            },
            this);
    }
    vqe2_metrics last()
    {
        std::lock_guard lock(mutex);
        return newest;
    }
};

// Sum of squares, so sign does not matter: the samples 3 and -4 give 25, and no samples give 0.
inline double energy(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

class SndCoreAudioFixture : public ::testing::Test {
public:
    // What the client callback saw; filled without allocating (room made up front).
    struct client_side {
        std::mutex mutex;
        std::vector<int16_t> mic; // every microphone sample delivered
        std::vector<double> mic_times;
        // Entry i belongs to entry i of mic_times: the number of samples in the delivery that
        // began at that time.
        std::vector<uint32_t> mic_counts;
        std::vector<double> spk_times;
        int ends[2] = {0, 0}; // end-of-cycle calls by direction
        int16_t tone = 0;     // the speaker plays noise of this amplitude (0: silence)
        uint32_t noise = 12345;
        uint64_t spk_samples = 0;
    };

    void SetUp() override
    {
        snd_gain_memory_uninstall();
        m_fake = std::make_shared<snd_fake_backend>();
        // The fake's clock stands still at 1,000,000 microseconds, which is why tests expect
        // stream times near 1.0 s. It is separate from m_now, the layer's clock.
        m_fake->set_clock([] { return uint64_t{1000000}; });
        add_desk();
        m_monitor = std::make_shared<snd_device_monitor>(m_fake);
        ASSERT_EQ(m_monitor->start(), SND_OK);
        snd_device_monitor::set_shared(m_monitor);
        set_up_client();
    }

    // The test's logger and an empty client side (a fixture over another back end calls it too).
    void set_up_client()
    {
        ASSERT_EQ(qlog_logger_create(&m_logger), 0);
        m_logger->set_callback(
            m_logger,
            [](int, const char* text, void* user) {
                auto* self = static_cast<SndCoreAudioFixture*>(user);
                // Keeping the line allocates on the calling thread, possibly within a cycle; the
                // flag makes counted() pass over exactly that stretch.
                logging = true;
                {
                    std::lock_guard lock(self->m_linesMutex);
                    self->m_lines.emplace_back(text);
                }
                logging = false;
            },
            this);
        // Tests with several cases call TearDown and SetUp again on the same object, so old
        // results are emptied here. The log lines, tone and noise state carry over; a case that
        // needs fresh lines clears m_lines itself.
        m_client.mic.clear();
        m_client.mic_times.clear();
        m_client.mic_counts.clear();
        m_client.spk_times.clear();
        m_client.ends[0] = m_client.ends[1] = 0;
        m_client.spk_samples = 0;
        m_remakes = 0;
        // These capacities are the limits client_io checks. At the 16 kHz that open_layer asks
        // for, the microphone room lasts about 262 seconds.
        m_client.mic.reserve(1 << 22);
        m_client.mic_times.reserve(1 << 16);
        m_client.mic_counts.reserve(1 << 16);
        m_client.spk_times.reserve(1 << 16);
    }

    void TearDown() override
    {
        // The layer holds the logger and the address of m_client, so it must be gone before the
        // logger is destroyed.
        close_layer();
        snd_device_monitor::set_shared(nullptr);
        if (m_monitor)
            m_monitor->stop();
        if (m_logger)
            m_logger->destroy(m_logger);
        snd_gain_memory_uninstall();
    }

    // The built-in speaker and microphone of a laptop, the defaults.
    void add_desk()
    {
        snd_node spk = make_node(SND_DIRECTION_OUTPUT, "spk", "Speakers", "", SND_TRANSPORT_BUILT_IN);
        spk.active_port = "analog-output-speaker";
        spk.port_kind = SND_PORT_SPEAKER;
        snd_node mic = make_node(SND_DIRECTION_INPUT, "mic", "Microphone", "", SND_TRANSPORT_BUILT_IN);
        // Replaces the builder's two channels: this microphone is mono.
        mic.channels = 1;
        mic.active_port = "analog-input-internal-mic";
        mic.port_kind = SND_PORT_MIC;
        m_fake->add_node(spk);
        m_fake->add_node(mic);
        m_fake->set_default_node(SND_DIRECTION_OUTPUT, "spk");
        m_fake->set_default_node(SND_DIRECTION_INPUT, "mic");
    }

    static int client_io(void* samples, uint32_t count, int32_t direction, void* user, double time)
    {
        auto* c = static_cast<client_side*>(user);
        std::lock_guard lock(c->mutex);
        // A call without samples marks the end of a cycle, so it is only counted, by direction: 1
        // is the microphone, anything else the speaker.
        if (!samples) {
            ++c->ends[direction == 1 ? 1 : 0];
            return 0;
        }
        auto* s = static_cast<int16_t*>(samples);
        if (direction == 1) {
            if (c->mic.size() + count <= c->mic.capacity())
                c->mic.insert(c->mic.end(), s, s + count);
            // Times and counts are reserved alike and grow together, so one check covers both.
            if (c->mic_times.size() < c->mic_times.capacity()) {
                c->mic_times.push_back(time);
                c->mic_counts.push_back(count);
            }
        } else {
            for (uint32_t i = 0; i < count; ++i, ++c->spk_samples) {
                // A linear congruential step that relies on unsigned wraparound. The upper 16 bits
                // are used because the low bits of such a sequence repeat quickly.
                c->noise = c->noise * 1664525u + 1013904223u;
                const int32_t r = static_cast<int32_t>(c->noise >> 16) - 32768; // -32768 .. 32767
                // Scales to the tone: r = 16384 with a tone of 8000 gives 4000. The product stays
                // within 32 bits, as neither factor exceeds 32768 in size.
                s[i] = static_cast<int16_t>(r * c->tone / 32768);
            }
            if (c->spk_times.size() < c->spk_times.capacity())
                c->spk_times.push_back(time);
        }
        return 0;
    }

    // The client pointer is really the address of m_remakes, as open_layer passes it, so it may
    // only be cast back and never used as a client.
    static void remake(audio_client_s* client) { reinterpret_cast<std::atomic<int>*>(client)->fetch_add(1); }

    int open_layer()
    {
        int status = snd_core_audio_open(&m_layer, 1, SND_CORE_AUDIO_FORMAT_S16, client_io, &m_client, m_logger, 16000,
                                         nullptr, reinterpret_cast<audio_client_s*>(&m_remakes), remake);
        // The clock can be set only on a layer that opened. The layer then reads m_now through the
        // pointer, so time stands still unless a test or cycles() moves it.
        if (status == 0)
            snd_core_audio_set_clock(
                m_layer, [](void* user) { return static_cast<std::atomic<uint64_t>*>(user)->load(); }, &m_now);
        return status;
    }

    void close_layer()
    {
        if (m_layer)
            m_layer->ops.destroy(m_layer);
        // Clearing the pointer lets TearDown call this again after a test has already closed its
        // layer.
        m_layer = nullptr;
    }

    // Rounds of a playback then a capture cycle; the layer's clock moves on by one cycle each.
    int cycles(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int status = m_fake->run_cycles(1);
            // Integer division makes this 10,666 microseconds, whatever rate the nodes have. It is
            // added before the status check, so a failed cycle takes time too.
            m_now += 512 * 1000000ull / 48000;
            if (status != SND_OK)
                return status;
        }
        return SND_OK;
    }

    bool logged(const std::string& text)
    {
        std::lock_guard lock(m_linesMutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_linesMutex);
        return m_lines;
    }

    // The fake's writes as "operation node value" texts, failures marked.
    std::vector<std::string> writes()
    {
        std::vector<std::string> out;
        for (const snd_fake_write& w : m_fake->journal()) {
            char value[32];
            // Four significant digits, so a successful write of 0.5 to "mic" ends in "mic 0.5".
            snprintf(value, sizeof value, "%.4g", w.value);
            out.push_back(w.operation + " " + w.node + " " + value + (w.status == SND_OK ? "" : " failed"));
        }
        return out;
    }

    // Waits at most 5 s for the condition (events reach the layer on the device thread).
    static bool eventually(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The condition is tried before the deadline is looked at, so it runs at least once. The
        // limit is real time, not m_now.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    double volume(snd_direction direction, const std::string& node)
    {
        // The state is kept in a local because the node found points into it; -1 stands for no
        // such node.
        const snd_server_state state = m_fake->current();
        const snd_node* found = state.find(direction, node);
        return found ? found->volume : -1;
    }

    // Set while the test's logger keeps a line (its allocations are the test's, not the layer's).
    static inline thread_local bool logging = false;

    std::shared_ptr<snd_fake_backend> m_fake;
    std::shared_ptr<snd_device_monitor> m_monitor;
    qlog_logger* m_logger = nullptr;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
    client_side m_client;
    // Atomic because the request for a new layer can come from the device thread while the test
    // polls it.
    std::atomic<int> m_remakes{0};
    std::atomic<uint64_t> m_now{5000000};
    snd_core_audio* m_layer = nullptr;
};
