/*
 * Backs the worker's clock with the process-wide qsys time and sleep; Real hands out one shared
 * instance that callers must not delete.
 */
#include "media/media_client/video_client/video_service_clock.h"

#include "media/audio_client/base/qsys.h"

namespace {

class RealClock : public CVideoServiceClock {
public:
    int64_t NowUsec() override { return static_cast<int64_t>(qsys_time_usec()); }
    void SleepUsec(int64_t usec) override
    {
        // A zero or negative wait returns at once; cast to unsigned, a negative one would become
        // enormous.
        if (usec > 0)
            qsys_sleep_usec(static_cast<uint64_t>(usec));
    }
};

} // namespace

CVideoServiceClock* CVideoServiceClock::Real()
{
    static RealClock clock;
    return &clock;
}
