/*
 * Checks how an authentication packet is built from request parameters, rendered to bytes and
 * parsed back. A test creates the packet, fills it through auth_packet_set_request or through
 * single setters, and then looks at it through its getters, through the raw bytes, or through a
 * qrp::AuthMessage decoded from those bytes. Two tests pin exact bytes, so a change of field
 * number, field order or presence rule shows up there even while render and parse still agree with
 * each other.
 */
#include "media/audio_client/wire/auth_packet.h"

#include "tests/media/audio_client/wire/WireTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace auth_packet_test {

class AuthPacketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(auth_packet_create(&packet), 0); }
    void TearDown() override { packet->destroy(packet); }

    Bytes render() { return renderPacket(packet); }
    qrp::AuthMessage renderedMessage() { return payloadMessage<qrp::AuthMessage>(render()); }

    // The params are value-initialised, so what is not named here is zero or null: poly_mode 0,
    // speaker not muted, no call token and no addresses. Tests change just what they are about.
    // The golden bytes depend on these values, for example call_id 4660, which needs a two-byte
    // varint.
    auth_request_params request() const
    {
        auth_request_params params{};
        params.call_id = 4660;
        params.service_type = qrp::FULL_DUPLEX;
        params.session_token = "tok";
        params.locale_id = 7;
        params.codec = 10;
        params.origin = qrp::ORIGIN_NATIVE;
        return params;
    }

    auth_packet* packet = nullptr;
};

TEST_F(AuthPacketTest, RequestFlagsFollowPolyModeMuteAndOrigin)
{
    static const char* const addresses[] = {"10.0.0.1", "fe80::1"};
    struct Case {
        const char* what;
        int32_t polyMode;
        bool spkMute;
        uint32_t origin;
        // The values differ from the plain 0x176 by one feature at a time: a muted speaker adds
        // 0x01, a poly brain has 0x08 in place of 0x10 (0x16E), and the gateway origin adds 0x80
        // (0x1F6). A poly client gets the same flags as no poly.
        uint32_t flags;
        uint32_t renderedOrigin; // 0: not on the wire
    };
    const Case cases[] = {
        {"no poly", 0, false, qrp::ORIGIN_NATIVE, 0x176, 0},
        {"no poly, speaker muted", 0, true, qrp::ORIGIN_NATIVE, 0x177, 0},
        {"poly brain (1)", 1, false, qrp::ORIGIN_NATIVE, 0x16E, 0},
        {"poly brain (2), speaker muted", 2, true, qrp::ORIGIN_NATIVE, 0x16F, 0},
        {"poly client", 3, false, qrp::ORIGIN_NATIVE, 0x176, 0},
        {"gateway origin", 0, false, qrp::ORIGIN_H323, 0x1F6, 2},
    };
    // Every case builds its own packet, so flags or a context left by an earlier case cannot
    // satisfy the checks of a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auth_packet* fresh = nullptr;
        ASSERT_EQ(auth_packet_create(&fresh), 0);
        auth_request_params params = request();
        params.poly_mode = c.polyMode;
        params.spk_mute = c.spkMute;
        params.origin = c.origin;
        // Token and addresses are supplied in all cases, so a missing context is the result of the
        // poly mode and not of missing input.
        params.call_token = "call-token";
        params.local_addresses = addresses;
        params.local_address_count = 2;
        ASSERT_EQ(auth_packet_set_request(fresh, &params), 0);
        EXPECT_EQ(fresh->get_flags(fresh), c.flags);
        EXPECT_EQ(fresh->get_message_type(fresh), uint32_t{qrp::REQUEST});
        EXPECT_STREQ(fresh->get_session_token(fresh), "tok");
        // ORIGIN_NATIVE is itself not 0, so reading 0 here shows that a request leaves the native
        // origin out instead of storing it.
        EXPECT_EQ(fresh->get_origin(fresh), c.renderedOrigin);
        // Only a poly brain announces its call token and local addresses.
        const qrp::PolyContext* context = fresh->get_poly_context(fresh);
        if (c.polyMode == 1 || c.polyMode == 2) {
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->call_token(), "call-token");
            ASSERT_EQ(context->local_addresses_size(), 2);
            EXPECT_EQ(context->local_addresses(1), "fe80::1");
        } else {
            EXPECT_EQ(context, nullptr);
        }
        fresh->destroy(fresh);
    }
}

TEST_F(AuthPacketTest, PolyBrainWithoutTokenOrAddressesSendsNoContext)
{
    static const char* const addresses[] = {"10.0.0.1"};
    // request() leaves call_token null, so this first round has addresses but no token.
    auth_request_params params = request();
    params.poly_mode = 1;
    params.local_addresses = addresses;
    params.local_address_count = 1;
    ASSERT_EQ(auth_packet_set_request(packet, &params), 0);
    EXPECT_EQ(packet->get_poly_context(packet), nullptr);
    params.call_token = "call-token";
    params.local_address_count = 0;
    // The reverse case on the same packet: a token but no addresses. One half alone is not enough
    // for a context, yet the flags below remain those of a poly brain.
    ASSERT_EQ(auth_packet_set_request(packet, &params), 0);
    EXPECT_EQ(packet->get_poly_context(packet), nullptr);
    EXPECT_EQ(packet->get_flags(packet), 0x16Eu);
}

TEST_F(AuthPacketTest, GoldenRequestBytesMatchTheSchema)
{
    static const char* const addresses[] = {"10.0.0.1", "fe80::1"};
    auth_request_params params = request();
    // Origin, mute and poly mode are combined so that their flags add up: 0x16E for the brain,
    // 0x80 for the gateway and 0x01 for the mute give 0x1EF. As a varint that is EF 03, since 0x6F
    // + 3 * 128 = 495.
    params.origin = qrp::ORIGIN_H323;
    params.spk_mute = true;
    params.poly_mode = 1;
    params.call_token = "ct";
    params.local_addresses = addresses;
    params.local_address_count = 2;
    ASSERT_EQ(auth_packet_set_request(packet, &params), 0);

    // The length in the header counts the header too: 4 + 53 = 57. Fields from number 16 on need a
    // two-byte tag; locale_id is field 16 with wire type 0, so its tag is 16 * 8 = 128, written 80
    // 01.
    const Bytes golden = {
        0x00, 0x03, 0x00, 0x39,      // authentication packet, 57 bytes
        0x08, 0x01,                  // message_type REQUEST
        0x10, 0xB4, 0x24,            // call_id 4660
        0x18, 0x03,                  // service_type FULL_DUPLEX
        0x22, 0x03, 't',  'o',  'k', // session_token
        0x28, 0x00,                  // authorized false
        0x80, 0x01, 0x07,            // locale_id 7
        0x88, 0x01, 0x0A,            // codec 10
        0x90, 0x01, 0xEF, 0x03,      // flags 0x1EF
        0x9A, 0x01, 0x17,            // poly_context, 23 bytes
        0x0A, 0x02, 'c',  't',  0x12, 0x08, '1', '0', '.', '0', '.',  '0',  '.',
        '1',  0x12, 0x07, 'f',  'e',  '8',  '0', ':', ':', '1', 0xB0, 0x01, 0x02, // origin 2
    };
    EXPECT_EQ(render(), golden);

    // The four header bytes are not part of the protobuf message and must be cut off first.
    // Decoding against the .proto file checks the bytes independently of the packet code.
    const std::string decoded =
        protocDecode("qrp.AuthMessage", "auth_message.proto", Bytes(golden.begin() + 4, golden.end()));
    EXPECT_EQ(decoded,
              "message_type: 1\n"
              "call_id: 4660\n"
              "service_type: 3\n"
              "session_token: \"tok\"\n"
              "authorized: false\n"
              "locale_id: 7\n"
              "codec: 10\n"
              "flags: 495\n"
              "poly_context {\n"
              "  call_token: \"ct\"\n"
              "  local_addresses: \"10.0.0.1\"\n"
              "  local_addresses: \"fe80::1\"\n"
              "}\n"
              "origin: 2\n");
}

TEST_F(AuthPacketTest, FinishCarriesTheAlwaysPresentFieldsOnly)
{
    packet->set_message_type(packet, qrp::FINISH);
    // Zeros are written for these fields, not left out: 4 header bytes, four fields of 2 bytes and
    // three of 3 bytes make 21 (0x15).
    const Bytes expected = {0x00, 0x03, 0x00, 0x15, 0x08, 0x03, 0x10, 0x00, 0x18, 0x00, 0x28,
                            0x00, 0x80, 0x01, 0x00, 0x88, 0x01, 0x00, 0x90, 0x01, 0x00};
    EXPECT_EQ(render(), expected);

    // server_flags, status and origin appear once they are not 0; the token once it is set.
    packet->set_server_flags(packet, qrp::SERVER_FLAG_HAS_RX_MUTE_DTX);
    packet->set_status(packet, 200);
    packet->set_origin(packet, qrp::ORIGIN_NATIVE);
    // An empty token counts as set and is sent; a null one would remove it.
    ASSERT_EQ(packet->set_session_token(packet, ""), 0);
    qrp::AuthMessage message = renderedMessage();
    EXPECT_TRUE(message.has_server_flags());
    EXPECT_EQ(message.status(), 200u);
    EXPECT_TRUE(message.has_origin());
    EXPECT_TRUE(message.has_session_token());
    EXPECT_FALSE(message.has_poly_context());
}

TEST_F(AuthPacketTest, ParseCopiesPresentFieldsAndKeepsTheOthers)
{
    // Values other than 0, so a parse that reset the packet before reading would be caught by the
    // last three checks.
    packet->set_call_id(packet, 99);
    packet->set_codec(packet, 4);
    packet->set_flags(packet, 0x10);

    qrp::AuthMessage response;
    response.set_message_type(qrp::RESPONSE);
    response.set_service_type(qrp::SPEAKER);
    response.set_session_token("new");
    response.set_authorized(true);
    response.set_server_flags(1);
    response.set_status(409);
    response.set_origin(2);
    response.mutable_poly_context()->set_call_token("brain");
    Bytes bytes = framed(3, response);

    ASSERT_EQ(packet->parse(packet, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(packet->get_message_type(packet), uint32_t{qrp::RESPONSE});
    EXPECT_EQ(packet->get_service_type(packet), uint32_t{qrp::SPEAKER});
    EXPECT_STREQ(packet->get_session_token(packet), "new");
    EXPECT_TRUE(packet->get_authorized(packet));
    EXPECT_EQ(packet->get_server_flags(packet), 1u);
    EXPECT_EQ(packet->get_status(packet), 409u);
    EXPECT_EQ(packet->get_origin(packet), 2u);
    ASSERT_NE(packet->get_poly_context(packet), nullptr);
    EXPECT_EQ(packet->get_poly_context(packet)->call_token(), "brain");
    // Absent on the wire: unchanged.
    EXPECT_EQ(packet->get_call_id(packet), 99u);
    EXPECT_EQ(packet->get_codec(packet), 4u);
    EXPECT_EQ(packet->get_flags(packet), 0x10u);
}

TEST_F(AuthPacketTest, EnumeratedFieldsOutsideTheirEnumRoundTrip)
{
    // A zero or unknown value still travels as it is (no field is dropped or rewritten).
    packet->set_message_type(packet, 9);
    packet->set_service_type(packet, 0);
    Bytes bytes = render();
    auth_packet* copy = nullptr;
    ASSERT_EQ(auth_packet_create(&copy), 0);
    // The copy starts with 3, so it can read 0 afterwards only if the zero was both rendered and
    // taken over by parse. A dropped zero would leave the 3.
    copy->set_service_type(copy, 3);
    ASSERT_EQ(copy->parse(copy, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(copy->get_message_type(copy), 9u);
    EXPECT_EQ(copy->get_service_type(copy), 0u);
    copy->destroy(copy);
}

TEST_F(AuthPacketTest, SettersStoreCopiesAndNoneClears)
{
    // The caller's string is changed after the call; a packet that kept the pointer would now read
    // "Xecret".
    std::string token = "secret";
    ASSERT_EQ(packet->set_session_token(packet, token.c_str()), 0);
    token[0] = 'X';
    EXPECT_STREQ(packet->get_session_token(packet), "secret");
    ASSERT_EQ(packet->set_session_token(packet, nullptr), 0);
    EXPECT_EQ(packet->get_session_token(packet), nullptr);

    qrp::PolyContext context;
    context.set_call_token("a");
    ASSERT_EQ(packet->set_poly_context(packet, &context), 0);
    context.set_call_token("b");
    EXPECT_EQ(packet->get_poly_context(packet)->call_token(), "a");
    ASSERT_EQ(packet->set_poly_context(packet, nullptr), 0);
    EXPECT_EQ(packet->get_poly_context(packet), nullptr);

    // Adding keeps the bits already there: 0x01 and then 0x10 give 0x11, where a plain set would
    // leave 0x10.
    packet->set_flags(packet, 0x01);
    packet->add_flags(packet, 0x10);
    EXPECT_EQ(packet->get_flags(packet), 0x11u);
    packet->add_server_flags(packet, 0x1);
    packet->add_server_flags(packet, 0x4);
    EXPECT_EQ(packet->get_server_flags(packet), 0x5u);
}

} // namespace auth_packet_test
