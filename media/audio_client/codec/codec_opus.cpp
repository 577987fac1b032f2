/*
 * Encodes and decodes 16 kHz mono speech with libopus, behind the common codec table. The three
 * Opus modes share everything except the encoder complexity, so any of them can decode the others'
 * packets. Each record owns one encoder and one decoder that carry history between frames, so
 * packets of a stream must pass through in order. Lost frames are concealed by the Opus decoder
 * itself, without the frame buffer that other codecs use.
 */
#include "media/audio_client/codec/codec_opus.h"

#include "media/audio_client/base/qlog_logger.h"

#include <climits>
#include <cstdlib>

#include <opus.h>

namespace {

constexpr int opusSampleRate = 16000;
constexpr int opusOutputBytes = 40;
// Reported to callers for sizing their packet buffers; the encoder itself already accepts a
// capacity of 40 bytes.
constexpr int opusMaxFrameBytes = 1280;

// Unlike the G.722 state, this doesn't start with a frame_codec_state, so the shared getters must
// not be used on it.
struct opus_state {
    OpusEncoder* encoder;
    OpusDecoder* decoder;
    int32_t sample_rate;
    int32_t samples_per_frame;
    int32_t output_bytes; // the least encoder output capacity accepted
    int32_t max_frame_bytes;
    qlog_logger* logger;
};

// libopus takes lengths as int; a plain cast of a larger size_t could turn negative.
int clampToInt(size_t value)
{
    return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

void* opusAlloc()
{
    return calloc(1, sizeof(opus_state));
}

// Opus complexity runs from 0 to 10 and trades processor time for quality. Mode 7 takes the
// default of 5.
int complexityOf(int mode)
{
    switch (mode) {
    case 6: return 2;
    case 8: return 10;
    default: return 5;
    }
}

// Failure can leave an encoder without a decoder. Nothing is released here, since codec_init hands
// the state to opusDestroy.
int opusInit(void* state, int mode, qlog_logger* logger)
{
    auto* s = static_cast<opus_state*>(state);
    s->logger = logger;
    s->sample_rate = opusSampleRate;
    // 16000 / 50 = 320 samples, which is 20 ms.
    s->samples_per_frame = opusSampleRate / 50;
    s->output_bytes = opusOutputBytes;
    s->max_frame_bytes = opusMaxFrameBytes;

    int error = OPUS_OK;
    s->encoder = opus_encoder_create(opusSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (!s->encoder || error != OPUS_OK) {
        qlog_printf(logger, QLOG_LOGGER_WARNING, "opus_encoder_create failed %d (%s)", error, opus_strerror(error));
        return -1;
    }
    // Tells the encoder to expect 10 percent loss, so that it favours robustness. The results of
    // these settings are not checked; the values in force are read back below for the log.
    opus_encoder_ctl(s->encoder, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(s->encoder, OPUS_SET_COMPLEXITY(complexityOf(mode)));
    // Matches the 16-bit input samples.
    opus_encoder_ctl(s->encoder, OPUS_SET_LSB_DEPTH(16));

    // Starting at zero keeps the log line defined even if a query fails.
    opus_int32 sampleRate = 0;
    opus_int32 bitRate = 0;
    opus_int32 complexity = 0;
    opus_int32 dtx = 0;
    opus_int32 expectedLoss = 0;
    opus_encoder_ctl(s->encoder, OPUS_GET_SAMPLE_RATE(&sampleRate));
    opus_encoder_ctl(s->encoder, OPUS_GET_BITRATE(&bitRate));
    opus_encoder_ctl(s->encoder, OPUS_GET_COMPLEXITY(&complexity));
    opus_encoder_ctl(s->encoder, OPUS_GET_DTX(&dtx));
    opus_encoder_ctl(s->encoder, OPUS_GET_PACKET_LOSS_PERC(&expectedLoss));
    qlog_printf(logger, QLOG_LOGGER_DEBUG,
                "opus configuration - sr: %d, bitrate: %d, complexity: %d, dtx: %d, expected loss: %d", sampleRate,
                bitRate, complexity, dtx, expectedLoss);

    s->decoder = opus_decoder_create(opusSampleRate, 1, &error);
    if (!s->decoder || error != OPUS_OK) {
        qlog_printf(logger, QLOG_LOGGER_WARNING, "opus_decoder_create failed %d (%s)", error, opus_strerror(error));
        return -1;
    }
    return 0;
}

int opusSampleRateOf(void* state)
{
    return static_cast<opus_state*>(state)->sample_rate;
}

int opusSamplesPerFrame(void* state)
{
    return static_cast<opus_state*>(state)->samples_per_frame;
}

int opusMaxFrameBytesOf(void* state)
{
    return static_cast<opus_state*>(state)->max_frame_bytes;
}

int opusEncode(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    auto* s = static_cast<opus_state*>(state);
    if (!out || !out_bytes || !samples)
        return -1;
    // The count must match exactly, as Opus encodes only certain frame durations; a short last
    // frame has to be padded by the caller.
    if (sample_count != static_cast<size_t>(s->samples_per_frame)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in opus_codec_encode; input buf length != %d",
                    s->samples_per_frame);
        return -1;
    }
    if (*out_bytes < static_cast<size_t>(s->output_bytes)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "error in opus_codec_encode; output buf too small");
        return -1;
    }
    // The capacity is also the upper limit for the packet size, so a smaller buffer can force a
    // lower quality.
    opus_int32 encoded = opus_encode(s->encoder, samples, s->samples_per_frame, out, clampToInt(*out_bytes));
    if (encoded < 0) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "opus_encode error %d (%s)", encoded, opus_strerror(encoded));
        return -1;
    }
    *out_bytes = static_cast<size_t>(encoded);
    return 0;
}

int opusDecode(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    auto* s = static_cast<opus_state*>(state);
    if (!out || !out_samples)
        return -1;
    // One full frame must fit even before the packet is looked at, because concealment always
    // writes that much.
    if (*out_samples < static_cast<size_t>(s->samples_per_frame)) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING,
                    "error in opus_codec_decode; output buffer of %zu samples smaller than frame of %d samples",
                    *out_samples, s->samples_per_frame);
        return -1;
    }
    int decoded;
    // An empty payload counts as lost, just like a null pointer, and yields 320 samples.
    if (!data || data_bytes == 0) {
        // A lost frame is concealed for the length of one frame, whatever the capacity.
        decoded = opus_decode(s->decoder, nullptr, 0, out, s->samples_per_frame, 0);
    } else {
        // The whole capacity is offered, as a packet may hold more than 20 ms. A 40 ms packet
        // gives 640 samples when there is room and a decoder error when there isn't. The final 0
        // means that no forward error correction data is decoded.
        decoded = opus_decode(s->decoder, data, clampToInt(data_bytes), out, clampToInt(*out_samples), 0);
    }
    if (decoded < 0) {
        qlog_printf(s->logger, QLOG_LOGGER_WARNING, "opus_decode error %d (%s)", decoded, opus_strerror(decoded));
        return -1;
    }
    *out_samples = static_cast<size_t>(decoded);
    return 0;
}

int opusSamplesInPacket(void* state, const uint8_t* data, size_t data_bytes)
{
    // The library reads the packet's first byte, so there must be one.
    if (!data || data_bytes == 0)
        return -1;
    return opus_packet_get_samples_per_frame(data, static_cast<opus_state*>(state)->sample_rate);
}

// Each part is tested on its own, because a failed opusInit may have created neither or only the
// encoder.
void opusDestroy(void* state)
{
    auto* s = static_cast<opus_state*>(state);
    if (!s)
        return;
    if (s->encoder)
        opus_encoder_destroy(s->encoder);
    if (s->decoder)
        opus_decoder_destroy(s->decoder);
    free(s);
}

} // namespace

// Filled by position in the member order of codec_ops; the three int getters share a signature, so
// swapping them would still compile.
const codec_ops opus_codec_ops = {
    opusAlloc,  opusInit,   opusSampleRateOf,    opusSamplesPerFrame, opusMaxFrameBytesOf,
    opusEncode, opusDecode, opusSamplesInPacket, opusDestroy,
};
