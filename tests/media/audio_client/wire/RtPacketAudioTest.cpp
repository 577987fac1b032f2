/*
 * Checks the audio part of a realtime packet on its own: its buffer, its sequence and sample
 * counters, its optional fields, and the conversion to and from qrp::AudioMessage. The fixture
 * only creates the object; a test calls init itself when it needs a buffer, a random start or a
 * frame size. Presence is the recurring theme: some fields are sent even when zero, while flags
 * and pong keep track of whether they are set separately from their value.
 */
#include "media/audio_client/wire/rt_packet_audio.h"

#include <gtest/gtest.h>

namespace rt_packet_audio_test {

class RtPacketAudioTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(rt_packet_audio_create(&audio), 0); }
    void TearDown() override { audio->destroy(audio); }

    // Goes through to_message without rendering a packet, so has_ checks on the result show which
    // fields the audio part would send.
    qrp::AudioMessage message() const
    {
        qrp::AudioMessage result;
        audio->to_message(audio, &result);
        return result;
    }

    rt_packet_audio* audio = nullptr;
};

TEST_F(RtPacketAudioTest, InitGivesABufferAndARandomSixteenBitStart)
{
    ASSERT_EQ(audio->init(audio, 100, 320), 0);
    EXPECT_EQ(audio->get_max_audio_bytes(audio), 100u);
    ASSERT_NE(audio->get_audio(audio), nullptr);
    EXPECT_EQ(audio->get_audio_length(audio), 0u);
    // Whole buffer writable (the sanitizer checks the bounds).
    for (uint32_t i = 0; i < 100; ++i)
        audio->get_audio(audio)[i] = static_cast<uint8_t>(i);

    // Eight starts: every seq fits 16 bits and the starts are not all the same.
    bool differ = false;
    for (int i = 0; i < 8; ++i) {
        rt_packet_audio* other = nullptr;
        ASSERT_EQ(rt_packet_audio_create(&other), 0);
        ASSERT_EQ(other->init(other, 10, 160), 0);
        EXPECT_LT(other->get_seq(other), 65536u);
        // One difference in either counter is enough. Single starts may coincide by chance, so no
        // pair is required to differ.
        differ = differ || other->get_seq(other) != audio->get_seq(audio)
            || other->get_sample_time(other) != audio->get_sample_time(audio);
        other->destroy(other);
    }
    EXPECT_TRUE(differ);
}

TEST_F(RtPacketAudioTest, SequenceWrapsAtSixteenBitsAndSampleTimeAtThirtyTwo)
{
    ASSERT_EQ(audio->init(audio, 10, 160), 0);
    audio->set_seq(audio, 65534);
    audio->set_sample_time(audio, 0xFFFFFF00u);
    // Three frames of 160 samples, the size given to init. The sequence goes 65534 + 3 = 65537,
    // which is 1 modulo 65536; the sample time starts 256 below the wrap and moves 480, ending at
    // 224.
    audio->advance(audio, 3);
    EXPECT_EQ(audio->get_seq(audio), 1u);
    EXPECT_EQ(audio->get_sample_time(audio), 0xFFFFFF00u + 3 * 160); // wrapped modulo 2^32
    EXPECT_EQ(audio->get_sample_time(audio), 224u);
    audio->set_seq(audio, 65535);
    audio->next_frame(audio);
    EXPECT_EQ(audio->get_seq(audio), 0u);
    EXPECT_EQ(audio->get_sample_time(audio), 384u);
}

TEST_F(RtPacketAudioTest, FlagsAndPongArePresentOnlyWhenSet)
{
    // The getter returns 1 for an absent value and must then leave the caller's variable alone,
    // hence the 77.
    uint32_t flags = 77;
    EXPECT_EQ(audio->get_flags(audio, &flags), 1);
    EXPECT_EQ(flags, 77u);
    // Adding no bits does not make the flags present.
    audio->add_flags(audio, 0);
    EXPECT_EQ(audio->get_flags(audio, &flags), 1);
    audio->add_flags(audio, qrp::FLAG_PING);
    audio->add_flags(audio, qrp::FLAG_NON_PRESENTER);
    ASSERT_EQ(audio->get_flags(audio, &flags), 0);
    EXPECT_EQ(flags, 3u);
    audio->remove_flags(audio, qrp::FLAG_PING);
    ASSERT_EQ(audio->get_flags(audio, &flags), 0);
    EXPECT_EQ(flags, 2u);
    // Removing the last bit makes the flags absent again, unlike set_flags with 0 just below.
    audio->remove_flags(audio, qrp::FLAG_NON_PRESENTER);
    EXPECT_EQ(audio->get_flags(audio, &flags), 1);
    audio->set_flags(audio, 0); // set: present even when 0
    ASSERT_EQ(audio->get_flags(audio, &flags), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_TRUE(message().has_flags());
    audio->clear_flags(audio);
    EXPECT_FALSE(message().has_flags());

    uint16_t pong = 5;
    EXPECT_EQ(audio->get_pong(audio, &pong), 1);
    EXPECT_EQ(pong, 5);
    // A pong of 0 is a real value and has to be sent, so absence cannot be expressed as 0.
    audio->set_pong(audio, 0);
    ASSERT_EQ(audio->get_pong(audio, &pong), 0);
    EXPECT_EQ(pong, 0);
    EXPECT_TRUE(message().has_pong());
    audio->clear_pong(audio);
    EXPECT_FALSE(message().has_pong());
}

TEST_F(RtPacketAudioTest, ToMessageSendsZeroValuedFieldsOnlyWhereRequired)
{
    // Taken before init, which would draw a random sequence start; the exact size below needs a
    // seq that fits in one varint byte.
    qrp::AudioMessage zero = message();
    EXPECT_TRUE(zero.has_seq());
    EXPECT_TRUE(zero.has_sample_time());
    EXPECT_TRUE(zero.has_total_frames_lost());
    // Tag and value: 2 bytes for seq, 5 for the fixed-width sample_time, 2 for total_frames_lost.
    EXPECT_EQ(zero.ByteSizeLong(), 2u + 5u + 2u); // and nothing else

    ASSERT_EQ(audio->init(audio, 4, 160), 0);
    audio->set_codec(audio, 3);
    // The payload is as long as the set length, not as the buffer. Without this call there would
    // be no audio to send.
    audio->set_audio_length(audio, 4);
    audio->set_server_time(audio, 1);
    audio->set_client_time(audio, 2);
    audio->set_ntp_time(audio, 3);
    audio->set_playout_delay(audio, 4);
    audio->set_echo_time(audio, 5);
    audio->set_receive_time(audio, 6);
    qrp::AudioMessage full = message();
    EXPECT_EQ(full.codec(), 3u);
    EXPECT_EQ(full.audio().size(), 4u);
    EXPECT_EQ(full.server_time(), 1u);
    EXPECT_EQ(full.client_time(), 2u);
    EXPECT_EQ(full.ntp_time(), 3u);
    EXPECT_EQ(full.playout_delay(), 4u);
    EXPECT_EQ(full.echo_time(), 5u);
    EXPECT_FALSE(full.has_pong_time_offset());
}

TEST_F(RtPacketAudioTest, FromMessageCopiesWhatIsPresent)
{
    ASSERT_EQ(audio->init(audio, 8, 160), 0);
    // These four are missing from the first message below. Codec and server time should survive
    // it, while flags and pong should be cleared by it.
    audio->set_codec(audio, 4);
    audio->set_server_time(audio, 11);
    audio->set_flags(audio, 1);
    audio->set_pong(audio, 1);

    qrp::AudioMessage received;
    // 70000 is above the 16-bit range that advance keeps to; from_message does not reduce it.
    received.set_seq(70000); // taken as sent
    received.set_sample_time(9);
    received.set_total_frames_lost(2);
    received.set_client_time(12);
    received.set_ntp_time(13);
    received.set_echo_time(14);
    received.set_playout_delay(15);
    received.set_pong_time_offset(16);
    received.set_audio("abc");
    ASSERT_EQ(audio->from_message(audio, &received), 0);
    EXPECT_EQ(audio->get_seq(audio), 70000u);
    EXPECT_EQ(audio->get_sample_time(audio), 9u);
    EXPECT_EQ(audio->get_total_frames_lost(audio), 2u);
    EXPECT_EQ(audio->get_client_time(audio), 12u);
    EXPECT_EQ(audio->get_ntp_time(audio), 13u);
    EXPECT_EQ(audio->get_echo_time(audio), 14u);
    EXPECT_EQ(audio->get_playout_delay(audio), 15u);
    EXPECT_EQ(audio->get_pong_time_offset(audio), 16u);
    EXPECT_EQ(audio->get_audio_length(audio), 3u);
    // Absent: kept, except flags and pong, whose presence follows the message.
    EXPECT_EQ(audio->get_codec(audio), 4u);
    EXPECT_EQ(audio->get_server_time(audio), 11u);
    uint32_t flags = 0;
    uint16_t pong = 0;
    EXPECT_EQ(audio->get_flags(audio, &flags), 1);
    EXPECT_EQ(audio->get_pong(audio, &pong), 1);

    received.set_flags(2);
    // Only the low 16 bits fit the uint16_t, so 0x12345 is read back as 0x2345.
    received.set_pong(0x12345); // 16 bits on this side
    ASSERT_EQ(audio->from_message(audio, &received), 0);
    ASSERT_EQ(audio->get_flags(audio, &flags), 0);
    EXPECT_EQ(flags, 2u);
    ASSERT_EQ(audio->get_pong(audio, &pong), 0);
    EXPECT_EQ(pong, 0x2345);
}

} // namespace rt_packet_audio_test
