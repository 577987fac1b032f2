/*
 * Hands out the address of one function-local static table of captureless lambdas, built on the
 * first call and shared by later callers.
 */
#include "media/audio_client/device/snd_recorder.h"

snd_recorder* snd_null_recorder()
{
    static snd_recorder recorder = {
        [](snd_recorder*, int32_t, const int16_t*, uint32_t) { return 0; },
        [](snd_recorder*, int16_t*, uint32_t) { return 0; },
        [](snd_recorder*, int) { return 0; },
        [](snd_recorder*) -> uint32_t { return 0; },
        [](snd_recorder*) {},
    };
    return &recorder;
}
