/*
 * Holds the sizes, the checks and the loss handling for codecs that work on fixed frames. Setup
 * must succeed before decoding, since concealment and the final store both go through the frame
 * buffer. A decoder calls frame_codec_begin_decode, decodes only when told to, and then calls
 * frame_codec_end_decode, which saves the frame for a later loss.
 */
#include "media/audio_client/codec/codec_frame_codec.h"

#include "media/audio_client/base/qlog_logger.h"

#include <cstdlib>

namespace {

// Also valid for a larger codec state, as long as the frame_codec_state is its first member.
frame_codec_state* frameState(void* state)
{
    return static_cast<frame_codec_state*>(state);
}

} // namespace

void* frame_codec_alloc()
{
    return calloc(1, sizeof(frame_codec_state));
}

int frame_codec_setup(frame_codec_state* state, int sample_rate, int samples_per_frame, int bytes_per_frame,
                      qlog_logger* logger)
{
    // The sizes are set before the one step that can fail; on failure the frame buffer pointer
    // stays null and release skips it.
    state->sample_rate = sample_rate;
    state->samples_per_frame = samples_per_frame;
    state->bytes_per_frame = bytes_per_frame;
    state->logger = logger;
    return codec_frame_buffer_create(&state->frame_buffer, sample_rate, samples_per_frame);
}

void frame_codec_release(frame_codec_state* state)
{
    if (state->frame_buffer)
        state->frame_buffer->destroy(state->frame_buffer);
    // Cleared so that a second release does nothing.
    state->frame_buffer = nullptr;
}

// Frees the whole record, so a codec that owns more than the shared part calls frame_codec_release
// and frees the rest itself, as g722Destroy does.
void frame_codec_destroy(void* state)
{
    if (!state)
        return;
    frame_codec_release(frameState(state));
    free(state);
}

int frame_codec_sample_rate(void* state)
{
    return frameState(state)->sample_rate;
}

int frame_codec_samples_per_frame(void* state)
{
    return frameState(state)->samples_per_frame;
}

int frame_codec_max_frame_bytes(void* state)
{
    return frameState(state)->bytes_per_frame;
}

int frame_codec_check_encode(const frame_codec_state* state, const char* function, size_t sample_count,
                             const uint8_t* out, const size_t* out_bytes)
{
    if (!out || !out_bytes)
        return -1;
    // Shorter input passes, but the capacity needed below is still that of a full frame: with
    // G.722, 100 samples also require room for 160 bytes.
    if (sample_count > static_cast<size_t>(state->samples_per_frame)) {
        qlog_printf(state->logger, QLOG_LOGGER_WARNING, "error in %s; input buf too large (%zu samples)", function,
                    sample_count);
        return -1;
    }
    if (*out_bytes < static_cast<size_t>(state->bytes_per_frame)) {
        qlog_printf(state->logger, QLOG_LOGGER_WARNING, "error in %s; output buf too small (%zu bytes, need %d bytes)",
                    function, *out_bytes, state->bytes_per_frame);
        return -1;
    }
    return 0;
}

frame_codec_decode_step frame_codec_begin_decode(frame_codec_state* state, const char* function, const uint8_t* data,
                                                 size_t data_bytes, int16_t* out, size_t* out_samples)
{
    if (!out || !out_samples)
        return FRAME_CODEC_FAILED;
    // Checked before the loss case, because concealment writes a full frame into out.
    if (*out_samples < static_cast<size_t>(state->samples_per_frame)) {
        qlog_printf(state->logger, QLOG_LOGGER_WARNING,
                    "error in %s; output buf too small (%zu samples, need %d samples)", function, *out_samples,
                    state->samples_per_frame);
        return FRAME_CODEC_FAILED;
    }
    // Only a null pointer marks a lost frame here. The codec's own decoder is not run for it.
    if (!data) {
        state->frame_buffer->conceal(state->frame_buffer, out);
        *out_samples = static_cast<size_t>(state->samples_per_frame);
        return FRAME_CODEC_CONCEALED;
    }
    if (data_bytes > static_cast<size_t>(state->bytes_per_frame)) {
        qlog_printf(state->logger, QLOG_LOGGER_WARNING, "error in %s; input buf too large (%zu bytes)", function,
                    data_bytes);
        return FRAME_CODEC_FAILED;
    }
    return FRAME_CODEC_DECODE;
}

int frame_codec_end_decode(frame_codec_state* state, const int16_t* out, size_t samples, size_t* out_samples)
{
    *out_samples = samples;
    // Storing also resets the loss counter, so the next loss starts again at full level.
    state->frame_buffer->store(state->frame_buffer, out);
    return 0;
}
