// Measures the voice-processing modules that wrap the signal-processing library, one 10 ms frame
// at 16 kHz per iteration, each against the same library functions called directly on the same
// input (with the same conversions, and for the echo suppressor and the delay estimator the same
// work of their own written out plainly): echo control, echo canceller, echo suppressor, gain
// control, noise suppressor, voice detector and delay estimator. The input is the speech signal's
// echo path (120 ms). After Google Benchmark's table it prints each module's time over the direct
// calls'; the modules' overhead is meant to stay within 1.10 x. Whole chains run per 10 ms frame
// pair too (Vqe2_16k: the program's second-level chain; Apm_16k: the library's own chain, the
// anchor), and after the ratios their time and echo figures on the synthetic echo are printed
// (chain_figures.h). Last, the whole device layer at 48 kHz over the fake back end, on its own
// voice processing and on the server's, against the library's chain at 48 kHz (device_chain.h).
//
// Usage: snd_chain [Google Benchmark options]

#include "bench/RatioReporter.h"
#include "bench/snd_chain/apm_chain.h"
#include "bench/snd_chain/chain_figures.h"
#include "bench/snd_chain/device_chain.h"
#include "bench/snd_chain/vqe2_chain.h"
#include "media/audio_client/vqe/vqe_delay_estimator.h"
#include "media/audio_client/vqe/vqe_echo_canceller.h"
#include "media/audio_client/vqe/vqe_echo_control.h"
#include "media/audio_client/vqe/vqe_echo_suppressor.h"
#include "media/audio_client/vqe/vqe_envelope_follower.h"
#include "media/audio_client/vqe/vqe_gain_control.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/vqe/vqe_noise_suppressor.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "media/audio_client/vqe/vqe_vad.h"
#include "media/audio_client/vqe/webrtc_legacy.h"
#include "support/SpeechSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 16000;
constexpr size_t frame = 160;

// Made on first use and then shared. Each benchmark that walks it creates a Frames before its
// loop, which calls this, so building the signal is not part of the measured time.
const speech_signal::EchoPath& path()
{
    static const speech_signal::EchoPath p = speech_signal::echoPath(rate, 4.0, 120.0);
    return p;
}

// Discards the modules' log messages, so that formatting and printing do not count as module time.
__attribute__((format(printf, 3, 4))) void quiet(vqe_owner*, int, const char*, ...) { }

// The least a module needs from its host: a log, the sample rate and the frame size. Each
// benchmark keeps it alive until after the module is destroyed.
struct Owner {
    vqe_owner ops{};
    Owner()
    {
        ops.log = quiet;
        ops.get_sample_rate = [](vqe_owner*) { return rate; };
        ops.get_frame_size = [](vqe_owner*) { return static_cast<int>(frame); };
    }
};

// Walks frame by frame through the signal, round and round.
struct Frames {
    // Whole frames only; a shorter rest at the end of the signal is never visited.
    size_t count = path().far.size() / frame;
    size_t index = 0;
    // Returns the offset of the frame's first sample, not its number: the third call gives 320.
    // The same offset is used for the far and the near end, which keeps the two in step.
    size_t next()
    {
        const size_t start = index * frame;
        index = (index + 1) % count;
        return start;
    }
};

// The owner is declared before the buffer because init takes its address; members are constructed
// in that order.
struct Split {
    Owner owner;
    vqe_split_buffer* split = nullptr;
    Split()
    {
        vqe_split_buffer_create(&split);
        split->init(&owner.ops, split);
    }
    ~Split() { split->destroy(split); }
};

// Counts samples, not frames: 1000 iterations report 160000 items. Items per second divided by
// 16000 thus tells how many times faster than real time the code runs.
void frameCounters(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame));
}

// Changes the type only; the values keep the 16-bit range and are not scaled to 1.0.
void toFloat(const int16_t* in, float* out)
{
    for (size_t i = 0; i < frame; ++i)
        out[i] = in[i];
}

// Uses the conversion helper from the modules' own code, so that both sides of a ratio pay for the
// same conversion.
void toInt16(const float* in, int16_t* out)
{
    for (size_t i = 0; i < frame; ++i)
        out[i] = vqe_float_to_int16(in[i]);
}

// --- Echo control ------------------------------------------------------------------------------

// Echo control and echo canceller: a far-end frame rendered, a near-end frame captured.
template <typename Module>
void echoModule(benchmark::State& state, int (*create)(Module**))
{
    // Declared first, so that the split buffer and its owner outlive the module, which is
    // destroyed at the end of the function.
    Split s;
    Module* m = nullptr;
    create(&m);
    m->init(&s.owner.ops, m);
    m->set_enabled(m, 1);
    std::vector<int16_t> out(frame);
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        // One split buffer serves both directions. The far end has to be rendered before the near
        // end is split into the same buffer and replaces it.
        s.split->split(s.split, &path().far[at]);
        m->process_render(m, s.split);
        s.split->split(s.split, &path().near[at]);
        m->process_capture(m, s.split);
        // Called for its effect on the buffer, ahead of the merge that writes the 16-bit output;
        // both belong to the measured cost of using a module.
        s.split->int16_bands(s.split);
        s.split->merge(s.split, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    frameCounters(state);
    m->destroy(m);
}

void BM_EchoControlModule(benchmark::State& state)
{
    echoModule(state, vqe_echo_control_create);
}

void BM_EchoControlDirect(benchmark::State& state)
{
    void* aecm = WebRtcAecm_Create();
    WebRtcAecm_Init(aecm, rate);
    // The settings of a direct benchmark have to match those its module uses, or the ratio would
    // compare different work. This goes for the other direct versions too.
    WebRtcAecm_set_config(aecm, AecmConfig{1, 2});
    std::vector<int16_t> near(frame);
    std::vector<int16_t> out(frame);
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        memcpy(near.data(), &path().near[at], frame * sizeof(int16_t));
        // The far end is buffered before the near end of the same frame is processed, the same
        // order as render and capture in echoModule.
        WebRtcAecm_BufferFarend(aecm, &path().far[at], frame);
        // The null pointer means that there is no separately noise-suppressed near end, and the
        // last 0 is the reported sound card delay.
        WebRtcAecm_Process(aecm, near.data(), nullptr, out.data(), frame, 0);
        benchmark::DoNotOptimize(out.data());
    }
    frameCounters(state);
    WebRtcAecm_Free(aecm);
}

// --- Echo canceller ----------------------------------------------------------------------------

void BM_EchoCancellerModule(benchmark::State& state)
{
    echoModule(state, vqe_echo_canceller_create);
}

void BM_EchoCancellerDirect(benchmark::State& state)
{
    void* aec = WebRtcAec_Create();
    WebRtcAec_Init(aec, rate, rate);
    // Switches off the library's own delay search, so the canceller goes by the reported delay
    // passed to WebRtcAec_Process.
    WebRtcAec_enable_delay_agnostic(WebRtcAec_aec_core(aec), 0);
    WebRtcAec_set_config(aec, AecConfig{2, 0, 1, 0});
    float far[frame];
    float near[frame];
    // At 16 kHz the signal is a single band. The same array is passed as input and output, so the
    // result replaces the near end and toInt16 below reads it from there.
    float* bands[1] = {near};
    std::vector<int16_t> out(frame);
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        toFloat(&path().far[at], far);
        WebRtcAec_BufferFarend(aec, far, frame);
        toFloat(&path().near[at], near);
        WebRtcAec_Process(aec, bands, 1, bands, frame, 0, 0);
        toInt16(near, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    frameCounters(state);
    WebRtcAec_Free(aec);
}

// --- Echo suppressor ---------------------------------------------------------------------------

void BM_EchoSuppressorModule(benchmark::State& state)
{
    Owner owner;
    vqe_echo_suppressor* m = nullptr;
    vqe_echo_suppressor_create(&m);
    m->init(&owner.ops, m);
    m->set_enabled(m, 1);
    std::vector<int16_t> near(frame);
    uint8_t flag = 0;
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        // suppress is given no far end, so the far-end frame has to be analysed first.
        m->analyze_far_end(m, &path().far[at], &flag);
        // suppress works in place and the shared signal is const, so each frame is copied first.
        memcpy(near.data(), &path().near[at], frame * sizeof(int16_t));
        m->suppress(m, near.data());
        benchmark::DoNotOptimize(near.data());
    }
    frameCounters(state);
    m->destroy(m);
}

// The noise suppressor called directly and the envelope and gain loops written out.
void BM_EchoSuppressorDirect(benchmark::State& state)
{
    NsHandle* ns = WebRtcNs_Create();
    WebRtcNs_Init(ns, rate);
    WebRtcNs_set_policy(ns, 2);
    // Smoothing factors per sample: the distance to the target shrinks to 1 % after 80 samples (5
    // ms) when rising and after 12800 samples (800 ms) when falling.
    const float attack = static_cast<float>(std::pow(0.01, 1.0 / 80.0));
    const float release = static_cast<float>(std::pow(0.01, 1.0 / 12800.0));
    float env = 0, gain = 1;
    float far[frame];
    float* bands[1] = {far};
    std::vector<int16_t> near(frame);
    uint8_t flag = 0;
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        toFloat(&path().far[at], far);
        // The noise estimate is updated from the frame before the frame is cleaned; Process then
        // overwrites far with the result.
        WebRtcNs_Analyze(ns, far);
        WebRtcNs_Process(ns, bands, 1, bands);
        for (float& x : far) {
            const float magnitude = std::fabs(x * (1.0f / 32768.0f));
            // Moves the envelope towards the magnitude, quickly up and slowly down. From 0 with a
            // magnitude of 0.1 and the attack factor of about 0.944, the first step gives about
            // 0.0056.
            env = std::max((env < magnitude ? attack : release) * (env - magnitude) + magnitude, 0.0f);
            // From here on far holds the envelope instead of the signal; the gain loop below reads
            // it sample by sample.
            x = env;
            // Two thresholds, about -30 and -35 dB of full scale, give hysteresis: between them
            // the flag keeps its last value instead of flickering.
            flag = env > 0.031622775f ? 1 : env < 0.017782794f ? 0 : flag;
        }
        memcpy(near.data(), &path().near[at], frame * sizeof(int16_t));
        for (size_t i = 0; i < frame; ++i) {
            // The gain moves by about 0.75 dB per sample, down while the far end is loud and up
            // while it is quiet; between the thresholds it holds. Starting from 1 it takes 107
            // loud samples to fall below 0.0001, where it is set to 0.
            if (far[i] > 0.031622775f)
                gain *= 0.9172759f;
            else if (far[i] < 0.017782794f)
                gain = std::max(gain, 0.001f) * 1.0901846f;
            gain = std::min(gain, 1.0f);
            if (gain < 0.0001f)
                gain = 0;
            // The gain is at most 1 here, so the product stays in the 16-bit range; the cast cuts
            // the fraction off.
            near[i] = static_cast<int16_t>(static_cast<float>(near[i]) * gain);
        }
        benchmark::DoNotOptimize(near.data());
        benchmark::DoNotOptimize(flag);
    }
    frameCounters(state);
    WebRtcNs_Free(ns);
}

// --- Gain control ------------------------------------------------------------------------------

// Gain control and noise suppressor: a near-end frame split, run through `step`, merged again.
template <typename Module, typename Step>
void captureModule(benchmark::State& state, int (*create)(Module**), Step step)
{
    // The step is a template parameter, so the lambdas passed below can be inlined and no extra
    // indirect call is counted against the module.
    Split s;
    Module* m = nullptr;
    create(&m);
    m->init(&s.owner.ops, m);
    m->set_enabled(m, 1);
    std::vector<int16_t> out(frame);
    Frames frames;
    for (auto _ : state) {
        s.split->split(s.split, &path().near[frames.next()]);
        step(m, s.split);
        s.split->int16_bands(s.split);
        s.split->merge(s.split, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    frameCounters(state);
    m->destroy(m);
}

void BM_GainControlModule(benchmark::State& state)
{
    // Analysis comes before processing on the same frame, matching AddMic and Process in the
    // direct version.
    captureModule(state, vqe_gain_control_create, [](vqe_gain_control* m, vqe_split_buffer* split) {
        m->analyze_capture(m, split);
        m->process_capture(m, split);
    });
}

void BM_GainControlDirect(benchmark::State& state)
{
    void* agc = WebRtcAgc_Create();
    // The analog mode works with a microphone level, here in the range 0 to 100; the loop starts
    // it at the top.
    WebRtcAgc_Init(agc, 0, 100, WebRtcAgc_ModeAdaptiveAnalog, rate);
    WebRtcAgc_set_config(agc, WebRtcAgcConfig{3, 9, 0});
    int32_t level = 100;
    std::vector<int16_t> buffer(frame);
    int16_t* bands[1] = {buffer.data()};
    Frames frames;
    for (auto _ : state) {
        memcpy(buffer.data(), &path().near[frames.next()], frame * sizeof(int16_t));
        WebRtcAgc_AddMic(agc, bands, 1, frame);
        // Starts out as the current level, so the level stays as it is if the call does not write
        // a new one.
        int32_t newLevel = level;
        uint8_t saturated = 0;
        WebRtcAgc_Process(agc, bands, 1, frame, bands, level, &newLevel, 0, &saturated);
        // The suggested level is fed back as the current level of the next frame, closing the loop
        // as a real microphone control would. The input samples are not scaled by it.
        level = newLevel;
        benchmark::DoNotOptimize(buffer.data());
    }
    frameCounters(state);
    WebRtcAgc_Free(agc);
}

// --- Noise suppressor --------------------------------------------------------------------------

void BM_NoiseSuppressorModule(benchmark::State& state)
{
    // The estimate is updated before the frame is cleaned, the same order as Analyze and Process
    // below.
    captureModule(state, vqe_noise_suppressor_create, [](vqe_noise_suppressor* m, vqe_split_buffer* split) {
        m->analyze(m, split);
        m->process(m, split);
    });
}

void BM_NoiseSuppressorDirect(benchmark::State& state)
{
    NsHandle* ns = WebRtcNs_Create();
    WebRtcNs_Init(ns, rate);
    WebRtcNs_set_policy(ns, 2);
    float buffer[frame];
    // Input and output are the same band, so the cleaned frame ends up in buffer, where toInt16
    // takes it from.
    float* bands[1] = {buffer};
    std::vector<int16_t> out(frame);
    Frames frames;
    for (auto _ : state) {
        toFloat(&path().near[frames.next()], buffer);
        WebRtcNs_Analyze(ns, buffer);
        WebRtcNs_Process(ns, bands, 1, bands);
        toInt16(buffer, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    frameCounters(state);
    WebRtcNs_Free(ns);
}

// --- Voice detector ----------------------------------------------------------------------------

void BM_VadModule(benchmark::State& state)
{
    Split s;
    vqe_vad* m = nullptr;
    vqe_vad_create(&m);
    m->init(&s.owner.ops, m);
    m->set_enabled(m, 1);
    Frames frames;
    for (auto _ : state) {
        s.split->split(s.split, &path().near[frames.next()]);
        // The decision is the only result, so it is what the compiler must not drop; there is no
        // audio to merge back.
        benchmark::DoNotOptimize(m->process(m, s.split));
    }
    frameCounters(state);
    m->destroy(m);
}

void BM_VadDirect(benchmark::State& state)
{
    VadInst* vad = WebRtcVad_Create();
    WebRtcVad_Init(vad);
    WebRtcVad_set_mode(vad, 3);
    std::vector<int16_t> buffer(frame);
    Frames frames;
    for (auto _ : state) {
        // The detector only reads its input; the copy is there to set against the module's split.
        memcpy(buffer.data(), &path().near[frames.next()], frame * sizeof(int16_t));
        benchmark::DoNotOptimize(WebRtcVad_Process(vad, rate, buffer.data(), frame));
    }
    frameCounters(state);
    WebRtcVad_Free(vad);
}

// --- Delay estimator ---------------------------------------------------------------------------

void BM_DelayEstimatorModule(benchmark::State& state)
{
    // This module takes plain 16-bit frames of both ends, so it needs neither a split buffer nor
    // an owner.
    vqe_delay_estimator* m = nullptr;
    vqe_delay_estimator_create(nullptr, &m);
    int32_t delay = 0;
    float quality = 0;
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        benchmark::DoNotOptimize(
            m->process(m, &path().far[at], &path().near[at], frame, &delay, &quality, nullptr, nullptr));
    }
    frameCounters(state);
    m->destroy(m);
}

// The far-end level, the windows, FFTs and the library's matching of each 64-sample block written
// out, without the state machine.
void BM_DelayEstimatorDirect(benchmark::State& state)
{
    // Has to run before the first aec_rdft_forward_128, which relies on what it sets up.
    aec_rdft_init();
    // 65 is the number of bins of a 128-point real FFT (0 to 64). The history of 175 blocks of 64
    // samples, 4 ms each, spans 700 ms; the lookahead of 15 blocks is 60 ms.
    void* farend = WebRtc_CreateDelayEstimatorFarend(65, 175);
    void* estimator = WebRtc_CreateDelayEstimator(farend, 15);
    WebRtc_InitDelayEstimatorFarend(farend);
    WebRtc_InitDelayEstimator(estimator);
    vqe_level_estimator* level = nullptr;
    vqe_level_estimator_create(&level);
    // A half sine, 0 at n = 0 and 1 at n = 64, laid over the previous and the new block together.
    float window[128];
    for (int n = 0; n < 128; ++n)
        window[n] = static_cast<float>(std::sin(std::numbers::pi * n / 128));
    float farHistory[128] = {};
    float nearHistory[128] = {};
    float farMagnitudes[65];
    float nearMagnitudes[65];
    // Puts the new block behind the previous one, windows and transforms the 128 samples, and
    // leaves the new block in front for the next call. Each end needs its own history, as
    // consecutive blocks overlap by half.
    auto transform = [&](float* history, const int16_t* in, float* magnitudes) {
        float data[128];
        for (int n = 0; n < 64; ++n)
            history[64 + n] = in[n];
        for (int n = 0; n < 128; ++n)
            data[n] = history[n] * window[n];
        aec_rdft_forward_128(data);
        // The FFT packs its two purely real bins into the first two places: bin 0 in data[0] and
        // bin 64 in data[1]. The bins between are pairs of real and imaginary parts.
        magnitudes[0] = std::fabs(data[0]);
        magnitudes[64] = std::fabs(data[1]);
        for (int k = 1; k < 64; ++k)
            magnitudes[k] = std::sqrt(data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1]);
        memmove(history, history + 64, 64 * sizeof(float));
    };
    int16_t pendingFar[64];
    int16_t pendingNear[64];
    // Kept across iterations, because 160 is not a multiple of 64: the first frame completes two
    // blocks and leaves 32 samples, the second completes three and leaves none, and so on in turn.
    size_t pending = 0;
    Frames frames;
    for (auto _ : state) {
        const size_t at = frames.next();
        const int16_t* far = &path().far[at];
        const int16_t* near = &path().near[at];
        level->add_int16(level, far, frame);
        benchmark::DoNotOptimize(level->level_int16(level));
        int delay = 0;
        float quality = 0;
        for (size_t i = 0; i < frame; ++i) {
            pendingFar[pending] = far[i];
            pendingNear[pending] = near[i];
            if (++pending < 64)
                continue;
            pending = 0;
            transform(farHistory, pendingFar, farMagnitudes);
            transform(nearHistory, pendingNear, nearMagnitudes);
            // The far spectrum goes in first, so that the near block is matched against a history
            // that already holds the far block of the same time.
            WebRtc_AddFarSpectrumFloat(farend, farMagnitudes, 65);
            delay = WebRtc_DelayEstimatorProcessFloat(estimator, nearMagnitudes, 65);
            quality = WebRtc_last_delay_quality(estimator);
        }
        benchmark::DoNotOptimize(delay);
        benchmark::DoNotOptimize(quality);
    }
    frameCounters(state);
    level->destroy(level);
    // The estimator was created on the far-end handle and refers to it, so it is freed first.
    WebRtc_FreeDelayEstimator(estimator);
    WebRtc_FreeDelayEstimatorFarend(farend);
}

// Prints a module's time over the direct calls', marking a ratio above the target.
void printRatio(const RatioReporter& reporter, const char* label, const std::string& name)
{
    // Builds the two benchmark names: "Vad" becomes BM_VadModule and BM_VadDirect. They have to
    // match the functions registered below, or the reporter cannot find their times.
    reporter.printRatio(label, "BM_" + name + "Module", "BM_" + name + "Direct", 1.10);
}

// The function's name is also the benchmark's name, which main repeats as a string for the ratio;
// the two must be changed together.
void Vqe2_16k(benchmark::State& state)
{
    snd_chain::benchmarkChain(state, snd_chain::makeVqe2Chain);
}

void Apm_16k(benchmark::State& state)
{
    snd_chain::benchmarkChain(state, snd_chain::makeApmChain);
}

void DeviceChain_Vqe(benchmark::State& state)
{
    snd_chain::benchmarkDeviceChain(state, true);
}

void DeviceChain_System(benchmark::State& state)
{
    snd_chain::benchmarkDeviceChain(state, false);
}

void Apm_48k(benchmark::State& state)
{
    snd_chain::benchmarkApm48k(state);
}

} // namespace

// Benchmarks are registered in this order, each module right before its direct version, so the two
// stand next to each other in the table.
BENCHMARK(BM_EchoControlModule);
BENCHMARK(BM_EchoControlDirect);
BENCHMARK(BM_EchoCancellerModule);
BENCHMARK(BM_EchoCancellerDirect);
BENCHMARK(BM_EchoSuppressorModule);
BENCHMARK(BM_EchoSuppressorDirect);
BENCHMARK(BM_GainControlModule);
BENCHMARK(BM_GainControlDirect);
BENCHMARK(BM_NoiseSuppressorModule);
BENCHMARK(BM_NoiseSuppressorDirect);
BENCHMARK(BM_VadModule);
BENCHMARK(BM_VadDirect);
BENCHMARK(BM_DelayEstimatorModule);
BENCHMARK(BM_DelayEstimatorDirect);
BENCHMARK(Vqe2_16k);
BENCHMARK(Apm_16k);
BENCHMARK(DeviceChain_Vqe);
BENCHMARK(DeviceChain_System);
BENCHMARK(Apm_48k);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the options it knows; anything left over is reported and ends the
    // program before a measurement starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The ratios below are formed from the times the reporter gathers here, so they can only be
    // printed after this call.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nModule / library called directly (CPU time per 10 ms frame)\n");
    printRatio(reporter, "echo control", "EchoControl");
    printRatio(reporter, "echo canceller", "EchoCanceller");
    printRatio(reporter, "echo suppressor", "EchoSuppressor");
    printRatio(reporter, "gain control", "GainControl");
    printRatio(reporter, "noise suppressor", "NoiseSuppressor");
    printRatio(reporter, "voice detector", "Vad");
    printRatio(reporter, "delay estimator", "DelayEstimator");
    // The program's chain is meant to stay within 1.2 x the library's own (when both ran).
    printf("\nChain / the library's own chain (CPU time per 10 ms frame pair)\n");
    reporter.printRatio("second-level chain", "Vqe2_16k", "Apm_16k", 1.2);
    // Chains must be added before printFigures, which prints them in this order. These figures and
    // those of the device layer are measured afresh, whatever benchmark filter was given.
    snd_chain::addChain("Vqe2_16k", snd_chain::makeVqe2Chain);
    snd_chain::addChain("Apm_16k", snd_chain::makeApmChain);
    snd_chain::printFigures();
    snd_chain::printDeviceFigures();
    benchmark::Shutdown();
    return 0;
}
