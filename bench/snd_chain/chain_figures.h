#pragma once

// The figures of a whole voice-processing chain on the shared synthetic echo (the speech
// signal's echo path: a far end played into a room and picked up with noise at -50 dBFS), so
// that two chains are measured on the same signal in the same run:
// - time per 10 ms frame pair: the median and the 99th percentile of 20 s of frames, on the
//   thread as the system schedules it and pinned to the core it runs on;
// - echo: ERLE over the last 5 s of a 20 s run at 40, 60, 120 and 300 ms of echo delay, the
//   chain's delay error at the end of the run (as far as the chain can tell it), and the time
//   until it converged: by its own word when it gives one, and by its output (the end of the
//   first 1 s window, in 100 ms steps, whose ERLE comes within 3 dB of the final ERLE).
// A chain is made afresh for every run through its maker, which is told the path's true delay.
// Benchmark code: one thread; prints to standard output.

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snd_chain {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

struct Chain {
    // One 10 ms frame pair: the far end played, the microphone's near end; the processed near
    // end into out (kFrame samples each), in step with near.
    std::function<void(const int16_t* far, const int16_t* near, int16_t* out)> process;
    // Whether the chain says its echo canceller has converged (none: it has no such word).
    std::function<bool()> converged;
    // How far, in ms, the delay the chain works with now is from the true one (none: it cannot
    // tell).
    std::function<std::optional<double>(int trueDelayMs)> delayErrorMs;
};

using MakeChain = std::function<Chain(int trueDelayMs)>;

struct EchoFigures {
    double erleDb = 0;
    std::optional<double> delayErrorMs;
    std::optional<double> convergedOwnSeconds;
    std::optional<double> convergedOutputSeconds;
};

struct TimeFigures {
    double p50Us = 0;
    double p99Us = 0;
};

using kivo::bench::percentile;

EchoFigures measureEcho(const MakeChain& make, int delayMs, double seconds = 20.0);
TimeFigures measureTime(const MakeChain& make, bool pinned, int delayMs = 120, double seconds = 20.0);

// Google Benchmark's loop over a chain: one frame pair per iteration, round the 120 ms path.
void benchmarkChain(benchmark::State& state, const MakeChain& make);

// Chains listed for printFigures, in the order added.
void addChain(const std::string& name, MakeChain make);
// The time and echo figures of every chain added, one block per chain.
void printFigures();

} // namespace snd_chain
