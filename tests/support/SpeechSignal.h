#pragma once

// A deterministic speech-like test signal: voiced syllables (a pulse train at a gliding pitch
// through three vowel formants) with pauses between them and a hissed consonant now and then,
// so that voice codecs see what they were made for; and an echo path that puts such a far end
// into a microphone signal, for the echo modules and the delay estimator. Plain C++, shared by
// tests and benchmarks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace speech_signal {

// Two-pole resonator at a centre frequency and bandwidth.
class Resonator {
public:
    void tune(double frequency, double bandwidth, double sampleRate)
    {
        double r = std::exp(-M_PI * bandwidth / sampleRate);
        m_a1 = 2 * r * std::cos(2 * M_PI * frequency / sampleRate);
        m_a2 = -r * r;
        m_gain = 1 - r;
    }
    double step(double input)
    {
        double output = m_gain * input + m_a1 * m_y1 + m_a2 * m_y2;
        m_y2 = m_y1;
        m_y1 = output;
        return output;
    }

private:
    double m_a1 = 0, m_a2 = 0, m_gain = 0, m_y1 = 0, m_y2 = 0;
};

// `seconds` of signal at `sampleRate`, peaks near `peak`.
inline std::vector<int16_t> make(int sampleRate, double seconds, double peak = 12000)
{
    struct Vowel {
        double f1, f2, f3;
    };
    static const Vowel vowels[] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};
    const double syllable = 0.22; // seconds of voice, then a short pause
    const double pause = 0.06;
    const size_t count = static_cast<size_t>(seconds * sampleRate);
    std::vector<double> raw(count);
    Resonator formants[3];
    Resonator hiss;
    uint32_t noise = 0x12345678u;
    double phase = 0;
    int tunedSyllable = -1;
    for (size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / sampleRate;
        int index = static_cast<int>(t / (syllable + pause));
        double within = t - index * (syllable + pause);
        if (index != tunedSyllable) {
            const Vowel& v = vowels[index % 5];
            const double f[3] = {v.f1, v.f2, v.f3};
            for (int k = 0; k < 3; ++k)
                formants[k].tune(std::min(f[k], 0.45 * sampleRate), 80 + 40 * k, sampleRate);
            hiss.tune(0.4 * sampleRate, 0.2 * sampleRate, sampleRate);
            tunedSyllable = index;
        }
        noise = noise * 1664525u + 1013904223u;
        double white = static_cast<double>(noise >> 8) / (1u << 24) - 0.5;
        double value = 0;
        if (within < syllable) {
            // Pitch glides between 110 and 190 Hz across the syllable.
            double pitch = 110 + 80 * std::sin(M_PI * within / syllable + index);
            phase += pitch / sampleRate;
            double pulse = 0;
            if (phase >= 1) {
                phase -= 1;
                pulse = 1;
            }
            double source = pulse + 0.02 * white;
            double envelope = std::sin(M_PI * within / syllable);
            double voiced = formants[0].step(source) + 0.6 * formants[1].step(source) + 0.3 * formants[2].step(source);
            value = envelope * voiced;
            // Every third syllable starts with a hissed consonant.
            if (index % 3 == 0 && within < 0.05)
                value += 0.15 * hiss.step(white);
        }
        raw[i] = value;
    }
    double largest = 0;
    for (double v : raw)
        largest = std::max(largest, std::abs(v));
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::lround(largest > 0 ? raw[i] / largest * peak : 0));
    return samples;
}

// The microphone side of a call: the far end played into the room comes back after a delay
// through a response decaying over 30 ms (deterministic taps of random sign, -60 dB at the end,
// amplitude gain 0.5 overall), with the near end's own noise at -50 dBFS and, optionally, a near
// talker (double talk) speaking the same kind of signal 2.1 s out of step, at half the height.
struct EchoPath {
    std::vector<int16_t> far;     // what the loudspeaker plays
    std::vector<double> echo;     // the far end as the microphone picks it up
    std::vector<double> nearTalk; // the near talker alone (zeros without double talk)
    std::vector<int16_t> near;    // the microphone signal: echo + noise + near talker
};

inline EchoPath echoPath(int sampleRate, double seconds, double delayMs, bool doubleTalk = false)
{
    EchoPath path;
    path.far = make(sampleRate, seconds);
    const size_t count = path.far.size();
    const auto delay = static_cast<size_t>(delayMs * sampleRate / 1000.0);
    const auto taps = static_cast<size_t>(0.030 * sampleRate);
    std::vector<double> response(taps);
    uint32_t seed = 0x2468aceu;
    double energy = 0;
    for (size_t k = 0; k < taps; ++k) {
        seed = seed * 1664525u + 1013904223u;
        const double sign = (seed >> 31) ? 1.0 : -1.0;
        // The first tap stands for the direct sound; the tail falls by 60 dB over the response.
        response[k] = (k == 0 ? 4.0 : sign) * std::exp(-6.9 * static_cast<double>(k) / static_cast<double>(taps));
        energy += response[k] * response[k];
    }
    for (double& h : response)
        h *= 0.5 / std::sqrt(energy);

    path.echo.assign(count, 0.0);
    for (size_t n = delay; n < count; ++n) {
        double sum = 0;
        for (size_t k = 0; k < taps && k <= n - delay; ++k)
            sum += response[k] * path.far[n - delay - k];
        path.echo[n] = sum;
    }
    path.nearTalk.assign(count, 0.0);
    if (doubleTalk) {
        const auto shift = static_cast<size_t>(2.1 * sampleRate);
        const auto talker = make(sampleRate, seconds + 2.1);
        for (size_t n = 0; n < count; ++n)
            path.nearTalk[n] = 0.5 * talker[n + shift];
    }
    // Uniform noise of RMS -50 dBFS: amplitude sqrt(3) times the RMS.
    const double noisePeak = std::sqrt(3.0) * 32768.0 * std::pow(10.0, -50.0 / 20.0);
    path.near.resize(count);
    for (size_t n = 0; n < count; ++n) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1u << 24) * 2 - 1) * noisePeak;
        const double value = std::clamp(path.echo[n] + path.nearTalk[n] + noise, -32768.0, 32767.0);
        path.near[n] = static_cast<int16_t>(std::lround(value));
    }
    return path;
}

// Echo return loss enhancement in dB: the echo's energy over what is left of it in `out`, over
// the samples [from, to). Without a near talker everything left in `out` counts as echo (the
// near-end noise too, which bounds what can be measured).
inline double erleDb(const EchoPath& path, const std::vector<int16_t>& out, size_t from, size_t to)
{
    double echo = 0, residual = 0;
    for (size_t n = from; n < to; ++n) {
        echo += path.echo[n] * path.echo[n];
        const double left = out[n] - path.nearTalk[n];
        residual += left * left;
    }
    return 10 * std::log10(echo / std::max(residual, 1e-9));
}

} // namespace speech_signal
