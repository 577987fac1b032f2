/*
 * Maps codec modes to names and back through one table; mode m sits at index m - 1, which leaves 0
 * free to mean no mode.
 */
#include "media/media_types/codec_mode.h"

#include <cstring>
#include <iterator>

namespace {

// Index = codec mode - 1.
const char* const modeNames[] = {
    "mulaw16", "pcm16-16", "pcm8-16", "speexnb", "speexwb", "opus-low", "opus-med", "opus-high", "mulaw8", "g722",
};

} // namespace

const char* codec_mode_name(uint32_t mode)
{
    // Mode 0 must be turned away before the lookup, because the unsigned mode - 1 would wrap to a
    // huge index.
    if (mode == 0 || mode > std::size(modeNames))
        return "unknown";
    return modeNames[mode - 1];
}

uint32_t codec_mode_from_name(const char* name)
{
    if (!name)
        return 0;
    for (uint32_t i = 0; i < std::size(modeNames); ++i) {
        if (strcmp(modeNames[i], name) == 0)
            return i + 1;
    }
    return 0;
}

bool codec_mode_is_valid(uint32_t mode)
{
    return mode >= 1 && mode <= std::size(modeNames);
}
