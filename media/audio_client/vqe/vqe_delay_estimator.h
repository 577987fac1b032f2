#pragma once

// Delay estimator: finds how many milliseconds the microphone signal lags the signal sent to the
// loudspeaker, and judges whether that estimate can be trusted, whether the user seems to wear
// headphones (no echo path) or whether the device seems to cancel echo itself. The second-level
// chain feeds it each 10 ms frame pair through process and acts on the answer:
//   0 delay_io holds a trusted delay; 2 the device is taken to cancel echo itself (disable echo
//   cancelling); 3 the far end is silent, nothing was estimated; 5 no trusted delay (initial
//   state or after a reset; delay_io may hold the raw estimate); 6 headphones: 32 ms, quality 0.
// feed cuts the samples into blocks of 64 and matches, per block, the near end's spectrum against
// the history of far-end spectra with the library's binary delay estimator (65 bins of a
// sqrt-Hann windowed 128-point FFT, 175 blocks of history, 15 blocks of lookahead); 4 ms a block.
// Around it runs a state machine of its own: initial (0) -> stable (3) after 21 consecutive good
// estimates; initial -> headphones (2), or built-in echo cancelling (1) when set_builtin_ec_likely
// says so, after 5 s without converging; initial or stable -> built-in echo cancelling after 8 s
// of a delay wandering back and forth; stable -> initial when quality collapses, the delay jumps
// by more than 200 ms or quality falls by more than 1.5 % a second; headphones -> initial on a
// clearly better repeated estimate (each such return raises the quality the next one needs by
// 0.0125, up to 0.575). State 1 is left only through reset.
//
// process calls the record's own feed operation (note the order: process takes far then near,
// feed near then far); a caller may put another feed in the table. Messages go to the logger
// (not owned; may be none) with the prefix "[vqe:delay_estimator]"; samples are never logged.
// The library's failures show as negative delays. Nothing allocates after create. One thread
// uses an instance; create selects the library's FFT kernels, which are process-wide.

#include <cstdint>

struct qlog_logger;
struct vqe_level_estimator;

enum {
    VQE_DELAY_ESTIMATOR_TRUSTED = 0,
    VQE_DELAY_ESTIMATOR_BUILTIN_EC = 2,
    VQE_DELAY_ESTIMATOR_FAREND_SILENT = 3,
    VQE_DELAY_ESTIMATOR_NOT_TRUSTED = 5,
    VQE_DELAY_ESTIMATOR_HEADPHONES = 6,
};

enum {
    VQE_DELAY_STATE_INITIAL = 0,
    VQE_DELAY_STATE_BUILTIN_EC = 1,
    VQE_DELAY_STATE_HEADPHONES = 2,
    VQE_DELAY_STATE_STABLE = 3,
};

enum { VQE_DELAY_ESTIMATOR_BLOCK = 64, VQE_DELAY_ESTIMATOR_FFT = 128, VQE_DELAY_ESTIMATOR_BINS = 65 };

struct vqe_delay_estimator {
    // count >= 64 samples of each: the delay in ms and the quality of the last block analysed.
    int (*feed)(vqe_delay_estimator* self, const int16_t* near, const int16_t* far, uint32_t count, int32_t* delay_out,
                float* quality_out);
    // 0, or -1 when the library's reset fails. Keeps the quality threshold, the count of returns
    // from headphones and the built-in flag.
    int (*reset)(vqe_delay_estimator* self);
    // One frame pair: the answer code; delay_io holds the caller's delay in ms and receives the
    // new one. estimate_out and estimate_quality_out (may be none) get the raw estimate.
    int (*process)(vqe_delay_estimator* self, const int16_t* far, const int16_t* near, uint32_t count,
                   int32_t* delay_io, float* quality_out, int32_t* estimate_out, float* estimate_quality_out);
    // Kept only (700 at creation).
    int (*set_limit)(vqe_delay_estimator* self, int32_t value);
    int (*set_builtin_ec_likely)(vqe_delay_estimator* self, int on);
    // Accepts none.
    void (*destroy)(vqe_delay_estimator* self);

    void* farend;    // the library's far-end part
    void* estimator; // the library's estimator on it
    float near_window[VQE_DELAY_ESTIMATOR_FFT];
    float far_window[VQE_DELAY_ESTIMATOR_FFT];
    int16_t pending_near[VQE_DELAY_ESTIMATOR_BLOCK];
    int16_t pending_far[VQE_DELAY_ESTIMATOR_BLOCK];
    int32_t pending_count;
    qlog_logger* logger; // not owned
    vqe_level_estimator* far_level;
    // Direction tracking.
    int32_t previous_delay;
    int32_t last_step;
    int32_t direction_changes;
    uint32_t first_change_samples;
    int32_t unstable;
    uint32_t active_samples;
    float quality_threshold;
    float last_quality;
    int32_t last_delay;
    float reported_quality;
    int32_t reported_delay;
    int32_t converging;
    int32_t stable_calls;
    float stable_checked_quality;
    int32_t initial_calls;
    int32_t farend_active;
    int32_t silent_calls;
    int32_t builtin_ec_likely;
    int32_t headphone_resets;
    int32_t state;
    int32_t limit;
};

// 0 with a ready estimator in *out, or -1 on any failure (nothing is left behind).
int vqe_delay_estimator_create(qlog_logger* logger, vqe_delay_estimator** out);

// The magnitudes of the 65 bins of 128 samples (the library's real FFT, done in place on data).
void vqe_delay_estimator_magnitudes(float* data, float* magnitudes);
