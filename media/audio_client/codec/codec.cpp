/*
 * Routes calls on a codec record to the operation table chosen by its mode. A record comes from
 * codec_alloc, is set up once by codec_init, then serves the getters, encode and decode, and ends
 * in codec_free. The state pointer and the table pointer are set together only when setup has
 * fully succeeded, and the forwarding functions test both before each call.
 */
#include "media/audio_client/codec/codec.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec_g722.h"
#include "media/audio_client/codec/codec_mulaw.h"
#include "media/audio_client/codec/codec_opus.h"
#include "media/audio_client/codec/codec_pcm.h"
#include "media/audio_client/codec/codec_speex.h"

#include <cstdlib>

namespace {

// Indexed by codec mode; entry 0 is the unknown mode.
const codec_ops* const modeOperations[] = {
    nullptr,
    &mulaw_codec_ops, // 1 mulaw16
    &pcm_codec_ops,   // 2 pcm16-16
    &pcm_codec_ops,   // 3 pcm8-16
    &speex_codec_ops, // 4 speexnb
    &speex_codec_ops, // 5 speexwb
    &opus_codec_ops,  // 6 opus-low
    &opus_codec_ops,  // 7 opus-med
    &opus_codec_ops,  // 8 opus-high
    &mulaw_codec_ops, // 9 mulaw8
    &g722_codec_ops,  // 10 g722
};

// The single gate for the forwarding functions: false for a null record, one fresh from
// codec_alloc, and one whose codec_init failed.
bool isReady(const codec_t* codec)
{
    return codec && codec->state && codec->ops;
}

} // namespace

codec_t* codec_alloc()
{
    // Zero filling matters: null state and ops make the new record not ready, and codec_free can
    // take it without codec_init having run.
    return static_cast<codec_t*>(calloc(1, sizeof(codec_t)));
}

int codec_init(codec_t* codec, int mode, qlog_logger* logger)
{
    if (!codec)
        return -1;
    // Stored before any check, so codec_get_mode reports the requested mode even when setup fails.
    codec->logger = logger;
    codec->mode = mode;
    // The sign is tested before the cast, which would turn -1 into 4294967295. This check is also
    // the only bound on the table index below, so a mode it accepts needs an entry in
    // modeOperations.
    if (mode < 0 || !codec_mode_is_valid(static_cast<uint32_t>(mode))) {
        qlog_printf(logger, QLOG_LOGGER_WARNING, "Unknown mode in codec_init; mode=%d\n", mode);
        codec->ops = nullptr;
        return -1;
    }
    const codec_ops* ops = modeOperations[mode];
    void* state = ops->alloc();
    if (!state)
        return -1;
    int result = ops->init(state, mode, logger);
    if (result != 0) {
        // A half-configured codec must not be reachable through the record.
        ops->destroy(state);
        codec->ops = nullptr;
        return result;
    }
    // Set last, so the record becomes ready only with a configured state.
    codec->ops = ops;
    codec->state = state;
    return 0;
}

int codec_get_mode(const codec_t* codec)
{
    return codec ? codec->mode : -1;
}

int codec_sample_rate(const codec_t* codec)
{
    return isReady(codec) ? codec->ops->sample_rate(codec->state) : -1;
}

int codec_samples_per_frame(const codec_t* codec)
{
    return isReady(codec) ? codec->ops->samples_per_frame(codec->state) : -1;
}

int codec_max_frame_bytes(const codec_t* codec)
{
    return isReady(codec) ? codec->ops->max_frame_bytes(codec->state) : -1;
}

int codec_encode(codec_t* codec, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    if (!isReady(codec))
        return -1;
    return codec->ops->encode(codec->state, samples, sample_count, out, out_bytes);
}

int codec_decode(codec_t* codec, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    if (!isReady(codec))
        return -1;
    return codec->ops->decode(codec->state, data, data_bytes, out, out_samples);
}

int codec_samples_in_packet(const codec_t* codec, const uint8_t* data, size_t data_bytes)
{
    return isReady(codec) ? codec->ops->samples_in_packet(codec->state, data, data_bytes) : -1;
}

void codec_free(codec_t* codec)
{
    if (!codec)
        return;
    // The state goes first, because the table needed to release it is reached through the record.
    if (codec->state && codec->ops)
        codec->ops->destroy(codec->state);
    free(codec);
}
