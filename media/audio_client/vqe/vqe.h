#pragma once

// Voice processor: runs the near end (capture) and the far end (render) of a call, 16 kHz mono
// frames of 160 int16 samples, through a fixed chain of processing modules over a band-split
// view of each frame. Capture: high-pass filter, gain analysis, near-end noise analysis, echo
// canceller, near-end noise suppression, echo control, voice detector, gain control, noise gate.
// Render: far-end noise suppressor, echo canceller, echo control, gain control. Every module is
// switched on or off and given parameters through the processor; all are off after init, and the
// two echo modules are never on together. An audio log of 14 streams (the frame after each stage)
// is written to WAV files only once open_log_streams has opened them, buffered in memory until
// destroy.
//
// To its modules the processor is the owner of vqe_module.h. It owns every module and the log,
// never the logger. It has no lock and no thread: one thread at a time calls it. Processing
// allocates nothing. Failures are logged through the logger at error level (a warning for
// metrics of a module that has none) and answered with 1; a failed step leaves the frame partly
// processed. Samples are never logged.

#include "media/audio_client/vqe/vqe_echo_canceller.h"
#include "media/audio_client/vqe/vqe_module.h"

#include <cstdint>

struct qlog_logger;
struct vqe_split_buffer;
struct vqe_hi_pass;
struct vqe_noise_suppressor;
struct vqe_echo_control;
struct vqe_vad;
struct vqe_gain_control;
struct vqe_noise_gate;
struct vqe_stream_dump;

// The module argument of set_enabled, get_enabled, set_param, get_param and get_metrics.
enum {
    VQE_HI_PASS = 0,
    VQE_NE_NOISE_SUPP = 1,
    VQE_FE_NOISE_SUPP = 2,
    VQE_EC = 3,
    VQE_ECAN = 4,
    VQE_AGC = 5,
    VQE_VAD = 6,
    VQE_NOISE_GATE = 7,
};

// The audio log's streams.
enum {
    LOG_NE = 0,
    LOG_FE,
    LOG_HI_PASS,
    LOG_AGC_ANALYZE,
    LOG_AGC_PROCESS,
    LOG_FE_NOISE_SUPP,
    LOG_NE_NOISE_SUPP,
    LOG_EC,
    LOG_ECAN,
    LOG_EC_RENDER,
    LOG_ECAN_RENDER,
    LOG_VAD,
    LOG_EC_FAR,
    LOG_EC_NE_NOI,
    VQE_LOG_STREAMS
};

enum { VQE_SAMPLE_RATE = 16000, VQE_FRAME_SIZE = 160, VQE_LOG_SECONDS = 180 };

struct vqe {
    // 0; 1 without a logger (a line on standard error), for a rate other than 16000 or a frame
    // size other than 160, or when a module cannot be made (the modules made so far stay for
    // destroy).
    int (*init)(vqe* self, uint16_t sample_rate, int32_t frame_size, qlog_logger* logger);
    // Levels of qlog_logger: 3 info, 4 warning, 5 error. Nothing without a logger.
    void (*log)(vqe* self, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int (*process_render)(vqe* self, int16_t* frame);
    int (*process_capture)(vqe* self, int16_t* frame);
    int (*get_sample_rate)(vqe* self);
    int (*get_frame_size)(vqe* self);
    // The module's own status; 1 for a module without parameters.
    int (*set_param)(vqe* self, int module, int param, vqe_param_value value);
    int (*get_param)(vqe* self, int module, int param, int32_t* out);
    // Only the echo canceller's, and only while it is on.
    int (*get_metrics)(vqe* self, int module, vqe_echo_metrics* out);
    int (*set_enabled)(vqe* self, int module, int on);
    // 0 for an unknown module.
    int (*get_enabled)(vqe* self, int module);
    qlog_logger* (*get_log)(vqe* self);
    // Opens the streams of the modules that are on, buffered, in directory.
    int (*open_log_streams)(vqe* self, const char* directory);
    // Resets whichever echo module is on: the status of the last reset, 0 when none.
    int (*reset_echo)(vqe* self);
    // Accepts none, and a record whose init failed.
    void (*destroy)(vqe* self);

    uint32_t sample_rate;
    int32_t frame_size;
    qlog_logger* logger; // not owned
    vqe_owner owner;     // what the modules see
    vqe_split_buffer* capture_split;
    vqe_split_buffer* render_split;
    vqe_hi_pass* hi_pass;
    vqe_noise_suppressor* ne_noise_supp;
    vqe_noise_suppressor* fe_noise_supp;
    vqe_echo_control* ec;
    vqe_echo_canceller* ecan;
    vqe_vad* vad;
    vqe_gain_control* agc;
    vqe_noise_gate* noise_gate;
    vqe_stream_dump* audio_log;
};

// 0 with a zeroed processor in *out, or 1 when memory runs out.
int vqe_create(vqe** out);
