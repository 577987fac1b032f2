#pragma once

// Second-level voice-processing chain: what the device layer runs when it does its own voice
// processing. Microphone samples (input, near end) and the samples played (output, far end)
// arrive as they come, each batch with the time stamp of its first sample (seconds of the device
// clock). process pairs them in 160-sample frames at 16 kHz, takes the loudspeaker-to-microphone
// delay from the time stamps (or from the delay estimator once they disagree for 6 s), cancels
// echo with the voice processor, uses the echo suppressor while the canceller is not yet trusted
// (echo mode 0 off, 1 stabilising for 3 s, 2 on), suppresses noise, gates, and levels through the
// autogain, and hands the processed near end to the output callback. It reports a metrics record
// once a second and calls the unstable-timing callback when the two devices' clocks drift apart
// or their time stamps jump more than 7 times in 3 s of the chain's clock.
//
// Threads: write_input and process come from one thread, write_output and high_pass from another;
// the input and output signal buffers each have one writer and one reader. Everything else
// (configuration, reset, destroy) must not run concurrently with process. No lock. process
// allocates nothing: its batch buffers are made at creation for the largest batch the input
// buffer can hold. Failures are logged ("vqe2 - " lines, error level for failures and limit
// errors, info otherwise) and processing goes on; only more than 199 limit errors in a row make
// process answer 2. The chain owns every member but the logger, the callbacks' user data and
// the clock's. Samples are never logged.

#include "media/audio_client/vqe/vqe2_metrics.h"

#include <cstdint>

struct qlog_logger;
struct signal_buf_t;
struct vqe;
struct vqe_hi_pass;
struct vqe_noise_suppressor;
struct vqe_noise_gate;
struct vqe_echo_suppressor;
struct vqe_delay_estimator;
struct autogain;

// The processed near end, count samples, and the time stamp of the first.
using vqe2_output_fn = void (*)(const int16_t* samples, uint32_t count, void* user, double first_time);
// Sets a device gain in dB (0 the device maximum): 0 when done.
using vqe2_gain_fn = int (*)(void* user, float gain_db);
using vqe2_metrics_fn = void (*)(const vqe2_metrics* record, void* user);
using vqe2_unstable_fn = void (*)(void* user);
// kind 1: each near-end frame before processing; after each batch 0: the aligned far end and
// 2: the processed near end.
using vqe2_stream_fn = void (*)(int kind, const int16_t* samples, uint32_t count, void* user);
// Microseconds of a monotonic clock.
using vqe2_clock_fn = uint64_t (*)(void* user);

enum {
    VQE2_STREAM_FAR = 0,
    VQE2_STREAM_NEAR_IN = 1,
    VQE2_STREAM_NEAR_OUT = 2,
};

enum {
    VQE2_EC_OFF = 0,
    VQE2_EC_STABILISING = 1,
    VQE2_EC_ON = 2,
};

enum { VQE2_RATE = 16000, VQE2_FRAME = 160, VQE2_BUFFER_SAMPLES = 16000, VQE2_HIGH_PASS_ORDER = 4 };

struct vqe2 {
    int (*write_input)(vqe2* self, const int16_t* samples, uint32_t count, double time);
    int (*write_output)(vqe2* self, const int16_t* samples, uint32_t count, double time);
    // 0, or 2 after more than 199 limit errors in a row (the batch is then not delivered).
    int (*process)(vqe2* self);
    // Four-pole high-pass over count samples in place.
    void (*high_pass)(vqe2* self, int16_t* samples, uint32_t count);
    // Pairs the two buffers: the samples process can take now, a multiple of 160.
    uint32_t (*drain)(vqe2* self);
    int32_t (*get_delay)(vqe2* self);
    void (*set_suspected_delay)(vqe2* self, int32_t ms);
    void (*set_mic_level)(vqe2* self, float level);
    void (*set_speaker_level)(vqe2* self, float level);
    // The level remembered for the device pair: one start-up reduction remains.
    void (*set_persisted_mic_level)(vqe2* self, float level);
    void (*set_stream_callback)(vqe2* self, vqe2_stream_fn fn, void* user);
    void (*set_prefer_echo_control)(vqe2* self, int on);
    void (*set_builtin_ec_likely)(vqe2* self, int on);
    // Echo control's aggressiveness (its echo mode).
    int (*set_ec_aggressiveness)(vqe2* self, int32_t value);
    // Hands value to echo control as its parameter 4, which it does not take: always refused.
    int (*set_ec_param4)(vqe2* self, int32_t value);
    void (*set_use_timestamps)(vqe2* self, int on);
    void (*reset)(vqe2* self);
    // Accepts none.
    void (*destroy)(vqe2* self);

    qlog_logger* logger; // not owned
    vqe* processor;
    vqe_hi_pass* hi_pass;
    vqe_noise_suppressor* noise_supp;
    vqe_noise_gate* noise_gate;
    vqe_echo_suppressor* echo_supp;
    vqe_delay_estimator* delay_estimator;
    int32_t estimator_delay;
    int32_t min_stable_delay;
    uint8_t delay_check_log;
    uint32_t delay_check_frames;
    uint32_t disagreements;
    uint32_t limit_errors;
    int32_t timestamp_delay;
    int32_t delay_in_use;
    int32_t suspected_delay;
    int32_t delay_change_threshold;
    uint32_t timestamp_jumps;
    uint64_t jump_window_start; // microseconds of the clock
    double previous_timestamp_delay;
    double previous_drift;
    uint32_t drift_run;
    uint32_t drift_check_frames;
    uint8_t aligned;
    uint8_t first_process_logged;
    uint8_t use_timestamps;
    uint8_t poly_mode;
    uint8_t ec_disabled;
    uint8_t extended_tail;
    int32_t echo_mode;
    uint64_t stabilising_samples;
    uint64_t stabilising_length;
    uint8_t farend_active;
    uint64_t total_processed;
    uint64_t total_input;
    uint64_t total_output;
    vqe2_output_fn output_fn;
    void* output_user;
    autogain* gain;
    vqe2_gain_fn mic_gain_fn;
    vqe2_gain_fn spk_gain_fn;
    void* gain_user;
    float mic_level;
    float speaker_level;
    signal_buf_t* input;
    signal_buf_t* output;
    signal_buf_t* farend_delay;
    double last_metrics_time;
    vqe2_metrics_fn metrics_fn;
    void* metrics_user;
    float erl;
    float noise_floor;
    int32_t headphones;
    int32_t builtin_ec;
    int32_t raw_estimate;
    float raw_quality;
    vqe2_unstable_fn unstable_fn;
    void* unstable_user;
    vqe2_stream_fn stream_fn;
    void* stream_user;
    uint8_t prefer_echo_control;
    float high_pass_x[VQE2_HIGH_PASS_ORDER]; // newest first
    float high_pass_y[VQE2_HIGH_PASS_ORDER];

    // The gate threshold last set from the noise floor (0 = none yet).
    float gate_threshold;
    // The batch: near end (the output) and far end, and the suppressed copy of one frame.
    int16_t* batch_near;
    int16_t* batch_far;
    int16_t suppressed[VQE2_FRAME];
    vqe2_clock_fn clock;
    void* clock_user;
};

// 0 with a ready chain in *out, or 1 (logged; nothing is left behind and *out is none).
int vqe2_create(vqe2** out, qlog_logger* logger, vqe2_output_fn output_fn, void* output_user, vqe2_gain_fn mic_gain_fn,
                vqe2_gain_fn spk_gain_fn, void* gain_user, vqe2_metrics_fn metrics_fn, void* metrics_user,
                vqe2_unstable_fn unstable_fn, void* unstable_user, uint8_t delay_check_log, uint8_t in_poly_mode);

// The metrics line: "vqe2: ec_state: … builtin_ec: …" at info level with fields 7 to 17, when the
// record is valid and there is a logger; nothing otherwise.
void vqe2_log_metrics(qlog_logger* logger, const vqe2_metrics* metrics);

// The clock of the 3-second window of time-stamp jumps: the engine's monotonic clock unless
// another is set (tests). Not while process runs.
void vqe2_set_clock(vqe2* self, vqe2_clock_fn clock, void* user);

// Chooses a frame's output from the canceller's output (in out) and the suppressed copy when
// the echo mode goes from mode to next_mode: the canceller's while both are on, the copy while
// neither is, a 20-sample crossfade to the copy when the canceller goes off, the canceller's at
// once when it comes on.
void vqe2_choose_output(int32_t mode, int32_t next_mode, int16_t* out, const int16_t* copy);
