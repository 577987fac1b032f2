#pragma once

// Noise suppressor: the library's floating-point noise suppressor on the split buffer's float
// bands (int16 scale). It keeps its own noise estimate, so each frame is analysed (band 0) before
// it is processed (all bands, in place), with other processing allowed between the two. The raw
// operations do the same on 160 int16 samples of one band whether the module is on or not
// (converted to floats and back, truncating toward zero); the second-level chain uses them.
//
// Follows the processing-module contract of vqe_module.h. Parameter 13: the suppression policy
// 0..3, mildest first (2 after init), handed to the library; a policy it refuses changes nothing.
// Refusals and library failures are logged at error level and answered with 1. Samples are never
// logged. One processing thread uses an instance.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;
struct NsHandle;

enum { VQE_NOISE_SUPPRESSOR_PARAM_POLICY = 13, VQE_NOISE_SUPPRESSOR_RAW_FRAME = 160 };

struct vqe_noise_suppressor {
    // The library instance at the owner's rate, policy 2; switched off.
    int (*init)(vqe_owner* owner, vqe_noise_suppressor* self);
    int (*set_enabled)(vqe_noise_suppressor* self, int on);
    int (*get_enabled)(vqe_noise_suppressor* self);
    // An absent record: 0.
    int (*set_param)(vqe_noise_suppressor* self, int param, vqe_param_value value);
    // An absent record: -1 and 0.
    int (*get_param)(vqe_noise_suppressor* self, int param, vqe_param_value* out);
    int (*analyze)(vqe_noise_suppressor* self, vqe_split_buffer* split);
    int (*process)(vqe_noise_suppressor* self, vqe_split_buffer* split);
    // On 160 samples, on or off: 0.
    int (*analyze_raw)(vqe_noise_suppressor* self, const int16_t* samples);
    int (*process_raw)(vqe_noise_suppressor* self, int16_t* samples);
    // Accepts none.
    void (*destroy)(vqe_noise_suppressor* self);

    vqe_owner* owner; // not owned
    NsHandle* ns;
    int32_t enabled;
    int32_t policy;
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_noise_suppressor_create(vqe_noise_suppressor** out);
