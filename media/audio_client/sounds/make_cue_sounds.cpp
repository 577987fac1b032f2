// make_cue_sounds: renders the audio engine's twelve cue sounds, and the application's new-message
// sound, as 16 kHz mono 16-bit WAV files
// into the folder given as its one argument. Run by the build; the sounds are our own: short
// chimes of decaying partials, beeps and a ring-back tone, each shaped so that it starts and
// ends without a click. Exits with 1 and a line on standard error when a file cannot be written.

#include "media/audio_client/vqe/vqe_audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<double>;

Signal silence(double seconds)
{
    return Signal(static_cast<size_t>(seconds * kRate), 0.0);
}

// A struck note: the partial and a softer octave, 5 ms attack, exponential decay.
void addChime(Signal& signal, double frequency, double start, double length, double amplitude, double decay = 0.12)
{
    const auto first = static_cast<size_t>(start * kRate);
    const auto count = static_cast<size_t>(length * kRate);
    for (size_t i = 0; i < count && first + i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = std::min(1.0, t / 0.005) * std::exp(-t / decay);
        signal[first + i] +=
            amplitude * envelope * (std::sin(2 * kPi * frequency * t) + 0.25 * std::sin(4 * kPi * frequency * t));
    }
}

// A steady tone (the sum of the frequencies) with 10 ms ramps at both ends.
void addTone(Signal& signal, std::initializer_list<double> frequencies, double start, double length, double amplitude)
{
    const auto first = static_cast<size_t>(start * kRate);
    const auto count = static_cast<size_t>(length * kRate);
    for (size_t i = 0; i < count && first + i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double ramp = std::min({1.0, t / 0.01, (length - t) / 0.01});
        double value = 0;
        for (double f : frequencies)
            value += std::sin(2 * kPi * f * t);
        signal[first + i] += amplitude * ramp * value / static_cast<double>(frequencies.size());
    }
}

// A low buzz that throbs: odd partials of `frequency`, amplitude-modulated at `rate`.
void addRumble(Signal& signal, double frequency, double rate, double length, double amplitude)
{
    const auto count = static_cast<size_t>(length * kRate);
    for (size_t i = 0; i < count && i < signal.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double ramp = std::min({1.0, t / 0.02, (length - t) / 0.02});
        const double throb = 0.5 + 0.5 * std::sin(2 * kPi * rate * t);
        double value = 0;
        for (int k = 1; k <= 7; k += 2)
            value += std::sin(2 * kPi * frequency * k * t) / k;
        signal[i] += amplitude * ramp * throb * value;
    }
}

struct Cue {
    const char* file;
    Signal (*render)();
};

const Cue kCues[] = {
    {"others_joined.wav",
     [] {
         Signal s = silence(0.6);
         addChime(s, 1046.5, 0.0, 0.6, 0.3);
         addChime(s, 1568.0, 0.12, 0.48, 0.3);
         return s;
     }},
    {"others_left.wav",
     [] {
         Signal s = silence(0.6);
         addChime(s, 1568.0, 0.0, 0.6, 0.3);
         addChime(s, 1046.5, 0.12, 0.48, 0.3);
         return s;
     }},
    {"reconnecting.wav",
     [] {
         Signal s = silence(0.8);
         for (int i = 0; i < 3; ++i)
             addChime(s, 880.0, 0.25 * i, 0.2, 0.25, 0.05);
         return s;
     }},
    {"reconnected.wav",
     [] {
         Signal s = silence(0.7);
         addChime(s, 1046.5, 0.0, 0.7, 0.25);
         addChime(s, 1318.5, 0.09, 0.61, 0.25);
         addChime(s, 1568.0, 0.18, 0.52, 0.25);
         return s;
     }},
    {"reconnect_failed.wav",
     [] {
         Signal s = silence(0.9);
         addChime(s, 784.0, 0.0, 0.9, 0.25, 0.15);
         addChime(s, 587.3, 0.15, 0.75, 0.25, 0.15);
         addChime(s, 440.0, 0.30, 0.60, 0.25, 0.2);
         return s;
     }},
    {"rumble_strips.wav",
     [] {
         Signal s = silence(0.5);
         addRumble(s, 110.0, 16.0, 0.5, 0.35);
         return s;
     }},
    {"first_caller.wav",
     [] {
         Signal s = silence(1.0);
         addChime(s, 659.3, 0.0, 1.0, 0.22, 0.25);
         addChime(s, 784.0, 0.15, 0.85, 0.22, 0.25);
         addChime(s, 1046.5, 0.30, 0.70, 0.22, 0.3);
         return s;
     }},
    {"remote_muted.wav",
     [] {
         Signal s = silence(0.5);
         addChime(s, 440.0, 0.0, 0.2, 0.3, 0.06);
         addChime(s, 440.0, 0.22, 0.2, 0.3, 0.06);
         return s;
     }},
    {"call_waiting.wav",
     [] {
         Signal s = silence(0.8);
         addTone(s, {440.0}, 0.0, 0.2, 0.3);
         addTone(s, {440.0}, 0.4, 0.2, 0.3);
         return s;
     }},
    {"ring_back.wav",
     [] {
         // One ring and its pause, to be looped.
         Signal s = silence(3.0);
         addTone(s, {440.0, 480.0}, 0.0, 1.0, 0.3);
         return s;
     }},
    {"diagnostic.wav",
     [] {
         Signal s = silence(2.0);
         for (int i = 0; i < 4; ++i) {
             addChime(s, 523.3, 0.5 * i, 0.5, 0.2, 0.15);
             addChime(s, 659.3, 0.5 * i + 0.12, 0.38, 0.2, 0.15);
             addChime(s, 784.0, 0.5 * i + 0.24, 0.26, 0.2, 0.1);
         }
         return s;
     }},
    {"newMessage.wav",
     [] {
         Signal s = silence(0.6);
         addChime(s, 880.0, 0.0, 0.3, 0.3, 0.08);
         addChime(s, 1318.5, 0.1, 0.5, 0.25, 0.1);
         return s;
     }},
    {"first_caller_beep.wav",
     [] {
         Signal s = silence(0.2);
         addTone(s, {660.0}, 0.0, 0.15, 0.3);
         return s;
     }},
};

bool writeCue(const std::string& path, Signal signal)
{
    // Whatever still rings at the end fades out over the last 20 ms.
    const size_t fade = std::min(signal.size(), static_cast<size_t>(0.02 * kRate));
    for (size_t i = 0; i < fade; ++i)
        signal[signal.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fade);
    std::vector<int16_t> samples(signal.size());
    std::transform(signal.begin(), signal.end(), samples.begin(),
                   [](double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)); });
    vqe_audio_file* file = nullptr;
    if (vqe_audio_file_create(&file) != 0)
        return false;
    vqe_audio_format format{1, kRate, 16, 0, VQE_AUDIO_FORMAT_PCM};
    bool written = file->init(file, nullptr) == 0
        && file->open(file, path.c_str(), VQE_AUDIO_FILE_WRITE | VQE_AUDIO_FILE_CREATE | VQE_AUDIO_FILE_TRUNCATE,
                      &format)
            == 0;
    if (written) {
        auto count = static_cast<uint32_t>(samples.size());
        written = file->write(file, samples.data(), &count) == 0 && count == samples.size();
        written = file->close(file) == 0 && written;
    }
    file->destroy(file);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_cue_sounds <folder>\n");
        return 1;
    }
    for (const Cue& cue : kCues) {
        const std::string path = std::string(argv[1]) + "/" + cue.file;
        if (!writeCue(path, cue.render())) {
            fprintf(stderr, "make_cue_sounds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
