/*
 * Tracks the loudness of a 16 kHz signal one sample at a time. Both process calls turn samples
 * into magnitudes and pass them through the same step, so int16 and float blocks continue one
 * shared envelope until reset.
 */
#include "media/audio_client/vqe/vqe_envelope_follower.h"

#include <cmath>
#include <cstdlib>

namespace {

// 5 ms spans 80 samples, so the result is 0.01^(1/80), about 0.944; 800 ms spans 12800 and gives
// about 0.99964.
float coefficient(float ms)
{
    return static_cast<float>(std::pow(0.01, 1.0 / (static_cast<double>(ms) * 16000.0 / 1000.0)));
}

float step(vqe_envelope_follower* self, float x)
{
    const float c = self->envelope < x ? self->attack_coefficient : self->release_coefficient;
    // The coefficient is the share of the old distance to x that remains: from 0 towards 1.0 with
    // 0.944, the first sample gives 0.056.
    float env = c * (self->envelope - x) + x;
    if (env < 0.0f)
        env = 0.0f;
    self->envelope = env;
    return env;
}

int followerProcessInt16(vqe_envelope_follower* self, const int16_t* in, float* out, uint32_t count)
{
    if (!self || (count > 0 && (!in || !out)))
        return 1;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = step(self, std::fabs(static_cast<float>(in[i]) / 32768.0f));
    return 0;
}

int followerProcessFloat(vqe_envelope_follower* self, const float* in, float* out, uint32_t count)
{
    if (!self || (count > 0 && (!in || !out)))
        return 1;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = step(self, std::fabs(in[i]));
    return 0;
}

// Changed times take effect only here, because step reads the stored coefficients and not the
// times.
int followerReset(vqe_envelope_follower* self)
{
    if (!self)
        return 1;
    self->attack_coefficient = coefficient(self->attack_ms);
    self->release_coefficient = coefficient(self->release_ms);
    self->envelope = 0.0f;
    return 0;
}

void followerDestroy(vqe_envelope_follower* self)
{
    free(self);
}

} // namespace

int vqe_envelope_follower_create(vqe_envelope_follower** out, float attack_ms, float release_ms)
{
    if (!out)
        return -1;
    auto* self = static_cast<vqe_envelope_follower*>(calloc(1, sizeof(vqe_envelope_follower)));
    *out = self;
    if (!self)
        return -1;
    self->process_int16 = followerProcessInt16;
    self->process_float = followerProcessFloat;
    self->reset = followerReset;
    self->destroy = followerDestroy;
    self->attack_ms = attack_ms;
    self->release_ms = release_ms;
    followerReset(self);
    return 0;
}
