#pragma once

// CVideoServiceClock: the time and the sleeps of a video service's worker (retry delay) and of
// its stopping thread (the looks at the state). The real clock is the media libraries' monotonic
// microseconds and their sleep; tests give one they drive. Any thread may call it.

#include <cstdint>

class CVideoServiceClock {
public:
    virtual ~CVideoServiceClock() = default;
    virtual int64_t NowUsec() = 0;
    virtual void SleepUsec(int64_t usec) = 0;

    // The process's real clock.
    static CVideoServiceClock* Real();
};
