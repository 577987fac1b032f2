// What the client core makes of a received control message before its worker sees it, on the
// signaler's side (no service, no network): the one log line of each message, and the local
// stream allocations it keeps from a SubscribeAck.

#include "media/media_client/video_client/video_client_impl.h"

#include "media/media_client/video_client/video_events.h"
#include "tests/media/video_client/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace video_client_impl_receive_test {

// Takes the frame through its serialized bytes, so the message is built from raw data as a
// received one is. The bytes live only until the return.
std::unique_ptr<CVideoControlMessage> receivedAs(const SignalFrame& frame)
{
    std::string bytes;
    EXPECT_TRUE(frame.SerializeToString(&bytes));
    return std::make_unique<CVideoControlMessage>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

SignalFrame frameOf(SignalFrame::Type type)
{
    SignalFrame frame;
    frame.set_send_time(1'700'000'000'000);
    frame.set_type(type);
    return frame;
}

// One line, of printable characters up to its newline.
bool isOneLine(const std::string& line)
{
    // The empty check must come first, because back() and end() - 1 need a character. A newline
    // inside the text is below 0x20 and fails, and so does a byte from 0x80 up, whether char is
    // signed or not.
    return !line.empty() && line.back() == '\n'
        && std::all_of(line.begin(), line.end() - 1, [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(VideoClientImplReceiveTest, EachReceivedMessageLogsOneBoundedLineWithNothingForged)
{
    // Starts with a newline and then imitates a log line, so if it were written unescaped it would
    // stand in the log as an entry of its own.
    const std::string forged = "\nINFO video_client thread=1 received control message: JoinAck";
    struct Case {
        const char* name;
        std::function<SignalFrame()> frame;
        std::string shows; // in the line, escaped
    };
    const Case cases[] = {
        {"error text with a newline",
         [&] {
             SignalFrame f = frameOf(SignalFrame::JoinAck);
             f.mutable_error()->set_status(500);
             f.mutable_error()->set_error_text("busy" + forged);
             return f;
         },
         "JoinAck error: { status: 500'busy\\nINFO video_client thread=1 received control message: JoinAck' }"},
        {"error text of control characters",
         [] {
             SignalFrame f = frameOf(SignalFrame::LeaveAck);
             // On a terminal these sequences move the cursor up and erase a line, which would hide
             // earlier output. The log must show them as plain text.
             f.mutable_error()->set_error_text("\r\x1b[1A\x1b[2Kgone\x7f");
             return f;
         },
         "'\\r\\x1b[1A\\x1b[2Kgone\\x7f'"},
        {"error text of 8 MB",
         [] {
             SignalFrame f = frameOf(SignalFrame::SubscribeAck);
             f.mutable_error()->set_status(503);
             // 8 << 20 is 8388608 newlines. The line gives that original length after the cut
             // text, not the length after escaping.
             f.mutable_error()->set_error_text(std::string(8 << 20, '\n'));
             return f;
         },
         "...(8388608 bytes)'"},
        {"labels with newlines",
         [&] {
             SignalFrame f = frameOf(SignalFrame::SubscribeAck);
             f.mutable_subscribe_ack()->add_allocations()->set_track_label("cam" + forged);
             f.mutable_subscribe_ack()->add_tracks()->set_track_label("v7" + forged);
             f.mutable_subscribe_ack()->set_sdp_answer("v=0\r\ns=-\r\n");
             return f;
         },
         "track_label: v7\\nINFO video_client thread=1 received control message: JoinAck } ] sdp_answer: "
         "v=0\\r\\ns=-\\r\\n"},
        {"index of 16000 empty sources",
         [] {
             SignalFrame f = frameOf(SignalFrame::Index);
             // The line lists the first 32 sources and counts the rest: 16000 - 32 = 15968.
             for (int i = 0; i < 16'000; ++i)
                 f.mutable_index()->add_sources();
             return f;
         },
         "... 15968 more ] "},
        {"index of 16000 labelled sources",
         [] {
             SignalFrame f = frameOf(SignalFrame::Index);
             for (uint32_t i = 0; i < 16'000; ++i) {
                 StreamDescriptor* source = f.mutable_index()->add_sources();
                 source->set_stream_id(i);
                 source->set_group_id(1);
                 // Forty newlines escape to 80 characters, so 32 listed sources bring at most 2560
                 // characters of label and the line stays within its bound.
                 source->set_track_label(std::string(40, '\n'));
             }
             return f;
         },
         "... 15968 more ] "},
    };
    // One capture serves the whole test and is declared before the client, so it outlives it.
    videotest::VideoLogCapture log;
    CVideoClientImpl impl;
    CVideoSignalerListener& listener = impl;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing from case to case, so only lines from this index on belong to the
        // current message.
        const size_t before = log.lines().size();
        listener.OnMessage(receivedAs(c.frame()));
        const auto lines = log.lines();
        size_t received = 0;
        for (size_t i = before; i < lines.size(); ++i) {
            const std::string& line = lines[i].second;
            EXPECT_TRUE(isOneLine(line)) << line.substr(0, 300);
            EXPECT_LE(line.size(), 24u * 1024);
            // Counts lines, not occurrences: an escaped label may repeat this phrase inside the
            // genuine line and still count once.
            if (line.find("received control message: ") != std::string::npos) {
                ++received;
                EXPECT_NE(line.find(c.shows), std::string::npos) << line.substr(0, 300);
            }
        }
        EXPECT_EQ(received, 1u);
    }
    // An index of 8 MB of empty sources lists more entries than a frame may: it is refused unread,
    // with one line.
    // send_time 1, type Index, then the index body of 4 Mi empty sources (two bytes each).
    std::string huge = {0x08, 0x01, 0x10, 0x05, 0x42, char(0x80), char(0x80), char(0x80), 0x04};
    // The shift binds before the comparison, so this runs 4194304 times. The explicit length of 2
    // keeps the zero byte, which a plain literal would end at.
    for (int i = 0; i < 4 << 20; ++i)
        huge += std::string("\x12\x00", 2);
    const size_t before = log.lines().size();
    listener.OnMessage(
        std::make_unique<CVideoControlMessage>(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
    const auto lines = log.lines();
    // Must hold before back() is read, or an older line could be checked instead.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().second.find("failed to parse message\n"), std::string::npos);
}

TEST(VideoClientImplReceiveTest, LocalStreamAllocationsKeepOneGroupsStreamsWithEscapedLabels)
{
    videotest::VideoLogCapture log;
    CVideoClientImpl impl;
    CVideoTrackManagerOwner& owner = impl;
    // An honest acknowledgement: our two layers.
    SubscribeAckFrame honest;
    // The ids go in as 102, 101 and are compared as a set, so their order does not matter.
    for (uint32_t id : {102u, 101u}) {
        StreamAllocation* allocation = honest.add_allocations();
        allocation->set_stream_id(id);
        allocation->set_track_label("video_cameralabel");
    }
    impl.RecordLocalStreamAllocations(honest);
    EXPECT_EQ(owner.OwnStreamIds(), (std::set<uint32_t>{101, 102}));
    EXPECT_EQ(log.containing("local stream allocation: video_id: 102 label: video_cameralabel\n").size(), 1u);

    // 100000 allocations, each label forging a line, the first id twice.
    SubscribeAckFrame hostile;
    for (uint32_t id = 1; id <= 100'000; ++id) {
        StreamAllocation* allocation = hostile.add_allocations();
        // The second allocation repeats id 1, so the ids run 1, 1, 3, 4, 5 and onwards.
        allocation->set_stream_id(id == 2 ? 1 : id);
        allocation->set_track_label("cam\nERROR video_client forged");
    }
    const size_t before = log.lines().size();
    impl.RecordLocalStreamAllocations(hostile);
    // The new acknowledgement replaces the earlier one: 101 and 102 are gone. The limit of four
    // counts distinct ids, so the repeated 1 takes no place and 5 still gets in.
    EXPECT_EQ(owner.OwnStreamIds(), (std::set<uint32_t>{1, 3, 4, 5}));
    const auto lines = log.lines();
    // Four lines for the kept streams and one for the ignored rest; the repeated id adds none.
    ASSERT_EQ(lines.size(), before + 5);
    for (size_t i = before; i < lines.size(); ++i)
        EXPECT_TRUE(isOneLine(lines[i].second)) << lines[i].second;
    EXPECT_EQ(log.containing("local stream allocation: video_id: 3 label: cam\\nERROR video_client forged\n").size(),
              1u);
    // 100000 allocations less the five read to find four distinct ids leaves 99995. They share a
    // single line, so the log does not grow with the size of the message.
    EXPECT_EQ(log.containing("ignoring 99995 local stream allocations past the first 4\n").size(), 1u);
}

} // namespace video_client_impl_receive_test
