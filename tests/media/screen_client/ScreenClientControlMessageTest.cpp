// The control message: packed bytes of the builders against bytes worked out by hand, the
// receiver's decoding of every kind, with what it drops and how it bounds a peer's error text, and
// a peer's name made one line to show.

#include "media/screen_client/source/screen_client_control_message.h"

#include "media/screen_client/source/screen_client_control_message.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace screen_client_control_message_test {

using Bytes = std::vector<uint8_t>;
using Message = ScreenClientControlMessage;

// Copies exactly `length` bytes, so comparing the result checks the packet's length as well as its
// content. Whatever lies in `bytes` beyond that is not looked at.
Bytes bytesOf(const screen_client_packet& packet)
{
    return Bytes(packet.bytes, packet.bytes + packet.length);
}

// A protobuf tag byte is the field number shifted left by three, plus the wire type: 0x1A is field
// 3 with type 2 (a length follows), 0x20 is field 4 as a varint. Changing a field number or type
// in the schema therefore breaks these bytes.
TEST(ScreenClientControlMessage, PackedBytesMatchTheWireFormat)
{
    screen_client_packet open;
    ASSERT_EQ(screen_client_control_message_open(&open, 255, 300, "Al"), 0);
    // Header: control, targeted, peer 0, everyone. Then field 1 (varint) = 1 (OPEN), field 2
    // (varint) = 300 (0xAC 0x02), field 3 (length-delimited) = "Al".
    EXPECT_EQ(bytesOf(open), (Bytes{17, 8, 0, 255, 0x08, 0x01, 0x10, 0xAC, 0x02, 0x1A, 0x02, 'A', 'l'}));

    screen_client_packet keydown;
    // 256 needs two varint bytes: its low seven bits are 0, sent as 0x80 with the continuation bit
    // set, then 256 >> 7 = 2.
    ASSERT_EQ(screen_client_control_message_keydown(&keydown, 0, 65, 256), 0);
    // Untargeted header; field 1 = 5 (KEYDOWN), field 4 = 65, field 5 = 256 (0x80 0x02).
    EXPECT_EQ(bytesOf(keydown), (Bytes{17, 1, 0, 0, 0x08, 0x05, 0x20, 0x41, 0x28, 0x80, 0x02}));

    screen_client_packet close;
    ASSERT_EQ(screen_client_control_message_close(&close, 0), 0);
    // Close is 13 on the wire, yet the same builder's packet reads back as event type 12 in the
    // tests below. The wire numbers and the event types are separate numberings and must not be
    // swapped for each other.
    EXPECT_EQ(bytesOf(close), (Bytes{17, 1, 0, 0, 0x08, 0x0D}));
}

// One callback's event with its texts copied out. The packet bytes and the receiver are locals of
// receive(), gone when a test looks at the result, so tests read these strings and not the
// pointers inside `event`.
struct Received {
    uint8_t peer = 0;
    screen_client_remote_control_event event;
    std::optional<std::string> displayName;
    std::optional<std::string> errstr;
};

// Gathers events over one or more receive() calls. `answer` is what the callback returns to the
// receiver: 0 accepts the event, and RefusedByTheOwner uses 7 to refuse it.
struct Capture {
    std::vector<Received> events;
    int answer = 0;
};

// The receiver's callback; `context` is the Capture that receive() registered. A null text pointer
// stays nullopt, which keeps an absent text apart from an empty one.
int capture(uint8_t peer, const screen_client_remote_control_event* event, void* context)
{
    auto* into = static_cast<Capture*>(context);
    Received received{peer, *event, std::nullopt, std::nullopt};
    if (event->display_name)
        received.displayName = event->display_name;
    if (event->errstr)
        received.errstr = event->errstr;
    // Recorded before the answer is returned, so a refused event is still counted.
    into->events.push_back(received);
    return into->answer;
}

// Runs a receiver over a type-17 packet from the peer holding the payload.
int receive(const Bytes& payload, Capture& into, uint8_t peer = 3)
{
    // The four header bytes: packet type 17, the untargeted flag, the sending peer, and target 0.
    // The third byte is what the callback should get as `peer`.
    Bytes message = {17, 1, peer, 0};
    message.insert(message.end(), payload.begin(), payload.end());
    screen_client_packet packet;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns int.
    EXPECT_EQ(screen_client_packet_parse(&packet, message.data(), message.size()), 0);
    screen_client_control_receiver receiver;
    screen_client_control_receiver_init(&receiver, &packet, capture, &into);
    return screen_client_control_receiver_run(&receiver);
}

// Encodes through the generated protobuf class instead of the builders, so the decoder can be
// given field combinations that no builder call here produces.
Bytes packed(const Message& message)
{
    const std::string text = message.SerializeAsString();
    return Bytes(text.begin(), text.end());
}

TEST(ScreenClientControlMessage, DecoderTable)
{
    struct Case {
        const char* name;
        std::function<void(Message&)> fill;
        uint32_t type;
        // x, y, mouse modifier, scroll delta, keycode, key modifier
        std::vector<int64_t> fields;
    };
    // Sets pointer, scroll and key fields for every kind alike. The zeros expected in the table
    // then show that the decoder passes on only the fields that belong to the kind: MOUSEMOVE
    // loses modifier 4, scroll -3 and keycode 65, while HSCROLL keeps the -3.
    auto pointer = [](Message::ScreenClientControlMessageType kind) {
        return [kind](Message& m) {
            m.set_message_type(kind);
            m.set_x(640);
            m.set_y(360);
            m.set_mousemodifier(4);
            m.set_scroll_delta(-3);
            m.set_keycode(65);
        };
    };
    auto bare = [](Message::ScreenClientControlMessageType kind) {
        return [kind](Message& m) { m.set_message_type(kind); };
    };
    const std::vector<Case> cases = {
        {"ACK", bare(Message::ACK), 2, {0, 0, 0, 0, 0, 0}},
        {"NACK", bare(Message::NACK), 3, {0, 0, 0, 0, 0, 0}},
        {"KEYUP",
         [](Message& m) {
             m.set_message_type(Message::KEYUP);
             m.set_keycode(65);
             m.set_keymodifier(2);
             // A position has no place in a key event, so x is expected back as 0.
             m.set_x(9);
         },
         4,
         {0, 0, 0, 0, 65, 2}},
        {"KEYDOWN without keycode",
         [](Message& m) {
             // The keycode is left unset on purpose: the event still arrives, with keycode 0.
             m.set_message_type(Message::KEYDOWN);
             m.set_keymodifier(1);
         },
         5,
         {0, 0, 0, 0, 0, 1}},
        {"MOUSEUP", pointer(Message::MOUSEUP), 6, {640, 360, 4, 0, 0, 0}},
        {"MOUSEDOWN", pointer(Message::MOUSEDOWN), 7, {640, 360, 4, 0, 0, 0}},
        {"MOUSEMOVE", pointer(Message::MOUSEMOVE), 8, {640, 360, 0, 0, 0, 0}},
        {"MOUSEDCLICK", pointer(Message::MOUSEDCLICK), 9, {640, 360, 4, 0, 0, 0}},
        {"PARTCLOSE", bare(Message::PARTCLOSE), 10, {0, 0, 0, 0, 0, 0}},
        {"UNEXPARTCLOSE", bare(Message::UNEXPARTCLOSE), 11, {0, 0, 0, 0, 0, 0}},
        {"CLOSE", bare(Message::CLOSE), 12, {0, 0, 0, 0, 0, 0}},
        {"UNEXCLOSE", bare(Message::UNEXCLOSE), 13, {0, 0, 0, 0, 0, 0}},
        {"HSCROLL", pointer(Message::HSCROLL), 15, {640, 360, 0, -3, 0, 0}},
        {"VSCROLL", pointer(Message::VSCROLL), 16, {640, 360, 0, -3, 0, 0}},
        {"RIGHT_MOUSEUP", pointer(Message::RIGHT_MOUSEUP), 17, {640, 360, 4, 0, 0, 0}},
        {"RIGHT_MOUSEDOWN", pointer(Message::RIGHT_MOUSEDOWN), 18, {640, 360, 4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message message;
        c.fill(message);
        Capture into;
        // Peer 9 differs from receive()'s default of 3, so the check below proves that the number
        // came from the header.
        ASSERT_EQ(receive(packed(message), into, 9), SCREEN_CLIENT_CONTROL_OK);
        ASSERT_EQ(into.events.size(), 1u);
        const Received& got = into.events[0];
        EXPECT_EQ(got.peer, 9);
        EXPECT_EQ(got.event.event_type, c.type);
        const screen_client_remote_control_event& e = got.event;
        // Widened to int64_t so that signed and unsigned fields fit in one vector, and a failure
        // prints all six values together.
        EXPECT_EQ((std::vector<int64_t>{e.x, e.y, e.mouse_modifier, e.scroll_delta, e.keycode, e.key_modifier}),
                  c.fields);
        EXPECT_EQ(e.profile_id, 0u);
        EXPECT_FALSE(got.displayName);
        EXPECT_FALSE(got.errstr);
        EXPECT_EQ(e.err, 0u);
    }
}

TEST(ScreenClientControlMessage, OpenAndErrorCarryTheirTexts)
{
    Message open;
    open.set_message_type(Message::OPEN);
    open.set_profile_id(42);
    open.set_display_name("Bo");
    Capture into;
    ASSERT_EQ(receive(packed(open), into), SCREEN_CLIENT_CONTROL_OK);
    // The same message without its name goes into the same Capture; the second event must carry a
    // null name, not an empty one or the earlier "Bo".
    open.clear_display_name();
    ASSERT_EQ(receive(packed(open), into), SCREEN_CLIENT_CONTROL_OK);
    ASSERT_EQ(into.events.size(), 2u);
    EXPECT_EQ(into.events[0].event.event_type, 1u);
    EXPECT_EQ(into.events[0].event.profile_id, 42u);
    EXPECT_EQ(into.events[0].displayName, "Bo");
    EXPECT_FALSE(into.events[1].displayName);

    // A peer's error text is data: kept as sent up to the bound, then cut where a character
    // begins ("a" then two-byte characters: byte 512 falls inside one).
    std::string longText = "a";
    // Gives 1 + 300 * 2 = 601 bytes, with each two-byte character starting at an odd offset. The
    // one at 511 straddles the 512-byte bound.
    for (int i = 0; i < 300; ++i)
        longText += "\xC3\xA9";
    // The first text holds printf conversions, which must come through unchanged and never be used
    // as a format.
    for (const std::string& text : {std::string("%s%n relay down"), longText}) {
        Message error;
        error.set_message_type(Message::ERROR);
        error.set_err(Message::ERROR_SERVER);
        error.set_errstr(text);
        Capture errors;
        ASSERT_EQ(receive(packed(error), errors), SCREEN_CLIENT_CONTROL_OK);
        ASSERT_EQ(errors.events.size(), 1u);
        EXPECT_EQ(errors.events[0].event.event_type, 14u);
        EXPECT_EQ(errors.events[0].event.err, 2u);
        // 511 bytes are "a" and 255 whole characters; keeping 512 would leave half of the next
        // one.
        const std::string expected = text.size() > 512 ? text.substr(0, 511) : text;
        EXPECT_EQ(errors.events[0].errstr, expected);
    }
}

TEST(ScreenClientControlMessage, WhatProducesNoEvent)
{
    // MOUSECLICK is a valid kind in the schema, but the receiver raises no event for it.
    Message click;
    click.set_message_type(Message::MOUSECLICK);
    click.set_x(1);
    Message untyped;
    untyped.set_keycode(65);
    // The last two rows are malformed at the protobuf level: 0xFF three times is a varint that
    // never ends, and 0x1A 0x05 announces five bytes of field 3 where only one follows.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"MOUSECLICK", packed(click)}, {"no message type", packed(untyped)},  {"unknown message type 99", {0x08, 0x63}},
        {"empty payload", {}},         {"not a message", {0xFF, 0xFF, 0xFF}}, {"field cut short", {0x1A, 0x05, 'a'}},
    };
    for (const auto& [name, payload] : cases) {
        SCOPED_TRACE(name);
        Capture into;
        // Undecodable bytes and ignored kinds give the same result, so a caller cannot tell them
        // apart by it.
        EXPECT_EQ(receive(payload, into), SCREEN_CLIENT_CONTROL_NO_EVENT);
        EXPECT_TRUE(into.events.empty());
    }
}

TEST(ScreenClientControlMessage, RefusedByTheOwner)
{
    Capture into;
    // Any nonzero value would be a refusal to this test's reader; the receiver reports REFUSED,
    // not the 7 itself.
    into.answer = 7;
    Message ack;
    ack.set_message_type(Message::ACK);
    EXPECT_EQ(receive(packed(ack), into), SCREEN_CLIENT_CONTROL_REFUSED);
    EXPECT_EQ(into.events.size(), 1u);
}

TEST(ScreenClientControlMessage, EveryBuilderReadsBackAsItsKind)
{
    using Build = std::function<int(screen_client_packet*)>;
    // Pairs each builder with the event type expected from the receiver, not with the wire number.
    // The open row also shows that a null display name is accepted.
    const std::vector<std::pair<Build, uint32_t>> cases = {
        {[](screen_client_packet* p) { return screen_client_control_message_open(p, 255, 1, nullptr); }, 1},
        {[](screen_client_packet* p) { return screen_client_control_message_ack(p, 4, "P"); }, 2},
        {[](screen_client_packet* p) { return screen_client_control_message_nack(p, 4, "P"); }, 3},
        {[](screen_client_packet* p) { return screen_client_control_message_keyup(p, 0, 1, 2); }, 4},
        {[](screen_client_packet* p) { return screen_client_control_message_keydown(p, 0, 1, 2); }, 5},
        {[](screen_client_packet* p) { return screen_client_control_message_mouseup(p, 0, 1, 2, 3); }, 6},
        {[](screen_client_packet* p) { return screen_client_control_message_mousedown(p, 0, 1, 2, 3); }, 7},
        {[](screen_client_packet* p) { return screen_client_control_message_mousemove(p, 0, 1, 2); }, 8},
        {[](screen_client_packet* p) { return screen_client_control_message_mousedclick(p, 0, 1, 2); }, 9},
        {[](screen_client_packet* p) { return screen_client_control_message_partclose(p, 0); }, 10},
        {[](screen_client_packet* p) { return screen_client_control_message_close(p, 0); }, 12},
        {[](screen_client_packet* p) { return screen_client_control_message_hscroll(p, 0, 1, 2, -1); }, 15},
        {[](screen_client_packet* p) { return screen_client_control_message_vscroll(p, 0, 1, 2, 1); }, 16},
        {[](screen_client_packet* p) { return screen_client_control_message_right_mouseup(p, 0, 1, 2, 3); }, 17},
        {[](screen_client_packet* p) { return screen_client_control_message_right_mousedown(p, 0, 1, 2, 3); }, 18},
    };
    for (const auto& [build, type] : cases) {
        SCOPED_TRACE(type);
        screen_client_packet packet;
        ASSERT_EQ(build(&packet), SCREEN_CLIENT_CONTROL_OK);
        Capture into;
        // Drops the builder's own four-byte header, since receive() puts a new one in front. Only
        // the payload is tested here, so the target given to the builder plays no part.
        const Bytes payload(packet.bytes + 4, packet.bytes + packet.length);
        ASSERT_EQ(receive(payload, into), SCREEN_CLIENT_CONTROL_OK);
        ASSERT_EQ(into.events.size(), 1u);
        EXPECT_EQ(into.events[0].event.event_type, type);
    }
}

TEST(ScreenClientControlMessage, APeersNameIsShownAsOneCleanBoundedLine)
{
    const std::string sixtyFour(64, 'a');
    // std::string on both sides, because one name holds a NUL byte; that row passes its length,
    // 13, as the constructor would otherwise stop at the NUL.
    struct Case {
        std::string name;
        std::string shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x8b"
    // directly followed by "d" would be read as one escape. Malformed input yields one U+FFFD per
    // byte in these rows. The limit counts characters, not bytes, and a space left at the cut is
    // dropped: 62 letters, a space and "bbbb" become 62 letters and the ellipsis.
    const Case cases[] = {
        {"Ada Park", "Ada Park"},
        // Line breaks and tabs make one space between words, none at the ends.
        {"Ada Park (host)\n\nAllow control?\r\n", "Ada Park (host) Allow control?"},
        {"\t  Ada \x0b\x0c Park  ", "Ada Park"},
        {"Ada\xe2\x80\xa8Park\xe2\x80\xa9", "Ada Park"}, // line and paragraph separators
        // Control characters go, escape sequences with them.
        {std::string("Ada\0\x07\x1b[2JPark", 13), "Ada[2JPark"},
        {"Ada\xc2\x85Park\xc2\x9b", "Ada Park"}, // C1: next line (a break), CSI
        // Bidirectional controls go: the text reads in the order it was sent.
        {"Ada \xe2\x80\xae"
         "kraP\xe2\x80\xac",
         "Ada kraP"},
        {"\xe2\x81\xa6"
         "Ada\xe2\x81\xa9 \xe2\x80\x8f\xd8\x9c"
         "Park\xe2\x80\x8e",
         "Ada Park"},
        // Invisible characters go; joiners inside emoji and scripts stay.
        {"A\xe2\x80\x8b"
         "d\xc2\xad"
         "a\xef\xbb\xbf \xe2\x81\xa0Park",
         "Ada Park"},
        {"Ada \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "Ada \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},
        {"Ada\xf3\xa0\x80\x81\xf3\xa0\x81\xa1", "Ada"}, // tag characters
        // Bytes that are not UTF-8 show as U+FFFD; overlong forms and surrogates are not UTF-8.
        {"Ada\xff"
         "Park",
         "Ada\xef\xbf\xbdPark"},
        {"Ada\xc0\x8a", "Ada\xef\xbf\xbd\xef\xbf\xbd"},
        {"Ada\xed\xa0\x80", "Ada\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"Ada\xe2\x80", "Ada\xef\xbf\xbd\xef\xbf\xbd"}, // cut inside a character
        // At most 64 characters, a longer name cut to 63 and an ellipsis.
        {sixtyFour, sixtyFour},
        {sixtyFour + "b", std::string(63, 'a') + "\xe2\x80\xa6"},
        {std::string(62, 'a') + " \n\n bbbb", std::string(62, 'a') + "\xe2\x80\xa6"},
        {std::string(100, '\n'), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // PrintToString escapes control bytes, which keeps a failure message readable.
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(screen_client_display_name_line(c.name.data(), c.name.size()), c.shown);
    }
    // A null pointer with length 0 is valid input and gives an empty line.
    EXPECT_EQ(screen_client_display_name_line(nullptr, 0), "");
}

} // namespace screen_client_control_message_test
