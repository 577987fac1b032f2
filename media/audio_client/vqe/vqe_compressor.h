#pragma once

// Compressor: an envelope-driven gain with make-up gain and a soft clipper, for the device
// layer's microphone and speaker paths. Above the threshold the gain pulls levels towards a
// slope of `exponent` (0.125 is about 8:1); the gain is recomputed every 32 samples and moves
// linearly in between. The output never leaves +-0.99996948 of full scale.
//
// One device thread uses an instance; processing allocates nothing, cannot fail and never
// logs. The state carries over between blocks until destroy; set changes only the design.

#include <cstdint>

struct vqe_compressor {
    // In place on 16-bit samples (through floats of full scale 1.0): 0.
    int (*process_int16)(vqe_compressor* self, int16_t* samples, uint32_t count);
    // In place on floats of full scale 1.0: 0.
    int (*process_float)(vqe_compressor* self, float* samples, uint32_t count);
    // Threshold and make-up gain in dB, exponent the slope above the threshold.
    void (*set)(vqe_compressor* self, float threshold_db, float exponent, float makeup_db);
    // Accepts none.
    void (*destroy)(vqe_compressor* self);

    float attack;
    float release;
    // Linear amplitude; 0 leaves the gain at 1.
    float threshold;
    float exponent;
    float makeup;
    float envelope;
    float gain;
    float gain_step;
    float smoothed;
    // Position within the 32-sample control period.
    int32_t index;
};

// 0 with a new compressor (unity gain, no threshold) in *out, or -1 when memory runs out.
int vqe_compressor_create(vqe_compressor** out);
