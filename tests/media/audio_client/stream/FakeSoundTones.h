#pragma once

// Tones on the scripted sound server, for the tests that run whole clients on the product's
// device layer: a tone to queue as the microphone's capture, and whether the speaker played a
// tone lately. Checks of frequency survive the resamplers and the voice chain where exact samples
// would not. Header-only; nothing here logs.

#include "tests/fakes/audio_server/FakeAudioStream.h"

#include "media/audio_client/device/snd_fake_backend.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace fake_sound_tones {

constexpr int kRate = 48000; // the scripted nodes' rate

// A sine at the frequency, `seconds` long, mono at the nodes' rate.
inline std::vector<float> tone(double frequency, int seconds, float amplitude = 0.25f)
{
    std::vector<float> samples(static_cast<size_t>(kRate) * static_cast<size_t>(seconds));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(n) / kRate));
    return samples;
}

// Whether the last half second the speaker played (stereo at the nodes' rate) is a tone within
// 3 Hz of the frequency.
inline bool playedTone(const snd_fake_backend& sound, double frequency)
{
    const std::vector<float> played = sound.played();
    if (played.size() < 2 * kRate / 2)
        return false;
    std::vector<int16_t> right;
    for (size_t i = played.size() - 2 * kRate / 2 + 1; i < played.size(); i += 2)
        right.push_back(static_cast<int16_t>(std::lround(played[i] * 32767)));
    return std::abs(fakes::dominantFrequency(right, kRate, frequency - 200, frequency + 200) - frequency) <= 3;
}

} // namespace fake_sound_tones
