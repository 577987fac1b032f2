#pragma once

// Gain control: the library's legacy automatic gain control closes the loop on the microphone
// level. Each captured frame goes in with the level kept here (0..100, 100 at first); the library
// applies its gain to the split buffer's bands and answers with the level it wants, which is
// kept for the next frame and handed to a registered callback when it changes. The library runs
// in its mode 1, the adaptive analogue mode: the one whose level range (0..100 here), microphone
// analysis (analyze_capture, before process_capture on each frame) and level answers this
// loop is built on. The far end (band 0 of each rendered frame) informs its speech detection.
//
// Follows the processing-module contract of vqe_module.h. Parameters (set_param / get_param):
//   8 target level in dB below full scale, below 32 (the library takes 0..31); 9 compression gain
//   in dB, below 91 (the library takes 0..90); 10 limiter 0 or 1; 11 microphone level (set
//   only); 12 level callback (set only): the value points to a vqe_gain_control_callback, copied
//   here (none clears it). Every accepted set_param writes the whole configuration to the library
//   again; get_param reads 8, 9 and 10 back from it. Refusals and library failures are logged at
//   error level and answered with 1, processing failures at warning level. Samples are never
//   logged. One processing thread uses an instance; the callback runs on it.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;

enum {
    VQE_GAIN_CONTROL_PARAM_TARGET_LEVEL = 8,
    VQE_GAIN_CONTROL_PARAM_COMPRESSION_GAIN = 9,
    VQE_GAIN_CONTROL_PARAM_LIMITER = 10,
    VQE_GAIN_CONTROL_PARAM_MIC_LEVEL = 11,
    VQE_GAIN_CONTROL_PARAM_CALLBACK = 12,
};

struct vqe_gain_control_callback {
    void (*callback)(int32_t level, void* user_data);
    void* user_data;
};

struct vqe_gain_control {
    // Level 100, the library instance (levels 0..100, mode 1, the owner's rate), target 3 dB,
    // compression 9 dB, limiter off; switched off.
    int (*init)(vqe_owner* owner, vqe_gain_control* self);
    int (*set_enabled)(vqe_gain_control* self, int on);
    int (*get_enabled)(vqe_gain_control* self);
    // An absent record: 0.
    int (*set_param)(vqe_gain_control* self, int param, vqe_param_value value);
    // An absent record: -1 and 0.
    int (*get_param)(vqe_gain_control* self, int param, vqe_param_value* out);
    int (*analyze_capture)(vqe_gain_control* self, vqe_split_buffer* split);
    int (*process_capture)(vqe_gain_control* self, vqe_split_buffer* split);
    int (*process_render)(vqe_gain_control* self, vqe_split_buffer* split);
    // The library's saturation warning of the last frame.
    int (*get_saturation)(vqe_gain_control* self);
    // Accepts none.
    void (*destroy)(vqe_gain_control* self);

    vqe_owner* owner; // not owned
    void* agc;
    int32_t enabled;
    int32_t mic_level;
    uint8_t saturated;
    vqe_gain_control_callback callback;
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_gain_control_create(vqe_gain_control** out);
