#pragma once

// Noise gate: a look-ahead gate that mutes the signal between words. The mean square of the
// last 64 samples opens it above the open threshold (the gain ramps from the closed gain to 1
// within 15 samples); below the close threshold (9 dB lower) it holds for 0.75 s after the last
// loud window, then ramps down to the closed gain over about 0.1 s. The output lags the input by
// 64 samples, so the gate is open before speech reaches it.
//
// Follows the processing-module contract of vqe_module.h: process runs only when the module is
// on, process_raw always. Parameters (float values): 15 the attenuation when closed in dB,
// 16 the open threshold in dB. Logs the thresholds and attenuation it sets (info) and unknown
// parameters (error) through the owner; never samples. Nothing allocates after create. One
// processing thread uses an instance.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;

enum {
    VQE_NOISE_GATE_PARAM_ATTENUATION_DB = 15,
    VQE_NOISE_GATE_PARAM_OPEN_THRESHOLD_DB = 16,
};

enum { VQE_NOISE_GATE_WINDOW = 64, VQE_NOISE_GATE_LOOKAHEAD = 65 };

struct vqe_noise_gate {
    // Thresholds -35 dB (open) and -44 dB (close), attenuation -32 dB, state cleared, switched
    // off; the rate and frame size come from the owner.
    int (*init)(vqe_owner* owner, vqe_noise_gate* self);
    // on is 0 or 1; anything else gives 1 and changes nothing.
    int (*set_enabled)(vqe_noise_gate* self, int on);
    int (*get_enabled)(vqe_noise_gate* self);
    // 16: open threshold dB and close threshold dB - 9; 15: closed gain in dB. Others: 1.
    int (*set_param)(vqe_noise_gate* self, int param, vqe_param_value value);
    // Gates int16 band 0 of the split buffer in place when on.
    int (*process)(vqe_noise_gate* self, vqe_split_buffer* split);
    // Gates count raw samples in place, on or off: 0.
    int (*process_raw)(vqe_noise_gate* self, int16_t* samples, uint32_t count);
    float (*get_open_threshold_db)(vqe_noise_gate* self);
    // Accepts none.
    void (*destroy)(vqe_noise_gate* self);

    int32_t enabled;
    vqe_owner* owner; // not owned
    uint16_t sample_rate;
    uint16_t frame_size;
    // Powers relative to full scale.
    float open_threshold;
    float close_threshold;
    int32_t open;
    // The last squared samples, their running sum and the next slot.
    float window[VQE_NOISE_GATE_WINDOW];
    float window_sum;
    int32_t window_index;
    // Samples since the last loud window while open, and how many keep the gate open.
    int32_t hold_counter;
    int32_t hold_limit;
    int16_t lookahead[VQE_NOISE_GATE_LOOKAHEAD];
    int32_t write_position;
    int32_t read_position;
    float closed_gain;
    float opening_step;
    float closing_step;
    float gain;
};

// 0 with a zeroed gate (gain 0) in *out, or 1 when memory runs out.
int vqe_noise_gate_create(vqe_noise_gate** out);
