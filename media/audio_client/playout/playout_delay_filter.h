#pragma once

// Playout delay filter: turns a noisy raw playout delay into a stable value. It stabilises
// after six net values within 1 of the mean of the last four, and leaves that state after six
// values more than 2 away from the stabilised mean; its output is the last stabilised mean
// (0 before the first). Both transitions are logged through the engine logger.

#include "media/audio_client/base/qlog_logger.h"

#include <cstdint>

struct playout_delay_filter_t {
    double (*filter)(playout_delay_filter_t* filter, double raw);
    void (*reset)(playout_delay_filter_t* filter);
    void (*destroy)(playout_delay_filter_t* filter);

    int32_t id;
    // The last four raw values, newest first.
    double history[4];
    bool stable;
    int32_t stable_count;
    int32_t unstable_count;
    double average;
    double output;
    // The engine logger (borrowed), or none.
    qlog_logger* logger;
};

// 0 with the filter in *out, or -1 when memory is exhausted (*out none). The transitions are
// logged through the logger; with none they are not logged.
int playout_delay_filter_create(playout_delay_filter_t** out, int32_t id, qlog_logger* logger);
