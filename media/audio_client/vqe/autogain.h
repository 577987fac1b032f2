#pragma once

// Autogain: watches each 10 ms pair of microphone (near end) and speaker (far end) frames of the
// second-level chain and moves the real device gains through two setters the device layer hands
// in: it turns the microphone down when it clips or when too much of the loudspeaker reaches it
// (low echo return loss, ERL, read over 2 s windows of far-end activity), turns the speaker down
// with it, and raises the microphone again by 1 dB steps after a long run of good ERL. During the
// first 10 s of far-end activity up to two (start-up) reductions are sized by the ERL itself.
// With the far end silent it tracks the near-end noise floor (down at once, up 1.5 dB/s, never
// above -25 dB). apply_makeup_gain levels the processed microphone signal towards -8 dBFS, making
// up the hardware reduction less 3 dB (0 to +9 dB) with a smoothed digital gain of 1/12 to 12.
//
// Gains are dB relative to the device maximum (0 the loudest); levels are dBFS of the 16-bit
// signal as the level estimator reads them. Limits: the microphone never below -18 dB and never
// above -4 dB by an increase; the speaker never below -12 dB. A setter answers 0 when the device
// took the gain; on any other answer (or with no setter) the autogain keeps its gain.
//
// Owned by the chain; one audio thread uses an instance. Decisions go to the logger (not owned;
// may be none) with the prefix "autogain - "; samples are never logged. Nothing allocates after
// create.

#include <cstdint>

struct qlog_logger;
struct vqe_level_estimator;

// Sets a device gain in dB: 0 when done.
using autogain_gain_setter = int (*)(void* user_data, float gain_db);

enum { AUTOGAIN_CLIP_BINS = 128, AUTOGAIN_ERL_HISTORY = 8 };

struct autogain {
    // One frame pair of count samples: writes the current gains into mic_gain_io and
    // spk_gain_io and the ERL (-127 while the far end is silent) into erl_out; the noise floor
    // only when a new value is reported. Any out pointer may be none. Answers the speaker gain.
    float (*process)(autogain* self, const int16_t* near, const int16_t* far, uint32_t count, float* mic_gain_io,
                     float* spk_gain_io, int far_active, float* noise_floor_out, float* erl_out);
    // The digital make-up gain over samples in place: answers the digital gain reached.
    float (*apply_makeup_gain)(autogain* self, int16_t* samples, uint32_t count);
    // The starting and current gain; no setter is called. The microphone's also forgets the
    // highest microphone level.
    int (*set_mic_gain)(autogain* self, float gain_db);
    int (*set_spk_gain)(autogain* self, float gain_db);
    int (*set_startup_reductions_allowed)(autogain* self, int32_t count);
    // The level below which the make-up gain leaves the signal alone (-32 dB at creation).
    int (*set_gate_level)(autogain* self, float level_db);
    // Back to the starting gains with the learning restarted (see autogain.cpp for what stays).
    int (*reset)(autogain* self);
    // The near-end and far-end levels (dBFS, -127 for silence) of everything processed since the
    // last call; answers the far-end one.
    float (*averages)(autogain* self, float* near_out, float* far_out);
    // Accepts none.
    void (*destroy)(autogain* self);

    qlog_logger* logger; // not owned
    float start_mic_gain;
    float start_spk_gain;
    float mic_gain;
    float spk_gain;
    autogain_gain_setter mic_setter;
    autogain_gain_setter spk_setter;
    void* setter_user;

    // Near-end magnitudes of the current frame, |x| * 127 rounded.
    uint32_t clip_histogram[AUTOGAIN_CLIP_BINS];
    uint32_t clip_frames;
    uint32_t consecutive_clips;

    // Digital gain stage.
    float envelope;
    float attack;
    float release;
    float slow_smoothing;
    float fast_smoothing;
    float upward_smoothing;
    float digital_gain;
    float level_threshold; // linear, the gate level's amplitude
    float gate_level_db;
    float output_limit;
    float target_level; // linear

    vqe_level_estimator* near_level;
    vqe_level_estimator* far_level;
    vqe_level_estimator* noise_level;
    vqe_level_estimator* mic_level;

    uint32_t noise_samples;
    uint32_t mic_level_samples;
    float highest_mic_level; // dB, 0 = none since the last gain change

    uint32_t erl_window_samples;
    uint32_t far_samples;
    uint32_t increase_check_samples;
    uint32_t gain_change_samples;

    uint32_t mic_reductions;
    uint32_t startup_reductions;
    uint32_t startup_reductions_allowed;

    float noise_floor;
    float erl_history[AUTOGAIN_ERL_HISTORY]; // newest first
    uint32_t erl_history_count;
    uint32_t good_erl_run;
    uint32_t bad_erl_run;
    float erl;

    float near_energy;
    float far_energy;
    uint64_t energy_samples;
};

// A ready autogain in *out: 0, or -1 when a level estimator cannot be made (logged; nothing is
// left behind). Calls the microphone setter once with the starting microphone gain.
int autogain_create(autogain** out, qlog_logger* logger, autogain_gain_setter mic_setter,
                    autogain_gain_setter spk_setter, void* user_data, float start_mic_gain, float start_spk_gain);
