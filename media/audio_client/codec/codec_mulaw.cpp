#include "media/audio_client/codec/codec_mulaw.h"

#include "media/audio_client/codec/codec_frame_codec.h"

#include <array>

namespace {

constexpr int mulawBias = 0x84;
constexpr int mulawClip = 0x7FFF;

// G.711 mu-law of a 16-bit sample: the biased magnitude's segment (0..7, by the segment ends
// 0xFF, 0x1FF, ..., 0x7FFF) and its four bits below the segment's leading one, inverted.
// Magnitudes beyond the last segment give the largest code of their sign.
constexpr uint8_t mulawEncodeSample(int16_t sample)
{
    int value = sample;
    int mask = 0xFF;
    if (value < 0) {
        value = mulawBias - value;
        mask = 0x7F;
    } else {
        value += mulawBias;
    }
    if (value > mulawClip)
        return static_cast<uint8_t>(0x7F ^ mask);
    int segment = 0;
    while (value >= (0x100 << segment))
        ++segment;
    int code = (segment << 4) | ((value >> (segment + 3)) & 0x0F);
    return static_cast<uint8_t>(code ^ mask);
}

// The code of every 16-bit sample, indexed by the sample's bits: the encoder is one load per
// sample (a segment search or even a branch-free segment costs several times that on speech).
constexpr std::array<uint8_t, 65536> makeEncodeTable()
{
    std::array<uint8_t, 65536> table{};
    for (int i = 0; i < 65536; ++i)
        table[static_cast<size_t>(i)] = mulawEncodeSample(static_cast<int16_t>(static_cast<uint16_t>(i)));
    return table;
}

constexpr std::array<uint8_t, 65536> encodeTable = makeEncodeTable();

static_assert(encodeTable[0] == 0xFF && encodeTable[0x7FFF] == 0x80 && encodeTable[0x8000] == 0x00);

constexpr int16_t mulawDecodeSample(uint8_t byte)
{
    int code = ~byte & 0xFF;
    int magnitude = (((code & 0x0F) << 3) + mulawBias) << ((code & 0x70) >> 4);
    return static_cast<int16_t>((code & 0x80) ? mulawBias - magnitude : magnitude - mulawBias);
}

constexpr std::array<int16_t, 256> makeDecodeTable()
{
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = mulawDecodeSample(static_cast<uint8_t>(i));
    return table;
}

constexpr std::array<int16_t, 256> decodeTable = makeDecodeTable();

static_assert(decodeTable[0x00] == -32124 && decodeTable[0x7F] == 0);
static_assert(decodeTable[0x80] == 32124 && decodeTable[0xFF] == 0);

int mulawInit(void* state, int mode, qlog_logger* logger)
{
    auto* s = static_cast<frame_codec_state*>(state);
    switch (mode) {
    case 1: return frame_codec_setup(s, 16000, 320, 320, logger);
    case 9: return frame_codec_setup(s, 8000, 160, 160, logger);
    default: return -1;
    }
}

int mulawEncode(void* state, const int16_t* samples, size_t sample_count, uint8_t* out, size_t* out_bytes)
{
    auto* s = static_cast<frame_codec_state*>(state);
    if (frame_codec_check_encode(s, "mulaw_codec_encode", sample_count, out, out_bytes) != 0)
        return -1;
    if (sample_count > 0 && !samples)
        return -1;
    for (size_t i = 0; i < sample_count; ++i)
        out[i] = encodeTable[static_cast<uint16_t>(samples[i])];
    *out_bytes = sample_count;
    return 0;
}

int mulawDecode(void* state, const uint8_t* data, size_t data_bytes, int16_t* out, size_t* out_samples)
{
    auto* s = static_cast<frame_codec_state*>(state);
    frame_codec_decode_step step =
        frame_codec_begin_decode(s, "mulaw_codec_decode", data, data_bytes, out, out_samples);
    if (step != FRAME_CODEC_DECODE)
        return step;
    for (size_t i = 0; i < data_bytes; ++i)
        out[i] = decodeTable[data[i]];
    return frame_codec_end_decode(s, out, data_bytes, out_samples);
}

int mulawSamplesInPacket(void*, const uint8_t* data, size_t data_bytes)
{
    if (!data || data_bytes == 0)
        return -1;
    return static_cast<int>(data_bytes);
}

} // namespace

const codec_ops mulaw_codec_ops = {
    frame_codec_alloc, mulawInit,   frame_codec_sample_rate, frame_codec_samples_per_frame, frame_codec_max_frame_bytes,
    mulawEncode,       mulawDecode, mulawSamplesInPacket,    frame_codec_destroy,
};
