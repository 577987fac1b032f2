/*
 * Encodes and decodes G.722 with the spandsp library, behind the common codec table. Each state
 * record owns an encoder, a decoder and the shared frame part, which supplies size checks and
 * concealment. Both library states adapt from frame to frame, so one record must see the packets
 * of one stream in order.
 */
#include "media/audio_client/codec/codec_g722.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/codec/codec_frame_codec.h"

#include <cstdlib>

// telephony.h first: g722.h relies on its definitions.
#include <spandsp/telephony.h>

#include <spandsp/g722.h>

namespace {

constexpr int g722Mode = 10;
constexpr int g722BitRate = 64000;

struct g722_state {
    frame_codec_state frame; // first, so that the shared getters apply
    int32_t bit_rate;
    g722_encode_state_t* encoder;
    g722_decode_state_t* decoder;
};

void* g722Alloc()
{
    return calloc(1, sizeof(g722_state));
}

// A failure midway leaves whatever was created in the state; codec_init then calls g722Destroy,
// which copes with missing parts.
int g722Init(void* state, int mode, qlog_logger* logger)
{
    auto* s = static_cast<g722_state*>(state);
    if (mode != g722Mode)
        return -1;
    s->bit_rate = g722BitRate;
    // Given no state of its own, the library allocates one, to be released with its matching free
    // function.
    s->encoder = g722_encode_init(nullptr, g722BitRate, G722_PACKED);
    s->decoder = g722_decode_init(nullptr, g722BitRate, G722_PACKED);
    if (!s->encoder || !s->decoder)
        return -1;
    // 20 ms at 16000 Hz is 320 samples, and 64000 bit/s over 20 ms is 1280 bits, or 160 bytes.
    return frame_codec_setup(&s->frame, 16000, 320, 160, logger);
}

int g722Encode(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    auto* s = static_cast<g722_state*>(state);
    if (frame_codec_check_encode(&s->frame, "g722_codec_encode", sample_count, out, out_bytes) != 0)
        return -1;
    // A null input is accepted only together with a count of zero.
    if (sample_count > 0 && !samples)
        return -1;
    // The encoder takes its input in pairs of samples and would read one past an odd count.
    if (sample_count % 2 != 0) {
        qlog_printf(s->frame.logger, QLOG_LOGGER_WARNING,
                    "error in g722_codec_encode; input buf malformed (odd number of samples)");
        return -1;
    }
    // The count is at most 320 by now, so the cast can't overflow; a full frame yields 160 bytes.
    int written = g722_encode(s->encoder, out, samples, static_cast<int>(sample_count));
    *out_bytes = static_cast<size_t>(written);
    return 0;
}

int g722Decode(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    auto* s = static_cast<g722_state*>(state);
    frame_codec_decode_step step =
        frame_codec_begin_decode(&s->frame, "g722_codec_decode", data, data_bytes, out, out_samples);
    // The values of the failed and concealed steps, -1 and 0, are the result codes of decode, so
    // they are returned as they are.
    if (step != FRAME_CODEC_DECODE)
        return step;
    // At most 160 bytes reach this call and each gives two samples, so the output stays within the
    // 320 already checked.
    int decoded = g722_decode(s->decoder, out, data, static_cast<int>(data_bytes));
    return frame_codec_end_decode(&s->frame, out, static_cast<size_t>(decoded), out_samples);
}

int g722SamplesInPacket(void* state, const uint8_t* data, size_t data_bytes)
{
    auto* s = static_cast<g722_state*>(state);
    if (!data || data_bytes == 0)
        return -1;
    // For 160 bytes: 160 * 8 * 16000 / 64000 = 320 samples. The product is 64-bit because it would
    // exceed 32 bits from 16778 bytes on.
    return static_cast<int>(static_cast<int64_t>(data_bytes) * 8 * s->frame.sample_rate / s->bit_rate);
}

void g722Destroy(void* state)
{
    auto* s = static_cast<g722_state*>(state);
    if (!s)
        return;
    if (s->encoder)
        g722_encode_free(s->encoder);
    if (s->decoder)
        g722_decode_free(s->decoder);
    frame_codec_release(&s->frame);
    free(s);
}

} // namespace

// Filled by position, so the entries must follow the member order of codec_ops.
const codec_ops g722_codec_ops = {
    g722Alloc,
    g722Init,
    frame_codec_sample_rate,
    frame_codec_samples_per_frame,
    frame_codec_max_frame_bytes,
    g722Encode,
    g722Decode,
    g722SamplesInPacket,
    g722Destroy,
};
