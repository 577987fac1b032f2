#pragma once

// Echo control: removes the far-end signal that the microphone picks up from the loudspeaker with
// the library's mobile echo control (int16, 8 or 16 kHz). The render step writes each far-end
// frame (band 0 of the split buffer) into a far-end delay line of one second; the capture step
// reads a frame back from it, buffers it in the library and cancels its echo from band 0, so a
// known extra delay (parameter 3) can sit between loudspeaker and microphone signal. A noisy copy
// of band 0 saved before noise suppression is used as the noisy near end, band 0 as the clean one.
//
// Follows the processing-module contract of vqe_module.h. Parameters (set_param / get_param):
//   0 comfort noise 0 or 1; 1 echo mode 0..4 (both the library's configuration, read back from
//   it); 2 system delay in ms, handed to the library with every frame; 3 far-end delay in samples
//   (below the line's one second; applied only when it changes).
// Failures are logged through the owner and answered with 1; a failed capture step leaves band 0
// as it was. reset re-initialises the library instance and keeps the echo mode and the far-end
// delay (the delay line keeps its samples). With an audio log (a stream dump, not owned) the
// capture step writes the far end to stream 12 and the noisy near end to stream 13. Samples are
// never logged. One processing thread uses an instance, except that the render and capture steps
// may run on two threads (the delay line is their only shared state).

#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct vqe_split_buffer;
struct vqe_stream_dump;
struct vqe_delay_line;

enum {
    VQE_ECHO_CONTROL_PARAM_COMFORT_NOISE = 0,
    VQE_ECHO_CONTROL_PARAM_ECHO_MODE = 1,
    VQE_ECHO_CONTROL_PARAM_SYSTEM_DELAY_MS = 2,
    VQE_ECHO_CONTROL_PARAM_FAREND_DELAY = 3,
};

struct vqe_echo_control {
    // Delay line of the owner's sample rate, the library instance, echo mode 2, comfort noise on,
    // system delay 0, far-end delay 0; switched off. 1 after any failure (logged).
    int (*init)(vqe_owner* owner, vqe_echo_control* self);
    int (*set_enabled)(vqe_echo_control* self, int on);
    int (*get_enabled)(vqe_echo_control* self);
    int (*set_param)(vqe_echo_control* self, int param, vqe_param_value value);
    // An absent record gives -1 and 0.
    int (*get_param)(vqe_echo_control* self, int param, vqe_param_value* out);
    int (*process_capture)(vqe_echo_control* self, vqe_split_buffer* split);
    int (*process_render)(vqe_echo_control* self, vqe_split_buffer* split);
    int (*reset)(vqe_echo_control* self);
    void (*set_audio_log)(vqe_echo_control* self, vqe_stream_dump* log);
    // Accepts none.
    void (*destroy)(vqe_echo_control* self);

    vqe_owner* owner; // not owned
    void* aecm;
    int32_t enabled;
    int32_t system_delay_ms;
    vqe_stream_dump* audio_log; // not owned
    vqe_delay_line* farend_line;
    int32_t farend_delay;
};

// 0 with a zeroed record in *out, or 1 when memory runs out.
int vqe_echo_control_create(vqe_echo_control** out);
