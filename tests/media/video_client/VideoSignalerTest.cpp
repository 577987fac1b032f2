/*
 * Runs the signaler against a fake control plane and checks both directions: the exact bytes its
 * Send calls put on the channel, and the callbacks that come back to a recording listener. The
 * listener and the log capture fill up while the test thread waits on them, so a test first waits
 * for a call, a frame or a log line and then reads a copy of what was stored. Joins and subscribes
 * are sent after the wait for "connected". Further cases cover a server close, a refused upgrade,
 * a failing proxy, client log lines and scripted answers.
 */
#include "media/media_client/video_client/video_signaler.h"

#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/ssl.h"
#include "media/media_client/video_client/video_stats.h"
#include "tests/fakes/media_server/FakeControlPlane.h"
#include "tests/media/video_client/VideoTestSupport.h"
#include "tests/support/core/LoopbackServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace video_signaler_test {

using Bytes = std::vector<uint8_t>;
using fakes::FakeControlPlane;

// Replaces the wall clock so that sent frames have predictable bytes. In the varint below the low
// seven bits come first: 0xfb gives 123, and the other five groups add up to 1700000000000.
constexpr uint64_t kSendTime = 1700000000123;
// The varint of kSendTime behind the tag of field 1.
const Bytes kSendTimeField = {0x08, 0xfb, 0xd0, 0x95, 0xff, 0xbc, 0x31};

// Takes the left side by value and extends that copy, so shared pieces can be used again in the
// next chain. The first byte, the 7-byte time field and a 10-byte tail give a frame of 18 bytes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the listener heard, in order: "connected", "closed", "message:<kind>", "failed:<n>".
class Listener : public CVideoSignalerListener {
public:
    // Parses first, since kind, index and frame are read from a parsed message. The frame is
    // stored before the call is added, under one lock, so whoever sees "message:<kind>" in the
    // list also finds its frame. A message that fails to parse leaves the entry "unparsed" and no
    // frame.
    void OnMessage(std::unique_ptr<CVideoControlMessage> message) override
    {
        const bool parsed = message->Parse();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (parsed && message->Kind() == VIDEO_CONTROL_KIND_INDEX)
            m_index = message->Index();
        if (parsed)
            m_last[message->Kind()] = message->Frame();
        m_calls.push_back(parsed ? std::string("message:") + name_of_kind(message->Kind()) : "unparsed");
        m_changed.notify_all();
    }
    void OnConnected() override { note("connected"); }
    void OnClosed() override { note("closed"); }
    void OnDisconnected() override { note("disconnected"); }
    void OnFailed(int event) override { note("failed:" + std::to_string(event)); }

    // Searches the whole list, so a call heard before the wait counts and the wait returns at
    // once. A second call with the same text can't be awaited this way. Returns false if the call
    // has not come within the timeout.
    bool waitFor(const std::string& call, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return std::find(m_calls.begin(), m_calls.end(), call) != m_calls.end(); });
    }
    // Returns a copy, as callbacks may extend the list while the test reads it.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    IndexFrame index()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_index;
    }
    // Gives an empty frame for a kind not heard yet, since operator[] adds the missing entry, so
    // wait for the message first. A later frame of the same kind has replaced the earlier one.
    SignalFrame last(int kind)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last[kind];
    }

private:
    // Takes the lock itself and must not be called with it held, as std::mutex is not recursive.
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    IndexFrame m_index;
    std::map<int, SignalFrame> m_last;
};

// Gives each test a fresh server and log capture, while SSL and websockets are set up once for the
// suite and shut down in reverse order. Signalers are locals of the test body, so they are gone
// before the server and the capture are destroyed.
class VideoSignalerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ssl_initialize();
        async_websocket_initialize();
    }
    static void TearDownTestSuite()
    {
        async_websocket_terminate();
        ssl_terminate();
    }

    // A fatal failure here makes the test framework skip the test body.
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    // Sets the listener and the clock before Start, so both are in place when the first callback
    // or frame comes. The listener is passed by address and must outlive the signaler; the tests
    // declare it first, and locals are destroyed in reverse order. A fatal ASSERT can't be used
    // here because it returns without a value.
    std::unique_ptr<CVideoSignaler> connect(Listener& listener, const std::string& url, const char* cookie = "token-a",
                                            const proxy_param_s* proxy = nullptr)
    {
        auto signaler = CVideoSignaler::Create(url.c_str(), cookie, proxy);
        EXPECT_NE(signaler, nullptr);
        if (!signaler)
            return nullptr;
        signaler->SetListener(&listener);
        signaler->SetWallClock([] { return kSendTime; });
        EXPECT_TRUE(signaler->Start());
        return signaler;
    }

    // Declared ahead of the server, so it is destroyed after it.
    videotest::VideoLogCapture m_log;
    FakeControlPlane m_server;
};

TEST_F(VideoSignalerTest, SendsFramesAsWrittenByHandOnTheChannel)
{
    m_server.setToken("token-a");
    Listener listener;
    auto signaler = connect(listener, m_server.url());
    ASSERT_TRUE(listener.waitFor("connected"));
    ASSERT_TRUE(m_server.waitForSessions(1));
    const fakes::ControlUpgrade upgrade = m_server.upgrades().at(0);
    EXPECT_EQ(upgrade.path, "/video/control");
    // The cookie is passed to Create as a bare value; the header carries it with the name in
    // front.
    EXPECT_EQ(upgrade.header("Cookie"), "_relay_session=token-a");
    EXPECT_EQ(upgrade.header("X-Kivo-Control-Version"), "2");
    EXPECT_EQ(upgrade.header("Sec-WebSocket-Protocol").substr(0, 4), "kivo");

    ASSERT_TRUE(signaler->SendJoin(16));
    ASSERT_TRUE(signaler->SendJoin(8));
    ASSERT_TRUE(signaler->SendSubscribe(3, {}, {7, 5}, "o"));
    CVideoStats stats;
    // The two pairs are summed to 1200, which is the varint 0xb0 0x09 in the expected bytes (48 +
    // 9 * 128).
    stats.UpdateFromReports(
        {{"googCandidatePair", 0, {{"bytesSent", "1000"}}}, {"googCandidatePair", 0, {{"bytesSent", "200"}}}});
    ASSERT_TRUE(signaler->SendStats(stats));
    ASSERT_TRUE(signaler->SendPauseResume({9, 3}, true));
    ASSERT_TRUE(signaler->SendPauseResume({9, 3}, false));
    ASSERT_TRUE(signaler->SendClientInfo(3, 640, 360));
    ASSERT_TRUE(signaler->SendLeave());
    // Leave is sent last and the connection keeps the order, so once it has arrived the seven
    // frames before it have too.
    ASSERT_TRUE(m_server.waitForFrames(SignalFrame::Leave, 1));

    const Bytes video = {0x02};
    // Tag 0x4a is field 9 with a length: 3 bytes for the sum and 13 zero fields of 2 bytes make
    // 29. The zeros must be written out, not dropped.
    Bytes statsBody = {0x4a, 29, 0x08, 0xb0, 0x09};
    for (uint8_t field = 2; field <= 14; ++field)
        statsBody = statsBody + Bytes{uint8_t(field << 3), 0x00};
    // Must follow the order of the Send calls above. After the time come the frame kind in field 2
    // and the body under its own field. The ids {7, 5} and {9, 3} are expected in ascending order.
    // Width and height take two varint bytes each: 0x80 0x05 is 0 + 5 * 128 = 640, and 0xe8 0x02
    // is 104 + 2 * 128 = 360.
    const std::vector<Bytes> expected = {
        video + kSendTimeField + Bytes{0x10, 0x01, 0x22, 0x06, 0x08, 0x02, 0x10, 0x10, 0x18, 0x01},
        video + kSendTimeField + Bytes{0x10, 0x01, 0x22, 0x06, 0x08, 0x02, 0x10, 0x08, 0x18, 0x01},
        video + kSendTimeField + Bytes{0x10, 0x03, 0x32, 0x09, 0x08, 0x03, 0x18, 0x05, 0x18, 0x07, 0x22, 0x01, 'o'},
        video + kSendTimeField + Bytes{0x10, 0x06} + statsBody,
        video + kSendTimeField + Bytes{0x10, 0x07, 0x52, 0x04, 0x08, 0x03, 0x08, 0x09},
        video + kSendTimeField + Bytes{0x10, 0x08, 0x52, 0x04, 0x08, 0x03, 0x08, 0x09},
        video + kSendTimeField + Bytes{0x10, 0x0e, 0x7a, 0x08, 0x08, 0x03, 0x10, 0x80, 0x05, 0x18, 0xe8, 0x02},
        video + kSendTimeField + Bytes{0x10, 0x09, 0x5a, 0x00},
    };
    const std::vector<fakes::ControlMessage> received = m_server.received();
    // Fatal, because the loop indexes received by the length of expected.
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(received[i].bytes, expected[i]) << i;

    // Every frame but Stats is logged.
    EXPECT_EQ(m_log.containing("sending control message: ").size(), 7u);
    EXPECT_TRUE(m_log.containing("sending control message: Stats").empty());
    EXPECT_EQ(m_log.containing("sending control message: Subscribe: duplex: DUPLEX").size(), 1u);

    // The server's answers reach the listener.
    EXPECT_TRUE(listener.waitFor("message:JoinAck"));
    EXPECT_TRUE(listener.waitFor("message:LeaveAck"));
    EXPECT_TRUE(signaler->Stop());
}

TEST_F(VideoSignalerTest, ServerCloseEndsTheLoopBeforeOnClosed)
{
    Listener listener;
    auto signaler = connect(listener, m_server.url());
    ASSERT_TRUE(listener.waitFor("connected"));
    ASSERT_TRUE(m_server.waitForSessions(1));
    ASSERT_TRUE(m_server.closeSession(m_server.sessions().at(0)));
    // The close is awaited through the listener and the thread's end through the log, since the
    // listener has no callback for the latter.
    ASSERT_TRUE(listener.waitFor("closed")) << ::testing::PrintToString(listener.calls());
    // The loop ends by itself: no Stop has been called.
    ASSERT_TRUE(m_log.waitFor("signaler thread end"));
    signaler->Stop(); // joins the ended thread
    signaler.reset();
    EXPECT_EQ(m_log.containing("destroying signaler").size(), 1u);
}

TEST_F(VideoSignalerTest, OnlyVideoSignalsReachTheListener)
{
    // The secure address needs the fake's CA, so the file is set before the connection is made.
    ASSERT_EQ(ssl_set_ca_file(m_server.caFile().c_str()), 0);
    Listener listener;
    auto signaler = connect(listener, m_server.secureUrl());
    ASSERT_TRUE(listener.waitFor("connected"));
    ASSERT_TRUE(m_server.waitForSessions(1));
    const int session = m_server.sessions().at(0);
    EXPECT_TRUE(m_server.upgrades().at(0).secure);
    // 0xA is the WebSocket opcode of a pong, which carries no message. Of the two payloads after
    // it, one starts with 0x01 instead of the video byte 0x02; the other has 0x02 but breaks off
    // after a field tag, so Parse fails and the listener notes "unparsed".
    ASSERT_TRUE(m_server.sendWebSocketFrame(session, 0xA, {'p'}));
    ASSERT_TRUE(m_server.sendRaw(session, {0x01, 'a', 'u', 'd'}));
    ASSERT_TRUE(m_server.sendRaw(session, {0x02, 0x08}));
    BitrateFrame bitrates;
    bitrates.add_bitrates()->set_stream_id(7);
    // Sent last and awaited, so a callback from an earlier frame would already be in the list
    // compared below.
    ASSERT_TRUE(m_server.sendBitrates(session, bitrates));
    ASSERT_TRUE(listener.waitFor("message:Bitrates"));
    EXPECT_EQ(listener.calls(), (std::vector<std::string>{"connected", "unparsed", "message:Bitrates"}));
    signaler->Stop();
}

TEST_F(VideoSignalerTest, RefusedUpgradeAndProxyFailures)
{
    {
        m_server.setUpgradeStatus(403);
        Listener listener;
        auto signaler = connect(listener, m_server.url());
        ASSERT_TRUE(m_server.waitForUpgrades(1));
        // The refusal is only logged by the signaling client.
        ASSERT_TRUE(m_log.waitFor("signaling_client: unknown websocket event"));
        signaler->Stop();
        const std::vector<std::string> calls = listener.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "connected"), 0);
        EXPECT_EQ(m_server.upgrades().at(0).status, 403);
    }
    {
        // Plays a proxy that reads the request up to the blank line, refuses it and then holds the
        // socket until the client closes, so that no early close gets in the way of the answer.
        loopback::Server proxy([](int fd) {
            loopback::readUntil(fd, "\r\n\r\n");
            loopback::writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            loopback::waitForClose(fd);
        });
        // The cast is needed because the record holds non-const char pointers. Record and proxy
        // are declared before the signaler and so outlive it.
        proxy_param_s record{const_cast<char*>("127.0.0.1"), proxy.port(), PROXY_TYPE_HTTP, nullptr, nullptr};
        Listener listener;
        auto signaler = connect(listener, m_server.url(), "token-a", &record);
        ASSERT_TRUE(listener.waitFor("failed:13"));
        // Compares the whole list, so a "connected" or "closed" beside the failure would show.
        EXPECT_EQ(listener.calls(), std::vector<std::string>{"failed:13"});
        signaler->Stop();
    }
}

// Calls the static log hook directly, with no signaler. Three lines go in and two come out, as the
// empty one is dropped. Level 9 comes out as info and 5 as error; the ".c" of the file name is cut
// and a newline is added.
TEST_F(VideoSignalerTest, ClientLinesGoThroughTheSink)
{
    CVideoSignaler::OnClientLog(nullptr, 9, "odd level", "signaling_client.c", 1, nullptr);
    CVideoSignaler::OnClientLog(nullptr, 5, "an error", "signaling_client.c", 1, nullptr);
    CVideoSignaler::OnClientLog(nullptr, 3, "", "signaling_client.c", 1, nullptr);
    const auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, VIDEO_LOG_INFO);
    EXPECT_EQ(lines[0].second, "INFO video_client signaling_client: odd level\n");
    EXPECT_EQ(lines[1].first, VIDEO_LOG_ERROR);
}

TEST_F(VideoSignalerTest, TwoSignalersOfOneCallSeeEachOthersStreams)
{
    Listener a;
    Listener b;
    auto first = connect(a, m_server.url());
    ASSERT_TRUE(a.waitFor("connected"));
    auto second = connect(b, m_server.url(), "token-b");
    ASSERT_TRUE(b.waitFor("connected"));
    ASSERT_TRUE(m_server.waitForSessions(2));

    std::vector<StreamDescriptor> streams(2);
    for (uint32_t i = 0; i < 2; ++i) {
        streams[i].set_stream_id(100 + i);
        streams[i].set_track_label("video_cameralabel");
        streams[i].set_profile_id(42);
        streams[i].set_group_id(1);
    }
    ASSERT_TRUE(first->SendJoin(16));
    ASSERT_TRUE(first->SendSubscribe(3, streams, {}, "v=0\r\n"));
    // The first signaler's ack is awaited before the second joins, so streams 100 and 101 are
    // already known when the second one's index is built.
    ASSERT_TRUE(a.waitFor("message:SubscribeAck"));
    ASSERT_TRUE(second->SendJoin(8));
    ASSERT_TRUE(second->SendSubscribe(1, {}, {}, "v=0\r\n"));
    ASSERT_TRUE(b.waitFor("message:Index"));
    const IndexFrame index = b.index();
    ASSERT_EQ(index.sources_size(), 2);
    EXPECT_EQ(index.sources(0).stream_id(), 100u);
    EXPECT_EQ(index.sources(1).stream_id(), 101u);
    EXPECT_EQ(index.sources(0).profile_id(), 42u);

    // Passed as 101, 100 and received as 100, 101: the ids go out in ascending order.
    ASSERT_TRUE(second->SendPauseResume({index.sources(1).stream_id(), index.sources(0).stream_id()}, true));
    // Position 1 is the second signaler, because it was created after the first had connected.
    const int sessionB = m_server.sessions().at(1);
    ASSERT_TRUE(m_server.waitForFrames(SignalFrame::Pause, 1, sessionB));
    const SignalFrame pause = m_server.received(SignalFrame::Pause, sessionB).at(0).frame;
    ASSERT_EQ(pause.pause_resume().stream_ids_size(), 2);
    EXPECT_EQ(pause.pause_resume().stream_ids(0), 100u);
    EXPECT_EQ(pause.pause_resume().stream_ids(1), 101u);
    EXPECT_TRUE(first->Stop());
    EXPECT_TRUE(second->Stop());
}

// Error statuses arrive as ordinary messages: after a join answered with 403 the signaler still
// sends a subscribe and hears its ack.
TEST_F(VideoSignalerTest, ScriptedAnswersOfTheControlPlane)
{
    m_server.setJoinStatus(403);
    fakes::SubscribeAnswer answer;
    answer.sdp = fakes::SubscribeAnswer::Sdp::None;
    answer.status = 206;
    answer.tracks.resize(1);
    answer.tracks[0].set_stream_id(7);
    answer.tracks[0].set_ssrc(1234);
    m_server.setSubscribeAnswer(answer);
    Listener listener;
    auto signaler = connect(listener, m_server.url());
    ASSERT_TRUE(listener.waitFor("connected"));
    ASSERT_TRUE(signaler->SendJoin(8));
    ASSERT_TRUE(listener.waitFor("message:JoinAck"));
    EXPECT_EQ(listener.last(VIDEO_CONTROL_KIND_JOIN_ACK).error().status(), 403u);

    StreamDescriptor camera;
    camera.set_stream_id(1);
    camera.set_track_label("video_cameralabel");
    camera.set_group_id(4);
    // The ack joins request and script: group 4 comes from the camera sent here, track 7 with ssrc
    // 1234 from the scripted answer.
    ASSERT_TRUE(signaler->SendSubscribe(3, {camera}, {7}, "offer"));
    ASSERT_TRUE(listener.waitFor("message:SubscribeAck"));
    const SignalFrame ack = listener.last(VIDEO_CONTROL_KIND_SUBSCRIBE_ACK);
    EXPECT_EQ(ack.error().status(), 206u);
    EXPECT_FALSE(ack.subscribe_ack().has_sdp_answer());
    ASSERT_EQ(ack.subscribe_ack().allocations_size(), 1);
    EXPECT_EQ(ack.subscribe_ack().allocations(0).group_id(), 4u);
    ASSERT_EQ(ack.subscribe_ack().tracks_size(), 1);
    EXPECT_EQ(ack.subscribe_ack().tracks(0).ssrc(), 1234u);
    EXPECT_EQ(ack.subscribe_ack().duplex(), DUPLEX);

    answer.sdp = fakes::SubscribeAnswer::Sdp::Garbage;
    answer.status = 503;
    m_server.setSubscribeAnswer(answer);
    ASSERT_TRUE(signaler->SendSubscribe(3, {camera}, {7}, "offer"));
    ASSERT_TRUE(m_server.waitForFrames(SignalFrame::Subscribe, 2));
    ClientInfoFrame info;
    info.set_group_id(4);
    ASSERT_TRUE(m_server.sendClientInfo(m_server.sessions().at(0), info));
    // Waiting for "message:SubscribeAck" would return at once on the first ack. The ClientInfo is
    // sent after the second Subscribe has reached the server, so its arrival serves as the sign
    // that the second ack is in.
    ASSERT_TRUE(listener.waitFor("message:ClientInfo"));
    const SignalFrame refused = listener.last(VIDEO_CONTROL_KIND_SUBSCRIBE_ACK);
    EXPECT_EQ(refused.error().status(), 503u);
    EXPECT_TRUE(refused.subscribe_ack().has_sdp_answer());
    // Unlike None, Garbage does set the answer field, but with text that has no "v=0" in it.
    EXPECT_EQ(refused.subscribe_ack().sdp_answer().find("v=0"), std::string::npos);
    signaler->Stop();
}

} // namespace video_signaler_test
