/*
 * Smooths a delay by holding one mean until the raw values have clearly moved away from it. While
 * unstable, each value enters a four-value history and its mean; while stable, both are frozen and
 * values are only compared with that mean. Callers reach the functions through the pointers that
 * creation sets.
 */
#include "media/audio_client/playout/playout_delay_filter.h"

#include <cmath>
#include <new>

namespace {

constexpr double kStableThreshold = 1.0;
constexpr double kUnstableThreshold = 2.0;
// Net close (or far) values already counted when the next one changes the state.
constexpr int32_t kCountToSwitch = 5;

double filterValue(playout_delay_filter_t* filter, double raw)
{
    if (!filter)
        return 0;
    if (!filter->stable) {
        // A new filter's history is all zeros, so a steady 40 gives means of 10, 20, 30 and 40:
        // the fourth value is the first close one, and the ninth stabilizes the filter.
        for (int i = 3; i > 0; --i)
            filter->history[i] = filter->history[i - 1];
        filter->history[0] = raw;
        filter->average = (filter->history[0] + filter->history[1] + filter->history[2] + filter->history[3]) / 4;
        if (std::fabs(raw - filter->average) < kStableThreshold) {
            const int32_t before = filter->stable_count++;
            if (before >= kCountToSwitch) {
                filter->stable = true;
                filter->unstable_count = 0;
                qlog_printf(filter->logger, QLOG_LOGGER_INFO, "Playout delay filter [%d]: stabilized at %f\n",
                            filter->id, filter->average);
                filter->output = filter->average;
            }
        } else if (filter->stable_count > 0) {
            --filter->stable_count;
        }
    } else if (std::fabs(raw - filter->average) > kUnstableThreshold) {
        if (filter->unstable_count++ >= kCountToSwitch) {
            qlog_printf(filter->logger, QLOG_LOGGER_INFO,
                        "Playout delay filter [%d]: un - stabilized with raw delay %f delta %f current_avg: %f  "
                        "threshold: %f\n",
                        filter->id, raw, raw - filter->average, filter->average, kStableThreshold);
            filter->stable = false;
        }
    } else {
        // One value within the range clears the count, so only an unbroken run of six far values
        // ends the stable state.
        filter->unstable_count = 0;
    }
    return filter->output;
}

void filterReset(playout_delay_filter_t* filter)
{
    // The output is kept, so callers go on getting the old mean until the filter stabilizes again.
    if (filter)
        filter->stable = false;
}

void filterDestroy(playout_delay_filter_t* filter)
{
    delete filter;
}

} // namespace

int playout_delay_filter_create(playout_delay_filter_t** out, int32_t id, qlog_logger* logger)
{
    if (!out)
        return -1;
    auto* filter = new (std::nothrow) playout_delay_filter_t{};
    *out = filter;
    if (!filter)
        return -1;
    filter->filter = filterValue;
    filter->reset = filterReset;
    filter->destroy = filterDestroy;
    filter->id = id;
    filter->logger = logger;
    return 0;
}
