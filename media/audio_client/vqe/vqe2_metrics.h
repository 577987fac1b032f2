#pragma once

// The metrics record of the second-level voice-processing chain: nineteen 32-bit fields that the
// chain hands to its metrics callback and that the audio engine forwards in its client
// statistics. Plain data; the engine keeps one copy per handle and overwrites it from the device
// layer's metrics callback.

#include <cstdint>

struct vqe2_metrics {
    float reserved[5];  // fields 1 to 5, always 0
    int32_t valid;      // field 6, 1 when the fields below are filled
    float ec_state;     // echo mode 0, 1 or 2
    float fe_avg;       // far-end average of the autogain, rounded
    float ne_avg;       // near-end average of the autogain, rounded
    float erl;          // echo return loss of the autogain
    float mic_gain;     // microphone level
    float spk_gain;     // speaker level
    float ng_thresh;    // open threshold of the noise gate, dB, rounded
    float noise_flr;    // noise floor of the autogain, rounded
    float dly;          // delay in use, ms
    float phones;       // headphones flag
    float builtin_ec;   // built-in echo cancelling flag
    float raw_estimate; // ms
    float raw_quality;
};
