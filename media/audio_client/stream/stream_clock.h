#pragma once

// stream_clock: the time source of the microphone and speaker streams. By default it is the
// engine's monotonic clock (qsys_time_nsec); a test may hand a stream a clock of its own, so that
// the streams' time rules (pings once a second, time-outs of seconds) can be driven without
// waiting. A clock is read only on the thread that runs the stream.

#include <cstdint>

using stream_clock_fn = uint64_t (*)(void* context);

struct stream_clock {
    stream_clock_fn now_nsec; // none: the engine clock
    void* context;
};

// Nanoseconds and microseconds of the clock.
uint64_t stream_clock_nsec(const stream_clock& clock);
uint64_t stream_clock_usec(const stream_clock& clock);
// Seconds (the unit of the device layer's time stamps).
double stream_clock_seconds(const stream_clock& clock);
