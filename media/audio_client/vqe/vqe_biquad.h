#pragma once

// Biquad filter: one second-order section on floats in transposed direct form II, designed from
// a type, a normalised frequency (fraction of the sample rate), Q and a gain in dB. A new filter
// passes samples unchanged.
//
// One device thread uses an instance; processing allocates nothing and never logs. The state
// carries over between blocks; set changes the coefficients without clearing it.

#include <cstdint>

enum {
    VQE_BIQUAD_LOW_PASS = 0,
    VQE_BIQUAD_HIGH_PASS = 1,
    VQE_BIQUAD_BAND_PASS = 2,
    VQE_BIQUAD_NOTCH = 3,
    VQE_BIQUAD_PEAK = 4,
    VQE_BIQUAD_LOW_SHELF = 5,
    VQE_BIQUAD_HIGH_SHELF = 6,
};

struct vqe_biquad {
    // In place.
    void (*process)(vqe_biquad* self, float* samples, uint32_t count);
    // 0 after storing the design and, for the seven known types, the coefficients; unknown types
    // keep the coefficients. 1, changing nothing, when fc is not within (0, 0.5) or q is not
    // positive (no stable filter has such a design).
    int (*set)(vqe_biquad* self, int type, double fc, double q, double gain_db);
    // Accepts none.
    void (*destroy)(vqe_biquad* self);

    int32_t type;
    // y = a0 x + z1; z1 = a1 x + z2 - b1 y; z2 = a2 x - b2 y.
    float a0;
    float a1;
    float a2;
    float b1;
    float b2;
    float z1;
    float z2;
    double fc;
    double q;
    double gain_db;
};

// 0 with a pass-through filter in *out (low-pass design values Fc 0.5, Q 0.707, 0 dB), or -1 when
// memory runs out.
int vqe_biquad_create(vqe_biquad** out);
