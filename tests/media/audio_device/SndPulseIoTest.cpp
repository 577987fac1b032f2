#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_pulse_backend.h"
#include "tests/media/audio_device/PrivatePulseServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <numbers>
#include <unistd.h>

namespace snd_pulse_io_test {

using namespace std::chrono_literals;

constexpr uint32_t quantum = 512;

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One stream's cycles as its callback saw them: the handed time and the clock at the call, the
// samples (channel 0), and the failed cycles. A playback stream plays a sine of the given
// frequency on every channel; after closed is set, any call is a fault.
struct io_log {
    uint32_t channels = 1;
    uint32_t rate = 48000;
    double tone_hz = 0;
    float tone_amplitude = 0.5f;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<double, double>> times; // (time handed, clock at the call), good cycles
    std::vector<float> samples;
    uint64_t frames_played = 0;
    int failed = 0;
    std::atomic<bool> closed{false};
    std::atomic<bool> called_after_close{false};

    snd_io_handler handler()
    {
        return [this](snd_direction direction, float* data, uint32_t frames, double time) {
            const double now = monotonic_seconds();
            if (closed)
                called_after_close = true;
            std::lock_guard lock(mutex);
            if (!data) {
                ++failed;
            } else {
                if (direction == SND_DIRECTION_OUTPUT && tone_hz > 0) {
                    for (uint32_t i = 0; i < frames; ++i) {
                        const double phase =
                            2 * std::numbers::pi * tone_hz * static_cast<double>(frames_played + i) / rate;
                        for (uint32_t c = 0; c < channels; ++c)
                            data[i * channels + c] = tone_amplitude * static_cast<float>(std::sin(phase));
                    }
                    frames_played += frames;
                }
                for (uint32_t i = 0; i < frames; ++i)
                    samples.push_back(data[i * channels]);
                times.emplace_back(time, now);
            }
            changed.notify_all();
            return 0;
        };
    }
    bool wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }
    size_t good_cycles()
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
    int failed_cycles()
    {
        std::lock_guard lock(mutex);
        return failed;
    }
};

// Whether the times handed to a stream's cycles (from cycle from on) lie between min_ahead and
// max_ahead seconds from the clock at the call, capture's a quantum apart (steps). Playback may jump
// where the sink ran dry (what follows such a gap is heard that much later), and a loaded machine
// may hold up a few callbacks: 95 % of the cycles keep to the bounds, and so does the median.
void expect_times(const std::vector<std::pair<double, double>>& times, size_t from, double min_ahead, double max_ahead,
                  bool steps, const char* what)
{
    size_t off_step = 0, off_clock = 0;
    std::vector<double> aheads;
    for (size_t i = from + 1; i < times.size(); ++i) {
        const double step = times[i].first - times[i - 1].first;
        if (steps && std::fabs(step - quantum / 48000.0) > 0.002)
            ++off_step;
        const double ahead = times[i].first - times[i].second;
        aheads.push_back(ahead);
        if (!(ahead > min_ahead && ahead < max_ahead))
            ++off_clock;
    }
    ASSERT_FALSE(aheads.empty()) << what;
    std::sort(aheads.begin(), aheads.end());
    const double median = aheads[aheads.size() / 2];
    EXPECT_GT(median, min_ahead) << what;
    EXPECT_LT(median, max_ahead) << what;
    EXPECT_LE(off_step * 20, aheads.size()) << what << ": steps off one quantum by more than 2 ms";
    EXPECT_LE(off_clock * 20, aheads.size())
        << what << ": times off the clock; from " << aheads.front() << " to " << aheads.back() << " s";
}

// Closes the capture stream whose callback uses the test's locals, however the test ends.
struct input_closer {
    snd_pulse_backend* backend;
    ~input_closer() { backend->close_stream(SND_DIRECTION_INPUT); }
};

// The level in dB relative to full scale (RMS) and the frequency (from rising zero crossings,
// interpolated) of a stretch of a signal.
double rms_db(const std::vector<float>& signal, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(signal[i]) * signal[i];
    return 10 * std::log10(sum / static_cast<double>(count) + 1e-20);
}

double frequency_of(const std::vector<float>& signal, size_t from, size_t count, uint32_t rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < from + count; ++i) {
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0)
                first = at;
            else
                ++crossings;
            last = at;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0;
}

// Whether a stretch holds no silence: where a sink ran dry, its monitor hears exact zeros, runs of
// which a tone never has.
bool without_silence(const std::vector<float>& signal, size_t from, size_t count)
{
    constexpr int longest_quiet_run = 3;
    int quiet = 0;
    for (size_t i = from; i < from + count; ++i) {
        quiet = std::fabs(signal[i]) < 1e-6f ? quiet + 1 : 0;
        if (quiet > longest_quiet_run)
            return false;
    }
    return true;
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? NAN : values[values.size() / 2];
}

// The median over the blocks of a stretch of what measure gives for each block: a few blocks of
// silence (the sink ran dry on a loaded machine) do not move it.
double median_of_blocks(size_t from, size_t count, size_t block, const std::function<double(size_t, size_t)>& measure)
{
    std::vector<double> values;
    for (size_t at = from; at + block <= from + count; at += block)
        values.push_back(measure(at, block));
    return median_of(std::move(values));
}

// The libpulse back end on the private server, behind a monitor for its events; refuses any other
// server.
class SndPulseIo : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string server = private_pulse_server();
        if (server.empty())
            GTEST_SKIP() << "no private PulseAudio in this run (scripts/test starts one)";
        connect(server);
        snd_server_state state;
        ASSERT_EQ(m_backend->state(&state), SND_OK);
        ASSERT_TRUE(is_marked_test_server(state)) << "refusing a server without the kivo.ci=1 devices";
        ASSERT_EQ(pactl("set-sink-volume vspk 100%"), 0);
        ASSERT_EQ(pactl("set-sink-mute vspk 0"), 0);
        ASSERT_EQ(pactl("set-source-volume vspk.monitor 100%"), 0);
    }
    void TearDown() override
    {
        if (m_backend) {
            m_backend->close_stream(SND_DIRECTION_INPUT);
            m_backend->close_stream(SND_DIRECTION_OUTPUT);
        }
        m_modules.unload_all();
        m_monitor.reset();
        if (!private_pulse_server().empty())
            pactl("set-sink-volume vspk 100%");
    }

    void connect(const std::string& server)
    {
        m_backend = std::make_shared<snd_pulse_backend>(server, "kivo-tests");
        m_monitor = std::make_unique<snd_device_monitor>(m_backend);
        m_monitor->add_listener([this](const snd_event& event) {
            if (event.type == SND_EVENT_STREAM_FAILED) {
                std::lock_guard lock(m_eventMutex);
                m_streamFailures.push_back(event.direction);
                m_eventChanged.notify_all();
            }
        });
        ASSERT_EQ(m_monitor->start(), SND_OK) << server;
    }
    // Waits until the backend lists the node (its events come after the module loaded).
    bool listed(snd_direction direction, const std::string& name)
    {
        return wait_until([&] {
            snd_server_state state;
            return m_backend->state(&state) == SND_OK && state.find(direction, name);
        });
    }
    bool stream_failure_reported(snd_direction direction, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_eventMutex);
        return m_eventChanged.wait_for(lock, timeout, [&] {
            return std::find(m_streamFailures.begin(), m_streamFailures.end(), direction) != m_streamFailures.end();
        });
    }
    int open(snd_direction direction, const std::string& node, io_log& log, bool echo_cancel = false)
    {
        log.channels = direction == SND_DIRECTION_OUTPUT ? 2 : 1;
        snd_io_format format;
        format.rate = log.rate;
        format.channels = log.channels;
        format.frames = quantum;
        format.echo_cancel = echo_cancel;
        return m_backend->open_stream(direction, node, format, log.handler());
    }
    // The server's filter modules, as a desktop's PulseAudio loads them: on demand they load an
    // echo-cancel pair for streams that want one (and, for a call, for those that do not say).
    void load_filter_modules()
    {
        ASSERT_FALSE(m_modules.load("module-filter-heuristics").empty());
        ASSERT_FALSE(m_modules.load("module-filter-apply").empty());
    }
    std::vector<std::string> listed_nodes()
    {
        std::vector<std::string> nodes;
        snd_device_list* list = nullptr;
        if (m_monitor->get_devices(&list) != SND_OK)
            return nodes;
        for (uint32_t i = 0; i < list->count; ++i)
            nodes.emplace_back(list->devices[i]->node);
        snd_device_list_free(list);
        return nodes;
    }

    // Logs live as long as the test's streams, which TearDown closes.
    io_log& make_log() { return m_logs.emplace_back(); }

    std::shared_ptr<snd_pulse_backend> m_backend;
    std::unique_ptr<snd_device_monitor> m_monitor;
    std::list<io_log> m_logs;
    loaded_modules m_modules;
    std::mutex m_eventMutex;
    std::condition_variable m_eventChanged;
    std::vector<snd_direction> m_streamFailures;
};

// A 1 kHz tone played to the speaker comes back from its monitor at its level and frequency, and
// the playout times lie ahead of the clock. (The monitor's own times may lie a little ahead too:
// the null sink renders ahead of time.) The private server's null sink wakes up to two seconds late
// for its first stream and then renders what it missed at once: what comes after three seconds of
// cycles is measured. The tone is measured in the 10 ms blocks that hold no silence: where the sink
// ran dry (a loaded machine starves the stream or the server), its monitor heard silence, and a
// block with such a gap says nothing of the tone's level or pitch; the test waits for 50 blocks
// without one. Each silence in the tone must be a time the sink ran dry or data was lost.
TEST_F(SndPulseIo, ToneOnTheSpeakerComesBackFromItsMonitorInTime)
{
    io_log& played = make_log();
    played.tone_hz = 1000;
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vspk.monitor", recorded), SND_OK);
    ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", played), SND_OK);
    const size_t second_of_cycles = 48000 / quantum;
    ASSERT_TRUE(played.wait([&] { return played.times.size() >= 3 * second_of_cycles; }, 15s));
    ASSERT_TRUE(recorded.wait([&] { return recorded.times.size() >= 3 * second_of_cycles; }, 15s));
    const snd_pulse_io_counts steady = m_backend->io_counts();
    const size_t played_steady = played.good_cycles();
    // The stretch measured starts a few cycles on, past the silence of a sink that ran dry just
    // before (it lasts until the stream has filled the sink's buffer again).
    constexpr size_t margin_cycles = 20;
    const size_t recorded_cycles = recorded.good_cycles();
    size_t recorded_steady = 0;
    ASSERT_TRUE(recorded.wait([&] {
        recorded_steady = recorded.samples.size();
        return recorded.times.size() >= recorded_cycles + margin_cycles;
    }));
    // Ten periods of the tone a block; the blocks without silence, by their first sample, and the
    // runs of blocks with silence (one for each time the tone stopped).
    constexpr size_t block = 480;
    constexpr size_t blocks_wanted = 50;
    std::vector<size_t> whole;
    uint64_t silences = 0;
    size_t scanned = recorded_steady;
    ASSERT_TRUE(recorded.wait(
        [&] {
            for (; scanned + block <= recorded.samples.size(); scanned += block) {
                const bool was_whole =
                    scanned == recorded_steady || (!whole.empty() && whole.back() == scanned - block);
                if (without_silence(recorded.samples, scanned, block))
                    whole.push_back(scanned);
                else if (was_whole)
                    ++silences;
            }
            return scanned >= recorded_steady + 48000 && whole.size() >= blocks_wanted;
        },
        20s))
        << "the tone came back whole in " << whole.size() << " of " << (scanned - recorded_steady) / block
        << " blocks; the sink ran dry " << m_backend->io_counts().underflows - steady.underflows << " times";
    ASSERT_TRUE(played.wait([&] { return played.times.size() >= played_steady + second_of_cycles; }, 10s));
    // A few cycles more, so that the server's word of a sink that ran dry in the stretch has come.
    ASSERT_TRUE(recorded.wait([&] { return recorded.samples.size() >= scanned + margin_cycles * quantum; }));
    const snd_pulse_io_counts after = m_backend->io_counts();
    m_backend->close_stream(SND_DIRECTION_OUTPUT);
    m_backend->close_stream(SND_DIRECTION_INPUT);
    // While data flows the watchdog stays quiet: a stall of the server may cost a cycle or two, and
    // each stall long enough to run the sink dry or lose captured data two more.
    const uint64_t stalls = (after.underflows - steady.underflows) + (after.overflows - steady.overflows);
    EXPECT_LE(after.watchdog_cycles, steady.watchdog_cycles + 2 + 2 * stalls) << stalls << " stalls";
    // The tone stops only where the sink ran dry or captured data was lost, once each time at most.
    EXPECT_LE(silences, stalls) << "the tone stopped " << silences << " times; the sink ran dry "
                                << after.underflows - steady.underflows << " times, data was lost "
                                << after.overflows - steady.overflows << " times";

    std::lock_guard lock(recorded.mutex);
    std::lock_guard played_lock(played.mutex);
    const std::vector<float>& heard = recorded.samples;
    std::vector<double> levels, frequencies;
    for (size_t at : whole) {
        levels.push_back(rms_db(heard, at, block));
        frequencies.push_back(frequency_of(heard, at, block, 48000));
    }
    const double expected_db = 20 * std::log10(played.tone_amplitude / std::sqrt(2.0));
    EXPECT_NEAR(median_of(levels), expected_db, 1.0);
    EXPECT_NEAR(median_of(frequencies), 1000, 5);

    // A sink that ran dry reports no latency: what is written then is heard at once, at the back
    // end's clock, which it read a little before this callback read the test's.
    expect_times(played.times, played_steady, -0.001, 0.3, false, "playback");
}

// A click played at a playout time comes back from the speaker's monitor at that capture time:
// both times name the moment the sound is at the node, from opposite sides.
TEST_F(SndPulseIo, AClickIsCapturedFromTheMonitorAtItsPlayoutTime)
{
    io_log& recorded = make_log();
    std::atomic<bool> click{false};
    std::atomic<double> clicked_at{0};
    std::atomic<int> played_cycles{0};
    snd_pulse_backend* backend = m_backend.get();
    const struct closer {
        snd_pulse_backend* backend;
        ~closer() { backend->close_stream(SND_DIRECTION_OUTPUT); }
    } output_closer{backend};
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vspk.monitor", recorded), SND_OK);
    snd_io_format format;
    format.channels = 2;
    format.frames = quantum;
    ASSERT_EQ(backend->open_stream(SND_DIRECTION_OUTPUT, "vspk", format,
                                   [&](snd_direction, float* samples, uint32_t, double time) {
                                       ++played_cycles;
                                       if (samples && click.exchange(false)) {
                                           // 1 ms at full scale, 100 frames into the cycle.
                                           std::fill(samples + 200, samples + 296, 0.9f);
                                           clicked_at = time + 100 / 48000.0;
                                       }
                                       return 0;
                                   }),
              SND_OK);
    // Past the null sink's late start; then clicks until one was played and captured without the
    // sink running dry or captured data being lost around it, each given 300 ms to come back. A
    // dry spell puts off what is written after it (the server starts the stream again only once
    // its buffer is refilled), later than the time the cycle was handed, and a hole does the same
    // to the capture times until the server's time line comes again. The server queues 32 ms for
    // the stream, so the sink runs dry only where the stream's thread or the server's is held up
    // longer: both run with real-time precedence (the stream's thread asks for it, the server's
    // sink thread has it), and on a loaded machine a few clicks in a hundred meet a dry spell.
    ASSERT_TRUE(wait_until([&] { return played_cycles >= 300; }, 15000ms));
    const auto end = std::chrono::steady_clock::now() + 20s;
    int clicks = 0;
    while (std::chrono::steady_clock::now() < end) {
        size_t before;
        {
            std::lock_guard lock(recorded.mutex);
            before = recorded.samples.size();
        }
        const snd_pulse_io_counts counts = m_backend->io_counts();
        clicked_at = 0;
        click = true;
        ++clicks;
        ASSERT_TRUE(wait_until([&] { return clicked_at > 0; }));
        ASSERT_TRUE(recorded.wait(
            [&] { return !recorded.times.empty() && recorded.times.back().first > clicked_at + 0.3; }, 5000ms));
        const snd_pulse_io_counts after = m_backend->io_counts();
        if (after.underflows != counts.underflows || after.overflows != counts.overflows)
            continue;
        std::lock_guard lock(recorded.mutex);
        double heard_at = 0;
        for (size_t i = before; i < recorded.samples.size() && heard_at == 0; ++i) {
            if (recorded.samples[i] > 0.5f)
                heard_at = recorded.times[i / quantum].first + static_cast<double>(i % quantum) / 48000;
        }
        ASSERT_GT(heard_at, 0) << "the click never came back";
        EXPECT_NEAR(heard_at, clicked_at.load(), 0.020) << "click " << clicks;
        return;
    }
    ADD_FAILURE() << "the sink ran dry or captured data was lost around each of " << clicks << " clicks in 20 s";
}

// What a module of the server makes arrives as it is: a 1 kHz sine source.
TEST_F(SndPulseIo, SineSourceArrivesAtItsFrequency)
{
    ASSERT_FALSE(m_modules.load("module-sine-source source_name=kivo-sine rate=48000 frequency=1000").empty());
    ASSERT_TRUE(listed(SND_DIRECTION_INPUT, "kivo-sine"));
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "kivo-sine", recorded), SND_OK);
    ASSERT_TRUE(recorded.wait([&] { return recorded.samples.size() >= 72000; }, 10s));
    m_backend->close_stream(SND_DIRECTION_INPUT);
    std::lock_guard lock(recorded.mutex);
    EXPECT_NEAR(median_of_blocks(24000, 48000, 2400,
                                 [&](size_t at, size_t n) { return frequency_of(recorded.samples, at, n, 48000); }),
                1000, 5);
    EXPECT_GT(rms_db(recorded.samples, 24000, 48000), -40);
}

// A microphone's samples were captured before they are handed over, by less than 200 ms, and one
// cycle's a quantum after the one before. (A sine source renders ahead of time, so the null source
// stands in; the first cycles may still go by the configured latency.)
TEST_F(SndPulseIo, CaptureTimesFollowTheClock)
{
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", recorded), SND_OK);
    // A second of cycles that keep to the clock. A starved process catches up on what was captured
    // meanwhile, all of it late by the stall, so the second is the newest one that holds, waited for.
    const size_t second = 48000 / quantum;
    size_t from = 10;
    recorded.wait(
        [&] {
            if (recorded.times.size() < 10 + second)
                return false;
            const size_t start = recorded.times.size() - second;
            size_t kept = 0;
            for (size_t i = start + 1; i < recorded.times.size(); ++i) {
                const double ahead = recorded.times[i].first - recorded.times[i].second;
                kept += ahead > -0.2 && ahead < 0;
            }
            if (kept * 20 < (second - 1) * 19)
                return false;
            from = start;
            return true;
        },
        20s);
    m_backend->close_stream(SND_DIRECTION_INPUT);
    std::lock_guard lock(recorded.mutex);
    expect_times(recorded.times, from, -0.2, 0, true, "capture");
}

// A node that goes while a stream is on it fails the stream (it is never moved elsewhere): the
// failure is reported, and the watchdog runs failed cycles until the stream is closed, after which
// nothing is called.
TEST_F(SndPulseIo, LostNodeFailsTheStreamAndTheWatchdogKeepsThePace)
{
    const std::string module = m_modules.load("module-null-sink sink_name=kivo-doomed sink_properties=kivo.ci=1");
    ASSERT_FALSE(module.empty());
    ASSERT_TRUE(listed(SND_DIRECTION_OUTPUT, "kivo-doomed"));
    ASSERT_TRUE(listed(SND_DIRECTION_INPUT, "kivo-doomed.monitor"));
    io_log& played = make_log();
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "kivo-doomed", played), SND_OK);
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "kivo-doomed.monitor", recorded), SND_OK);
    // Past the null sink's late start (see above).
    ASSERT_TRUE(played.wait([&] { return played.times.size() >= 200; }, 10s));
    ASSERT_TRUE(recorded.wait([&] { return recorded.times.size() >= 200; }, 10s));
    const int played_failed = played.failed_cycles();
    const int recorded_failed = recorded.failed_cycles();
    const uint64_t watchdog_before = m_backend->io_counts().watchdog_cycles;

    ASSERT_TRUE(m_modules.unload(module));
    EXPECT_TRUE(stream_failure_reported(SND_DIRECTION_OUTPUT, 2s));
    EXPECT_TRUE(stream_failure_reported(SND_DIRECTION_INPUT, 2s));
    const size_t played_good = played.good_cycles();
    // About ten a second: three within a second and a half even on a loaded machine.
    EXPECT_TRUE(played.wait([&] { return played.failed >= played_failed + 3; }, 1500ms)) << played.failed_cycles();
    EXPECT_TRUE(recorded.wait([&] { return recorded.failed >= recorded_failed + 3; }, 1500ms))
        << recorded.failed_cycles();
    EXPECT_GE(m_backend->io_counts().watchdog_cycles, watchdog_before + 6);
    EXPECT_TRUE(wait_until([&] {
        snd_server_state state;
        return m_backend->state(&state) == SND_OK && state.find(SND_DIRECTION_OUTPUT, "vspk")
            && !state.find(SND_DIRECTION_OUTPUT, "kivo-doomed");
    }));
    // A stream moved to another sink would have gone on playing.
    EXPECT_EQ(played.good_cycles(), played_good) << "the stream was moved";

    m_backend->close_stream(SND_DIRECTION_OUTPUT);
    played.closed = true;
    m_backend->close_stream(SND_DIRECTION_INPUT);
    recorded.closed = true;
    // The next streams run their cycles; the closed ones stay silent meanwhile.
    io_log& after = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", after), SND_OK);
    ASSERT_TRUE(after.wait([&] { return after.times.size() >= 30; }));
    EXPECT_FALSE(played.called_after_close);
    EXPECT_FALSE(recorded.called_after_close);
}

// Opening checks its arguments and the node; a direction holds one stream; a stream may close
// itself from its own callback, which is then its last.
TEST_F(SndPulseIo, OpenRefusesWhatCannotBeAndAStreamClosesItself)
{
    io_log& first = make_log();
    io_log& second = make_log();
    snd_io_format format;
    format.frames = quantum;
    format.rate = 0;
    EXPECT_EQ(m_backend->open_stream(SND_DIRECTION_INPUT, "vmic", format, first.handler()), SND_ERR_ARGUMENT);
    format.rate = 48000;
    EXPECT_EQ(m_backend->open_stream(SND_DIRECTION_INPUT, "vmic", format, nullptr), SND_ERR_ARGUMENT);
    EXPECT_EQ(open(SND_DIRECTION_INPUT, "nowhere", first), SND_ERR_NO_NODE);
    EXPECT_EQ(open(SND_DIRECTION_OUTPUT, "vmic", first), SND_ERR_NO_NODE);
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "", first), SND_OK);
    EXPECT_EQ(open(SND_DIRECTION_INPUT, "vmic", second), SND_ERR_ARGUMENT);
    m_backend->close_stream(SND_DIRECTION_INPUT);

    std::atomic<int> calls{0};
    std::atomic<int> after_close{0};
    snd_pulse_backend* backend = m_backend.get();
    const input_closer closer{backend};
    ASSERT_EQ(backend->open_stream(SND_DIRECTION_INPUT, "vmic", format,
                                   [&](snd_direction, float*, uint32_t, double) {
                                       if (++calls > 3)
                                           ++after_close;
                                       if (calls == 3)
                                           backend->close_stream(SND_DIRECTION_INPUT);
                                       return 0;
                                   }),
              SND_OK);
    // Another stream's cycles mark time; the closed one ran exactly three.
    io_log& pace = make_log();
    ASSERT_TRUE(wait_until([&] { return calls >= 3; }, 5000ms));
    ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", pace), SND_OK);
    ASSERT_TRUE(pace.wait([&] { return pace.times.size() >= 30; }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(after_close, 0);
    // The direction is free again.
    m_backend->close_stream(SND_DIRECTION_OUTPUT);
    EXPECT_EQ(open(SND_DIRECTION_INPUT, "vmic", second), SND_OK);
}

// The server goes away under open streams: the failure comes within a second, and closing after it
// is clean.
TEST(SndPulseIoServer, KilledServerFailsTheStreamsWithinASecond)
{
    own_pulse_server server;
    if (private_pulse_server().empty())
        GTEST_SKIP() << "no private PulseAudio in this run (scripts/test starts one)";
    ASSERT_TRUE(server.start()) << server.log();
    auto backend = std::make_shared<snd_pulse_backend>(server.address(), "kivo-tests");
    ASSERT_EQ(backend->start(), SND_OK);
    snd_server_state state;
    ASSERT_EQ(backend->state(&state), SND_OK);
    ASSERT_TRUE(is_marked_test_server(state)) << "refusing a server without the kivo.ci=1 devices";

    io_log recorded, played;
    snd_io_format format;
    format.frames = quantum;
    format.channels = 1;
    ASSERT_EQ(backend->open_stream(SND_DIRECTION_INPUT, "vmic", format, recorded.handler()), SND_OK);
    format.channels = 2;
    played.channels = 2;
    ASSERT_EQ(backend->open_stream(SND_DIRECTION_OUTPUT, "vspk", format, played.handler()), SND_OK);
    ASSERT_TRUE(recorded.wait([&] { return recorded.times.size() >= 5; }));
    ASSERT_TRUE(played.wait([&] { return played.times.size() >= 5; }));

    const auto killed = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_TRUE(recorded.wait([&] { return recorded.failed > 0; }, 1000ms));
    EXPECT_TRUE(played.wait([&] { return played.failed > 0; }, 1000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1100ms);
    backend->close_stream(SND_DIRECTION_INPUT);
    backend->close_stream(SND_DIRECTION_OUTPUT);
    format.channels = 1;
    EXPECT_EQ(backend->open_stream(SND_DIRECTION_INPUT, "vmic", format, recorded.handler()), SND_ERR_NO_SERVER);
    backend->stop();
}

// Without the server's filter modules no canceller comes: the system path's second stream is
// refused after its wait, and the vqe path opens on the nodes asked for. Both carry the call's role
// and their own filter wish.
TEST_F(SndPulseIo, WithoutFilterModulesTheSystemPathIsRefusedAndTheVqePathOpens)
{
    io_log& played = make_log();
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", recorded, true), SND_OK);
    std::string streams;
    ASSERT_EQ(pactl("list source-outputs", &streams), 0);
    EXPECT_NE(streams.find("media.role = \"phone\""), std::string::npos) << streams;
    EXPECT_NE(streams.find("filter.want = \"echo-cancel\""), std::string::npos) << streams;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", played, true), SND_ERR_NOT_SUPPORTED);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, snd_pulse_backend::echo_cancel_wait);
    m_backend->close_stream(SND_DIRECTION_INPUT);

    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", recorded), SND_OK);
    ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", played), SND_OK);
    ASSERT_EQ(pactl("list sink-inputs", &streams), 0);
    EXPECT_NE(streams.find("media.role = \"phone\""), std::string::npos) << streams;
    EXPECT_NE(streams.find("filter.suppress = \"echo-cancel\""), std::string::npos) << streams;
    EXPECT_TRUE(recorded.wait([&] { return recorded.times.size() >= 20; }));
}

// With them (a desktop's PulseAudio), the system path's streams end up on one echo-cancel pair
// that the server loaded for them, which the device list never shows; the vqe path's streams get
// no canceller, although a call's role would draw one, and cannot be moved.
TEST_F(SndPulseIo, WithFilterModulesTheSystemPathSitsOnOneHiddenCanceller)
{
    load_filter_modules();
    if (HasFatalFailure())
        return;
    {
        io_log& played = make_log();
        io_log& recorded = make_log();
        ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", recorded, true), SND_OK);
        ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", played, true), SND_OK);
        EXPECT_EQ(echo_cancel_modules(), 1);
        const std::string source = m_backend->stream_node(SND_DIRECTION_INPUT);
        const std::string sink = m_backend->stream_node(SND_DIRECTION_OUTPUT);
        EXPECT_NE(source, "vmic");
        EXPECT_NE(sink, "vspk");
        snd_server_state state;
        ASSERT_EQ(m_backend->state(&state), SND_OK);
        const snd_node* input = state.find(SND_DIRECTION_INPUT, source);
        const snd_node* output = state.find(SND_DIRECTION_OUTPUT, sink);
        ASSERT_TRUE(input && output) << source << " " << sink;
        EXPECT_EQ(input->owner_module, "module-echo-cancel");
        EXPECT_EQ(input->owner_module_index, output->owner_module_index);
        EXPECT_TRUE(input->autoloaded && output->autoloaded);
        const std::vector<std::string> listed = listed_nodes();
        EXPECT_EQ(std::count(listed.begin(), listed.end(), source), 0);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), sink), 0);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "vmic"), 1);
        EXPECT_TRUE(recorded.wait([&] { return recorded.times.size() >= 20; }));
        EXPECT_TRUE(played.wait([&] { return played.times.size() >= 20; }));
        m_backend->close_stream(SND_DIRECTION_INPUT);
        m_backend->close_stream(SND_DIRECTION_OUTPUT);
    }
    // The pair may outlive its streams for a while; the vqe path's streams never draw another.
    const int cancellers = echo_cancel_modules();
    ASSERT_GE(cancellers, 0);
    io_log& played = make_log();
    io_log& recorded = make_log();
    ASSERT_EQ(open(SND_DIRECTION_INPUT, "vmic", recorded), SND_OK);
    ASSERT_EQ(open(SND_DIRECTION_OUTPUT, "vspk", played), SND_OK);
    ASSERT_TRUE(recorded.wait([&] { return recorded.times.size() >= 20; }));
    ASSERT_TRUE(played.wait([&] { return played.times.size() >= 20; }));
    EXPECT_EQ(echo_cancel_modules(), cancellers);
    EXPECT_EQ(m_backend->stream_node(SND_DIRECTION_INPUT), "vmic");
    EXPECT_EQ(m_backend->stream_node(SND_DIRECTION_OUTPUT), "vspk");
    std::string outputs;
    ASSERT_EQ(pactl("list short source-outputs", &outputs), 0);
    const std::string index = outputs.substr(0, outputs.find('\t'));
    EXPECT_NE(pactl("move-source-output " + index + " vspk.monitor"), 0) << outputs;
    m_backend->close_stream(SND_DIRECTION_INPUT);
    m_backend->close_stream(SND_DIRECTION_OUTPUT);
    // Without the filter modules, what they loaded goes too (the next tests see the plain server).
    EXPECT_TRUE(m_modules.unload_all());
    EXPECT_TRUE(wait_until([&] { return echo_cancel_modules() == 0; }));
}

// Volume writes from inside a cycle are answered later, outside any cycle, each once, and take
// effect; while the cycle runs no more than the back end's slots are taken.
TEST_F(SndPulseIo, VolumeWritesFromACycleAreAnsweredOutsideIt)
{
    struct answered_t {
        std::atomic<int> count{0};
        std::atomic<int> failed{0};
        std::atomic<bool> in_cycle{false};
        std::atomic<bool> answered_in_cycle{false};
    } answered;
    constexpr size_t asked_count = snd_pulse_backend::nowait_capacity + 1;
    std::array<std::atomic<int>, asked_count> asked;
    for (std::atomic<int>& status : asked)
        status = -1;
    std::atomic<bool> first{true};
    snd_pulse_backend* backend = m_backend.get();
    const input_closer closer{backend};
    snd_io_format format;
    format.frames = quantum;
    ASSERT_EQ(backend->open_stream(SND_DIRECTION_INPUT, "vmic", format,
                                   [&](snd_direction, float*, uint32_t, double) {
                                       answered.in_cycle = true;
                                       for (size_t i = 0; first && i < asked_count; ++i) {
                                           asked[i] = backend->set_volume_nowait(
                                               SND_DIRECTION_OUTPUT, "vspk", 0.5,
                                               [](void* user, int status) {
                                                   auto* a = static_cast<answered_t*>(user);
                                                   a->answered_in_cycle = a->in_cycle.load();
                                                   a->failed += status != SND_OK;
                                                   ++a->count;
                                               },
                                               &answered);
                                       }
                                       first = false;
                                       answered.in_cycle = false;
                                       return 0;
                                   }),
              SND_OK);
    ASSERT_TRUE(wait_until([&] { return answered.count == static_cast<int>(asked_count - 1); }, 5000ms));
    for (size_t i = 0; i + 1 < asked_count; ++i)
        EXPECT_EQ(asked[i], SND_OK) << i;
    EXPECT_EQ(asked[asked_count - 1], SND_ERR_BUSY);
    EXPECT_EQ(answered.failed, 0);
    EXPECT_FALSE(answered.answered_in_cycle);
    std::string shown;
    ASSERT_EQ(pactl("get-sink-volume vspk", &shown), 0);
    EXPECT_NE(shown.find("-18.06 dB"), std::string::npos) << shown;
    m_backend->close_stream(SND_DIRECTION_INPUT);
    EXPECT_EQ(answered.count, static_cast<int>(asked_count - 1));

    auto ignore = [](void*, int) {};
    EXPECT_EQ(backend->set_volume_nowait(SND_DIRECTION_OUTPUT, "vspk", 1.5, ignore, nullptr), SND_ERR_ARGUMENT);
    EXPECT_EQ(backend->set_volume_nowait(SND_DIRECTION_OUTPUT, std::string(300, 'x'), 1, ignore, nullptr),
              SND_ERR_ARGUMENT);
    std::atomic<int> missing{-1};
    ASSERT_EQ(backend->set_volume_nowait(
                  SND_DIRECTION_OUTPUT, "nowhere", 1,
                  [](void* user, int status) { *static_cast<std::atomic<int>*>(user) = status; }, &missing),
              SND_OK);
    EXPECT_TRUE(wait_until([&] { return missing == SND_ERR_NO_NODE; }));
    snd_pulse_backend stopped(private_pulse_server(), "kivo-tests");
    EXPECT_EQ(stopped.set_volume_nowait(SND_DIRECTION_OUTPUT, "vspk", 1, ignore, nullptr), SND_ERR_NO_SERVER);
}

} // namespace snd_pulse_io_test
