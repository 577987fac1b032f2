/*
 * Drives codec records through allocation, initialisation with a mode, encoding, decoding and
 * release, and checks sizes, bit patterns, signal quality, error texts and concealment of lost
 * frames. A CodecPtr owns the record and frees it at the end of its scope, and one record both
 * encodes and decodes. The count passed by pointer to encode and decode goes in as the output
 * capacity and comes back as the amount produced, so the tests set it again before another call. A
 * logger is given only at initialisation, and later errors of that record arrive in it.
 */
#include "media/audio_client/codec/codec_g722.h"
#include "media/audio_client/codec/codec_mulaw.h"
#include "media/audio_client/codec/codec_opus.h"
#include "media/audio_client/codec/codec_pcm.h"
#include "media/audio_client/codec/codec_speex.h"
#include "tests/media/audio_client/codec/CodecTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace codec_test {

// Expected properties of one mode. maxFrameBytes is the limit the codec reports, not the size of a
// usual packet: mode 5 reports 320 bytes while the error cases below show a frame taking 70.
struct ModeValues {
    int mode;
    int sampleRate;
    int samplesPerFrame;
    int maxFrameBytes;
};

// At 16000 Hz a 20 ms frame has 320 samples. Mu-law spends one byte on a sample (320 bytes), PCM
// two (640), and G.722 packs two samples into a byte (160).
const ModeValues modeValues[] = {
    {1, 16000, 320, 320},  {2, 16000, 320, 640},  {3, 8000, 160, 320},   {4, 8000, 160, 160}, {5, 16000, 320, 320},
    {6, 16000, 320, 1280}, {7, 16000, 320, 1280}, {8, 16000, 320, 1280}, {9, 8000, 160, 160}, {10, 16000, 320, 160},
};

TEST(CodecTest, EveryModeHasItsRateFrameAndPayloadSize)
{
    for (const ModeValues& v : modeValues) {
        CodecPtr codec = makeCodec(v.mode);
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(codec_get_mode(codec.get()), v.mode);
        EXPECT_EQ(codec_sample_rate(codec.get()), v.sampleRate) << v.mode;
        EXPECT_EQ(codec_samples_per_frame(codec.get()), v.samplesPerFrame) << v.mode;
        // 20 ms frames throughout.
        EXPECT_EQ(v.samplesPerFrame * 50, v.sampleRate) << v.mode;
        EXPECT_EQ(codec_max_frame_bytes(codec.get()), v.maxFrameBytes) << v.mode;
        EXPECT_TRUE(codec_mode_is_valid(static_cast<uint32_t>(v.mode)));
    }
    // 0 and 11 lie just outside the valid range, and 0xffffffff is what -1 becomes as an unsigned
    // mode.
    EXPECT_FALSE(codec_mode_is_valid(0));
    EXPECT_FALSE(codec_mode_is_valid(11));
    EXPECT_FALSE(codec_mode_is_valid(0xffffffffu));
}

TEST(CodecTest, RecordWithoutCodecForwardsNothing)
{
    CollectingLogger log;
    CodecPtr empty(codec_alloc());
    ASSERT_NE(empty, nullptr);
    // Mode 0 marks a record that was allocated but not initialised.
    EXPECT_EQ(codec_get_mode(empty.get()), 0);

    for (int mode : {0, 11, -1}) {
        CodecPtr codec(codec_alloc());
        // One logger serves all three rounds, so it is emptied to let the line count below cover
        // this init alone.
        log.clear();
        EXPECT_EQ(codec_init(codec.get(), mode, log.logger()), -1);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, QLOG_LOGGER_WARNING);
        EXPECT_EQ(log.lines()[0].text, "Unknown mode in codec_init; mode=" + std::to_string(mode) + "\n");
    }

    CodecPtr failed(codec_alloc());
    // The logger is optional on the failure path too.
    codec_init(failed.get(), 11, nullptr);
    int16_t samples[320] = {};
    uint8_t bytes[1280] = {};
    // A record never initialised, one whose init failed and a null pointer must all behave alike.
    // The cast gives the three list elements one common type.
    for (codec_t* codec : {empty.get(), failed.get(), static_cast<codec_t*>(nullptr)}) {
        size_t outBytes = sizeof bytes;
        size_t outSamples = 320;
        EXPECT_EQ(codec_sample_rate(codec), -1);
        EXPECT_EQ(codec_samples_per_frame(codec), -1);
        EXPECT_EQ(codec_max_frame_bytes(codec), -1);
        EXPECT_EQ(codec_encode(codec, samples, 320, bytes, &outBytes), -1);
        EXPECT_EQ(codec_decode(codec, bytes, 10, samples, &outSamples), -1);
        EXPECT_EQ(codec_samples_in_packet(codec, bytes, 10), -1);
        // A refused call leaves both counts at the capacities passed in, so a caller cannot read
        // an output size from them without checking the result.
        EXPECT_EQ(outBytes, sizeof bytes);
        EXPECT_EQ(outSamples, 320u);
    }
    // Called directly because a unique_ptr skips its deleter when it holds null.
    codec_free(nullptr);
}

TEST(CodecTest, OperationTablesRefuseModesOfOtherCodecs)
{
    // The tables are called without a codec record around them, so a mode belonging to another
    // codec really reaches the table's own init.
    CollectingLogger log;
    struct Case {
        const codec_ops* ops;
        int mode;
    };
    const Case cases[] = {
        {&mulaw_codec_ops, 2}, {&pcm_codec_ops, 1}, {&speex_codec_ops, 6}, {&opus_codec_ops, 0}, {&g722_codec_ops, 9}};
    for (const Case& c : cases) {
        // The state comes from the table's alloc and goes back through destroy of the same table,
        // also after a refused init.
        void* state = c.ops->alloc();
        ASSERT_NE(state, nullptr);
        if (c.ops == &opus_codec_ops) {
            // Opus takes every mode; only the complexity depends on it.
            EXPECT_EQ(c.ops->init(state, c.mode, nullptr), 0);
        } else {
            EXPECT_EQ(c.ops->init(state, c.mode, log.logger()), -1) << c.mode;
        }
        c.ops->destroy(state);
    }
    // Of the four refusals only Speex writes a line; mu-law, PCM and G.722 report through the
    // return value alone. Opus was given no logger, so it adds nothing to this count.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].text, "error in speex_codec_init\n");
}

TEST(CodecTest, SamplesInPacket)
{
    const uint8_t packet[640] = {};
    struct Case {
        int mode;
        size_t bytes;
        int samples;
    };
    // Mu-law has one sample per byte, so 100 bytes hold 100 samples. PCM halves the byte count and
    // drops an odd byte: 7 bytes give 3 samples. G.722 doubles it: 80 bytes give 160. The Speex
    // rows expect one whole frame of their band.
    const Case cases[] = {{1, 320, 320}, {9, 100, 100}, {2, 640, 320},  {3, 7, 3},
                          {4, 38, 160},  {5, 70, 320},  {10, 160, 320}, {10, 80, 160}};
    for (const Case& c : cases) {
        CodecPtr codec = makeCodec(c.mode);
        EXPECT_EQ(codec_samples_in_packet(codec.get(), packet, c.bytes), c.samples) << c.mode;
    }
    for (int mode = 1; mode <= 10; ++mode) {
        CodecPtr codec = makeCodec(mode);
        // Missing data and an empty packet are errors here, although decoding an empty packet
        // succeeds in other tests.
        EXPECT_EQ(codec_samples_in_packet(codec.get(), nullptr, 10), -1) << mode;
        EXPECT_EQ(codec_samples_in_packet(codec.get(), packet, 0), -1) << mode;
    }
    // Opus: the first byte announces the frame length (configurations 0..3: 10, 20, 40, 60 ms).
    CodecPtr opus = makeCodec(6);
    // The configuration sits in the top five bits of the byte, hence the shift by 3; the low bits
    // left at zero mean mono and a single frame. Configuration 16 is a 2.5 ms frame, which is 40
    // samples at 16000 Hz, and 31 is 20 ms, which is 320.
    const uint8_t toc[][1] = {{0 << 3}, {1 << 3}, {2 << 3}, {3 << 3}, {16 << 3}, {31 << 3}};
    const int expected[] = {160, 320, 640, 960, 40, 320};
    for (size_t i = 0; i < std::size(toc); ++i)
        EXPECT_EQ(codec_samples_in_packet(opus.get(), toc[i], 1), expected[i]) << i;
}

// --- PCM and mu-law --------------------------------------------------------------------------

TEST(CodecTest, PcmIsBigEndianAndBitExact)
{
    // The two PCM modes differ in rate and frame length, 320 samples against 160, but must use the
    // same byte layout.
    for (int mode : {2, 3}) {
        CodecPtr codec = makeCodec(mode);
        const int frame = codec_samples_per_frame(codec.get());
        std::vector<int16_t> input = speech_signal::make(codec_sample_rate(codec.get()), 0.2);
        // These values make slips visible: 0x1234 shows swapped bytes, -2 shows a lost sign, and
        // the two limits show clipping. They fill the first eight bytes of the first packet.
        input[0] = 0x1234;
        input[1] = -2;
        input[2] = INT16_MIN;
        input[3] = INT16_MAX;
        // Only whole frames are taken; a remainder at the end of the signal is left out.
        for (size_t start = 0; start + frame <= input.size(); start += frame) {
            uint8_t bytes[640];
            size_t outBytes = sizeof bytes;
            ASSERT_EQ(codec_encode(codec.get(), &input[start], frame, bytes, &outBytes), 0);
            ASSERT_EQ(outBytes, 2u * frame);
            if (start == 0) {
                // High byte first: 0x1234 becomes 12 34, and -2, which is 0xFFFE in two's
                // complement, becomes FF FE.
                const uint8_t head[] = {0x12, 0x34, 0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF};
                EXPECT_EQ(memcmp(bytes, head, sizeof head), 0);
            }
            int16_t output[320];
            size_t outSamples = std::size(output);
            ASSERT_EQ(codec_decode(codec.get(), bytes, outBytes, output, &outSamples), 0);
            ASSERT_EQ(outSamples, static_cast<size_t>(frame));
            EXPECT_EQ(memcmp(output, &input[start], frame * sizeof(int16_t)), 0) << start;
        }
    }
}

TEST(CodecTest, ShortAndEmptyFrames)
{
    // A short input gives a short packet; an empty packet decodes to nothing.
    const int16_t samples[3] = {1, -1, 1000};
    // Mu-law and PCM code each sample by itself, so they need no full frame, unlike Opus, which
    // refuses any length but 320.
    for (int mode : {1, 2, 3, 9}) {
        CodecPtr codec = makeCodec(mode);
        uint8_t bytes[640];
        size_t outBytes = sizeof bytes;
        ASSERT_EQ(codec_encode(codec.get(), samples, 3, bytes, &outBytes), 0);
        // Three samples take 2 bytes each in PCM, so 6, and 1 byte each in mu-law, so 3.
        EXPECT_EQ(outBytes, (mode == 2 || mode == 3) ? 6u : 3u) << mode;
        int16_t output[320];
        size_t outSamples = std::size(output);
        ASSERT_EQ(codec_decode(codec.get(), bytes, outBytes, output, &outSamples), 0);
        EXPECT_EQ(outSamples, 3u) << mode;
        // The decode above left 3 in the count; without this reset the next call would see room
        // for only three samples.
        outSamples = std::size(output);
        EXPECT_EQ(codec_decode(codec.get(), bytes, 0, output, &outSamples), 0);
        EXPECT_EQ(outSamples, 0u) << mode;
    }
}

TEST(CodecTest, MulawCodeTable)
{
    CodecPtr codec = makeCodec(1);
    // Magnitudes from 32124 up share the outermost code, 0x00 for negative and 0x80 for positive
    // samples. Near zero, 0 and 1 count as positive and give 0xFF, while -1 gives 0x7F.
    const int16_t extremes[] = {INT16_MIN, INT16_MAX, 0, -1, 1, -32124, 32124, -32125, 32125};
    const uint8_t codes[] = {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x00, 0x80, 0x00, 0x80};
    uint8_t bytes[320];
    size_t outBytes = sizeof bytes;
    ASSERT_EQ(codec_encode(codec.get(), extremes, std::size(extremes), bytes, &outBytes), 0);
    ASSERT_EQ(outBytes, std::size(extremes));
    for (size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(bytes[i], codes[i]) << extremes[i];

    // Every code decodes by the table, and encoding a decoded value gives its code back (the
    // two zero codes 0x7F and 0xFF both come back as 0xFF).
    uint8_t all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    // Mode 9 takes at most 160 bytes at a time, so the 256 codes go through in two halves of 128:
    // first the negative codes from 0x00, then the positive ones from 0x80.
    CodecPtr wide = makeCodec(9);
    int16_t decoded[160];
    for (int half = 0; half < 2; ++half) {
        size_t outSamples = std::size(decoded);
        ASSERT_EQ(codec_decode(wide.get(), all + 128 * half, 128, decoded, &outSamples), 0);
        ASSERT_EQ(outSamples, 128u);
        if (half == 0) {
            EXPECT_EQ(decoded[0x00], -32124);
            EXPECT_EQ(decoded[0x7F], 0);
            // Code 0x0F inverted is 0x70: segment 7, mantissa 0. The value is 132 * 128 - 132 =
            // 16764, negative because the sign bit is clear.
            EXPECT_EQ(decoded[0x0F], -16764);
        } else {
            // Indices count from the start of the half, so entry 0x70 is code 0xF0. Inverted below
            // the sign bit that is segment 0, mantissa 15, which gives 15 * 8 = 120.
            EXPECT_EQ(decoded[0x00], 32124);
            EXPECT_EQ(decoded[0x7F], 0);
            EXPECT_EQ(decoded[0x70], 120);
        }
        size_t again = sizeof bytes;
        ASSERT_EQ(codec_encode(wide.get(), decoded, 128, bytes, &again), 0);
        for (int i = 0; i < 128; ++i) {
            uint8_t code = static_cast<uint8_t>(128 * half + i);
            // 0x7F decodes to plain 0, which has lost its sign, so encoding picks the positive
            // zero code 0xFF.
            EXPECT_EQ(bytes[i], code == 0x7F ? 0xFF : code) << int(code);
        }
    }
}

TEST(CodecTest, EverySampleValueEncodesAndDecodesAsTheReference)
{
    // Mu-law by its definition: the magnitude, limited to 32635, plus the bias 132 lies in
    // segment s = exponent - 7 (of 8); the four bits after its leading one are the mantissa; the
    // code is those seven bits inverted under a sign bit that is set for positive samples.
    auto reference = [](int x) {
        // The limit keeps the sum at 32635 + 132 = 32767, so the leading one is never above bit 14
        // and the segment never above 7. The bias alone puts it at bit 7 or higher, so the segment
        // is never below 0.
        const int magnitude = std::min(std::abs(x), 32635) + 132;
        const int segment = std::ilogb(static_cast<double>(magnitude)) - 7;
        // The division leaves 16 to 31, and subtracting 16 removes the leading one. For x = 1000
        // the magnitude is 1132, the segment 10 - 7 = 3 and the mantissa 1132 / 64 - 16 = 1; 0x31
        // inverted is 0x4E, and with the sign bit 0xCE.
        const int mantissa = magnitude / (1 << (segment + 3)) - 16;
        return static_cast<uint8_t>((x >= 0 ? 0x80 : 0) | (~((segment << 4) | mantissa) & 0x7F));
    };
    CodecPtr mulaw = makeCodec(1);
    CodecPtr pcm = makeCodec(2);
    std::vector<int16_t> all;
    // The counter is an int because an int16_t could never exceed INT16_MAX and the loop would not
    // end.
    for (int x = INT16_MIN; x <= INT16_MAX; ++x)
        all.push_back(static_cast<int16_t>(x));
    // The samples go in blocks of 320, the largest input that modes 1 and 2 accept.
    for (size_t start = 0; start < all.size(); start += 320) {
        const size_t n = std::min<size_t>(320, all.size() - start); // 65536 = 204 * 320 + 256
        uint8_t codes[320];
        size_t bytes = sizeof codes;
        ASSERT_EQ(codec_encode(mulaw.get(), &all[start], n, codes, &bytes), 0);
        int16_t decoded[320];
        size_t samples = std::size(decoded);
        ASSERT_EQ(codec_decode(mulaw.get(), codes, bytes, decoded, &samples), 0);
        ASSERT_EQ(samples, n);
        for (size_t i = 0; i < n; ++i) {
            const int x = all[start + i];
            ASSERT_EQ(codes[i], reference(x)) << x;
            // Decoding lands within half a step of the sample (steps of 2^(s+3)), up to the
            // largest code.
            const int segment = (~codes[i] >> 4) & 0x07;
            // Beyond 32124 the code no longer follows the sample: 32767 decodes to 32124, which is
            // 643 away and over the bound of 512. Inside the range, 1000 decodes to 988, 12 away
            // with 32 allowed.
            if (std::abs(x) <= 32124) {
                ASSERT_LE(std::abs(decoded[i] - x), 1 << (segment + 2)) << x;
            }
        }

        uint8_t words[640];
        bytes = sizeof words;
        ASSERT_EQ(codec_encode(pcm.get(), &all[start], n, words, &bytes), 0);
        samples = std::size(decoded);
        ASSERT_EQ(codec_decode(pcm.get(), words, bytes, decoded, &samples), 0);
        for (size_t i = 0; i < n; ++i) {
            // The unsigned copy keeps the shift free of sign bits: -2 becomes 0xFFFE, whose bytes
            // are 0xFF and 0xFE.
            const auto u = static_cast<uint16_t>(all[start + i]);
            ASSERT_EQ(words[2 * i], u >> 8);
            ASSERT_EQ(words[2 * i + 1], u & 0xFF);
            ASSERT_EQ(decoded[i], all[start + i]);
        }
    }
}

// --- Lossy round trips -------------------------------------------------------------------------

struct Quality {
    double correlation = 0; // normalised cross-correlation at the best alignment
    double snrDb = 0;       // signal to noise ratio at that alignment
    double level = 0;       // output level over input level (RMS) at that alignment
    int lag = 0;            // codec delay in samples
    double bytesPerFrame = 0;
};

// Encodes and decodes one second of speech-like signal frame by frame.
Quality roundTrip(int mode)
{
    CodecPtr codec = makeCodec(mode);
    const int rate = codec_sample_rate(codec.get());
    const size_t frame = static_cast<size_t>(codec_samples_per_frame(codec.get()));
    std::vector<int16_t> input = speech_signal::make(rate, 1.0);
    std::vector<int16_t> output;
    // Sized by the codec's own limit, so this also checks that a normal frame fits into what
    // codec_max_frame_bytes promises.
    std::vector<uint8_t> packet(static_cast<size_t>(codec_max_frame_bytes(codec.get())));
    std::vector<int16_t> decoded(frame);
    size_t totalBytes = 0;
    size_t frames = 0;
    // Frames run in order through one record, since the predictive codecs carry state from one
    // frame to the next and a fresh record per frame would distort the result.
    for (size_t start = 0; start + frame <= input.size(); start += frame) {
        size_t outBytes = packet.size();
        EXPECT_EQ(codec_encode(codec.get(), &input[start], frame, packet.data(), &outBytes), 0);
        EXPECT_GT(outBytes, 0u);
        // The length read from the packet must agree with what decoding then delivers.
        EXPECT_EQ(codec_samples_in_packet(codec.get(), packet.data(), outBytes), static_cast<int>(frame));
        size_t outSamples = decoded.size();
        EXPECT_EQ(codec_decode(codec.get(), packet.data(), outBytes, decoded.data(), &outSamples), 0);
        EXPECT_EQ(outSamples, frame);
        output.insert(output.end(), decoded.begin(), decoded.begin() + static_cast<long>(outSamples));
        totalBytes += outBytes;
        ++frames;
    }
    Quality best;
    best.bytesPerFrame = static_cast<double>(totalBytes) / static_cast<double>(frames);
    // A correlation cannot fall below -1, so lag 0 always replaces this start value and the other
    // fields get filled.
    best.correlation = -2;
    const size_t skip = 5 * frame; // let the codecs settle
    // Tries delays from none up to one frame, 320 samples at 16000 Hz. Only output that trails the
    // input is considered, since a codec cannot run ahead of it.
    for (int lag = 0; lag <= rate / 50; ++lag) {
        double xy = 0, xx = 0, yy = 0, error = 0;
        // The bound applies to the shifted index. The output has no more samples than the input,
        // so it covers the input index as well.
        for (size_t i = skip; i + static_cast<size_t>(lag) < output.size(); ++i) {
            double x = input[i];
            double y = output[i + static_cast<size_t>(lag)];
            xy += x * y;
            xx += x * x;
            yy += y * y;
            error += (x - y) * (x - y);
        }
        // The small constant avoids a division by zero if one of the signals is silent.
        double correlation = xy / std::sqrt(xx * yy + 1e-9);
        if (correlation > best.correlation) {
            best.correlation = correlation;
            // Correlation ignores loudness, so noise and level are recorded too. An output of the
            // right shape at half the level has correlation 1, but an error of a quarter of the
            // energy, about 6 dB, and a level of 0.5.
            best.snrDb = 10 * std::log10(xx / (error + 1e-9));
            best.level = std::sqrt(yy / (xx + 1e-9));
            best.lag = lag;
        }
    }
    return best;
}

// Lowest acceptable results for one mode; the allowed level range is the same for all modes and
// stands in the test.
struct QualityBound {
    int mode;
    double minCorrelation;
    double minSnrDb;
};

TEST(CodecTest, LossyModesRoundTripSpeech)
{
    // Bounds from measurement with margin; measured with the installed libraries (correlation,
    // SNR): mu-law 0.9999 / 37 dB, G.722 0.992 / 18 dB, Opus 0.89 / 6.7 dB at each complexity,
    // Speex wide-band 0.84 / 5.1 dB, Speex narrow-band 0.67 / 1.8 dB. The parametric codecs do
    // not keep the waveform, so their bound is mostly on correlation. A decoder of the wrong
    // mode or a byte-order slip gives a correlation near 0.
    const QualityBound bounds[] = {
        {1, 0.999, 33}, {9, 0.999, 33}, {10, 0.98, 15}, {6, 0.8, 4.5},
        {7, 0.8, 4.5},  {8, 0.8, 4.5},  {5, 0.75, 3},   {4, 0.55, 0.5},
    };
    for (const QualityBound& b : bounds) {
        // Adds the mode's name to a failure, including those raised inside roundTrip.
        SCOPED_TRACE(codec_mode_name(static_cast<uint32_t>(b.mode)));
        Quality q = roundTrip(b.mode);
        EXPECT_GE(q.correlation, b.minCorrelation);
        EXPECT_GE(q.snrDb, b.minSnrDb);
        // Catches a wrong gain, which the correlation bound cannot see.
        EXPECT_GT(q.level, 0.7);
        EXPECT_LT(q.level, 1.3);
    }
}

// --- Errors ------------------------------------------------------------------------------------

TEST(CodecTest, ErrorsAreLoggedAndLeaveTheCountsAlone)
{
    // One call that must fail, with the exact line it must log.
    struct Case {
        int mode;
        bool encode;
        size_t count;    // samples to encode or bytes to decode
        size_t capacity; // output bytes or samples
        const char* message;
    };
    // Most rows go one step past a limit. Some break two rules and so fix the order of the checks:
    // 641 PCM bytes are both too many and odd, and the size is what gets reported; 321 G.722
    // samples behave the same way. Likewise 321 mu-law bytes with room for 320 samples are
    // reported as too much input, not as too little output.
    const Case cases[] = {
        {1, true, 321, 320, "error in mulaw_codec_encode; input buf too large (321 samples)"},
        {1, true, 320, 319, "error in mulaw_codec_encode; output buf too small (319 bytes, need 320 bytes)"},
        {1, false, 320, 319, "error in mulaw_codec_decode; output buf too small (319 samples, need 320 samples)"},
        {1, false, 321, 320, "error in mulaw_codec_decode; input buf too large (321 bytes)"},
        {9, true, 161, 160, "error in mulaw_codec_encode; input buf too large (161 samples)"},
        {9, true, 160, 159, "error in mulaw_codec_encode; output buf too small (159 bytes, need 160 bytes)"},
        {9, false, 161, 160, "error in mulaw_codec_decode; input buf too large (161 bytes)"},
        {2, true, 321, 640, "error in pcm_codec_encode; input buf too large (321 samples)"},
        {2, true, 320, 639, "error in pcm_codec_encode; output buf too small (639 bytes, need 640 bytes)"},
        {2, false, 640, 319, "error in pcm_codec_decode; output buf too small (319 samples, need 320 samples)"},
        {2, false, 641, 320, "error in pcm_codec_decode; input buf too large (641 bytes)"},
        {2, false, 3, 320, "error in pcm_codec_decode; input buf malformed (odd number of bytes)"},
        {3, true, 160, 319, "error in pcm_codec_encode; output buf too small (319 bytes, need 320 bytes)"},
        {3, false, 321, 160, "error in pcm_codec_decode; input buf too large (321 bytes)"},
        {3, false, 319, 160, "error in pcm_codec_decode; input buf malformed (odd number of bytes)"},
        {4, true, 161, 160, "error in speex_codec_encode; input buf too large (161 samples)"},
        {4, true, 160, 37, "error in speex_codec_encode; (37 bytes, need 38 bytes)"},
        {4, false, 38, 159, "error in speex_codec_decode; output buf too small (159 samples, need 160 samples)"},
        {4, false, 161, 160, "error in speex_codec_decode; input buf too large (161 bytes)"},
        {5, true, 321, 320, "error in speex_codec_encode; input buf too large (321 samples)"},
        {5, true, 320, 59, "error in speex_codec_encode; (59 bytes, need 60 bytes)"},
        // A wide-band frame at the library's default quality takes 70 bytes: it is refused
        // rather than cut short.
        {5, true, 320, 60, "error in speex_codec_encode; (60 bytes, need 70 bytes)"},
        {5, false, 321, 320, "error in speex_codec_decode; input buf too large (321 bytes)"},
        {6, true, 319, 1280, "error in opus_codec_encode; input buf length != 320"},
        {7, true, 321, 1280, "error in opus_codec_encode; input buf length != 320"},
        {8, true, 320, 39, "error in opus_codec_encode; output buf too small"},
        {6, false, 40, 319,
         "error in opus_codec_decode; output buffer of 319 samples smaller than frame of 320 samples"},
        {6, false, 2, 320, "opus_decode error -4 (corrupted stream)"},
        {10, true, 321, 160, "error in g722_codec_encode; input buf too large (321 samples)"},
        {10, true, 320, 159, "error in g722_codec_encode; output buf too small (159 bytes, need 160 bytes)"},
        {10, true, 319, 160, "error in g722_codec_encode; input buf malformed (odd number of samples)"},
        {10, false, 160, 319, "error in g722_codec_decode; output buf too small (319 samples, need 320 samples)"},
        {10, false, 161, 320, "error in g722_codec_decode; input buf too large (161 bytes)"},
    };
    // This and the arrays below are longer than the largest count or capacity in the table, so it
    // is the sizes passed in, not the arrays, that set the limits.
    const int16_t samples[400] = {};
    // Opus reads the first two bytes as a code-3 packet of no frames.
    uint8_t data[700] = {0x03, 0x00};
    uint8_t bytes[1400];
    int16_t decoded[700];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Declared before the codec so that it is destroyed after it: the record logs in later
        // calls that take no logger, so it must still reach this one.
        CollectingLogger log;
        CodecPtr codec = makeCodec(c.mode, log.logger());
        // Initialisation may log as well, as Opus does with its configuration, and that line must
        // not count as the error.
        log.clear();
        size_t count = c.capacity;
        if (c.encode)
            EXPECT_EQ(codec_encode(codec.get(), samples, c.count, bytes, &count), -1);
        else
            EXPECT_EQ(codec_decode(codec.get(), data, c.count, decoded, &count), -1);
        // A failed call must leave the capacity as it was passed in.
        EXPECT_EQ(count, c.capacity);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, QLOG_LOGGER_WARNING);
        EXPECT_EQ(log.lines()[0].text, std::string(c.message) + "\n");
    }
}

// --- Opus --------------------------------------------------------------------------------------

TEST(CodecTest, OpusModesDifferInComplexityOnly)
{
    // Indexed by mode - 6, so mode 6 expects 2, mode 7 expects 5 and mode 8 expects 10.
    const int complexities[] = {2, 5, 10};
    for (int mode = 6; mode <= 8; ++mode) {
        CollectingLogger log;
        CodecPtr codec = makeCodec(mode, log.logger());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, QLOG_LOGGER_DEBUG);
        // The start values differ from the expected ones, so a field that was not read cannot pass
        // by chance; dtx starts at -1 because 0 is its expected value.
        int rate = 0, bitRate = 0, complexity = 0, dtx = -1, loss = 0;
        // sscanf returns the number of fields it filled, so 5 means that the text matched up to
        // the last number.
        ASSERT_EQ(sscanf(log.lines()[0].text.c_str(),
                         "opus configuration - sr: %d, bitrate: %d, complexity: %d, dtx: %d, expected loss: %d", &rate,
                         &bitRate, &complexity, &dtx, &loss),
                  5)
            << log.lines()[0].text;
        EXPECT_EQ(rate, 16000);
        EXPECT_GT(bitRate, 0);
        EXPECT_EQ(complexity, complexities[mode - 6]);
        EXPECT_EQ(dtx, 0);
        EXPECT_EQ(loss, 10);
    }
}

TEST(CodecTest, OpusFitsTheSmallestBufferAndConcealsOneFrame)
{
    CodecPtr codec = makeCodec(8);
    std::vector<int16_t> speech = speech_signal::make(16000, 0.5, 30000);
    // The encoder keeps within a 40-byte buffer: the bytes behind it stay untouched.
    uint8_t packet[64];
    // Room for three frames, so a decoder that filled the whole buffer would report 960 samples
    // instead of 320.
    int16_t output[960];
    for (size_t start = 0; start + 320 <= speech.size(); start += 320) {
        // Refilled in each round, because the previous packet has overwritten the front of the
        // array.
        memset(packet, 0xAB, sizeof packet);
        // Only 40 of the 64 bytes are offered, the smallest size Opus encoding accepts here; the
        // other 24 act as a guard area.
        size_t outBytes = 40;
        ASSERT_EQ(codec_encode(codec.get(), &speech[start], 320, packet, &outBytes), 0);
        EXPECT_LE(outBytes, 40u);
        EXPECT_GT(outBytes, 0u);
        for (size_t i = 40; i < sizeof packet; ++i)
            ASSERT_EQ(packet[i], 0xAB);
        // A larger output buffer still receives one frame.
        size_t outSamples = std::size(output);
        ASSERT_EQ(codec_decode(codec.get(), packet, outBytes, output, &outSamples), 0);
        EXPECT_EQ(outSamples, 320u);
    }
    // A lost frame (no data, or none of it) is concealed for one frame's length, however large
    // the buffer.
    for (const uint8_t* lost : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(packet)}) {
        size_t outSamples = std::size(output);
        // A length of 0 means a lost frame whether or not the pointer is null. For Opus this gives
        // a full frame, while mu-law and PCM decode it to no samples.
        ASSERT_EQ(codec_decode(codec.get(), lost, 0, output, &outSamples), 0);
        EXPECT_EQ(outSamples, 320u);
    }
}

// --- Speex -------------------------------------------------------------------------------------

TEST(CodecTest, SpeexFramesGoOutWholeAndLostFramesAreConcealed)
{
    std::vector<int16_t> speech = speech_signal::make(16000, 0.1);
    CodecPtr codec = makeCodec(5);
    uint8_t packet[320];
    size_t outBytes = sizeof packet;
    ASSERT_EQ(codec_encode(codec.get(), speech.data(), 320, packet, &outBytes), 0);
    // The first packet's size serves as the measure for the following ones, which must come out
    // equally long.
    const size_t whole = outBytes;
    // More than the 60 bytes that the encoder demands up front, so a buffer of 60 passes that
    // first check and still cannot hold the frame.
    EXPECT_GT(whole, 60u);
    // Exactly the frame's size is enough.
    outBytes = whole;
    ASSERT_EQ(codec_encode(codec.get(), speech.data() + 320, 320, packet, &outBytes), 0);
    EXPECT_EQ(outBytes, whole);
    // A short input is completed with silence and still makes a whole frame.
    outBytes = sizeof packet;
    // Only 100 of 320 samples are passed; the packet has the same size as for a full input.
    ASSERT_EQ(codec_encode(codec.get(), speech.data() + 640, 100, packet, &outBytes), 0);
    EXPECT_EQ(outBytes, whole);

    int16_t output[320];
    size_t outSamples = std::size(output);
    EXPECT_EQ(codec_decode(codec.get(), packet, outBytes, output, &outSamples), 0);
    EXPECT_EQ(outSamples, 320u);
    outSamples = std::size(output);
    // No data stands for a lost frame, and the decoder fills in one frame's length.
    EXPECT_EQ(codec_decode(codec.get(), nullptr, 0, output, &outSamples), 0);
    EXPECT_EQ(outSamples, 320u);
}

} // namespace codec_test
