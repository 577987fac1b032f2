/*
 * Packs 16-bit samples into big-endian byte pairs and unpacks them again, two bytes per sample
 * with no compression. The table at the end joins these functions with the shared frame_codec
 * helpers, which allocate and check the state record, so a caller allocates, inits and only then
 * encodes or decodes.
 */
#include "media/audio_client/codec/codec_pcm.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec_frame_codec.h"

#include <bit>
#include <cstring>

namespace {

int pcmInit(void* state, int mode, qlog_logger* logger)
{
    auto* s = static_cast<frame_codec_state*>(state);
    // At 16 kHz, 320 samples last 20 ms and take 640 bytes; mode 3 halves all three figures. An
    // unknown mode fails without touching the state.
    switch (mode) {
    case 2: return frame_codec_setup(s, 16000, 320, 640, logger);
    case 3: return frame_codec_setup(s, 8000, 160, 320, logger);
    default: return -1;
    }
}

int pcmEncode(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    auto* s = static_cast<frame_codec_state*>(state);
    if (frame_codec_check_encode(s, "pcm_codec_encode", sample_count, out, out_bytes) != 0)
        return -1;
    if (sample_count > 0 && !samples)
        return -1;
    for (size_t i = 0; i < sample_count; ++i) {
        // Shifting the unsigned value keeps the sign out of it: -2 becomes 0xFFFE and goes out as
        // 0xFF, 0xFE.
        auto value = static_cast<uint16_t>(samples[i]);
        out[2 * i] = static_cast<uint8_t>(value >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(value & 0xFF);
    }
    *out_bytes = 2 * sample_count;
    return 0;
}

int pcmDecode(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    auto* s = static_cast<frame_codec_state*>(state);
    frame_codec_decode_step step = frame_codec_begin_decode(s, "pcm_codec_decode", data, data_bytes, out, out_samples);
    // Any other step is already the final status of the call and is returned as it is.
    if (step != FRAME_CODEC_DECODE)
        return step;
    if (data_bytes % 2 != 0) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING,
                    "error in pcm_codec_decode; input buf malformed (odd number of bytes)");
        return -1;
    }
    // Big-endian pairs: a byte swap of each 16-bit load, which the compiler turns into a few
    // vector shuffles.
    size_t count = data_bytes / 2;
    for (size_t i = 0; i < count; ++i) {
        uint16_t word;
        // Copied with memcpy because a packet may start at an odd address, where a direct 16-bit
        // load is undefined.
        memcpy(&word, data + 2 * i, sizeof word);
        // On a little-endian host the bytes 0x12 0x34 load as 0x3412 and the swap makes 0x1234; a
        // big-endian host loads that value directly.
        if constexpr (std::endian::native == std::endian::little)
            word = static_cast<uint16_t>((word << 8) | (word >> 8));
        out[i] = static_cast<int16_t>(word);
    }
    return frame_codec_end_decode(s, out, count, out_samples);
}

int pcmSamplesInPacket(void*, const uint8_t* data, size_t data_bytes)
{
    if (!data || data_bytes == 0)
        return -1;
    return static_cast<int>(data_bytes / 2);
}

} // namespace

const codec_ops pcm_codec_ops = {
    frame_codec_alloc, pcmInit,   frame_codec_sample_rate, frame_codec_samples_per_frame, frame_codec_max_frame_bytes,
    pcmEncode,         pcmDecode, pcmSamplesInPacket,      frame_codec_destroy,
};
