/*
 * Builds frames as raw protobuf bytes with a few small encoders, passes them through
 * signal_frame_read and checks which are accepted and what the parsed SignalFrame then holds.
 * Later tests fill SignalFrame objects through their setters and compare the one-line form that
 * signal_frame_text gives, down to its spaces, cuts and escapes. Bytes are built by hand where the
 * generated setters couldn't produce the input: truncated bodies, unknown fields, values outside
 * an enum. The accepted hand-built frames all begin with kHead, the required send time.
 */
#include "media/media_client/video_client/video_control_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace video_control_message_test {

using Bytes = std::vector<uint8_t>;

// Base-128 encoding, low seven bits first, with the top bit set on a byte when more follow. For
// 300 the first pass takes 0x2c and leaves 2, so the bytes are 0xac 0x02. The loop tests at its
// end so that zero still gives one byte; otherwise a field with value 0 would have a tag and no
// value.
Bytes varint(uint64_t value)
{
    Bytes out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        out.push_back(value ? (byte | 0x80) : byte);
    } while (value);
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A tag is the field number shifted left by three with the wire type in the low bits, here 0 for a
// varint. field(2, 11) gives 0x10 0x0b; a number above 15 needs two tag bytes, so 99 becomes 792
// and is written 0x98 0x06.
Bytes field(uint32_t number, uint64_t value)
{
    return varint(number << 3) + varint(value);
}

// Wire type 2: the tag, the byte count of the body, then the body. It serves for nested messages
// and for packed numbers alike, and an empty body still gives a tag and a zero length: record(4,
// {}) is 0x22 0x00.
Bytes record(uint32_t number, const Bytes& body)
{
    return varint(number << 3 | 2) + varint(body.size()) + body;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

bool read(const Bytes& bytes, SignalFrame* frame)
{
    return signal_frame_read(bytes.data(), bytes.size(), frame);
}

const Bytes kHead = field(1, 1700000000123);

TEST(VideoControlMessageTest, ReadsWholeFramesWithBothRequiredFieldsOnly)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    // The body is 0x10 0x10 with a declared length of 2, so taking off the last byte for the
    // truncated case leaves a length that the one remaining byte can't satisfy.
    const Bytes join = kHead + field(2, 1) + record(4, field(2, 16));
    // Type 15 isn't in the enum, so the parser drops it and the required type counts as absent,
    // while 11 is in the enum and passes. In the case with the length past the end, 0x42 is the
    // tag of field 8 with wire type 2, and it declares 9 bytes where one follows.
    const Case cases[] = {
        {"empty", {}, false},
        {"send time only", kHead, false},
        {"type only", field(2, 1), false},
        {"type 15 is dropped, then missing", kHead + field(2, 15), false},
        {"truncated body", Bytes(join.begin(), join.end() - 1), false},
        {"length past the end", kHead + field(2, 5) + Bytes{0x42, 0x09, 0x08}, false},
        {"whole Join", join, true},
        {"type 11", kHead + field(2, 11), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalFrame frame;
        EXPECT_EQ(read(c.bytes, &frame), c.accepted);
        // A refused frame must not keep a half-read type: in the type-only and truncated cases the
        // bytes do hold a valid type, yet the caller must find none set.
        if (!c.accepted) {
            EXPECT_FALSE(frame.has_type());
        }
    }
    SignalFrame frame;
    ASSERT_TRUE(read(kHead + field(2, 11), &frame));
    EXPECT_EQ(kind_of_type(frame.type()), VIDEO_CONTROL_KIND_UNKNOWN);
    EXPECT_EQ(signal_frame_text(frame), "[unknown]");
}

TEST(VideoControlMessageTest, DropsUnknownFieldsAndInvalidDuplexAndReadsPackedIds)
{
    // Receive ids come in both encodings, packed 5 and 300 in one record and then a plain 7, and
    // must end up in one list in wire order. Duplex 9 is outside its enum, so the field counts as
    // unset and reads as RX.
    SignalFrame frame;
    // Field 99 at the top, duplex 9 in the body, receive ids packed.
    ASSERT_TRUE(read(kHead + field(2, 3) + field(99, 5)
                         + record(6, field(1, 9) + record(3, varint(5) + varint(300)) + field(3, 7)),
                     &frame));
    EXPECT_FALSE(frame.subscribe().has_duplex());
    EXPECT_EQ(frame.subscribe().duplex(), RX);
    ASSERT_EQ(frame.subscribe().receive_stream_ids_size(), 3);
    EXPECT_EQ(frame.subscribe().receive_stream_ids(0), 5u);
    EXPECT_EQ(frame.subscribe().receive_stream_ids(1), 300u);
    EXPECT_EQ(frame.subscribe().receive_stream_ids(2), 7u);
    // Comparing whole bytes shows that the dropped fields are really gone: unknown fields kept by
    // the parser would be written back here.
    std::string again;
    ASSERT_TRUE(frame.SerializeToString(&again));
    // Written back: send time, type, and the body with its ids unpacked; no field 99, no duplex.
    const Bytes expected = kHead + field(2, 3) + record(6, field(3, 5) + field(3, 300) + field(3, 7));
    EXPECT_EQ(Bytes(again.begin(), again.end()), expected);
}

TEST(VideoControlMessageTest, AbsentBodiesReadAsTheirDefaults)
{
    SignalFrame frame;
    // Field 4 is present with length zero, so has_join is true while its fields give their
    // defaults. Bodies that aren't in the frame can be read too, because the accessor returns a
    // default instance.
    ASSERT_TRUE(read(kHead + field(2, 1) + record(4, {}), &frame));
    EXPECT_TRUE(frame.has_join());
    EXPECT_EQ(frame.join().version(), 2u);
    EXPECT_EQ(frame.join().max_videos(), 8u);
    EXPECT_EQ(frame.join().client_type(), 0u);
    EXPECT_FALSE(frame.has_subscribe_ack());
    EXPECT_EQ(frame.subscribe_ack().duplex(), RX);
    EXPECT_FALSE(frame.index().at_capacity());
}

TEST(VideoControlMessageTest, KindsAndTheirNames)
{
    // 0 and 15 lie just outside the range of types. 11 and 12 lie inside it but have no kind, so a
    // plain range check wouldn't be enough to tell known types.
    const std::pair<int, const char*> types[] = {
        {1, "Join"},      {2, "JoinAck"},     {3, "Subscribe"},  {4, "SubscribeAck"},
        {5, "Index"},     {6, "Stats"},       {7, "Pause"},      {8, "Resume"},
        {9, "Leave"},     {10, "LeaveAck"},   {11, "[unknown]"}, {12, "[unknown]"},
        {13, "Bitrates"}, {14, "ClientInfo"}, {0, "[unknown]"},  {15, "[unknown]"},
    };
    for (const auto& [type, name] : types)
        EXPECT_STREQ(name_of_kind(kind_of_type(type)), name) << type;
    EXPECT_EQ(kind_of_type(6), VIDEO_CONTROL_KIND_STATS);
    EXPECT_EQ(kind_of_type(9), VIDEO_CONTROL_KIND_LEAVE);
    EXPECT_STREQ(name_of_kind(-1), "[unknown]");
    EXPECT_STREQ(stream_service_type_name(3), "DUPLEX");
    EXPECT_STREQ(stream_service_type_name(4), "UNKNOWN");
}

// The expected texts are exact, trailing spaces included. The lists of a Subscribe show their
// brackets even when empty, while duplex appears only when it is set. No send time is set in these
// frames, and the text doesn't need one.
TEST(VideoControlMessageTest, TextForms)
{
    SignalFrame subscribe;
    subscribe.set_type(SignalFrame::Subscribe);
    subscribe.mutable_subscribe()->set_duplex(DUPLEX);
    subscribe.mutable_subscribe()->add_receive_stream_ids(5);
    subscribe.mutable_subscribe()->add_receive_stream_ids(7);
    EXPECT_EQ(signal_frame_text(subscribe), "Subscribe: duplex: DUPLEX send_streams: [ ] receive_stream_ids: [ 5 7 ] ");

    SignalFrame leaveAck;
    leaveAck.set_type(SignalFrame::LeaveAck);
    leaveAck.mutable_error()->set_status(503);
    leaveAck.mutable_error()->set_error_text("busy");
    EXPECT_EQ(signal_frame_text(leaveAck), "LeaveAck error: { status: 503'busy' }");

    SignalFrame index;
    index.set_type(SignalFrame::Index);
    // An empty index still prints its source list, but at_capacity and the paused ids are left out
    // until they are set below. source_bitrate_bps is set too and doesn't show in the text.
    EXPECT_EQ(signal_frame_text(index), "Index: sources: [ ] ");
    StreamDescriptor* source = index.mutable_index()->add_sources();
    source->set_stream_id(7);
    source->set_track_label("v7");
    source->set_profile_id(42);
    source->set_source_bitrate_bps(90000);
    index.mutable_index()->set_at_capacity(true);
    index.mutable_index()->add_paused_at_source_ids(7);
    EXPECT_EQ(signal_frame_text(index),
              "Index: sources: [ { stream_id: 7 framerate: 0 max_bitrate_kbps: 0 track_label: v7 profile_id: 42 "
              "group_id: 0 } ] at_capacity: 1 paused_at_source_ids: [ 7 ]");

    SignalFrame ack;
    ack.set_type(SignalFrame::SubscribeAck);
    StreamAllocation* allocation = ack.mutable_subscribe_ack()->add_allocations();
    allocation->set_stream_id(1);
    allocation->set_group_id(2);
    allocation->set_track_label("cam");
    TrackMapping* track = ack.mutable_subscribe_ack()->add_tracks();
    track->set_stream_id(7);
    // Above 2147483647, the largest signed 32-bit value, so a signed conversion on the way to the
    // text would print a negative number.
    track->set_ssrc(4000000000u);
    track->set_track_label("v7");
    ack.mutable_subscribe_ack()->set_sdp_answer("v=0");
    EXPECT_EQ(signal_frame_text(ack),
              "SubscribeAck:  allocations: [ { stream_id: 1 group_id: 2 track_label: cam } ] tracks: [ { stream_id: 7 "
              "ssrc: 4000000000 track_label: v7 } ] sdp_answer: v=0");

    SignalFrame join;
    join.set_type(SignalFrame::Join);
    join.mutable_join()->set_max_videos(16);
    EXPECT_EQ(signal_frame_text(join), "Join");
}

TEST(VideoControlMessageTest, LongPiecesAreCutAndSecretsHidden)
{
    SignalFrame subscribe;
    subscribe.set_type(SignalFrame::Subscribe);
    StreamDescriptor* stream = subscribe.mutable_subscribe()->add_send_streams();
    stream->set_track_label(std::string(600, 'x'));
    // The two crypto lines differ in how the key ends: the first has a lifetime after '|', which
    // stays in the text, and the second runs to the end of its line.
    subscribe.mutable_subscribe()->set_sdp_offer(
        "v=0\r\n"
        "a=ice-ufrag:abcd\r\n"
        "a=ice-pwd:secretpassword0123456789\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3cr3tK3yS3cr3tK3yS3cr3tK3yS3|2^31\r\n"
        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:AnotherKey0000\r\n");
    const std::string result = signal_frame_text(subscribe);
    // The label shows its first 128 characters and its length.
    EXPECT_EQ(result.rfind("Subscribe:  send_streams: [ { stream_id: 0 framerate: 0 max_bitrate_kbps: 0 track_label: "
                               + std::string(128, 'x') + "...(600 bytes) profile_id: 0 group_id: 0 } ] "
                               + "receive_stream_ids: [ ] sdp_offer: ",
                           0),
              0u);
    EXPECT_EQ(result.find("secretpassword"), std::string::npos);
    EXPECT_EQ(result.find("S3cr3t"), std::string::npos);
    EXPECT_EQ(result.find("AnotherKey"), std::string::npos);
    // The description is on the same line, its line ends escaped.
    EXPECT_NE(result.find("a=ice-ufrag:abcd\\r\\na=ice-pwd:[hidden]\\r\\n"), std::string::npos);
    EXPECT_NE(result.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[hidden]|2^31\\r\\n"), std::string::npos);
    EXPECT_NE(result.find("inline:[hidden]\\r\\n"), std::string::npos);
    EXPECT_EQ(result.find_first_of("\r\n"), std::string::npos);
    // The frame itself keeps its secrets.
    EXPECT_NE(subscribe.subscribe().sdp_offer().find("secretpassword"), std::string::npos);
}

TEST(VideoControlMessageTest, AFrameListingMoreEntriesThanTheLimitIsRefusedUnread)
{
    // n empty messages as field `number`.
    const auto entries = [](uint32_t number, size_t n) {
        // Two bytes for a field number below 16, for example 0x12 0x00, so 4 << 20 entries make
        // the 8 MB body in the last case.
        const Bytes one = record(number, {});
        Bytes out;
        out.reserve(n * one.size());
        for (size_t i = 0; i < n; ++i)
            out.insert(out.end(), one.begin(), one.end());
        return out;
    };
    constexpr size_t kLimit = kSignalFrameEntryLimit;
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
    };
    // Entries count over the whole frame, across body kinds and across repeats of one body. The
    // cases that go one past the limit by halves or quarters rely on kLimit being divisible by
    // four; otherwise the divisions round down and the sum could fall within the limit. Packed
    // numbers and the contents of an unknown field don't count.
    const Case cases[] = {
        {"index sources at the limit", kHead + field(2, 5) + record(8, entries(2, kLimit)), true},
        {"index sources past the limit", kHead + field(2, 5) + record(8, entries(2, kLimit + 1)), false},
        {"index body given twice, past the limit in all",
         kHead + field(2, 5) + record(8, entries(2, kLimit / 2)) + record(8, entries(2, kLimit / 2 + 1)), false},
        {"mappings, allocations, bitrates and send streams past the limit in all",
         kHead + field(2, 4) + record(7, entries(2, kLimit / 4) + entries(4, kLimit / 4))
             + record(14, entries(1, kLimit / 4)) + record(6, entries(2, kLimit / 4 + 1)),
         false},
        {"the same at the limit",
         kHead + field(2, 4) + record(7, entries(2, kLimit / 4) + entries(4, kLimit / 4))
             + record(14, entries(1, kLimit / 4)) + record(6, entries(2, kLimit / 4)),
         true},
        {"numbers are not entries",
         kHead + field(2, 5) + record(8, record(3, Bytes(4 * kLimit, 0x01))) + record(10, record(1, Bytes(kLimit, 7))),
         true},
        {"an unknown field's contents are not entries", kHead + field(2, 5) + record(99, entries(2, 4 * kLimit)), true},
        {"an 8 MB index of empty sources", kHead + field(2, 5) + record(8, entries(2, 4 << 20)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalFrame frame;
        EXPECT_EQ(read(c.bytes, &frame), c.accepted);
        EXPECT_EQ(frame.has_type(), c.accepted);
    }
    SignalFrame frame;
    ASSERT_TRUE(read(cases[0].bytes, &frame));
    EXPECT_EQ(frame.index().sources_size(), static_cast<int>(kLimit));
}

// What a text may hold: printable ASCII only, so no line of its own and no terminal control.
bool printableOnly(const std::string& text)
{
    // Bytes from 0x80 up fail on either kind of char: they are negative, so below 0x20, where char
    // is signed, and above 0x7f where it isn't.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(VideoControlMessageTest, APeersStringsAndListsAreEscapedAndBoundedInTheText)
{
    const std::string forged = "busy\nINFO video_client received control message: JoinAck";
    const std::string megabytes(4 << 20, 'm');
    struct Case {
        const char* name;
        std::function<void(SignalFrame&)> fill;
        std::string shows; // escaped, as the text holds it
    };
    const Case cases[] = {
        {"error text with a newline",
         [&](SignalFrame& f) {
             f.set_type(SignalFrame::JoinAck);
             f.mutable_error()->set_status(500);
             f.mutable_error()->set_error_text(forged);
         },
         "JoinAck error: { status: 500'busy\\nINFO video_client received control message: JoinAck' }"},
        {"error text of control characters",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::LeaveAck);
             // The explicit length of 7 keeps the zero byte and the 0x7f after it; from the bare
             // literal the string would end at the zero. No status is set, so the text has none
             // before the quote.
             f.mutable_error()->set_error_text(std::string("\r\x1b[2K\0\x7f", 7));
         },
         "LeaveAck error: { '\\r\\x1b[2K\\x00\\x7f' }"},
        {"error text of megabytes",
         [&](SignalFrame& f) {
             f.set_type(SignalFrame::Index);
             f.mutable_error()->set_status(503);
             f.mutable_error()->set_error_text(megabytes);
         },
         "'" + std::string(256, 'm') + "...(4194304 bytes)' }"},
        {"index label with a newline",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::Index);
             f.mutable_index()->add_sources()->set_track_label("v7\r\nERROR forged");
         },
         "track_label: v7\\r\\nERROR forged profile_id"},
        {"allocation and mapping labels",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::SubscribeAck);
             f.mutable_subscribe_ack()->add_allocations()->set_track_label("cam\n");
             f.mutable_subscribe_ack()->add_tracks()->set_track_label("\x1b]0;title\x07");
         },
         "track_label: cam\\n } ] tracks: [ { stream_id: 0 ssrc: 0 track_label: \\x1b]0;title\\x07 } ]"},
        {"answer of megabytes",
         [&](SignalFrame& f) {
             f.set_type(SignalFrame::SubscribeAck);
             f.mutable_subscribe_ack()->set_sdp_answer("v=0\r\n" + megabytes);
         },
         "sdp_answer: v=0\\r\\nmmm"},
        {"index of 16000 sources",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::Index);
             // The first 32 entries are shown, ids 0 to 31, and the rest is counted: 16000 - 32 =
             // 15968. All of them still have to pass signal_frame_read, so the entry limit can't
             // go below 16000 without failing this case.
             for (int i = 0; i < 16'000; ++i)
                 f.mutable_index()->add_sources()->set_stream_id(i);
         },
         "{ stream_id: 31 framerate: 0 max_bitrate_kbps: 0 track_label:  profile_id: 0 group_id: 0 } ... 15968 more "
         "] "},
        {"paused ids past the shown ones",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::Index);
             // A million passes the reader because ids are numbers, to which the entry limit
             // doesn't apply.
             for (int i = 0; i < 1'000'000; ++i)
                 f.mutable_index()->add_paused_at_source_ids(i);
         },
         " paused_at_source_ids: [ 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
         "31 "
         "... 999968 more ]"},
        {"mappings past the shown ones",
         [](SignalFrame& f) {
             f.set_type(SignalFrame::SubscribeAck);
             for (int i = 0; i < 10'000; ++i)
                 f.mutable_subscribe_ack()->add_tracks()->set_stream_id(i);
         },
         "track_label:  } ... 9968 more ] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignalFrame frame;
        c.fill(frame);
        // As received: written and read back.
        std::string bytes;
        // signal_frame_read refuses a frame without a send time, and the cases set only what their
        // text needs.
        frame.set_send_time(1);
        ASSERT_TRUE(frame.SerializeToString(&bytes));
        SignalFrame received;
        ASSERT_TRUE(signal_frame_read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &received));
        const std::string text = signal_frame_text(received);
        EXPECT_NE(text.find(c.shows), std::string::npos) << text.substr(0, 400);
        EXPECT_TRUE(printableOnly(text));
        EXPECT_LE(text.size(), 24u * 1024);
    }
}

} // namespace video_control_message_test
