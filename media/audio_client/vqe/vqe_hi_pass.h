#pragma once

// High-pass filter: a fixed second-order fixed-point filter (the 16 kHz coefficient set, whatever
// the rate) that removes DC and low rumble from the capture signal. Follows the
// processing-module contract of vqe_module.h; process runs only when the module is on,
// process_raw always. Nothing here allocates after create or logs; the state carries over
// between calls until destroy. One processing thread uses an instance.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;

struct vqe_hi_pass {
    // Sets the coefficients, clears the state and switches the filter off.
    int (*init)(vqe_owner* owner, vqe_hi_pass* self);
    // on is 0 or 1; anything else gives 1 and changes nothing.
    int (*set_enabled)(vqe_hi_pass* self, int on);
    int (*get_enabled)(vqe_hi_pass* self);
    // Filters int16 band 0 of the split buffer (frame-size samples) in place when on.
    int (*process)(vqe_hi_pass* self, vqe_split_buffer* split);
    // Filters count raw samples in place, on or off.
    int (*process_raw)(vqe_hi_pass* self, int16_t* samples, uint32_t count);
    // Accepts none.
    void (*destroy)(vqe_hi_pass* self);

    int32_t enabled;
    vqe_owner* owner; // not owned
    // High and low parts of the last two outputs: y[0], y[1] the last, y[2], y[3] the one before.
    int16_t y[4];
    // The last two inputs.
    int16_t x[2];
    // b0, b1, b2, -a1, -a2.
    int16_t coefficients[5];
};

// 0 with a zeroed filter in *out, or 1 when memory runs out.
int vqe_hi_pass_create(vqe_hi_pass** out);
