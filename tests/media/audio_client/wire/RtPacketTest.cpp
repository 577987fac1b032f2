/*
 * Checks the realtime packet as a whole: the lists of volumes, signal strengths and timestamps per
 * profile, the embedded audio part, and the optional poly info, client status and client stats. On
 * the way out the three lists are merged into one profile entry per id; on the way in the entries
 * are split into lists again. The tests also fix who owns which memory: lists are copied, client
 * stats are only referenced, and poly info can be taken off the packet by the caller. Unlike the
 * audio tests, the fixture initialises its packet, which gives the audio buffer a fixed capacity.
 */
#include "media/audio_client/wire/poly_message.h"
#include "media/audio_client/wire/rt_packet.h"

#include "tests/media/audio_client/wire/WireTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace rt_packet_test {

using Pairs = std::vector<std::pair<int32_t, int64_t>>;

class RtPacketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rt_packet_create(&packet), 0);
        // 64 bytes of audio at most and 160 samples per frame. The overflow test relies on the 64.
        ASSERT_EQ(packet->init(packet, 64, 160), 0);
    }
    void TearDown() override { packet->destroy(packet); }

    Bytes render() { return renderPacket(packet); }
    qrp::RTMessage renderedMessage() { return payloadMessage<qrp::RTMessage>(render()); }

    // Wraps the message in a header of type 2, the realtime type, and feeds it to the fixture's
    // packet. The result is parse's own: 0 when taken, 1 when refused.
    int parse(const qrp::RTMessage& message)
    {
        Bytes bytes = framed(2, message);
        return packet->parse(packet, bytes.data(), bytes.size());
    }

    // A list as (profile id, value) pairs; none must come with a count of 0.
    template <typename Entry, typename Value>
    Pairs pairs(const Entry* (*get)(const rt_packet*, size_t*), Value Entry::*value) const
    {
        // Starts at 99 so that a getter which does not write the count is noticed.
        size_t count = 99;
        const Entry* entries = get(packet, &count);
        EXPECT_EQ(entries == nullptr, count == 0);
        Pairs result;
        // The null check stays in the loop because a failed EXPECT above does not stop the
        // function.
        for (size_t i = 0; entries && i < count; ++i)
            result.emplace_back(entries[i].profile_id, static_cast<int64_t>(entries[i].*value));
        return result;
    }
    Pairs volumes() const { return pairs(packet->get_volumes, &rt_packet_volume::level); }
    Pairs signalStrengths() const
    {
        return pairs(packet->get_signal_strengths, &rt_packet_signal_strength::signal_strength);
    }
    Pairs ntpTimestamps() const { return pairs(packet->get_ntp_timestamps, &rt_packet_ntp_timestamp::ntp_timestamp); }

    rt_packet* packet = nullptr;
};

TEST_F(RtPacketTest, RenderMergesSignalStrengthsAndTimestampsIntoVolumeProfiles)
{
    // Levels are negative on this side and sent as positive volumes, -20 as 20. Below -127 no
    // volume is sent, only muted, which is why both -128 and -200 arrive without their number.
    const rt_packet_volume volumes[] = {{7, -20}, {9, -200}, {12, -127}, {13, -128}};
    ASSERT_EQ(packet->set_volumes(packet, volumes, 4), 0);
    qrp::RTMessage message = renderedMessage();
    ASSERT_EQ(message.profiles_size(), 4);
    EXPECT_EQ(message.profiles(0).volume(), 20u);
    EXPECT_FALSE(message.profiles(0).has_muted());
    EXPECT_TRUE(message.profiles(1).muted());
    EXPECT_FALSE(message.profiles(1).has_volume());
    EXPECT_EQ(message.profiles(2).volume(), 127u); // -127 is the quietest level still sent
    EXPECT_TRUE(message.profiles(3).muted());

    // Setting the list again replaces it, leaving profiles 7 and 9 for the merge.
    ASSERT_EQ(packet->set_volumes(packet, volumes, 2), 0);
    const rt_packet_signal_strength strengths[] = {{9, 3}, {11, 4}};
    ASSERT_EQ(packet->set_signal_strengths(packet, strengths, 2), 0);
    // The ids are out of order on purpose: 11 was added by the strengths, 7 by the volumes, and 20
    // is new. Matching is by id, and unknown ids are appended, so the expected order is 7, 9, 11,
    // 20.
    const rt_packet_ntp_timestamp timestamps[] = {{11, 5000}, {7, 6000}, {20, 7000}};
    ASSERT_EQ(packet->set_ntp_timestamps(packet, timestamps, 3), 0);
    message = renderedMessage();
    ASSERT_EQ(message.profiles_size(), 4);
    const qrp::ProfileMessage& p7 = message.profiles(0);
    const qrp::ProfileMessage& p9 = message.profiles(1);
    const qrp::ProfileMessage& p11 = message.profiles(2);
    const qrp::ProfileMessage& p20 = message.profiles(3);
    EXPECT_EQ(p7.profile_id(), 7u);
    EXPECT_EQ(p7.volume(), 20u);
    EXPECT_EQ(p7.ntp_timestamp(), 6000u);
    EXPECT_FALSE(p7.has_signal_strength());
    EXPECT_EQ(p9.profile_id(), 9u);
    EXPECT_TRUE(p9.muted());
    EXPECT_EQ(p9.signal_strength(), 3u);
    EXPECT_EQ(p11.profile_id(), 11u);
    EXPECT_FALSE(p11.has_volume());
    EXPECT_FALSE(p11.has_muted());
    EXPECT_EQ(p11.signal_strength(), 4u);
    EXPECT_EQ(p11.ntp_timestamp(), 5000u);
    EXPECT_EQ(p20.profile_id(), 20u);
    EXPECT_EQ(p20.ntp_timestamp(), 7000u);
    // The call and locale are never sent.
    EXPECT_FALSE(message.has_call_id());
    EXPECT_FALSE(message.has_locale_id());
}

TEST_F(RtPacketTest, ParseReadsProfilesIntoLevelsStrengthsAndTimestamps)
{
    qrp::RTMessage message;
    // Appends an entry that carries just an id; each call below adds the fields that its case is
    // about.
    auto profile = [&](uint32_t id) {
        qrp::ProfileMessage* p = message.add_profiles();
        p->set_profile_id(id);
        return p;
    };
    profile(1)->set_volume(20);
    profile(2)->set_muted(false); // no volume: level 0
    // Volume 30 with muted true reads as -255, the muted level; muted false in the next entry lets
    // the volume through as -40.
    auto* mutedWins = profile(3);
    mutedWins->set_volume(30);
    mutedWins->set_muted(true);
    auto* unmutedVolume = profile(4);
    unmutedVolume->set_volume(40);
    unmutedVolume->set_muted(false);
    profile(5)->set_signal_strength(2);
    // Larger than 32 bits, so a timestamp cut to that width would show.
    profile(6)->set_ntp_timestamp(123456789012ull);
    message.add_profiles()->set_volume(50); // no id: skipped
    profile(7);                             // id only: in no list

    ASSERT_EQ(parse(message), 0);
    EXPECT_EQ(volumes(), (Pairs{{1, -20}, {2, 0}, {3, -255}, {4, -40}}));
    EXPECT_EQ(signalStrengths(), (Pairs{{5, 2}}));
    EXPECT_EQ(ntpTimestamps(), (Pairs{{6, 123456789012}}));

    // Qualities replace the strengths read from the profiles; absent fields read as 0.
    message.add_qualities()->set_profile_id(8);
    // The entry before this one has an id and no strength and is read as (8, 0). Profile 5 is
    // still in the message, but its strength disappears as soon as there are qualities.
    qrp::QualityMessage* full = message.add_qualities();
    full->set_profile_id(9);
    full->set_signal_strength(1);
    // No id here. Unlike a profile without an id, this entry is kept, under id 0.
    message.add_qualities()->set_signal_strength(2);
    ASSERT_EQ(parse(message), 0);
    EXPECT_EQ(signalStrengths(), (Pairs{{8, 0}, {9, 1}, {0, 2}}));

    // A message without profiles empties every list.
    ASSERT_EQ(parse(qrp::RTMessage()), 0);
    EXPECT_TRUE(volumes().empty());
    EXPECT_TRUE(signalStrengths().empty());
    EXPECT_TRUE(ntpTimestamps().empty());
}

TEST_F(RtPacketTest, LevelsSurviveARoundTrip)
{
    // -200 does not come back as -200: it travels as muted and is read as RT_PACKET_LEVEL_MUTED.
    // Level 0 must arrive as an unmuted volume of 0 and not be lost.
    const rt_packet_volume volumes[] = {{7, -20}, {9, -200}, {10, 0}};
    ASSERT_EQ(packet->set_volumes(packet, volumes, 3), 0);
    Bytes bytes = render();
    rt_packet* received = nullptr;
    ASSERT_EQ(rt_packet_create(&received), 0);
    ASSERT_EQ(received->parse(received, bytes.data(), bytes.size()), 0);
    size_t count = 0;
    const rt_packet_volume* levels = received->get_volumes(received, &count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(levels[0].level, -20);
    EXPECT_EQ(levels[1].level, RT_PACKET_LEVEL_MUTED);
    EXPECT_EQ(levels[2].level, 0);
    received->destroy(received);
}

TEST_F(RtPacketTest, GoldenPacketBytesMatchTheSchema)
{
    rt_packet_audio* audio = packet->get_audio(packet);
    // init chose a random start, so sequence and sample time must be set to fixed values before
    // the bytes can be compared.
    audio->set_seq(audio, 5);
    audio->set_sample_time(audio, 0x01020304);
    audio->set_codec(audio, 10);
    audio->get_audio(audio)[0] = 0xDE;
    audio->get_audio(audio)[1] = 0xAD;
    audio->set_audio_length(audio, 2);
    audio->set_client_time(audio, 0x1122334455667788ull);
    audio->set_flags(audio, qrp::FLAG_PING);
    audio->set_pong(audio, 7);
    audio->set_receive_time(audio, 99); // local only
    const rt_packet_volume volumes[] = {{7, -20}, {9, -200}};
    const rt_packet_signal_strength strengths[] = {{9, 3}, {11, 4}};
    const rt_packet_ntp_timestamp timestamps[] = {{7, 1000}};
    ASSERT_EQ(packet->set_volumes(packet, volumes, 2), 0);
    ASSERT_EQ(packet->set_signal_strengths(packet, strengths, 2), 0);
    ASSERT_EQ(packet->set_ntp_timestamps(packet, timestamps, 1), 0);
    // Allocated with new and not deleted here: the packet takes the status over with the call
    // below.
    auto* status = new qrp::ClientStatusMessage;
    status->set_remote_muted(true);
    packet->set_client_status(packet, status);

    // The total adds up as 4 for the header, 32 for audio with its tag and length, 15, 8 and 6 for
    // the three profiles and 5 for the client status, together 70 (0x46). sample_time, client_time
    // and ntp_timestamp have a fixed width and appear with the lowest byte first; 1000 is 0x3E8,
    // hence E8 03.
    const Bytes golden = {
        0x00, 0x02, 0x00, 0x46,                                     // realtime packet, 70 bytes
        0x1A, 0x1E,                                                 // audio, 30 bytes
        0x08, 0x05,                                                 //   seq 5
        0x15, 0x04, 0x03, 0x02, 0x01,                               //   sample_time
        0x18, 0x0A,                                                 //   codec 10
        0x22, 0x02, 0xDE, 0xAD,                                     //   audio
        0x28, 0x00,                                                 //   total_frames_lost 0
        0x30, 0x01,                                                 //   flags FLAG_PING
        0x90, 0x01, 0x07,                                           //   pong 7
        0x99, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, // client_time
        0x22, 0x0D, 0x08, 0x07, 0x10, 0x14,                         // profile 7, volume 20,
        0x29, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // ntp_timestamp 1000
        0x22, 0x06, 0x08, 0x09, 0x18, 0x01, 0x20, 0x03,             // profile 9, muted, strength 3
        0x22, 0x04, 0x08, 0x0B, 0x20, 0x04,                         // profile 11, strength 4
        0x9A, 0x01, 0x02, 0x08, 0x01,                               // client_status, remote_muted
    };
    EXPECT_EQ(render(), golden);

    // An independent reading of the same bytes without the header. sample_time 0x01020304 is
    // printed as 16909060, and the two audio bytes DE AD as octal escapes.
    const std::string decoded =
        protocDecode("qrp.RTMessage", "rt_message.proto", Bytes(golden.begin() + 4, golden.end()));
    EXPECT_EQ(decoded,
              "audio {\n"
              "  seq: 5\n"
              "  sample_time: 16909060\n"
              "  codec: 10\n"
              "  audio: \"\\336\\255\"\n"
              "  total_frames_lost: 0\n"
              "  flags: 1\n"
              "  pong: 7\n"
              "  client_time: 1234605616436508552\n"
              "}\n"
              "profiles {\n"
              "  profile_id: 7\n"
              "  volume: 20\n"
              "  ntp_timestamp: 1000\n"
              "}\n"
              "profiles {\n"
              "  profile_id: 9\n"
              "  muted: true\n"
              "  signal_strength: 3\n"
              "}\n"
              "profiles {\n"
              "  profile_id: 11\n"
              "  signal_strength: 4\n"
              "}\n"
              "client_status {\n"
              "  remote_muted: true\n"
              "}\n");
}

TEST_F(RtPacketTest, ParseWithoutAudioLeavesTheAudioPartAsItWas)
{
    rt_packet_audio* audio = packet->get_audio(packet);
    // Values that differ from a fresh audio part, so a reset during parse would be visible.
    audio->set_seq(audio, 321);
    audio->set_codec(audio, 6);
    audio->set_audio_length(audio, 3);
    audio->set_pong(audio, 9);
    qrp::RTMessage message;
    message.add_profiles()->set_profile_id(1);
    ASSERT_EQ(parse(message), 0);
    EXPECT_EQ(audio->get_seq(audio), 321u);
    EXPECT_EQ(audio->get_codec(audio), 6u);
    EXPECT_EQ(audio->get_audio_length(audio), 3u);
    uint16_t pong = 0;
    // The pong stays present as well. With a message that has audio but no pong it would be
    // cleared.
    EXPECT_EQ(audio->get_pong(audio, &pong), 0);
    EXPECT_EQ(pong, 9);
}

TEST_F(RtPacketTest, ReceivedAudioNeverOutgrowsAnInitialisedBuffer)
{
    rt_packet_audio* audio = packet->get_audio(packet);
    // Remembered so that the checks below can tell copying into this buffer from replacing it.
    uint8_t* buffer = audio->get_audio(audio);
    audio->set_seq(audio, 1);

    qrp::RTMessage message;
    message.mutable_audio()->set_seq(2);
    // Exactly the capacity, the largest size still accepted.
    message.mutable_audio()->set_audio(std::string(64, 'a'));
    message.add_profiles()->set_profile_id(1);
    message.mutable_profiles(0)->set_volume(5);
    ASSERT_EQ(parse(message), 0);
    EXPECT_EQ(audio->get_audio(audio), buffer); // copied in place, capacity kept
    EXPECT_EQ(audio->get_audio_length(audio), 64u);
    EXPECT_EQ(audio->get_max_audio_bytes(audio), 64u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 64), std::string(64, 'a'));

    // One byte too many. Sequence and volume change along with it, so the checks can tell whether
    // parts of a refused packet were stored: the size has to be checked before anything is taken
    // over.
    message.mutable_audio()->set_seq(3);
    message.mutable_audio()->set_audio(std::string(65, 'b'));
    message.mutable_profiles(0)->set_volume(7);
    EXPECT_EQ(parse(message), 1);
    EXPECT_EQ(audio->get_audio(audio), buffer);
    EXPECT_EQ(audio->get_audio_length(audio), 64u);
    EXPECT_EQ(audio->get_seq(audio), 2u); // the refused packet changed nothing
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(volumes(), (Pairs{{1, -5}}));

    // The encoder can still fill the whole buffer and send it.
    memset(buffer, 'c', 64);
    // Refilling the buffer is not enough; the length decides how many bytes are rendered.
    audio->set_audio_length(audio, 64);
    EXPECT_EQ(renderedMessage().audio().audio(), std::string(64, 'c'));
}

TEST_F(RtPacketTest, AnUninitialisedPacketTakesTheAudioAsReceived)
{
    rt_packet* received = nullptr;
    ASSERT_EQ(rt_packet_create(&received), 0);
    // No init this time, so there is no capacity to respect. get_max_audio_bytes stays 0 even
    // while received audio is held.
    rt_packet_audio* audio = received->get_audio(received);
    // From large to small to empty, so a length or content left over from the previous round would
    // fail the check.
    for (size_t size : {300u, 2u, 0u}) {
        SCOPED_TRACE(size);
        qrp::RTMessage message;
        message.mutable_audio()->set_audio(std::string(size, 'z'));
        Bytes bytes = framed(2, message);
        ASSERT_EQ(received->parse(received, bytes.data(), bytes.size()), 0);
        ASSERT_EQ(audio->get_audio_length(audio), size);
        EXPECT_EQ(audio->get_max_audio_bytes(audio), 0u);
        // For empty audio the length is checked but the pointer is not, since nothing may be read
        // through it.
        if (size > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(audio->get_audio(audio)), size), std::string(size, 'z'));
        }
    }
    received->destroy(received);
}

TEST_F(RtPacketTest, PolyInfoAndClientStatusAreTakenOverWithoutUnknownFields)
{
    qrp::RTMessage message;
    qrp::PolyEndpoint* endpoint = message.mutable_poly_info()->add_candidates();
    endpoint->set_address("192.168.1.5");
    endpoint->set_token("t1");
    endpoint->set_port(7001);
    message.mutable_client_status()->set_is_recording(true);
    Bytes bytes = framed(2, message);
    // An unknown field (number 99, varint 1) inside poly_info and one at the top level.
    const Bytes unknown = {0x98, 0x06, 0x01};
    // The unknown fields are patched into the finished bytes, and the original message stays as
    // the reference for the comparison further down.
    Bytes withUnknown = bytes;
    withUnknown.insert(withUnknown.end(), unknown.begin(), unknown.end());
    // The first payload byte, right behind the header. The tag takes two bytes here (92 01), so
    // the length of poly_info is at poly + 2 and its content begins at poly + 3.
    size_t poly = 4;
    ASSERT_EQ(withUnknown[poly], 0x92); // field 18, length-delimited
    // The length has to grow by the three inserted bytes, or they would be read as top-level data.
    // Adding to a single byte works because the message is short enough for a one-byte varint.
    withUnknown[poly + 2] += 3;
    withUnknown.insert(withUnknown.begin() + poly + 3, unknown.begin(), unknown.end());
    // The header length must match the new size, otherwise parse refuses the packet. The low byte
    // is enough for a packet under 256 bytes.
    withUnknown[3] = static_cast<uint8_t>(withUnknown.size());

    ASSERT_EQ(packet->parse(packet, withUnknown.data(), withUnknown.size()), 0);
    qrp::PolyMessage* info = packet->get_poly_info(packet);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->candidates_size(), 1);
    EXPECT_EQ(info->candidates(0).port(), 7001u);
    ASSERT_NE(packet->get_client_status(packet), nullptr);
    EXPECT_TRUE(packet->get_client_status(packet)->is_recording());
    // Forwarded, the packet carries exactly the known fields.
    qrp::RTMessage rendered = renderedMessage();
    // Comparing serialised bytes also catches unknown fields that were kept, because protobuf
    // writes those out again.
    EXPECT_EQ(rendered.poly_info().SerializeAsString(), message.poly_info().SerializeAsString());
    EXPECT_EQ(rendered.client_status().SerializeAsString(), message.client_status().SerializeAsString());

    // Taken off the packet, the message belongs to the caller.
    packet->set_poly_info(packet, nullptr);
    // The setter does not free the message it replaces, so info is still valid here and has to be
    // freed by the test. The copy is read after that, which shows it shares nothing with the
    // original.
    qrp::PolyMessage* copy = poly_message_dup(info);
    poly_message_free(info);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->candidates(0).token(), "t1");
    poly_message_free(copy);
    EXPECT_EQ(poly_message_dup(nullptr), nullptr);
    poly_message_free(nullptr);

    // A packet without them drops the earlier ones.
    ASSERT_EQ(parse(qrp::RTMessage()), 0);
    EXPECT_EQ(packet->get_client_status(packet), nullptr);
    EXPECT_EQ(packet->get_poly_info(packet), nullptr);
}

TEST_F(RtPacketTest, ClientStatsAreSentFromTheCallersRecords)
{
    qrp::ClientStatsMessage first;
    first.set_key("rtt");
    first.set_value(12.5f);
    qrp::ClientStatsMessage second;
    second.set_tag(3);
    // The packet works with these two records directly, so they must stay alive until the last
    // render that uses them.
    qrp::ClientStatsMessage* stats[] = {&first, &second};
    packet->set_client_stats(packet, stats, 2);
    first.set_time(42); // references, not copies
    qrp::RTMessage message = renderedMessage();
    ASSERT_EQ(message.client_stats_size(), 2);
    EXPECT_EQ(message.client_stats(0).key(), "rtt");
    EXPECT_EQ(message.client_stats(0).time(), 42u);
    EXPECT_EQ(message.client_stats(1).tag(), 3u);

    // A count of 0 clears the list even though the pointer is not null. The getter then returns
    // null and writes 0 over the 5.
    packet->set_client_stats(packet, stats, 0);
    size_t count = 5;
    EXPECT_EQ(packet->get_client_stats(packet, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(renderedMessage().client_stats_size(), 0);
}

TEST_F(RtPacketTest, ListSettersCopyAndNoneClears)
{
    rt_packet_signal_strength strengths[] = {{1, 2}};
    ASSERT_EQ(packet->set_signal_strengths(packet, strengths, 1), 0);
    // Changed after the call, so a packet holding only the pointer would now report 9.
    strengths[0].signal_strength = 9;
    EXPECT_EQ(signalStrengths(), (Pairs{{1, 2}}));
    ASSERT_EQ(packet->set_signal_strengths(packet, strengths, 0), 0);
    EXPECT_TRUE(signalStrengths().empty());
    ASSERT_EQ(packet->set_signal_strengths(packet, strengths, 1), 0);
    // A null list clears as well, whatever the count says; the 3 must not lead to a read through
    // it. The list is filled again just before, so there is something to clear.
    ASSERT_EQ(packet->set_signal_strengths(packet, nullptr, 3), 0);
    EXPECT_TRUE(signalStrengths().empty());
}

} // namespace rt_packet_test
