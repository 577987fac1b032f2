/*
 * Keeps a copy of the last good frame and replays it, ever quieter, when frames are lost. Creation
 * fills in the function pointers, so users call store, conceal and destroy through the record. A
 * single counter links store and conceal: storing resets it, concealing advances it.
 */
#include "media/audio_client/codec/codec_frame_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

// From this many concealed frames on, the output is silence.
constexpr int32_t silentAfter = 12;

int frameBufferStore(codec_frame_buffer* buffer, const int16_t* samples)
{
    memcpy(buffer->samples, samples, sizeof(int16_t) * static_cast<size_t>(buffer->frame_samples));
    buffer->concealed_frames = 0;
    return 0;
}

int frameBufferConceal(codec_frame_buffer* buffer, int16_t* out)
{
    size_t count = static_cast<size_t>(buffer->frame_samples);
    // The counter stops at 13, so a long loss can't overflow it or shift too far.
    if (buffer->concealed_frames > silentAfter) {
        memset(out, 0, sizeof(int16_t) * count);
        return 0;
    }
    // The stored frame is never altered; the shift grows instead. A sample of 1000 gives 1000,
    // 500, 250 for the first three losses.
    int shift = buffer->concealed_frames;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(buffer->samples[i] >> shift);
    ++buffer->concealed_frames;
    return 0;
}

void frameBufferDestroy(codec_frame_buffer* buffer)
{
    if (!buffer)
        return;
    free(buffer->samples);
    free(buffer);
}

} // namespace

int codec_frame_buffer_create(codec_frame_buffer** out, int /*sample_rate*/, int frame_samples)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (frame_samples <= 0)
        return -1;
    auto* buffer = static_cast<codec_frame_buffer*>(calloc(1, sizeof(codec_frame_buffer)));
    if (!buffer)
        return -1;
    // Zeroed samples make a loss before the first good frame come out as silence.
    buffer->samples = static_cast<int16_t*>(calloc(static_cast<size_t>(frame_samples), sizeof(int16_t)));
    if (!buffer->samples) {
        free(buffer);
        return -1;
    }
    buffer->store = frameBufferStore;
    buffer->conceal = frameBufferConceal;
    buffer->destroy = frameBufferDestroy;
    buffer->frame_samples = frame_samples;
    *out = buffer;
    return 0;
}
