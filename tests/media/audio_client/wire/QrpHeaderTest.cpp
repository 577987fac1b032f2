/*
 * Checks the four-byte header in front of a packet, type and then total length, both big-endian,
 * and how the packet parsers react to it. The first tests call qrp_header_parse directly and look
 * at its result codes and outputs. The others go through auth_packet and rt_packet, whose parse
 * reports the refusals tested here as 1, and end with the largest packet that render still
 * accepts.
 */
#include "media/audio_client/wire/auth_packet.h"
#include "media/audio_client/wire/qrp_header.h"
#include "media/audio_client/wire/qrp_packet.h"
#include "media/audio_client/wire/rt_packet.h"

#include "tests/media/audio_client/wire/WireTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace qrp_header_test {

TEST(QrpHeaderTest, RefusesMalformedHeadersWithTheirCodesAndClearsTheOutputs)
{
    struct Case {
        const char* what;
        Bytes bytes;
        size_t length;
        int expected;
    };
    // Length problems come in both directions: the header may claim less or more than was passed
    // in, and both are refused. In the last row the low type byte alone would be a valid 3;
    // reading both bytes gives 0x0103.
    const Case cases[] = {
        {"no bytes at all", {}, 0, QRP_HEADER_NO_BYTES},
        {"zero length", {0, 3, 0, 4}, 0, QRP_HEADER_NO_BYTES},
        {"three bytes", {0, 3, 0}, 3, QRP_HEADER_TOO_SHORT},
        {"header says 10 for 12 bytes", {0, 3, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0}, 12, QRP_HEADER_BAD_LENGTH},
        {"header says 12 for 10 bytes", {0, 3, 0, 12, 0, 0, 0, 0, 0, 0}, 10, QRP_HEADER_BAD_LENGTH},
        {"type 0", {0, 0, 0, 4}, 4, QRP_HEADER_BAD_TYPE},
        {"type 4", {0, 4, 0, 4}, 4, QRP_HEADER_BAD_TYPE},
        {"type 0x0103 (big-endian)", {1, 3, 0, 4}, 4, QRP_HEADER_BAD_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outputs start with values other than zero or null, so the checks below prove that a
        // refusal clears them and does not just leave them alone.
        uint16_t type = 99;
        const uint8_t* payload = reinterpret_cast<const uint8_t*>("x");
        size_t payloadLength = 99;
        const uint8_t* bytes = c.bytes.empty() ? nullptr : c.bytes.data();
        EXPECT_EQ(qrp_header_parse(bytes, c.length, &type, &payload, &payloadLength), c.expected);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(payload, nullptr);
        EXPECT_EQ(payloadLength, 0u);
    }
}

TEST(QrpHeaderTest, GivesTypeAndPayloadOfTypesOneToThree)
{
    for (uint16_t wanted : {1, 2, 3}) {
        // The length 6 covers the header and two payload bytes, so the payload is expected to
        // point 4 bytes into the same buffer, with length 2.
        const Bytes bytes = {0, static_cast<uint8_t>(wanted), 0, 6, 0xAB, 0xCD};
        uint16_t type = 0;
        const uint8_t* payload = nullptr;
        size_t payloadLength = 0;
        ASSERT_EQ(qrp_header_parse(bytes.data(), bytes.size(), &type, &payload, &payloadLength), 0);
        EXPECT_EQ(type, wanted);
        EXPECT_EQ(payload, bytes.data() + 4);
        EXPECT_EQ(payloadLength, 2u);
    }
    // A packet longer than 255 bytes: the length is read big-endian.
    Bytes big(0x0105, 0);
    // 0x0105 is 261, the size of the buffer. Read in the other byte order it would be 0x0501 =
    // 1281 and fail the length check. The call also shows that payload outputs may be null.
    big[1] = 2;
    big[2] = 0x01;
    big[3] = 0x05;
    uint16_t type = 0;
    EXPECT_EQ(qrp_header_parse(big.data(), big.size(), &type, nullptr, nullptr), 0);
    EXPECT_EQ(type, 2);
}

TEST(QrpHeaderTest, EmptyAuthenticationPacketParsesAsAnEmptyMessage)
{
    auth_packet* packet = nullptr;
    ASSERT_EQ(auth_packet_create(&packet), 0);
    packet->set_message_type(packet, qrp::RESPONSE);
    packet->set_call_id(packet, 77);
    // A length of 4 means a header with no payload, which is a valid message with no fields.
    const Bytes empty = {0, 3, 0, 4};
    EXPECT_EQ(packet->parse(packet, empty.data(), empty.size()), 0);
    // Nothing was on the wire, so nothing changed.
    EXPECT_EQ(packet->get_message_type(packet), qrp::RESPONSE);
    EXPECT_EQ(packet->get_call_id(packet), 77u);
    EXPECT_EQ(packet->get_session_token(packet), nullptr);
    packet->destroy(packet);
}

TEST(QrpHeaderTest, PacketsOfTheOtherKindOrWithBadPayloadAreRefused)
{
    auth_packet* auth = nullptr;
    rt_packet* rt = nullptr;
    ASSERT_EQ(auth_packet_create(&auth), 0);
    ASSERT_EQ(rt_packet_create(&rt), 0);
    const Bytes rtHeader = {0, 2, 0, 4};
    const Bytes authHeader = {0, 3, 0, 4};
    const Bytes reserved = {0, 1, 0, 4};
    // Both headers are correct, so the refusal has to come from the payload. Here 0x08 opens a
    // varint field and 0x80 announces another byte that never comes; in the next one 0x1A 0x05
    // promises five bytes and one follows.
    const Bytes truncatedVarint = {0, 3, 0, 6, 0x08, 0x80};
    const Bytes truncatedString = {0, 2, 0, 7, 0x1A, 0x05, 0x08};
    EXPECT_EQ(auth->parse(auth, rtHeader.data(), rtHeader.size()), 1);
    EXPECT_EQ(auth->parse(auth, reserved.data(), reserved.size()), 1);
    EXPECT_EQ(auth->parse(auth, truncatedVarint.data(), truncatedVarint.size()), 1);
    EXPECT_EQ(auth->parse(auth, authHeader.data(), 3), 1);
    EXPECT_EQ(auth->parse(auth, nullptr, 0), 1);
    EXPECT_EQ(rt->parse(rt, authHeader.data(), authHeader.size()), 1);
    EXPECT_EQ(rt->parse(rt, truncatedString.data(), truncatedString.size()), 1);
    // After two refusals the same packet still accepts a valid, empty one.
    EXPECT_EQ(rt->parse(rt, rtHeader.data(), rtHeader.size()), 0);
    auth->destroy(auth);
    rt->destroy(rt);
}

TEST(QrpHeaderTest, APacketBeyondTheSixteenBitLengthIsNotRendered)
{
    auth_packet* packet = nullptr;
    ASSERT_EQ(auth_packet_create(&packet), 0);
    // With the header, the always-present fields of a zeroed packet take 21 bytes; the token
    // fills the rest up to the limit, then one byte more.
    const size_t fixed = 4 + 2 + 2 + 2 + 2 + 3 + 3 + 3;
    // The token field costs one tag byte and a length varint, which takes three bytes for lengths
    // from 16384 to 2097151. With this room the packet hits the limit exactly, so the one extra
    // byte below is what tips it over.
    const size_t tokenRoom = QRP_PACKET_MAX_LENGTH - fixed - 1 - 3; // tag + 3-byte length
    std::string token(tokenRoom, 't');
    ASSERT_EQ(packet->set_session_token(packet, token.c_str()), 0);
    Bytes largest = renderPacket(packet);
    ASSERT_EQ(largest.size(), size_t{QRP_PACKET_MAX_LENGTH});
    EXPECT_EQ(qrp_header_parse(largest.data(), largest.size(), nullptr, nullptr, nullptr), 0);

    token += 't';
    ASSERT_EQ(packet->set_session_token(packet, token.c_str()), 0);
    uint8_t* out = nullptr;
    // Starts at 99 so that the refusal has to set it to 0.
    size_t length = 99;
    EXPECT_EQ(packet->render(packet, &out, &length), QRP_PACKET_TOO_LARGE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    packet->destroy(packet);
}

} // namespace qrp_header_test
