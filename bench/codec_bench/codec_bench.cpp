// Measures every codec mode on a speech-like signal and prints one table: encode and decode
// speed as real-time factor (seconds of audio per second of CPU time on this thread), the
// average payload of a frame, and the CPU cost of concealing one lost frame.
//
// Usage: codec_bench [seconds of audio, default 10]

#include "media/audio_client/codec/codec.h"
#include "tests/support/SpeechSignal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Row {
    int sampleRate = 0;
    double encodeFactor = 0;
    double decodeFactor = 0;
    double bytesPerFrame = 0;
    double concealMicroseconds = 0;
};

// Lost frames timed in a row before a good frame restarts the concealment.
constexpr int lostRun = 5;

bool measure(int mode, double seconds, Row& row)
{
    codec_t* codec = codec_alloc();
    if (!codec || codec_init(codec, mode, nullptr) != 0) {
        codec_free(codec);
        return false;
    }
    const int rate = codec_sample_rate(codec);
    const size_t frame = static_cast<size_t>(codec_samples_per_frame(codec));
    const size_t maxBytes = static_cast<size_t>(codec_max_frame_bytes(codec));
    const std::vector<int16_t> signal = speech_signal::make(rate, seconds);
    const size_t frames = signal.size() / frame;

    // Encode every frame, keeping the packets for the decoder.
    std::vector<uint8_t> packets(frames * maxBytes);
    std::vector<size_t> sizes(frames);
    size_t totalBytes = 0;
    double start = cpuSeconds();
    for (size_t f = 0; f < frames; ++f) {
        sizes[f] = maxBytes;
        if (codec_encode(codec, &signal[f * frame], frame, &packets[f * maxBytes], &sizes[f]) != 0)
            sizes[f] = 0;
        totalBytes += sizes[f];
    }
    double encodeTime = cpuSeconds() - start;

    std::vector<int16_t> out(frame);
    start = cpuSeconds();
    for (size_t f = 0; f < frames; ++f) {
        size_t outSamples = frame;
        codec_decode(codec, &packets[f * maxBytes], sizes[f], out.data(), &outSamples);
    }
    double decodeTime = cpuSeconds() - start;

    // Concealment: after each good frame, a short run of lost frames.
    double concealTime = 0;
    size_t concealed = 0;
    for (size_t f = 0; f < frames; ++f) {
        size_t outSamples = frame;
        codec_decode(codec, &packets[f * maxBytes], sizes[f], out.data(), &outSamples);
        start = cpuSeconds();
        for (int i = 0; i < lostRun; ++i) {
            outSamples = frame;
            codec_decode(codec, nullptr, 0, out.data(), &outSamples);
        }
        concealTime += cpuSeconds() - start;
        concealed += lostRun;
    }
    codec_free(codec);

    const double audio = static_cast<double>(frames * frame) / rate;
    row.sampleRate = rate;
    row.encodeFactor = encodeTime > 0 ? audio / encodeTime : 0;
    row.decodeFactor = decodeTime > 0 ? audio / decodeTime : 0;
    row.bytesPerFrame = frames ? static_cast<double>(totalBytes) / static_cast<double>(frames) : 0;
    row.concealMicroseconds = concealed ? concealTime * 1e6 / static_cast<double>(concealed) : 0;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 10;
    if (seconds <= 0) {
        fprintf(stderr, "usage: codec_bench [seconds of audio > 0]\n");
        return 2;
    }
    printf("Codec modes on %.1f s of speech-like signal, 20 ms frames; real-time factor = audio "
           "seconds per CPU second\n\n",
           seconds);
    printf("%4s  %-9s  %6s  %12s  %12s  %11s  %16s\n", "mode", "name", "rate", "encode x RT", "decode x RT",
           "bytes/frame", "conceal us/frame");
    int failed = 0;
    for (uint32_t mode = 1; codec_mode_is_valid(mode); ++mode) {
        Row row;
        if (!measure(static_cast<int>(mode), seconds, row)) {
            printf("%4u  %-9s  set-up failed\n", mode, codec_mode_name(mode));
            ++failed;
            continue;
        }
        printf("%4u  %-9s  %6d  %12.1f  %12.1f  %11.1f  %16.2f\n", mode, codec_mode_name(mode), row.sampleRate,
               row.encodeFactor, row.decodeFactor, row.bytesPerFrame, row.concealMicroseconds);
    }
    return failed ? 1 : 0;
}
