#pragma once

// Tones on the scripted sound server, for the tests that run whole clients on the product's
// device layer: a tone to queue as the microphone's capture, and a watch of whether the speaker
// played a tone lately. Checks of frequency survive the resamplers and the voice chain where exact
// samples would not. Header-only; nothing here logs.

#include "tests/fakes/audio_server/FakeAudioStream.h"

#include "media/audio_client/device/snd_fake_backend.h"

#include <cmath>
#include <cstddef>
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

// Watches what the speaker plays (stereo at the nodes' rate), for a test that asks again and
// again whether the last half second it played is a tone within 3 Hz of a frequency. Each look
// copies from the fake only what was played since the look before (at most half a second), so
// that the fake's lock, which its IO thread needs for every cycle, is held only briefly.
class PlayedToneWatch {
public:
    explicit PlayedToneWatch(const snd_fake_backend& sound) : m_sound(sound) { }

    bool playedTone(double frequency)
    {
        uint64_t total = 0;
        const std::vector<float> fresh = m_sound.played_since(m_seen, kWindow, &total);
        m_seen = total;
        // The right channel: the odd samples counted from the first one ever played.
        const uint64_t first = total - fresh.size();
        for (size_t i = first % 2 == 1 ? 0 : 1; i < fresh.size(); i += 2)
            m_right.push_back(static_cast<int16_t>(std::lround(fresh[i] * 32767)));
        if (m_right.size() > kWindow / 2)
            m_right.erase(m_right.begin(), m_right.end() - static_cast<std::ptrdiff_t>(kWindow / 2));
        if (m_right.size() < kWindow / 2)
            return false;
        return std::abs(fakes::dominantFrequency(m_right, kRate, frequency - 200, frequency + 200) - frequency) <= 3;
    }

private:
    static constexpr size_t kWindow = 2 * kRate / 2; // half a second of stereo samples

    const snd_fake_backend& m_sound;
    uint64_t m_seen = 0;          // the fake's played total at the last look
    std::vector<int16_t> m_right; // the right channel of the newest half second played
};

} // namespace fake_sound_tones
