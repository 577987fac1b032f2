/*
 * Checks how a lost frame is filled in from the last good one. A null packet passed to
 * codec_decode stands for a loss, and each further loss in a row is expected to give the same
 * samples shifted right by one more bit. The tests compare that output with shifts computed here,
 * first through PCM and other codec modes, then on a bare codec_frame_buffer. The fade position
 * lives in the codec or buffer, so the order of decode calls within a test matters.
 */
#include "media/audio_client/codec/codec_frame_buffer.h"
#include "tests/media/audio_client/codec/CodecTestSupport.h"
#include "tests/support/SpeechSignal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace codec_frame_buffer_test {

// One PCM frame with the extremes and odd negative values that show an arithmetic shift.
std::vector<int16_t> pcmTestFrame()
{
    std::vector<int16_t> frame = speech_signal::make(16000, 0.02, 20000);
    // Fixes the length at one mode 2 frame, so the writes below stay in range whatever length the
    // generator returns.
    frame.resize(320);
    frame[0] = INT16_MIN;
    frame[1] = INT16_MAX;
    // Shifting rounds down where division rounds towards zero: -3 >> 1 is -2, but -3 / 2 is -1.
    // 4096 >> 12 is 1, so a positive sample also survives to the 13th loss.
    frame[2] = -1;
    frame[3] = -3;
    frame[4] = 4096;
    return frame;
}

std::vector<uint8_t> pcmBytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        // High byte first: -3 is 0xFFFD and becomes FF, FD.
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
    }
    return bytes;
}

std::vector<int16_t> shifted(const std::vector<int16_t>& frame, int bits)
{
    std::vector<int16_t> result;
    for (int16_t s : frame)
        result.push_back(static_cast<int16_t>(s >> bits));
    return result;
}

std::vector<int16_t> decodeLost(codec_t* codec)
{
    // The 0x5555 fill makes samples the decoder left unwritten fail the comparison instead of
    // passing as silence.
    std::vector<int16_t> out(static_cast<size_t>(codec_samples_per_frame(codec)), 0x5555);
    // Holds the room in the buffer going in and the number of samples written coming out.
    size_t outSamples = out.size();
    EXPECT_EQ(codec_decode(codec, nullptr, 0, out.data(), &outSamples), 0);
    EXPECT_EQ(outSamples, out.size());
    return out;
}

TEST(CodecFrameBufferTest, FourteenLostFramesFadeToSilenceUntilAGoodFrame)
{
    CodecPtr codec = makeCodec(2);
    const std::vector<int16_t> frame = pcmTestFrame();
    const std::vector<int16_t> silence(320, 0);
    const std::vector<uint8_t> packet = pcmBytes(frame);
    std::vector<int16_t> out(320);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // One good frame; the second round shows that it restarts the sequence.
        size_t outSamples = out.size();
        ASSERT_EQ(codec_decode(codec.get(), packet.data(), packet.size(), out.data(), &outSamples), 0);
        ASSERT_EQ(out, frame);
        // Lost frames 1 to 13: the frame shifted right by 0 to 12 bits.
        for (int lost = 1; lost <= 13; ++lost)
            EXPECT_EQ(decodeLost(codec.get()), shifted(frame, lost - 1)) << "lost frame " << lost;
        // -1 >> 12 is still -1: only the 14th lost frame goes silent, and so do the ones after.
        EXPECT_EQ(decodeLost(codec.get()), silence);
        EXPECT_EQ(decodeLost(codec.get()), silence);
    }
}

TEST(CodecFrameBufferTest, FailedDecodeKeepsTheLastGoodFrame)
{
    CodecPtr codec = makeCodec(2);
    const std::vector<int16_t> frame = pcmTestFrame();
    const std::vector<uint8_t> packet = pcmBytes(frame);
    std::vector<int16_t> out(320);
    size_t outSamples = out.size();
    ASSERT_EQ(codec_decode(codec.get(), packet.data(), packet.size(), out.data(), &outSamples), 0);
    outSamples = out.size();
    // Three bytes are no whole frame, so decoding fails. The next loss must still return the frame
    // unshifted, which shows that the failure neither replaced the stored samples nor advanced the
    // fade.
    ASSERT_EQ(codec_decode(codec.get(), packet.data(), 3, out.data(), &outSamples), -1);
    EXPECT_EQ(decodeLost(codec.get()), frame);
}

TEST(CodecFrameBufferTest, EveryFrameBufferCodecRepeatsItsLastOutput)
{
    for (int mode : {1, 3, 9, 10}) {
        SCOPED_TRACE(codec_mode_name(static_cast<uint32_t>(mode)));
        CodecPtr codec = makeCodec(mode);
        const size_t frame = static_cast<size_t>(codec_samples_per_frame(codec.get()));
        // Before any good frame: silence.
        EXPECT_EQ(decodeLost(codec.get()), std::vector<int16_t>(frame, 0));

        std::vector<int16_t> speech = speech_signal::make(codec_sample_rate(codec.get()), 0.2, 20000);
        std::vector<uint8_t> packet(static_cast<size_t>(codec_max_frame_bytes(codec.get())));
        std::vector<int16_t> last(frame);
        // Only whole frames are encoded; a shorter tail is dropped.
        for (size_t start = 0; start + frame <= speech.size(); start += frame) {
            size_t outBytes = packet.size();
            ASSERT_EQ(codec_encode(codec.get(), &speech[start], frame, packet.data(), &outBytes), 0);
            size_t outSamples = last.size();
            ASSERT_EQ(codec_decode(codec.get(), packet.data(), outBytes, last.data(), &outSamples), 0);
        }
        // Compared with the decoded output, not the speech, because encoding may change the
        // samples.
        EXPECT_EQ(decodeLost(codec.get()), last);
        EXPECT_EQ(decodeLost(codec.get()), shifted(last, 1));
    }
}

TEST(CodecFrameBufferTest, StandAloneBufferCountsConcealedFrames)
{
    // A non-null start value proves that a failed create clears the pointer; it is never
    // dereferenced.
    codec_frame_buffer* buffer = reinterpret_cast<codec_frame_buffer*>(1);
    EXPECT_EQ(codec_frame_buffer_create(&buffer, 16000, 0), -1);
    EXPECT_EQ(buffer, nullptr);
    ASSERT_EQ(codec_frame_buffer_create(&buffer, 16000, 4), 0);
    const int16_t frame[4] = {100, -100, 7, -7};
    int16_t out[4];
    EXPECT_EQ(buffer->store(buffer, frame), 0);
    EXPECT_EQ(buffer->concealed_frames, 0);
    EXPECT_EQ(buffer->conceal(buffer, out), 0);
    EXPECT_EQ(buffer->conceal(buffer, out), 0);
    EXPECT_EQ(buffer->concealed_frames, 2);
    // The first concealment repeats the frame and the second halves it, rounding down: 7 gives 3
    // and -7 gives -4.
    const int16_t halved[4] = {50, -50, 3, -4};
    EXPECT_EQ(memcmp(out, halved, sizeof out), 0);
    buffer->destroy(buffer);
}

} // namespace codec_frame_buffer_test
