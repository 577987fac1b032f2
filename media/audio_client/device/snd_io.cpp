/*
 * Accepts a stream format only when its rate, channels and frames are in range.
 */
#include "media/audio_client/device/snd_io.h"

bool snd_io_format_valid(const snd_io_format& format)
{
    return format.rate > 0 && format.rate <= snd_io_max_rate && format.channels >= 1
        && format.channels <= snd_io_max_channels && format.frames > 0 && format.frames <= format.rate;
}
