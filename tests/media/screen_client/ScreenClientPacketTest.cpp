// Screen packets: the header each type is built with, what a received message reads as, and the
// key-frame test.

#include "media/screen_client/source/screen_client_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace screen_client_packet_test {

using Bytes = std::vector<uint8_t>;

// Copies the header bytes out for comparison. The packet must have been created or parsed
// successfully first, because its bytes are read without a check.
Bytes header(const screen_client_packet& packet)
{
    return Bytes(packet.bytes, packet.bytes + SCREEN_CLIENT_PACKET_HEADER_SIZE);
}

// Byte 0 is the type, byte 2 the peer, which is 0 in a packet we build, and byte 3 the target.
// Byte 1 depends on the type and, for type 17, on the target: 8 with target 7, but 1 with target
// 0. Types without an entry of their own, such as 255, are still built, with byte 1 at 0.
TEST(ScreenClientPacket, HeaderOfEachType)
{
    struct Case {
        uint8_t type;
        uint8_t target;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {17, 7, {17, 8, 0, 7}},
        {17, 0, {17, 1, 0, 0}},
        {17, 255, {17, 8, 0, 255}},
        {1, 0, {1, 1, 0, 0}},
        {3, 0, {3, 2, 0, 0}},
        {4, 0, {4, 2, 0, 0}},
        {6, 0, {6, 2, 0, 0}},
        {7, 0, {7, 2, 0, 0}},
        {8, 0, {8, 2, 0, 0}},
        {9, 0, {9, 2, 0, 0}},
        {19, 0, {19, 2, 0, 0}},
        {2, 0, {2, 0, 0, 0}},
        {5, 0, {5, 0, 0, 0}},
        {18, 0, {18, 0, 0, 0}},
        {10, 0, {10, 0, 0, 0}},
        {16, 0, {16, 0, 0, 0}},
        {20, 0, {20, 0, 0, 0}},
        {255, 0, {255, 0, 0, 0}},
        // Only a control message carries a target.
        {1, 9, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " target " << int(c.target));
        screen_client_packet packet;
        ASSERT_EQ(screen_client_packet_create(&packet, c.type, c.target, nullptr, 0), 0);
        EXPECT_EQ(header(packet), c.expected);
        // Without a payload the length is that of the header alone.
        EXPECT_EQ(packet.length, 4u);
    }
}

TEST(ScreenClientPacket, PayloadFollowsTheHeaderAndSurvivesAMove)
{
    const Bytes payload = {0x9d, 0x01, 0x2a};
    screen_client_packet built;
    ASSERT_EQ(screen_client_packet_create(&built, 1, 0, payload.data(), payload.size()), 0);
    screen_client_packet moved = std::move(built);
    EXPECT_EQ(Bytes(moved.bytes, moved.bytes + moved.length), (Bytes{1, 1, 0, 0, 0x9d, 0x01, 0x2a}));
    // A null payload is refused when its length is not 0. With length 0 it is accepted, as the
    // header test relies on. The moved-from packet is passed in again here.
    EXPECT_EQ(screen_client_packet_create(&built, 1, 0, nullptr, 3), -1);
}

// A message needs at least the four header bytes. Exactly four is valid and gives an empty
// payload.
TEST(ScreenClientPacket, ReceivedMessages)
{
    screen_client_packet packet;
    const Bytes three = {17, 1, 5};
    EXPECT_EQ(screen_client_packet_parse(&packet, three.data(), three.size()), -1);

    const Bytes four = {17, 8, 5, 7};
    ASSERT_EQ(screen_client_packet_parse(&packet, four.data(), four.size()), 0);
    EXPECT_EQ(screen_client_packet_get_type(&packet), 17);
    EXPECT_EQ(screen_client_packet_get_peer(&packet), 5);
    EXPECT_EQ(screen_client_packet_get_target(&packet), 7);
    EXPECT_EQ(screen_client_packet_payload_length(&packet), 0u);
    // A packet without a payload, here of type 17, also reads as a key frame.
    EXPECT_TRUE(screen_client_packet_is_key_frame(&packet));

    // Bit 0 of the first VP8 byte is clear in a key frame and set in an inter frame.
    const Bytes key = {1, 1, 0, 0, 0x50, 0x42};
    const Bytes inter = {1, 1, 0, 0, 0x51, 0x42};
    // The same packet is parsed into again, and the getters then describe the latest message. 0x50
    // has bit 0 clear and 0x51 has it set; nothing else differs between the two.
    ASSERT_EQ(screen_client_packet_parse(&packet, key.data(), key.size()), 0);
    EXPECT_TRUE(screen_client_packet_is_key_frame(&packet));
    EXPECT_EQ(screen_client_packet_payload_length(&packet), 2u);
    // Index 1 of the payload is byte 5 of the message, after the four header bytes.
    EXPECT_EQ(screen_client_packet_payload(&packet)[1], 0x42);
    ASSERT_EQ(screen_client_packet_parse(&packet, inter.data(), inter.size()), 0);
    EXPECT_FALSE(screen_client_packet_is_key_frame(&packet));
}

} // namespace screen_client_packet_test
