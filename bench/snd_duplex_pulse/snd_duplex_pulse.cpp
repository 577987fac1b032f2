// Full duplex on the libpulse back end, as a call's device layer runs it on its own voice
// processing: a capture stream and a playback stream of 512-frame cycles at the nodes' rates,
// neither movable nor filtered. A measuring program, not a test.
//
// The server is the private one of scripts/private-pulse (its address in KIVO_TEST_PULSE_SERVER;
// any server without the marked null devices is refused). On it the program builds the echo path
// of a room: a null sink "kivo-bench-room" fed from vspk.monitor by a 60 ms loopback, whose monitor
// is remapped as the microphone "kivo-bench-mic"; it plays a 1 kHz tone to vspk and records that
// microphone, and takes the modules away at the end.
//
// Printed: the IO thread's CPU time per second of audio (% of one core; libpulse's thread, which
// runs both streams' cycles) and its wake-ups (context switches) per second, the p50/p99/max
// deviation of the interval between a stream's cycles from one quantum, and the back end's counts
// of cycles, overflows, underflows and watchdog cycles. The first two seconds (the null sink's late start) are left out of the figures.
//
// Usage: snd_duplex_pulse [seconds, default 20]
// e.g. bash -c 'source scripts/throwaway-home; source scripts/private-pulse; private_pulse_start;
//               build/rel/bench/snd_duplex_pulse/snd_duplex_pulse; private_pulse_stop'

#include "media/audio_client/device/snd_pulse_backend.h"
#include "tests/media/audio_device/PrivatePulseServer.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t quantum = 512;
constexpr double warm_up_seconds = 2;

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The context switches of a thread of this process so far (voluntary ones are its wake-ups from
// a wait); 0 when they cannot be read.
uint64_t context_switches(pid_t tid)
{
    FILE* status = fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
    if (!status)
        return 0;
    uint64_t total = 0;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        unsigned long long n = 0;
        if (sscanf(line, "voluntary_ctxt_switches: %llu", &n) == 1
            || sscanf(line, "nonvoluntary_ctxt_switches: %llu", &n) == 1)
            total += n;
    }
    fclose(status);
    return total;
}

double cpu_seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One stream's cycle intervals, kept after the warm-up; the vector is made before the run.
struct cycle_clock {
    std::vector<double> intervals;
    double last = 0;
    double begin = 0;

    void tick(double now)
    {
        if (last > 0 && now >= begin && intervals.size() < intervals.capacity())
            intervals.push_back(now - last);
        last = now;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max(5.0, atof(argv[1])) : 20.0;
    const std::string server = private_pulse_server();
    if (server.empty()) {
        fprintf(stderr, "snd_duplex_pulse: no private server (KIVO_TEST_PULSE_SERVER; see scripts/private-pulse)\n");
        return 2;
    }
    snd_pulse_backend backend(server, "kivo-bench");
    if (backend.start() != SND_OK) {
        fprintf(stderr, "snd_duplex_pulse: no answer from %s\n", server.c_str());
        return 2;
    }
    snd_server_state state;
    if (backend.state(&state) != SND_OK || !is_marked_test_server(state)) {
        fprintf(stderr, "snd_duplex_pulse: refusing a server without the kivo.ci=1 devices\n");
        return 2;
    }

    // The room: what vspk plays comes back 60 ms later on the microphone.
    loaded_modules modules;
    for (const char* arguments :
         {"module-null-sink sink_name=kivo-bench-room sink_properties=kivo.ci=1",
          "module-loopback source=vspk.monitor sink=kivo-bench-room latency_msec=60 source_dont_move=true "
          "sink_dont_move=true",
          "module-remap-source master=kivo-bench-room.monitor source_name=kivo-bench-mic channels=1"}) {
        std::string error;
        if (modules.load(arguments, &error).empty()) {
            fprintf(stderr, "snd_duplex_pulse: could not load %s: %s\n", arguments, error.c_str());
            return 2;
        }
    }
    const auto listed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t mic_rate = 0, spk_rate = 0;
    while (std::chrono::steady_clock::now() < listed) {
        if (backend.state(&state) == SND_OK) {
            const snd_node* mic = state.find(SND_DIRECTION_INPUT, "kivo-bench-mic");
            const snd_node* spk = state.find(SND_DIRECTION_OUTPUT, "vspk");
            if (mic && spk) {
                mic_rate = mic->rate;
                spk_rate = spk->rate;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    int status = 0;
    const double begin = monotonic_seconds() + warm_up_seconds;
    cycle_clock capture, playback;
    capture.begin = playback.begin = begin;
    capture.intervals.reserve(static_cast<size_t>(seconds * mic_rate / quantum) + 16);
    playback.intervals.reserve(static_cast<size_t>(seconds * spk_rate / quantum) + 16);
    std::atomic<bool> have_clock{false};
    clockid_t io_clock{};
    std::atomic<double> io_cpu_at_begin{-1};
    std::atomic<pid_t> io_tid{0};
    std::atomic<uint64_t> io_switches_at_begin{0};
    uint64_t phase = 0;
    auto io_thread_seen = [&](double now) {
        if (!have_clock.load(std::memory_order_acquire)) {
            pthread_getcpuclockid(pthread_self(), &io_clock);
            io_tid = gettid();
            have_clock.store(true, std::memory_order_release);
        }
        if (now >= begin && io_cpu_at_begin.load() < 0) {
            io_switches_at_begin = context_switches(io_tid);
            io_cpu_at_begin = cpu_seconds(io_clock);
        }
    };
    float peak = 0;
    snd_io_format in_format{mic_rate, 1, quantum};
    snd_io_format out_format{spk_rate, 2, quantum};
    if (mic_rate == 0 || spk_rate == 0
        || backend.open_stream(SND_DIRECTION_INPUT, "kivo-bench-mic", in_format,
                               [&](snd_direction, float* samples, uint32_t frames, double) {
                                   const double now = monotonic_seconds();
                                   io_thread_seen(now);
                                   if (!samples)
                                       return 1;
                                   capture.tick(now);
                                   for (uint32_t i = 0; i < frames; ++i)
                                       peak = std::max(peak, std::fabs(samples[i]));
                                   return 0;
                               })
            != SND_OK
        || backend.open_stream(SND_DIRECTION_OUTPUT, "vspk", out_format,
                               [&](snd_direction, float* samples, uint32_t frames, double) {
                                   const double now = monotonic_seconds();
                                   io_thread_seen(now);
                                   if (!samples)
                                       return 1;
                                   playback.tick(now);
                                   for (uint32_t i = 0; i < frames; ++i, ++phase) {
                                       const float v = 0.25f
                                           * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0
                                                                         * static_cast<double>(phase) / spk_rate));
                                       samples[2 * i] = samples[2 * i + 1] = v;
                                   }
                                   return 0;
                               })
            != SND_OK) {
        fprintf(stderr, "snd_duplex_pulse: the streams did not open\n");
        status = 2;
    }
    snd_pulse_io_counts at_begin{};
    if (status == 0) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now()
                                      + std::chrono::duration<double>(warm_up_seconds));
        at_begin = backend.io_counts();
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds));
    }
    const double io_cpu_at_end = have_clock ? cpu_seconds(io_clock) : 0;
    const uint64_t io_switches_at_end = have_clock ? context_switches(io_tid) : 0;
    const double measured = monotonic_seconds() - begin;
    backend.close_stream(SND_DIRECTION_INPUT);
    backend.close_stream(SND_DIRECTION_OUTPUT);
    const snd_pulse_io_counts at_end = backend.io_counts();
    backend.stop();
    modules.unload_all();
    if (status != 0)
        return status;

    auto jitter = [](const cycle_clock& c, double rate, double p) {
        std::vector<double> deviations;
        for (double interval : c.intervals)
            deviations.push_back(std::fabs(interval - quantum / rate) * 1e3);
        return p >= 1 ? (deviations.empty() ? NAN : *std::max_element(deviations.begin(), deviations.end()))
                      : percentile(deviations, p);
    };
    const double cpu_percent = io_cpu_at_begin >= 0 ? (io_cpu_at_end - io_cpu_at_begin) / measured * 100 : NAN;
    printf("snd_duplex_pulse: %.1f s measured (after %.0f s warm-up), vqe-path streams, mic %u Hz mono on "
           "kivo-bench-mic (room echo 60 ms), speaker %u Hz stereo on vspk, %u-frame cycles\n",
           measured, warm_up_seconds, mic_rate, spk_rate, quantum);
    printf("| figure                          | capture | playback |\n");
    printf("|---------------------------------|---------|----------|\n");
    printf("| cycles                          | %7zu | %8zu |\n", capture.intervals.size(), playback.intervals.size());
    printf("| cycle jitter p50 (ms)           | %7.3f | %8.3f |\n", jitter(capture, mic_rate, 0.5),
           jitter(playback, spk_rate, 0.5));
    printf("| cycle jitter p99 (ms)           | %7.3f | %8.3f |\n", jitter(capture, mic_rate, 0.99),
           jitter(playback, spk_rate, 0.99));
    printf("| cycle jitter max (ms)           | %7.3f | %8.3f |\n", jitter(capture, mic_rate, 1),
           jitter(playback, spk_rate, 1));
    printf("\n| figure (both streams)           | value    |\n");
    printf("|---------------------------------|----------|\n");
    printf("| IO thread CPU (%% of one core)   | %8.3f |  target <= 2\n", cpu_percent);
    printf("| IO thread wake-ups per second   | %8.1f |\n",
           static_cast<double>(io_switches_at_end - io_switches_at_begin) / measured);
    printf("| overflows                       | %8llu |\n",
           static_cast<unsigned long long>(at_end.overflows - at_begin.overflows));
    printf("| underflows                      | %8llu |\n",
           static_cast<unsigned long long>(at_end.underflows - at_begin.underflows));
    printf("| watchdog cycles                 | %8llu |\n",
           static_cast<unsigned long long>(at_end.watchdog_cycles - at_begin.watchdog_cycles));
    printf("| echo peak on the microphone     | %8.3f |  tone 0.250\n", peak);
    return 0;
}
