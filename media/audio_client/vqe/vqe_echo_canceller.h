#pragma once

// Echo canceller: removes the far-end signal that the microphone picks up from the loudspeaker
// with the library's full echo canceller (float bands of int16 scale). As in echo control, the
// render step writes band 0 of each far-end frame into a far-end delay line of one second and the
// capture step reads a frame back from it, buffers it in the library and cancels its echo from
// the split buffer's bands in place. The canceller uses the system latency reported with each
// frame (the library's delay-agnostic mode stays off); parameter 7 switches its extended filter.
//
// Follows the processing-module contract of vqe_module.h. Parameters:
//   4 suppression (NLP) mode, the aggressiveness: the library runs 0..2 (mildest first). 3 asks
//     for the most aggressive and is applied as 2; other values the library refuses (-1) fail
//     and keep the mode there was. 5 system latency in ms, handed over with every frame. 6
//     far-end delay in samples (below the line's one second, else refused and kept). 7 extended
//     filter (0 off): 32 filter partitions instead of 12 (set only).
// The library configuration kept here (NLP mode, skew off, metrics on, delay logging off) is
// written to the library at init, at every accepted NLP mode and again after reset, which
// re-initialises the library and keeps the NLP mode and far-end delay. get_metrics hands out the
// library's echo metrics. Failures are logged through the owner and answered with 1; a failed
// capture step leaves the bands as they were. With an audio log (a stream dump, not owned) the
// capture step writes the far end to stream 12 and band 0 to stream 13. Samples are never
// logged. One processing thread uses an instance, except that the render and capture steps may
// run on two threads (the delay line is their only shared state).

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;
struct vqe_stream_dump;
struct vqe_delay_line;

enum {
    VQE_ECHO_CANCELLER_PARAM_NLP_MODE = 4,
    VQE_ECHO_CANCELLER_PARAM_SYSTEM_LATENCY_MS = 5,
    VQE_ECHO_CANCELLER_PARAM_FAREND_DELAY = 6,
    VQE_ECHO_CANCELLER_PARAM_EXTENDED_FILTER = 7,
};

// One echo measure in dB: the last frame's, the average, the largest and the smallest so far.
struct vqe_echo_level {
    int32_t instant;
    int32_t average;
    int32_t max;
    int32_t min;
};

// Residual echo return loss, echo return loss, echo return loss enhancement and the suppressor's
// attenuation.
struct vqe_echo_metrics {
    vqe_echo_level rerl;
    vqe_echo_level erl;
    vqe_echo_level erle;
    vqe_echo_level a_nlp;
};

struct vqe_echo_canceller {
    // Delay line, library instance at the owner's rate, reported delay in use, NLP mode 2, skew
    // off, metrics on, system latency 0, far-end delay 0; switched off. 1 after any failure.
    int (*init)(vqe_owner* owner, vqe_echo_canceller* self);
    int (*set_enabled)(vqe_echo_canceller* self, int on);
    int (*get_enabled)(vqe_echo_canceller* self);
    int (*set_param)(vqe_echo_canceller* self, int param, vqe_param_value value);
    // 4, 5 and 6; an absent record gives -1 and 0.
    int (*get_param)(vqe_echo_canceller* self, int param, vqe_param_value* out);
    int (*process_capture)(vqe_echo_canceller* self, vqe_split_buffer* split);
    int (*process_render)(vqe_echo_canceller* self, vqe_split_buffer* split);
    // The library's status (0 or -1).
    int (*get_metrics)(vqe_echo_canceller* self, vqe_echo_metrics* out);
    int (*reset)(vqe_echo_canceller* self);
    void (*set_audio_log)(vqe_echo_canceller* self, vqe_stream_dump* log);
    // Accepts none.
    void (*destroy)(vqe_echo_canceller* self);

    vqe_owner* owner; // not owned
    void* aec;
    int32_t enabled;
    int32_t system_latency_ms;
    vqe_delay_line* farend_line;
    int32_t farend_delay;
    vqe_stream_dump* audio_log; // not owned
    int16_t nlp_mode;
    int16_t skew_mode;
    int16_t metrics_mode;
    int32_t delay_logging;
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_echo_canceller_create(vqe_echo_canceller** out);
