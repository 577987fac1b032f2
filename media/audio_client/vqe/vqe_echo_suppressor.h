#pragma once

// Echo suppressor: attenuates the near end while the far end is loud. It needs no delay and
// serves while the echo canceller is not trusted. analyze_far_end takes each far-end frame,
// removes its noise with a noise suppressor of its own (the library's float suppressor, policy
// 2), follows its envelope (attack 5 ms, release 800 ms) and keeps the 160 envelope values and a
// far-end-active flag: set above -30 dBFS, cleared below -35 dBFS, held between. suppress then
// carries a gain from sample to sample over the near-end frame: -0.75 dB a sample while the
// envelope is above -30 dBFS (0 once below 0.0001, about 107 samples), +0.75 dB a sample from at
// least 0.001 while it is below -35 dBFS (back to 1.0 within 80 samples), unchanged between; the
// samples are scaled and truncated toward zero. Gain and flag carry over until destroy.
//
// Follows the processing-module contract of vqe_module.h, on raw frames of 160 samples at 16 kHz
// (the second-level chain's frames). Parameter 6, the far-end delay in samples, is kept and
// reported only. Failures of init are logged (info, as the chain treats them) and answered with
// 1; nothing else logs but unknown parameters asked for. Samples are never logged. One processing
// thread uses an instance; it owns its noise suppressor and envelope follower.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_envelope_follower;
struct NsHandle;

enum { VQE_ECHO_SUPPRESSOR_PARAM_FAREND_DELAY = 6, VQE_ECHO_SUPPRESSOR_FRAME = 160 };

struct vqe_echo_suppressor {
    int (*init)(vqe_owner* owner, vqe_echo_suppressor* self);
    int (*set_enabled)(vqe_echo_suppressor* self, int on);
    int (*get_enabled)(vqe_echo_suppressor* self);
    // 6 is kept and logged; other parameters are ignored (0).
    int (*set_param)(vqe_echo_suppressor* self, int param, vqe_param_value value);
    int (*get_param)(vqe_echo_suppressor* self, int param, vqe_param_value* out);
    // Scales 160 near-end samples in place when on.
    int (*suppress)(vqe_echo_suppressor* self, int16_t* near);
    // Analyses 160 far-end samples when on and gives the far-end-active flag (0 or 1).
    int (*analyze_far_end)(vqe_echo_suppressor* self, const int16_t* far, uint8_t* flag_out);
    // Sets parameter 6 again to the kept value.
    int (*reapply_delay)(vqe_echo_suppressor* self);
    void (*noop)(vqe_echo_suppressor* self);
    // Accepts none.
    void (*destroy)(vqe_echo_suppressor* self);

    vqe_owner* owner; // not owned
    int32_t enabled;
    int32_t farend_delay;
    NsHandle* ns;
    vqe_envelope_follower* follower;
    float gain;
    float low_threshold;
    float high_threshold;
    float attack_factor;
    float release_factor;
    uint8_t farend_active;
    float envelope[VQE_ECHO_SUPPRESSOR_FRAME];
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_echo_suppressor_create(vqe_echo_suppressor** out);
