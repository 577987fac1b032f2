#pragma once

// Level estimator: the mean power of the samples added since the last level, in dB relative to
// full scale (int16 full scale 32768, float full scale 1.0). Giving a level clears the sums.
// One instance belongs to one thread; it cannot fail once made and never logs.

#include <cstdint>

struct vqe_level_estimator {
    int (*reset)(vqe_level_estimator* self);
    int (*add_int16)(vqe_level_estimator* self, const int16_t* samples, uint32_t count);
    int (*add_float)(vqe_level_estimator* self, const float* samples, uint32_t count);
    // -127 without samples or with silence; otherwise the level L in dB, as
    // the integer part (toward zero) of L - 0.5.
    int32_t (*level_int16)(vqe_level_estimator* self);
    // -127.0 without samples or with silence; otherwise the level in dB. Both clear the sums.
    float (*level_float)(vqe_level_estimator* self);
    // Accepts none.
    void (*clear)(vqe_level_estimator* self);
    // Accepts none.
    void (*destroy)(vqe_level_estimator* self);

    float sum_of_squares;
    uint32_t count;
};

// 0 with a cleared estimator in *out, or 1 when memory runs out.
int vqe_level_estimator_create(vqe_level_estimator** out);
