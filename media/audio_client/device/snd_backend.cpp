/*
 * Converts a volume scalar to decibels and back through PulseAudio's own volume type, in which
 * PA_VOLUME_NORM stands for 1.0.
 */
#include "media/audio_client/device/snd_backend.h"

#include <pulse/volume.h>

#include <algorithm>
#include <cmath>

double snd_volume_to_db(double scalar)
{
    // Written as a negation so that NaN, too, gives minus infinity.
    if (!(scalar > 0))
        return -INFINITY;
    // The cap keeps the rounded product within the range of pa_volume_t.
    scalar = std::min(scalar, static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM);
    return pa_sw_volume_to_dB(static_cast<pa_volume_t>(std::lround(scalar * PA_VOLUME_NORM)));
}

double snd_volume_from_db(double db)
{
    return static_cast<double>(pa_sw_volume_from_dB(db)) / PA_VOLUME_NORM;
}
