#pragma once

// Voice activity detector: the library's detector in its most aggressive mode (3) judges band 0
// of each frame; a frame judged as speech logs "[vqe_vad_control] VOICE ++++" (info). The verdict
// is only logged and the frame is never changed.
//
// Follows the processing-module contract of vqe_module.h (no parameters). Failures of init are
// logged at error level and answered with 1; a detector error logs "[vqe_vad_control] UNSPECIFIED
// ERROR" (info) and answers 1. Samples are never logged. One processing thread uses an instance.

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;
struct VadInst;

struct vqe_vad {
    int (*init)(vqe_owner* owner, vqe_vad* self);
    int (*set_enabled)(vqe_vad* self, int on);
    int (*get_enabled)(vqe_vad* self);
    int (*process)(vqe_vad* self, vqe_split_buffer* split);
    // Accepts none.
    void (*destroy)(vqe_vad* self);

    vqe_owner* owner; // not owned
    int32_t enabled;
    VadInst* vad;
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_vad_create(vqe_vad** out);
