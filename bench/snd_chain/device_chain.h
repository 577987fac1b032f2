#pragma once

// The whole device layer at 48 kHz, and the library's own chain at 48 kHz as its anchor:
// - DeviceChain_Vqe: the layer on its own voice processing over the scripted fake back end, both
//   directions in 512-frame cycles at 48 kHz: the speaker plays the speech signal, the fake's
//   room brings it back after 40 ms at half its level; conversion, resampling and the chain;
// - DeviceChain_System: the same on the server's echo cancelling (the fake takes the echo away):
//   the converters, resamplers and compressors only, the layer's floor;
// - Apm_48k: the library's complete chain on 10 ms frames at 48 kHz of the speech signal's echo
//   path (120 ms).
// Time is per 10 ms of audio: the layer's own IO callbacks as the fake's cycle hook sees them,
// scaled from the 10.67 ms of a 512-frame cycle; ERLE over the last 5 s of a 20 s run (the raw
// microphone as the layer records it against what the client gets). Benchmark code: one thread
// apart from the fake's device thread; prints to standard output.

#include <benchmark/benchmark.h>

#include <optional>

namespace snd_chain {

struct DeviceFigures {
    double p50Us = 0;
    double p99Us = 0;
    std::optional<double> erleDb; // none where the echo never reaches the layer
};

// 20 s of cycles of the layer on the vqe path (vqe) or the system path.
DeviceFigures measureDeviceChain(bool vqe, double seconds = 20.0);
DeviceFigures measureApm48k(double seconds = 20.0);

// Google Benchmark's loops: one round of a playback and a capture cycle, respectively one 10 ms
// frame pair, per iteration.
void benchmarkDeviceChain(benchmark::State& state, bool vqe);
void benchmarkApm48k(benchmark::State& state);

// The three blocks of figures, and DeviceChain_Vqe against its target and the anchor.
void printDeviceFigures();

} // namespace snd_chain
