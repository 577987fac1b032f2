/*
 * Compresses loud audio in place: samples are smoothed, an envelope follows their level, and a
 * gain derived from it is applied with makeup gain and a soft limit. The 16-bit entry converts
 * blocks to float and uses the float path, so both share one state, which carries on between
 * calls.
 */
#include "media/audio_client/vqe/vqe_compressor.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr int32_t controlPeriod = 32;
// 32767 / 32768, the largest value that still fits a 16-bit sample after scaling.
constexpr float clipLevel = 0.99996948f;

int compressorProcessFloat(vqe_compressor* self, float* samples, uint32_t count)
{
    if (!self || (count > 0 && !samples))
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        self->smoothed = 0.8f * samples[i] + 0.2f * self->smoothed;
        const float magnitude = std::fabs(self->smoothed);
        // c is the share of the distance kept per sample: with 0.75, an envelope of 0 and a
        // magnitude of 1 give 0.25.
        const float c = self->envelope < magnitude ? self->attack : self->release;
        self->envelope = (self->envelope - magnitude) * c + magnitude;
        if (self->index == 0) {
            float target = 1.0f;
            // Above the threshold the level follows a power law: threshold 0.1, envelope 0.4 and
            // exponent 0.5 give 4^-0.5 = 0.5. A zero threshold would divide by zero.
            if (self->threshold > 0.0f && self->envelope > self->threshold)
                target = std::pow(self->envelope / self->threshold, self->exponent - 1.0f);
            // The gain reaches its target after 32 equal steps, which avoids audible jumps; from 1
            // to 0.5 each step is -0.015625.
            self->gain_step = (target - self->gain) / static_cast<float>(controlPeriod);
        }
        self->gain += self->gain_step;
        self->index = (self->index + 1) % controlPeriod;
        float y = self->smoothed * self->makeup * self->gain;
        // Approximates tanh: 1 becomes 0.778 and 3 becomes 1. Larger inputs exceed 1, hence the
        // clamp.
        y = y * (y * y + 27.0f) / (9.0f * y * y + 27.0f);
        // (|y + c| - |y - c|) / 2 is y limited to +-c; rounding of that form can land a hair
        // above c, so it is limited directly.
        samples[i] = std::clamp(y, -clipLevel, clipLevel);
    }
    const float envelope = std::fabs(self->envelope);
    // NaN fails both comparisons and would stay in the envelope for good, so it is tested
    // separately.
    if (envelope < 1e-15f || envelope > 1e15f || std::isnan(envelope))
        self->envelope = 0.0f;
    return 0;
}

int compressorProcessInt16(vqe_compressor* self, int16_t* samples, uint32_t count)
{
    if (!self || (count > 0 && !samples))
        return 0;
    // Stack blocks of a device buffer's usual size; longer buffers go in several.
    constexpr uint32_t block = 1024;
    float buffer[block];
    for (uint32_t done = 0; done < count;) {
        // 2500 samples go as 1024, 1024 and 452.
        const uint32_t n = count - done < block ? count - done : block;
        for (uint32_t i = 0; i < n; ++i)
            buffer[i] = static_cast<float>(samples[done + i]) * (1.0f / 32768.0f);
        compressorProcessFloat(self, buffer, n);
        for (uint32_t i = 0; i < n; ++i)
            samples[done + i] = static_cast<int16_t>(buffer[i] * 32768.0f); // |y| < 1: truncation fits
        done += n;
    }
    return 0;
}

void compressorSet(vqe_compressor* self, float threshold_db, float exponent, float makeup_db)
{
    if (!self)
        return;
    // Decibels to linear amplitude: -20 dB becomes 0.1.
    self->threshold = std::pow(10.0f, threshold_db / 20.0f);
    self->exponent = exponent;
    self->makeup = std::pow(10.0f, makeup_db / 20.0f);
}

void compressorDestroy(vqe_compressor* self)
{
    delete self;
}

} // namespace

int vqe_compressor_create(vqe_compressor** out)
{
    if (!out)
        return -1;
    *out = new (std::nothrow) vqe_compressor{compressorProcessInt16,
                                             compressorProcessFloat,
                                             compressorSet,
                                             compressorDestroy,
                                             0.7498942f,
                                             0.9971259f,
                                             0.0f,
                                             1.0f,
                                             1.0f,
                                             0.0f,
                                             1.0f,
                                             0.0f,
                                             0.0f,
                                             0};
    return *out ? 0 : -1;
}
