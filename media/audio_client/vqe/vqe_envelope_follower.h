#pragma once

// Envelope follower: the envelope of a signal at 16 kHz with separate attack and release times.
// Per sample, with x the magnitude (|s / 32768| for int16, |s| for floats):
//   env = (env < x ? attack : release) * (env - x) + x, never below 0; out = env.
// The coefficient of a time T ms is 0.01^(1 / (T * 16)): a step falls to 1 % within T ms.
// Cannot fail once made, never logs; in and out may be the same array. One thread per instance.

#include <cstdint>

struct vqe_envelope_follower {
    int (*process_int16)(vqe_envelope_follower* self, const int16_t* in, float* out, uint32_t count);
    int (*process_float)(vqe_envelope_follower* self, const float* in, float* out, uint32_t count);
    // Recomputes the coefficients from the times and starts the envelope at 0.
    int (*reset)(vqe_envelope_follower* self);
    // Accepts none.
    void (*destroy)(vqe_envelope_follower* self);

    float attack_ms;
    float release_ms;
    float attack_coefficient;
    float release_coefficient;
    float envelope;
};

// 0 with a reset follower in *out, or -1 when memory runs out.
int vqe_envelope_follower_create(vqe_envelope_follower** out, float attack_ms, float release_ms);
