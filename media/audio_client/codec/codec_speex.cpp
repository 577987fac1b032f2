/*
 * Runs one Speex encoder and one Speex decoder out of a single zeroed record that also holds their
 * bit buffers and a scratch frame. Init has to succeed before encoding or decoding, because it
 * sets the sizes that both check against. Encoding turns at most one frame of samples into one
 * packet; decoding turns one packet, or a null one for a loss, into one frame. Encoder and decoder
 * carry history from call to call, so the frames of a stream must come in order.
 */
#include "media/audio_client/codec/codec_speex.h"

#include "media/audio_client/base/qlog_logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <speex/speex.h>

namespace {

// The largest frame of either mode, in samples and in bytes.
constexpr int maxFrameSamples = 320;
// Sizes the bit buffers inside the record, so no mode may set a max_frame_bytes above it.
constexpr int maxFrameBytes = 320;

struct speex_state {
    SpeexBits encoder_bits;
    SpeexBits decoder_bits;
    void* encoder;
    void* decoder;
    int32_t sample_rate;
    int32_t samples_per_frame;
    int32_t output_bytes; // the least encoder output capacity accepted
    int32_t max_frame_bytes;
    qlog_logger* logger;
    // Storage of the two bit buffers, and one whole input frame for the encoder.
    char encoder_storage[maxFrameBytes];
    char decoder_storage[maxFrameBytes];
    spx_int16_t frame[maxFrameSamples];
};

void* speexAlloc()
{
    // The zeroing matters: speexDestroy tests encoder and decoder for null, also after an init
    // that failed.
    return calloc(1, sizeof(speex_state));
}

int speex_codec_init(void* state, int mode, qlog_logger* logger)
{
    auto* s = static_cast<speex_state*>(state);
    s->logger = logger;
    const SpeexMode* speexMode = nullptr;
    if (mode == 5) {
        speexMode = speex_lib_get_mode(SPEEX_MODEID_WB);
        s->sample_rate = 16000;
        s->samples_per_frame = 320;
        s->output_bytes = 60;
        s->max_frame_bytes = 320;
    } else if (mode == 4) {
        speexMode = speex_lib_get_mode(SPEEX_MODEID_NB);
        s->sample_rate = 8000;
        s->samples_per_frame = 160;
        s->output_bytes = 38;
        s->max_frame_bytes = 160;
    } else {
        qlog_printf(logger, QLOG_LOGGER_WARNING, "error in speex_codec_init");
        return -1;
    }
    // The bit buffers keep pointers into the record itself, so it must stay at its address after
    // this.
    speex_bits_init_buffer(&s->encoder_bits, s->encoder_storage, s->max_frame_bytes);
    speex_bits_init_buffer(&s->decoder_bits, s->decoder_storage, s->max_frame_bytes);
    s->encoder = speex_encoder_init(speexMode);
    s->decoder = speex_decoder_init(speexMode);
    // If only one of the two was created, it stays in the record for speexDestroy to release.
    if (!s->encoder || !s->decoder) {
        qlog_printf(logger, QLOG_LOGGER_WARNING, "error in speex_codec_init");
        return -1;
    }
    return 0;
}

int speexSampleRate(void* state)
{
    return static_cast<speex_state*>(state)->sample_rate;
}

int speexSamplesPerFrame(void* state)
{
    return static_cast<speex_state*>(state)->samples_per_frame;
}

int speexMaxFrameBytes(void* state)
{
    return static_cast<speex_state*>(state)->max_frame_bytes;
}

int speexEncode(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    auto* s = static_cast<speex_state*>(state);
    if (!out || !out_bytes || (sample_count > 0 && !samples))
        return -1;
    size_t frameSamples = static_cast<size_t>(s->samples_per_frame);
    if (sample_count > frameSamples) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in speex_codec_encode; input buf too large (%zu samples)",
                    sample_count);
        return -1;
    }
    // Tested before encoding, because speex_encode_int moves the encoder's history on even if the
    // packet is then refused.
    if (*out_bytes < static_cast<size_t>(s->output_bytes)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in speex_codec_encode; (%zu bytes, need %d bytes)",
                    *out_bytes, s->output_bytes);
        return -1;
    }
    // The encoder always takes a whole frame: a short input is completed with silence.
    std::copy_n(samples, sample_count, s->frame);
    // In narrow-band, 100 samples are followed by 60 zeros; a full frame gets none.
    std::fill(s->frame + sample_count, s->frame + frameSamples, 0);
    // Without the reset this frame's bits would be appended to those of the previous one.
    speex_bits_reset(&s->encoder_bits);
    speex_encode_int(s->encoder, s->frame, &s->encoder_bits);
    // The frame goes out whole or not at all: a cut frame would not decode.
    int encoded = speex_bits_nbytes(&s->encoder_bits);
    if (*out_bytes < static_cast<size_t>(encoded)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in speex_codec_encode; (%zu bytes, need %d bytes)",
                    *out_bytes, encoded);
        return -1;
    }
    int written = speex_bits_write(&s->encoder_bits, reinterpret_cast<char*>(out), encoded);
    *out_bytes = static_cast<size_t>(written);
    return 0;
}

int speexDecode(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    auto* s = static_cast<speex_state*>(state);
    if (!out || !out_samples)
        return -1;
    if (*out_samples < static_cast<size_t>(s->samples_per_frame)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING,
                    "error in speex_codec_decode; output buf too small (%zu samples, need %d samples)", *out_samples,
                    s->samples_per_frame);
        return -1;
    }
    SpeexBits* bits = nullptr; // none: the frame was lost and the decoder conceals it
    // Null data means a lost packet, whatever data_bytes says; the decoder still has to run so
    // that its history moves on by one frame.
    if (data) {
        if (data_bytes > static_cast<size_t>(s->max_frame_bytes)) {
            qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in speex_codec_decode; input buf too large (%zu bytes)",
                        data_bytes);
            return -1;
        }
        speex_bits_read_from(&s->decoder_bits, reinterpret_cast<const char*>(data), static_cast<int>(data_bytes));
        bits = &s->decoder_bits;
    }
    int result = speex_decode_int(s->decoder, bits, out);
    if (result == -1)
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in speex_codec_decode; speex_decode_int returned %d",
                    result);
    *out_samples = static_cast<size_t>(s->samples_per_frame);
    // The library's status goes back unchanged, and the sample count is one full frame whatever
    // that status is.
    return result;
}

int speexSamplesInPacket(void* state, const uint8_t* data, size_t data_bytes)
{
    if (!data || data_bytes == 0)
        return -1;
    // The encoder here puts one frame in a packet, so the bytes need not be parsed.
    return static_cast<speex_state*>(state)->samples_per_frame;
}

// Accepts null and also a record whose init failed, where encoder or decoder may still be null.
void speexDestroy(void* state)
{
    auto* s = static_cast<speex_state*>(state);
    if (!s)
        return;
    if (s->encoder)
        speex_encoder_destroy(s->encoder);
    if (s->decoder)
        speex_decoder_destroy(s->decoder);
    // The bit buffers use storage inside the record; this releases nothing else of theirs.
    speex_bits_destroy(&s->encoder_bits);
    speex_bits_destroy(&s->decoder_bits);
    free(s);
}

} // namespace

const codec_ops speex_codec_ops = {
    speexAlloc,  speex_codec_init, speexSampleRate,      speexSamplesPerFrame, speexMaxFrameBytes,
    speexEncode, speexDecode,      speexSamplesInPacket, speexDestroy,
};
