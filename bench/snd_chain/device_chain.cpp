/*
 * Runs the whole device layer over a scripted back end, and the library's chain alone at the same
 * rate, and turns both into time and echo figures. DeviceRun sets up the back end, the monitor and
 * the layer, in that order; each round() then drives one playback and one capture cycle. During a
 * cycle three callbacks write into the DeviceRun: the hook adds up the time, the client gathers
 * the processed microphone and the recorder the raw one. erleDb() compares the ends of those two
 * recordings, so it is asked only after the rounds.
 */
#include "bench/snd_chain/device_chain.h"

#include "bench/snd_chain/apm_chain.h"
#include "bench/snd_chain/chain_figures.h"
#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/device/snd_core_audio.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_fake_backend.h"
#include "media/audio_client/device/snd_recorder.h"
#include "support/SpeechSignal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace snd_chain {

namespace {

constexpr uint32_t kDeviceRate = 48000;
constexpr uint32_t kCycle = 512;
constexpr int kEchoMs = 40;
// A cycle of 512 frames at 48 kHz is 10.67 ms of audio: its time scaled to 10 ms.
constexpr double kPer10Ms = 10.0 / (1000.0 * kCycle / kDeviceRate);
// The target of the layer on its own voice processing: 2 % of a core.
constexpr double kVqeTargetUs = 200.0;

// Built on the first call and shared by every later run. Only its far end is played here; the echo
// itself comes from the fake's set_echo.
const speech_signal::EchoPath& speech16k()
{
    static const speech_signal::EchoPath p = speech_signal::echoPath(16000, 20.0, 120.0);
    return p;
}

// Sums in double: one square can reach 2^30, so a handful of loud samples would already overflow a
// 32-bit sum.
double energy(const int16_t* samples, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return sum;
}

class DeviceRun;

// Deriving from snd_recorder lets the captureless callbacks, which get only the base pointer, cast
// it back and find their DeviceRun.
struct RunRecorder : snd_recorder {
    DeviceRun* run = nullptr;
};

// The layer over the fake, cycles by hand. The client plays the speech signal and keeps what the
// microphone gives; the recorder keeps the raw microphone.
class DeviceRun {
public:
    explicit DeviceRun(bool vqe)
    {
        speech16k(); // made before the timing starts
        // Room for 64 s at 16 kHz. The callbacks append only while the samples fit, so a recording
        // never reallocates inside a timed cycle; once full, it stops growing.
        m_near.reserve(16000 * 64);
        m_mic.reserve(16000 * 64);
        m_fake = std::make_shared<snd_fake_backend>();
        snd_node spk;
        spk.direction = SND_DIRECTION_OUTPUT;
        spk.name = "spk";
        spk.description = "Speakers";
        spk.rate = kDeviceRate;
        spk.channels = 2;
        spk.latency_usec = 20000;
        spk.volume = 1.0;
        // The microphone starts as a copy of the speaker and so keeps its rate, latency and
        // volume.
        snd_node mic = spk;
        mic.direction = SND_DIRECTION_INPUT;
        mic.name = "mic";
        mic.description = "Microphone";
        mic.channels = 1;
        m_fake->add_node(spk);
        m_fake->add_node(mic);
        m_fake->set_default_node(SND_DIRECTION_OUTPUT, "spk");
        m_fake->set_default_node(SND_DIRECTION_INPUT, "mic");
        m_fake->set_echo(std::chrono::milliseconds(kEchoMs), 0.5);
        m_fake->set_echo_cancel_available(true);
        // Only the time between entering and leaving a callback counts, not the fake's own work
        // around it. One m_entered serves both directions, so their callbacks must not overlap.
        m_fake->set_cycle_hook([this](snd_direction, bool entering) {
            const auto now = std::chrono::steady_clock::now();
            if (entering)
                m_entered = now;
            else
                m_inside += now - m_entered;
        });
        m_monitor = std::make_shared<snd_device_monitor>(m_fake);
        m_monitor->start();
        // The layer is not handed the monitor when it is opened; it is published here, before the
        // open.
        snd_device_monitor::set_shared(m_monitor);
        qlog_logger_create(&m_logger);
        // Log lines are dropped, so that no output is written during the timed cycles.
        if (m_logger)
            m_logger->set_callback(
                m_logger, [](int, const char*, void*) {}, nullptr);
        m_recorder.run = this;
        m_recorder.record = [](snd_recorder* self, int32_t kind, const int16_t* samples, uint32_t count) {
            DeviceRun* run = static_cast<RunRecorder*>(self)->run;
            if (kind == SND_RECORD_NEAR_END && run->m_near.size() + count <= run->m_near.capacity())
                run->m_near.insert(run->m_near.end(), samples, samples + count);
            return 0;
        };
        // Only the raw near end is wanted, so the other callbacks do nothing and those with a
        // result return 0.
        m_recorder.speaker = [](snd_recorder*, int16_t*, uint32_t) { return 0; };
        m_recorder.start = [](snd_recorder*, int) { return 0; };
        m_recorder.length = [](snd_recorder*) { return 0u; };
        m_recorder.finish = [](snd_recorder*) {};
        // The conditions run in order and stop at the first failure: the voice processing path is
        // chosen after the open and before the start, and a layer that did not open is not
        // touched.
        if (snd_core_audio_open(&m_layer, 1, SND_CORE_AUDIO_FORMAT_S16, client, this, m_logger, 16000, &m_recorder,
                                nullptr, nullptr)
                != 0
            || m_layer->ops.set_param(m_layer, SND_PARAM_USE_VQE, vqe ? 1 : 0) != 0
            || m_layer->ops.start(m_layer) != 0) {
            fprintf(stderr, "snd_chain: the device layer did not start on the fake\n");
            abort();
        }
    }
    ~DeviceRun()
    {
        // The layer goes first, while the monitor, the logger and the recorder it was opened with
        // still exist.
        m_layer->ops.destroy(m_layer);
        snd_device_monitor::set_shared(nullptr);
        m_monitor->stop();
        if (m_logger)
            m_logger->destroy(m_logger);
    }
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // One playback and one capture cycle: the layer's own time in them, in microseconds.
    double round()
    {
        m_inside = {};
        if (m_fake->run_cycles(1) != SND_OK) {
            fprintf(stderr, "snd_chain: a cycle of the fake failed\n");
            abort();
        }
        return std::chrono::duration<double, std::micro>(m_inside).count();
    }

    // ERLE of the last seconds: the raw microphone against what the client got (none when the
    // raw microphone heard nothing).
    std::optional<double> erleDb(double seconds) const
    {
        // Both recordings are read back from their ends, over a length that neither exceeds. For 5
        // s that is 80000 samples, or fewer after a short run.
        const size_t n = std::min({m_near.size(), m_mic.size(), static_cast<size_t>(seconds * 16000)});
        const double raw = energy(m_near.data() + m_near.size() - n, n);
        const double out = energy(m_mic.data() + m_mic.size() - n, n);
        if (n == 0 || raw <= 0)
            return std::nullopt;
        // The floor of 1 keeps a fully silent output from dividing by zero. A raw energy 1000
        // times the output's gives 30 dB.
        return 10 * std::log10(raw / std::max(out, 1.0));
    }

private:
    static int client(void* samples, uint32_t count, int32_t direction, void* user, double)
    {
        auto* run = static_cast<DeviceRun*>(user);
        if (!samples)
            return 0;
        auto* s = static_cast<int16_t*>(samples);
        // Direction 1 delivers captured samples to the client; otherwise the buffer is to be
        // filled for playback.
        if (direction == 1) {
            if (run->m_mic.size() + count <= run->m_mic.capacity())
                run->m_mic.insert(run->m_mic.end(), s, s + count);
            return 0;
        }
        const std::vector<int16_t>& far = speech16k().far;
        for (uint32_t i = 0; i < count; ++i) {
            s[i] = far[run->m_played];
            // The position carries over between calls and wraps at the end of the signal, so
            // playback can go on for longer than the signal lasts.
            run->m_played = (run->m_played + 1) % far.size();
        }
        return 0;
    }

    std::shared_ptr<snd_fake_backend> m_fake;
    std::shared_ptr<snd_device_monitor> m_monitor;
    qlog_logger* m_logger = nullptr;
    RunRecorder m_recorder;
    snd_core_audio* m_layer = nullptr;
    std::vector<int16_t> m_near;
    std::vector<int16_t> m_mic;
    size_t m_played = 0;
    std::chrono::steady_clock::time_point m_entered;
    std::chrono::steady_clock::duration m_inside{};
};

const speech_signal::EchoPath& speech48k()
{
    static const speech_signal::EchoPath p = speech_signal::echoPath(48000, 20.0, 120.0);
    return p;
}

} // namespace

DeviceFigures measureDeviceChain(bool vqe, double seconds)
{
    DeviceRun run(vqe);
    // 20 s at 48 kHz is 960000 frames, which makes 1875 rounds of 512; a remainder is cut off.
    const auto rounds = static_cast<size_t>(seconds * kDeviceRate / kCycle);
    std::vector<double> times;
    times.reserve(rounds);
    // The scale is 0.9375, so a round of 160 us is entered as 150 us per 10 ms.
    for (size_t i = 0; i < rounds; ++i)
        times.push_back(run.round() * kPer10Ms);
    DeviceFigures figures{percentile(times, 0.50), percentile(times, 0.99), std::nullopt};
    if (vqe)
        figures.erleDb = run.erleDb(5.0);
    return figures;
}

DeviceFigures measureApm48k(double seconds)
{
    const speech_signal::EchoPath& p = speech48k();
    Apm48k apm(120);
    // The run is cut to the length of the signal and to whole frames, so the indexing below stays
    // inside it.
    const size_t frames = std::min(p.far.size(), static_cast<size_t>(seconds * 48000)) / Apm48k::kFrame48;
    std::vector<int16_t> out(frames * Apm48k::kFrame48);
    std::vector<double> times;
    times.reserve(frames);
    for (size_t f = 0; f < frames; ++f) {
        const size_t at = f * Apm48k::kFrame48;
        const auto before = std::chrono::steady_clock::now();
        apm.process(&p.far[at], &p.near[at], &out[at]);
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
    }
    const size_t end = out.size();
    // The ERLE window is the last 240000 samples, or the whole output when it is shorter than 5 s.
    return {percentile(times, 0.50), percentile(times, 0.99),
            speech_signal::erleDb(p, out, end - std::min(end, static_cast<size_t>(5 * 48000)), end)};
}

void benchmarkDeviceChain(benchmark::State& state, bool vqe)
{
    DeviceRun run(vqe);
    // The benchmark's own clock times the whole round, the fake's work included, whereas
    // measureDeviceChain uses the value round() returns.
    for (auto _ : state)
        benchmark::DoNotOptimize(run.round());
    state.SetItemsProcessed(state.iterations() * kCycle);
}

void benchmarkApm48k(benchmark::State& state)
{
    const speech_signal::EchoPath& p = speech48k();
    Apm48k apm(120);
    const size_t frames = p.far.size() / Apm48k::kFrame48;
    int16_t out[Apm48k::kFrame48];
    size_t f = 0;
    for (auto _ : state) {
        const size_t at = f * Apm48k::kFrame48;
        apm.process(&p.far[at], &p.near[at], out);
        benchmark::DoNotOptimize(out);
        // Goes back to the first frame after the last whole one, since the number of iterations is
        // not known beforehand.
        f = (f + 1) % frames;
    }
    state.SetItemsProcessed(state.iterations() * Apm48k::kFrame48);
}

void printDeviceFigures()
{
    const DeviceFigures vqe = measureDeviceChain(true);
    const DeviceFigures system = measureDeviceChain(false);
    const DeviceFigures apm = measureApm48k();
    auto erle = [](const DeviceFigures& f) {
        // One buffer is shared by all calls, so a text must be printed before the next call. Each
        // printf below makes just one.
        static char text[32];
        if (!f.erleDb)
            return "-";
        snprintf(text, sizeof text, "%.1f dB", *f.erleDb);
        // The cast gives both returns the same type, which the deduced return type of the lambda
        // requires.
        return static_cast<const char*>(text);
    };
    printf("\nThe device layer at 48 kHz over the fake, and the library's chain at 48 kHz (20 s runs)\n");
    printf("  %-20s %12s %12s %12s\n", "", "p50 / 10 ms", "p99 / 10 ms", "ERLE last 5 s");
    printf("  %-20s %9.1f us %9.1f us %12s\n", "DeviceChain_Vqe", vqe.p50Us, vqe.p99Us, erle(vqe));
    printf("  %-20s %9.1f us %9.1f us %12s\n", "DeviceChain_System", system.p50Us, system.p99Us, erle(system));
    printf("  %-20s %9.1f us %9.1f us %12s\n", "Apm_48k", apm.p50Us, apm.p99Us, erle(apm));
    // A time of exactly 200 us still counts as within. The ratio prints as 0.00 when the anchor's
    // median is zero, which avoids the division.
    printf("  DeviceChain_Vqe p50 against its target of %.0f us per 10 ms: %s; against Apm_48k: %.2f x\n", kVqeTargetUs,
           vqe.p50Us <= kVqeTargetUs ? "within" : "above the target", apm.p50Us > 0 ? vqe.p50Us / apm.p50Us : 0.0);
}

} // namespace snd_chain
