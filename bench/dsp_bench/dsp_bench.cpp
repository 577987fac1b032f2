// Measures the voice-processing primitives on one 10 ms frame at 16 and 48 kHz (the split buffer
// at its two rates, 16 and 32 kHz), the buffered resampler against a speexdsp resampler called
// directly on the same input, and the mu-law encoder and PCM decoder of the codec layer against
// a plain 64 Ki-entry table and a plain byte loop. After Google Benchmark's table it prints the
// ratios: the buffered resampler's overhead and each codec loop over its plain counterpart.
//
// Usage: dsp_bench [Google Benchmark options]

#include "bench/RatioReporter.h"
#include "media/audio_client/codec/codec.h"
#include "media/audio_client/vqe/buffered_resampler.h"
#include "media/audio_client/vqe/vqe_biquad.h"
#include "media/audio_client/vqe/vqe_compressor.h"
#include "media/audio_client/vqe/vqe_format_converter.h"
#include "media/audio_client/vqe/vqe_hi_pass.h"
#include "media/audio_client/vqe/vqe_level_estimator.h"
#include "media/audio_client/vqe/vqe_noise_gate.h"
#include "media/audio_client/vqe/vqe_split_buffer.h"
#include "support/SpeechSignal.h"

#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One second of speech-like signal at the rate, as int16 and as floats of full scale 1.0.
const std::vector<int16_t>& speech(int rate)
{
    // The map never moves its elements, so a reference handed out for one rate stays valid when
    // another rate is added later. The signal is made on the first request for a rate and shared
    // by the benchmarks that follow, so it must not be changed in place.
    static std::map<int, std::vector<int16_t>> cache;
    auto& v = cache[rate];
    if (v.empty())
        v = speech_signal::make(rate, 1.0);
    return v;
}

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just below 1.0. The result is a fresh
// vector on each call, so a caller may overwrite it.
std::vector<float> speechFloat(int rate)
{
    std::vector<float> out;
    for (int16_t s : speech(rate))
        out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
}

// The attribute numbers say that the third parameter is the format string and the variable
// arguments start at the fourth. The body is empty so that logging adds no output to the timings.
__attribute__((format(printf, 3, 4))) void quiet(vqe_owner*, int, const char*, ...) { }

// Stands in for the object that a primitive asks for its log, sample rate and frame size. The
// callbacks cast the vqe_owner pointer back to Owner, which works only while ops is the first
// member. A frame is 10 ms, so 48000 gives 480 samples.
struct Owner {
    vqe_owner ops{};
    int rate;
    int frame;
    explicit Owner(int r) : rate(r), frame(r / 100)
    {
        ops.log = quiet;
        ops.get_sample_rate = [](vqe_owner* o) { return reinterpret_cast<Owner*>(o)->rate; };
        ops.get_frame_size = [](vqe_owner* o) { return reinterpret_cast<Owner*>(o)->frame; };
    }
};

// Walks frame by frame through the one-second signal.
struct Frames {
    // The member order matters: count is computed from frame, which must be initialised first. The
    // rate must give a signal of at least one frame, otherwise count is 0 and next() divides by
    // it.
    explicit Frames(int rate) : frame(static_cast<size_t>(rate / 100)), count(speech(rate).size() / frame) { }
    size_t next()
    {
        // Returns a sample offset, not a frame number. At 16 kHz the offsets run 0, 160, ... 15840
        // and then start again at 0, so offset plus frame stays within the signal.
        const size_t start = index * frame;
        index = (index + 1) % count;
        return start;
    }
    size_t frame;
    size_t count;
    size_t index = 0;
};

void setFrameCounters(benchmark::State& state, size_t frame)
{
    // Items are samples, so the reported items per second are samples per second. Called after the
    // timing loop, when iterations() holds the full count.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frame));
    state.counters["frame"] = static_cast<double>(frame);
}

void BM_HiPass(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    Owner owner(rate);
    vqe_hi_pass* f = nullptr;
    vqe_hi_pass_create(&f);
    // init takes the owner first and the object second, whereas the other calls pass the object
    // first. It runs outside the timing loop, as do creation and destruction here.
    f->init(&owner.ops, f);
    // A copy, because process_raw gets a writable pointer and the vector behind speech() is shared
    // with other benchmarks.
    std::vector<int16_t> signal = speech(rate);
    Frames frames(rate);
    for (auto _ : state)
        f->process_raw(f, &signal[frames.next()], static_cast<uint32_t>(frames.frame));
    setFrameCounters(state, frames.frame);
    f->destroy(f);
}

void BM_NoiseGate(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    Owner owner(rate);
    vqe_noise_gate* g = nullptr;
    vqe_noise_gate_create(&g);
    g->init(&owner.ops, g);
    std::vector<int16_t> signal = speech(rate);
    Frames frames(rate);
    for (auto _ : state)
        g->process_raw(g, &signal[frames.next()], static_cast<uint32_t>(frames.frame));
    setFrameCounters(state, frames.frame);
    g->destroy(g);
}

void BM_LevelEstimator(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    vqe_level_estimator* e = nullptr;
    vqe_level_estimator_create(&e);
    // The estimator is given const samples, so the shared signal can be used without a copy.
    const std::vector<int16_t>& signal = speech(rate);
    Frames frames(rate);
    for (auto _ : state) {
        e->add_int16(e, &signal[frames.next()], static_cast<uint32_t>(frames.frame));
        // The level is read after each frame and is part of the measured time. DoNotOptimize keeps
        // the compiler from dropping the otherwise unused result.
        benchmark::DoNotOptimize(e->level_int16(e));
    }
    setFrameCounters(state, frames.frame);
    e->destroy(e);
}

void BM_SplitBuffer(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    Owner owner(rate);
    vqe_split_buffer* s = nullptr;
    vqe_split_buffer_create(&s);
    // A refused rate is reported as an error on this benchmark alone and the others still run. The
    // buffer already exists at this point, so it has to be destroyed before the early return.
    if (s->init(&owner.ops, s) != 0) {
        state.SkipWithError("rate refused");
        s->destroy(s);
        return;
    }
    const std::vector<int16_t>& signal = speech(rate);
    // split() and merge() are given no length, so this must hold one whole frame of the owner: 320
    // samples at 32 kHz.
    std::vector<int16_t> out(static_cast<size_t>(owner.frame));
    Frames frames(rate);
    for (auto _ : state) {
        // The timing covers the whole path of a frame: split, band 0 as float, band 0 as int16,
        // then merge, in that order.
        s->split(s, &signal[frames.next()]);
        benchmark::DoNotOptimize(s->float_band0(s));
        s->int16_band0(s);
        s->merge(s, out.data());
    }
    setFrameCounters(state, frames.frame);
    s->destroy(s);
}

void BM_Compressor(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    vqe_compressor* c = nullptr;
    vqe_compressor_create(&c);
    c->set(c, -8.0f, 0.25f, 4.5f);
    std::vector<int16_t> signal = speech(rate);
    Frames frames(rate);
    for (auto _ : state)
        c->process_int16(c, &signal[frames.next()], static_cast<uint32_t>(frames.frame));
    setFrameCounters(state, frames.frame);
    c->destroy(c);
}

void BM_Biquad(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    vqe_biquad* b = nullptr;
    vqe_biquad_create(&b);
    b->set(b, VQE_BIQUAD_PEAK, 0.025, 0.5, 4.0);
    // This filter works on float samples, and speechFloat() already returns a vector of its own,
    // so no further copy is needed.
    std::vector<float> signal = speechFloat(rate);
    Frames frames(rate);
    for (auto _ : state)
        b->process(b, &signal[frames.next()], static_cast<uint32_t>(frames.frame));
    setFrameCounters(state, frames.frame);
    b->destroy(b);
}

void BM_Converter(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    // The second benchmark argument goes straight to the converter's create call and also decides
    // below which buffers are used. Kinds other than VQE_CONVERT_INT16_TO_FLOAT read floats and
    // write int16.
    const int kind = static_cast<int>(state.range(1));
    vqe_format_converter* c = nullptr;
    vqe_format_converter_create(&c, kind);
    std::vector<int16_t> shorts = speech(rate);
    std::vector<float> floats = speechFloat(rate);
    std::vector<float> floatOut(static_cast<size_t>(rate / 100));
    std::vector<int16_t> shortOut(static_cast<size_t>(rate / 100));
    Frames frames(rate);
    for (auto _ : state) {
        const size_t at = frames.next();
        if (kind == VQE_CONVERT_INT16_TO_FLOAT)
            c->convert(c, &shorts[at], floatOut.data(), static_cast<uint32_t>(frames.frame));
        else
            c->convert(c, &floats[at], shortOut.data(), static_cast<uint32_t>(frames.frame));
        // Makes the compiler treat the output buffers as read here, so that the writes count as
        // needed.
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frames.frame);
    c->destroy(c);
}

// The plain float to 16-bit loop of a signal library, for comparison: scale, saturate, round half
// away from zero.
void BM_FloatToInt16Loop(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    std::vector<float> floats = speechFloat(rate);
    std::vector<int16_t> shortOut(static_cast<size_t>(rate / 100));
    Frames frames(rate);
    for (auto _ : state) {
        const float* in = &floats[frames.next()];
        for (size_t i = 0; i < shortOut.size(); ++i) {
            // Clamping comes before the cast because converting an out-of-range float to an
            // integer is undefined. Even at the limits the added half is harmless: 32767.5
            // truncates to 32767 and -32768.5 to -32768.
            const float v = std::clamp(in[i] * 32767.0f, -32768.0f, 32767.0f);
            // The cast truncates toward zero, so a half with the sign of v is added first: 2.5
            // becomes 3.0 and then 3, -2.5 becomes -3.
            shortOut[i] = static_cast<int16_t>(v + std::copysign(0.5f, v));
        }
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frames.frame);
}

// --- Resampler: 10 ms of 16 kHz input to 48 kHz ---------------------------------------------

struct Feed {
    // Not owned; the signal must outlive the resampler that pulls from it.
    const std::vector<int16_t>* signal;
    size_t position = 0;
    // Static, so that it can be passed as a plain function pointer with the Feed as user data. It
    // fills all of the requested *count samples and wraps at the end of the signal: at position
    // 15990 of 16000, a request for 20 takes 10 from the end and 10 from the start.
    static void pull(int16_t* buffer, uint32_t* count, void* user)
    {
        auto* f = static_cast<Feed*>(user);
        for (uint32_t i = 0; i < *count; ++i) {
            buffer[i] = (*f->signal)[f->position];
            f->position = (f->position + 1) % f->signal->size();
        }
    }
};

void BM_BufferedResampler(benchmark::State& state)
{
    const auto outRate = static_cast<uint32_t>(state.range(0));
    // 10 ms of output: 480 samples at 48000 and 441 at 44100.
    const uint32_t frames = outRate / 100;
    Feed feed{&speech(16000)};
    buffered_resampler* r = nullptr;
    buffered_resampler_create(&r, 16000, outRate, frames, 3, Feed::pull, &feed);
    std::vector<int16_t> out(frames);
    for (auto _ : state)
        r->process(r, out.data());
    setFrameCounters(state, frames);
    r->destroy(r);
}

void BM_SpeexDirect(benchmark::State& state)
{
    const auto outRate = static_cast<uint32_t>(state.range(0));
    const uint32_t frames = outRate / 100;
    int err = 0;
    // One channel at speexdsp quality 3, the same number that BM_BufferedResampler passes to its
    // create call. Keep the two equal, or the printed ratio compares different settings.
    SpeexResamplerState* st = speex_resampler_init(1, 16000, outRate, 3, &err);
    const std::vector<int16_t>& signal = speech(16000);
    std::vector<int16_t> out(frames);
    Frames input(16000);
    for (auto _ : state) {
        // Both lengths are set anew in each iteration because speexdsp overwrites them with the
        // samples it consumed and produced. 160 samples are 10 ms at 16 kHz.
        spx_uint32_t inLength = 160;
        spx_uint32_t outLength = frames;
        speex_resampler_process_int(st, 0, &signal[input.next()], &inLength, out.data(), &outLength);
    }
    setFrameCounters(state, frames);
    speex_resampler_destroy(st);
}

// --- Codec loops against plain versions ------------------------------------------------------

// A reference mu-law encoder: the biased magnitude's segment found by shifting, once per input
// value, into a table of all 65536 codes.
std::vector<uint8_t> mulawTable()
{
    std::vector<uint8_t> table(65536);
    for (int v = -32768; v < 32768; ++v) {
        int magnitude = v < 0 ? -v : v;
        // Clipping at 32635 keeps the biased value within 15 bits: 32635 + 132 = 32767, so the
        // segment found below is at most 7. Magnitude is an int, so negating -32768 does not
        // overflow.
        magnitude = std::min(magnitude, 32635) + 0x84;
        int segment = 0;
        for (int m = magnitude >> 8; m > 0; m >>= 1)
            ++segment;
        // Takes the four bits below the leading one. For v = 1000 the biased value is 1132, the
        // segment is 3 and 1132 >> 6 = 17 leaves 1, so the code is 0x31.
        const int code = (segment << 4) | ((magnitude >> (segment + 3)) & 0x0F);
        // The bits are stored inverted and the mask also sets the sign bit: 0x31 becomes 0xCE for
        // 1000 and 0x4E for -1000. The cast to uint16_t turns a negative value into an index, -1
        // into 65535.
        table[static_cast<uint16_t>(v)] = static_cast<uint8_t>(code ^ (v < 0 ? 0x7F : 0xFF));
    }
    return table;
}

void BM_MulawEncodeCodec(benchmark::State& state)
{
    codec_t* codec = codec_alloc();
    codec_init(codec, 1, nullptr);
    const std::vector<int16_t>& signal = speech(16000);
    uint8_t out[320];
    size_t at = 0;
    for (auto _ : state) {
        // Passed by pointer, so it is reset to the full capacity before each call. One byte per
        // sample makes 320 bytes enough.
        size_t bytes = sizeof out;
        codec_encode(codec, &signal[at], 320, out, &bytes);
        benchmark::DoNotOptimize(out);
        // The modulus keeps a whole block inside the signal. With 16000 samples the start runs 0,
        // 320, ... 15360 and then returns to 0.
        at = (at + 320) % (signal.size() - 320);
    }
    state.SetItemsProcessed(state.iterations() * 320);
    codec_free(codec);
}

void BM_MulawEncodeTable(benchmark::State& state)
{
    // Static, because Google Benchmark may call this function several times while it looks for an
    // iteration count. The table is built once, before the timing loop.
    static const std::vector<uint8_t> table = mulawTable();
    const std::vector<int16_t>& signal = speech(16000);
    uint8_t out[320];
    size_t at = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < 320; ++i)
            out[i] = table[static_cast<uint16_t>(signal[at + i])];
        benchmark::DoNotOptimize(out);
        at = (at + 320) % (signal.size() - 320);
    }
    state.SetItemsProcessed(state.iterations() * 320);
}

std::vector<uint8_t> pcmPayload()
{
    // Writes each sample high byte first, the order BM_PcmDecodeLoop reads: -2 is 0xFFFE and
    // becomes 0xFF, 0xFE.
    std::vector<uint8_t> bytes;
    for (int16_t s : speech(16000)) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    }
    return bytes;
}

void BM_PcmDecodeCodec(benchmark::State& state)
{
    static const std::vector<uint8_t> payload = pcmPayload();
    codec_t* codec = codec_alloc();
    codec_init(codec, 2, nullptr);
    int16_t out[320];
    size_t at = 0;
    for (auto _ : state) {
        size_t samples = 320;
        codec_decode(codec, &payload[at], 640, out, &samples);
        benchmark::DoNotOptimize(out);
        // Counted in bytes, two per sample. Steps of 640 keep the position even, so a block starts
        // at a high byte.
        at = (at + 640) % (payload.size() - 640);
    }
    state.SetItemsProcessed(state.iterations() * 320);
    codec_free(codec);
}

void BM_PcmDecodeLoop(benchmark::State& state)
{
    static const std::vector<uint8_t> payload = pcmPayload();
    int16_t out[320];
    size_t at = 0;
    for (auto _ : state) {
        const uint8_t* data = &payload[at];
        // Joins the high and low byte as an int, then narrows it to restore the sign: 0xFF, 0xFE
        // gives 65534 and then -2.
        for (size_t i = 0; i < 320; ++i)
            out[i] = static_cast<int16_t>((data[2 * i] << 8) | data[2 * i + 1]);
        benchmark::DoNotOptimize(out);
        at = (at + 640) % (payload.size() - 640);
    }
    state.SetItemsProcessed(state.iterations() * 320);
}

} // namespace

// The arguments become part of a benchmark's name, such as BM_SpeexDirect/48000. main() looks
// results up by these names, so a changed argument or function name must be changed there too.
BENCHMARK(BM_HiPass)->Arg(16000)->Arg(48000);
BENCHMARK(BM_NoiseGate)->Arg(16000)->Arg(48000);
BENCHMARK(BM_LevelEstimator)->Arg(16000)->Arg(48000);
BENCHMARK(BM_SplitBuffer)->Arg(16000)->Arg(32000);
BENCHMARK(BM_Compressor)->Arg(16000)->Arg(48000);
BENCHMARK(BM_Biquad)->Arg(16000)->Arg(48000);
BENCHMARK(BM_Converter)
    ->Args({16000, 2})
    ->Args({48000, 2})
    ->Args({16000, 3})
    ->Args({48000, 3})
    ->Args({16000, 4})
    ->Args({48000, 4});
BENCHMARK(BM_FloatToInt16Loop)->Arg(48000);
BENCHMARK(BM_BufferedResampler)->Arg(48000)->Arg(44100);
BENCHMARK(BM_SpeexDirect)->Arg(48000)->Arg(44100);
BENCHMARK(BM_MulawEncodeCodec);
BENCHMARK(BM_MulawEncodeTable);
BENCHMARK(BM_PcmDecodeCodec);
BENCHMARK(BM_PcmDecodeLoop);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv, so whatever is left is a mistake and
    // ends the run before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The ratios below draw on results this reporter receives during the run, so they can only be
    // printed afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nRatios (CPU time per call)\n");
    reporter.printRatio("buffered resampler / speexdsp, 16 -> 48 kHz", "BM_BufferedResampler/48000",
                        "BM_SpeexDirect/48000");
    reporter.printRatio("buffered resampler / speexdsp, 16 -> 44.1 kHz", "BM_BufferedResampler/44100",
                        "BM_SpeexDirect/44100");
    reporter.printRatio("mu-law encode / 64 Ki table", "BM_MulawEncodeCodec", "BM_MulawEncodeTable");
    reporter.printRatio("PCM decode / plain loop", "BM_PcmDecodeCodec", "BM_PcmDecodeLoop");
    reporter.printRatio("float -> int16 converter / plain loop, 48 kHz", "BM_Converter/48000/3",
                        "BM_FloatToInt16Loop/48000");
    benchmark::Shutdown();
    return 0;
}
