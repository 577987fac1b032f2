// The second-level voice chain as the device layer runs it: per iteration one 10 ms frame pair of
// the speech signal's echo path (120 ms), the played frame stamped with the time it reaches the
// microphone, written, then the microphone frame, then process. Each iteration is timed on its
// own for the median and the 99th percentile, with the thread pinned to the core it started on
// and unpinned. After the table: the echo it leaves on 20 s of the path (the last 5 s), the delay
// it settles on and how long until the canceller's output is used.

#include "bench/snd_chain/chain_16k.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/vqe/vqe2.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "support/SpeechSignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

constexpr int rate = 16000;
constexpr size_t frame = 160;

// A logger that drops every line (the chain formats them as it would in a call).
struct Logger {
    qlog_logger* logger = nullptr;
    Logger()
    {
        qlog_logger_create(&logger);
        logger->set_callback(
            logger, [](int, const char*, void*) {}, nullptr);
    }
    ~Logger() { logger->destroy(logger); }
};

// A chain with device gain setters that take every gain, collecting what it delivers.
struct Chain {
    Logger log;
    vqe2* chain = nullptr;
    std::vector<int16_t> out;
    double time = 100.0;

    explicit Chain(size_t reserve)
    {
        out.reserve(reserve);
        vqe2_create(
            &chain, log.logger,
            [](const int16_t* samples, uint32_t count, void* user, double) {
                auto* self = static_cast<Chain*>(user);
                self->out.insert(self->out.end(), samples, samples + count);
            },
            this, [](void*, float) { return 0; }, [](void*, float) { return 0; }, nullptr, nullptr, nullptr, nullptr,
            nullptr, 0, 0);
    }
    ~Chain()
    {
        if (chain)
            chain->destroy(chain);
    }
    // One frame pair, the far end reaching the microphone delayMs after it is played.
    void frame(const int16_t* near, const int16_t* far, double delayMs)
    {
        chain->write_output(chain, far, ::frame, time + delayMs / 1000.0);
        chain->write_input(chain, near, ::frame, time);
        chain->process(chain);
        time += 0.01;
    }
};

void Vqe2_16k(benchmark::State& state)
{
    const bool pinned = state.range(0) != 0;
    cpu_set_t before;
    CPU_ZERO(&before);
    if (pinned) {
        sched_getaffinity(0, sizeof(before), &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    const auto& p = snd_chain_echo_path();
    const size_t frames = p.near.size() / frame;
    Chain chain(0);
    if (!chain.chain) {
        state.SkipWithError("the chain cannot be made");
        return;
    }
    std::vector<double> micros;
    micros.reserve(1 << 16);
    size_t index = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        chain.frame(&p.near[index * frame], &p.far[index * frame], 120.0);
        const auto end = std::chrono::steady_clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        index = (index + 1) % frames;
        // What the chain delivers is not kept here.
        chain.out.clear();
    }
    if (pinned)
        sched_setaffinity(0, sizeof(before), &before);
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame));
}

struct EchoFigures {
    double erleDb;
    bool silent; // nothing at all left in the measured part of the output
    int delayErrorMs;
    double onAfterSeconds; // -1: never
};

EchoFigures echoFigures(double delayMs)
{
    const auto path = speech_signal::echoPath(rate, 20.0, delayMs);
    Chain chain(path.near.size());
    double onAfter = -1;
    for (size_t at = 0; at + frame <= path.near.size(); at += frame) {
        chain.frame(&path.near[at], &path.far[at], delayMs);
        if (onAfter < 0 && chain.chain->echo_mode == VQE2_EC_ON)
            onAfter = static_cast<double>(at + frame) / rate;
    }
    // The gate's look-ahead delays the output.
    std::vector<int16_t> out(chain.out.begin() + std::min<size_t>(VQE_NOISE_GATE_WINDOW, chain.out.size()),
                             chain.out.end());
    out.resize(path.near.size(), 0);
    const size_t from = path.near.size() - 5 * rate;
    const bool silent = std::all_of(out.begin() + from, out.end(), [](int16_t s) { return s == 0; });
    return {speech_signal::erleDb(path, out, from, out.size()), silent,
            chain.chain->get_delay(chain.chain) - static_cast<int>(delayMs), onAfter};
}

} // namespace

BENCHMARK(Vqe2_16k)->ArgName("pinned")->Arg(1)->Arg(0);

void printVqe2EchoFigures()
{
    printf("\nVqe2_16k on 20 s of the echo path (ERLE over the last 5 s)\n");
    printf("%-8s %12s %16s %22s\n", "delay", "ERLE dB", "delay error ms", "ec_state 2 after s");
    for (double delayMs : {60.0, 40.0, 120.0, 300.0}) {
        const EchoFigures f = echoFigures(delayMs);
        char erle[32];
        if (f.silent)
            snprintf(erle, sizeof erle, "silent");
        else
            snprintf(erle, sizeof erle, "%.1f", f.erleDb);
        printf("%-8.0f %12s %16d %22.2f\n", delayMs, erle, f.delayErrorMs, f.onAfterSeconds);
    }
}
