#pragma once

// A deterministic speech-like test signal: voiced syllables (a pulse train at a gliding pitch
// through three vowel formants) with pauses between them and a hissed consonant now and then,
// so that voice codecs see what they were made for. Plain C++, shared by tests and benchmarks.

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

} // namespace speech_signal
