/*
 * Reads a stream's time in nanoseconds from its own clock function, or from the engine clock
 * without one, and scales it down.
 */
#include "media/audio_client/stream/stream_clock.h"

#include "media/audio_client/base/qsys.h"

uint64_t stream_clock_nsec(const stream_clock& clock)
{
    return clock.now_nsec ? clock.now_nsec(clock.context) : qsys_time_nsec();
}

uint64_t stream_clock_usec(const stream_clock& clock)
{
    return stream_clock_nsec(clock) / 1000;
}

double stream_clock_seconds(const stream_clock& clock)
{
    return static_cast<double>(stream_clock_nsec(clock)) / 1e9;
}
