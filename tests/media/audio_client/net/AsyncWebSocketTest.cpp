/*
 * Runs the WebSocket client against a scripted server or proxy on the loopback address, from the
 * upgrade request through frames in both directions to the close. The test opens the client and
 * drives the loop of its underlying socket, while the server's handler reads requests and frames
 * and writes prepared bytes. The client's callback appends each event and its payload to one
 * record, which most tests compare as a whole, so extra events fail as well as missing ones.
 * Waiting counts events in that record, so it must be reset before the same event is awaited on a
 * new connection. Data written by a handler is read after server.wait(), or shared through atomics
 * while both sides still run. The last tests need no server and check URL parsing, header refusal
 * and event names.
 */
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/core/WebSocketPeer.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/audio_client/net/async_websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace async_web_socket_test {

using loopback::Server;

// The two vectors grow together, so payloads[i] always belongs to events[i].
struct WebSocketEvents {
    std::vector<int> events;
    std::vector<std::string> payloads;

    static void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void* userData)
    {
        auto* self = static_cast<WebSocketEvents*>(userData);
        self->events.push_back(event);
        // The bytes are copied into a string of their own. A null pointer is stored as an empty
        // string, so an event without a payload still takes its place in the list; an empty
        // payload and none look the same here.
        self->payloads.emplace_back(bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string());
    }

    size_t count(int event) const { return static_cast<size_t>(std::count(events.begin(), events.end(), event)); }

    // The payloads of the receive events, in order.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == ASYNC_WEBSOCKET_EVENT_RECEIVE)
                out.push_back(payloads[i]);
        return out;
    }
};

// Handshake events carry the status as two raw bytes in the machine's own order, not in network
// order. On a little-endian machine 403 (0x0193) becomes 0x93, 0x01.
std::string status(uint16_t value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

class AsyncWebSocketTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        // A test that destroys the handle and doesn't make a new one must set m_ws to null first,
        // or it is destroyed twice.
        if (m_ws)
            m_ws->destroy(m_ws);
    }

    // Overwrites m_ws without releasing what it held, so an earlier handle has to be destroyed
    // before this is called again.
    async_websocket* make(uint16_t port, const std::string& path = "/relay", const proxy_param_s* proxy = nullptr)
    {
        std::string url = "ws://127.0.0.1:" + std::to_string(port) + path;
        EXPECT_EQ(async_websocket_create(&m_ws, url.c_str(), proxy, nullptr, WebSocketEvents::callback, &m_events,
                                         ASYNC_SOCKET_FLAG_THREADSAFE, 0, 10),
                  ASYNC_WEBSOCKET_OK);
        return m_ws;
    }

    template <class Condition>
    bool runUntil(Condition done, int timeoutMs = loopback::kTimeoutMs)
    {
        // The leading :: picks the shared helper; an unqualified name would find this member
        // again. The WebSocket has no loop call of its own here, so its underlying socket is run.
        return ::runUntil(m_ws->get_socket(m_ws), done, timeoutMs);
    }

    // Counts from the start of the record, not from the time of the call: an event already
    // recorded satisfies it at once.
    bool runUntilEvent(int event, size_t times = 1)
    {
        return runUntil([&] { return m_events.count(event) >= times; });
    }

    // Opens and waits for the upgrade.
    bool connect() { return m_ws->open(m_ws, 0) == ASYNC_SOCKET_OK && runUntilEvent(ASYNC_WEBSOCKET_EVENT_CONNECTED); }

    WebSocketEvents m_events;
    async_websocket* m_ws = nullptr;
};

TEST_F(AsyncWebSocketTest, UpgradeRequestHasExactBytesAndConnectsOnlyOnTheAnswer)
{
    std::string request;
    // Holds back the server's answer until the test has seen the state between the TCP connection
    // and the upgrade. It is atomic because the handler reads it while the test sets it.
    std::atomic<bool> answer{false};
    Server server([&](int fd) {
        request = wspeer::readRequest(fd);
        kivo::test::stepUntil([] { loopback::pause(10); }, [&] { return answer.load(); });
        loopback::writeAll(
            fd, wspeer::switchingProtocols(wspeer::acceptFor(wspeer::headerValue(request, "Sec-WebSocket-Key"))));
        loopback::waitForClose(fd);
    });
    // The query and the fragment are there on purpose: the request line below carries only the
    // path, while get_url gives the whole URL back.
    async_websocket* ws = make(server.port(), "/relay/control?token=1#part");
    ASSERT_EQ(ws->set_cookie(ws, "_relay_session", "c00kie"), ASYNC_WEBSOCKET_OK);
    ASSERT_EQ(ws->set_header(ws, "X-Kivo-Control-Version", "1"), ASYNC_WEBSOCKET_OK);
    ASSERT_EQ(ws->add_header(ws, "User-Agent", "Kivo"), ASYNC_WEBSOCKET_OK);
    // Replaces the earlier value, whatever the letter case, and keeps its place.
    ASSERT_EQ(ws->set_header(ws, "x-kivo-control-version", "2"), ASYNC_WEBSOCKET_OK);
    ASSERT_EQ(ws->open(ws, 0), ASYNC_SOCKET_OK);

    async_socket* socket = ws->get_socket(ws);
    // The underlying socket is connected, but the WebSocket must not say so before the server's
    // answer has been taken.
    ASSERT_TRUE(runUntil([&] { return socket->is_connected(socket); }));
    EXPECT_FALSE(ws->is_connected(ws));
    answer = true;
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_CONNECTED));
    EXPECT_TRUE(ws->is_connected(ws));
    EXPECT_STREQ(ws->get_response_header(ws, "sec-websocket-protocol"), "kivo");
    // A header the answer doesn't have gives null, not an empty string.
    EXPECT_EQ(ws->get_response_header(ws, "X-Missing"), nullptr);
    ws->close(ws);
    server.wait();

    std::string key = wspeer::headerValue(request, "Sec-WebSocket-Key");
    // A key is 16 bytes in Base64: three bytes make four characters, and the padded last group
    // brings it to 24.
    EXPECT_EQ(key.size(), 24u);
    // The whole request is compared, so header order counts. The key is taken from the request
    // itself because its value can't be known beforehand. The replaced header stays ahead of
    // User-Agent, with the name as first written and the value "2".
    EXPECT_EQ(request,
              "GET /relay/control HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n"
              "Upgrade: websocket\r\n"
              "Connection: upgrade\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Sec-WebSocket-Protocol: kivo\r\n"
              "Sec-WebSocket-Key: "
                  + key
                  + "\r\n"
                    "Origin: http://127.0.0.1\r\n"
                    "Cookie: _relay_session=c00kie\r\n"
                    "X-Kivo-Control-Version: 2\r\n"
                    "User-Agent: Kivo\r\n"
                    "\r\n");
    // The URL is still available after close().
    EXPECT_STREQ(ws->get_url(ws),
                 ("ws://127.0.0.1:" + std::to_string(server.port()) + "/relay/control?token=1#part").c_str());
}

TEST_F(AsyncWebSocketTest, RefusedUpgradesReportTheirStatus)
{
    struct Case {
        const char* name;
        std::string answer; // "<accept>" stands for the right accept value
        int event;
        std::string payload;
    };
    // A 4xx status is a client error and a 500 a general one. A 101 that fails one of the checks
    // is a general error too and still carries 101. Only an answer that isn't HTTP has no status
    // to report, hence its empty payload.
    const std::vector<Case> cases = {
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR, status(403)},
        {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR,
         status(401)},
        {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(500)},
        {"wrong accept", wspeer::switchingProtocols("dGhlIHNhbXBsZSBub25jZQ=="), ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR,
         status(101)},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(101)},
        {"no Upgrade",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: <accept>\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(101)},
        {"Upgrade to another protocol",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
         "<accept>\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(101)},
        {"no Connection: Upgrade",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n"
         "Sec-WebSocket-Accept: <accept>\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(101)},
        {"a sub-protocol that was not offered",
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: <accept>\r\nSec-WebSocket-Protocol: chat\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, status(101)},
        {"not HTTP", "\x16\x03\x01\x02\x00garbage\r\n\r\n", ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server([&](int fd) {
            const std::string request = wspeer::readRequest(fd);
            std::string answer = c.answer;
            // Filling in the right accept value leaves the header named by the row as the only
            // thing wrong with that answer. The 8 is the length of the placeholder.
            if (const size_t at = answer.find("<accept>"); at != std::string::npos)
                answer.replace(at, 8, wspeer::acceptFor(wspeer::headerValue(request, "Sec-WebSocket-Key")));
            loopback::writeAll(fd, answer);
            loopback::waitForClose(fd);
        });
        async_websocket* ws = make(server.port());
        ASSERT_EQ(ws->open(ws, 0), ASYNC_SOCKET_OK);
        ASSERT_TRUE(runUntilEvent(c.event));
        // Nothing more is reported for the same answer.
        runUntil([] { return false; }, 100);
        EXPECT_EQ(m_events.events, std::vector<int>{c.event});
        EXPECT_EQ(m_events.payloads.front(), c.payload);
        EXPECT_FALSE(ws->is_connected(ws));
        // The handler waits for the client's end to close, so the handle goes before
        // server.wait().
        ws->destroy(ws);
        m_ws = nullptr;
        // runUntilEvent would otherwise find the previous row's event and return before this row's
        // answer had come.
        m_events = {};
        server.wait();
    }
}

TEST_F(AsyncWebSocketTest, ReceivesEveryLengthFormSplitAndMergedFrames)
{
    // 125 is the largest length that fits the first length field, 126 the first that needs the
    // 16-bit form, and 65536 the first that needs the 64-bit form.
    const std::string p125(125, 'a'), p126(126, 'b'), p65536(65536, 'c');
    const std::string split = wspeer::frame(2, "split over two reads");
    Server server([&](int fd) {
        // A first frame in the same write as the answer.
        wspeer::accept(fd, wspeer::frame(1, "with the answer"));
        // Keeps the frames below out of the read that brings the answer and its first frame.
        loopback::pause();
        loopback::writeAll(fd, wspeer::frame(2, p125));
        loopback::writeAll(fd, wspeer::frame(2, p126));
        loopback::writeAll(fd, wspeer::frame(2, p65536));
        // Five bytes are the two-byte header and "spl", so the reader knows the length but has
        // only part of the payload and must keep its place until the next read.
        loopback::writeAll(fd, split.substr(0, 5));
        loopback::pause();
        loopback::writeAll(fd, split.substr(5));
        // The opposite case: two frames in one write, which must come out as two messages.
        loopback::writeAll(fd, wspeer::frame(2, "one") + wspeer::frame(1, "two"));
        loopback::waitForClose(fd);
    });
    make(server.port());
    ASSERT_TRUE(connect());
    // Seven messages: one with the answer, three of the different length forms, the split one, and
    // the two merged ones.
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE, 7));
    m_ws->close(m_ws);
    EXPECT_EQ(m_events.messages(),
              (std::vector<std::string>{"with the answer", p125, p126, p65536, "split over two reads", "one", "two"}));
}

TEST_F(AsyncWebSocketTest, ReassemblesAFragmentedMessageOnce)
{
    Server server([&](int fd) {
        wspeer::accept(fd);
        // The last argument false leaves the frame unfinished, so no receive event may come until
        // a continuation (opcode 0) ends the message.
        loopback::writeAll(fd, wspeer::frame(2, "Hel", false));
        loopback::pause();
        // A control frame may stand between the fragments of a message. It must be reported at
        // once without ending or entering the message being put together.
        loopback::writeAll(fd, wspeer::frame(0, "lo, ", false) + wspeer::frame(0xA, "pong!"));
        loopback::pause();
        loopback::writeAll(fd, wspeer::frame(0, "world"));
        loopback::writeAll(fd, wspeer::frame(2, "next"));
        loopback::waitForClose(fd);
    });
    make(server.port());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE, 2));
    m_ws->close(m_ws);
    EXPECT_EQ(m_events.messages(), (std::vector<std::string>{"Hello, world", "next"}));
    ASSERT_EQ(m_events.count(ASYNC_WEBSOCKET_EVENT_PONG), 1u);
    // Index 0 is the connected event, so index 1 shows that the pong was reported before the
    // message it interrupted was complete.
    EXPECT_EQ(m_events.payloads[1], "pong!");
}

TEST_F(AsyncWebSocketTest, SendsMaskedFramesInEachLengthForm)
{
    // Each pair is a payload size and the value expected in the frame's 7-bit length field, where
    // 126 and 127 announce a 16-bit or 64-bit length. 65535 is the last size that still fits 16
    // bits.
    const std::vector<std::pair<size_t, int>> sizes = {{0, 0}, {125, 125}, {126, 126}, {65535, 126}, {65536, 127}};
    std::vector<wspeer::ClientFrame> frames;
    // The test watches this counter while the handler works. `frames` itself isn't atomic and is
    // read only after server.wait().
    std::atomic<size_t> frameCount{0};
    Server server([&](int fd) {
        wspeer::accept(fd);
        for (size_t i = 0; i < sizes.size(); ++i) {
            wspeer::ClientFrame frame;
            if (!wspeer::readFrame(fd, frame))
                break;
            frames.push_back(frame);
            ++frameCount;
        }
        loopback::waitForClose(fd);
    });
    make(server.port());
    ASSERT_TRUE(connect());
    for (const auto& [size, field] : sizes) {
        std::string payload(size, '\0');
        // Neighbouring bytes differ, so a payload that is shifted by a byte or unmasked with the
        // wrong key byte doesn't compare equal.
        for (size_t i = 0; i < size; ++i)
            payload[i] = static_cast<char>(i * 7);
        ASSERT_EQ(m_ws->send(m_ws, payload.data(), payload.size()), ASYNC_WEBSOCKET_OK);
    }
    EXPECT_EQ(m_ws->flush(m_ws, 5000), ASYNC_SOCKET_OK);
    // Keeps the loop going until the server has read every frame. A time-out here isn't checked,
    // because the frame count below catches it.
    runUntil([&] { return frameCount == sizes.size(); });
    m_ws->close(m_ws);
    server.wait();
    ASSERT_EQ(frames.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i].first);
        EXPECT_TRUE(frames[i].fin);
        EXPECT_EQ(frames[i].opcode, 2);
        // RFC 6455 requires a client to mask each frame it sends, the empty one included.
        EXPECT_TRUE(frames[i].masked);
        EXPECT_EQ(frames[i].lengthField, sizes[i].second);
        ASSERT_EQ(frames[i].payload.size(), sizes[i].first);
        for (size_t j = 0; j < sizes[i].first; ++j)
            ASSERT_EQ(frames[i].payload[j], static_cast<char>(j * 7));
    }
}

TEST_F(AsyncWebSocketTest, AnswersPingsAndPingsTheServer)
{
    std::vector<wspeer::ClientFrame> frames;
    std::atomic<bool> done{false};
    Server server([&](int fd) {
        wspeer::accept(fd);
        loopback::writeAll(fd, wspeer::frame(9, "are you there"));
        // The answer to the server's ping and at least one ping of the client's own.
        bool pong = false, ping = false;
        wspeer::ClientFrame frame;
        // The two frames may come in either order, and several pings may come before the pong, so
        // every frame is kept and the loop ends only when both kinds were seen.
        while ((!pong || !ping) && wspeer::readFrame(fd, frame)) {
            frames.push_back(frame);
            pong = pong || frame.opcode == 0xA;
            ping = ping || frame.opcode == 0x9;
        }
        done = true;
        loopback::waitForClose(fd);
    });
    make(server.port());
    // Set before the connection is opened; 50000 microseconds make a ping due every 50 ms, so the
    // test needn't wait long.
    m_ws->ping_interval = {0, 50000};
    ASSERT_TRUE(connect());
    runUntil([&] { return done.load(); });
    m_ws->close(m_ws);
    server.wait();
    bool pongSeen = false, pingSeen = false;
    for (const auto& frame : frames) {
        EXPECT_TRUE(frame.masked);
        if (frame.opcode == 0xA) {
            pongSeen = true;
            // A pong must return the payload of the ping it answers.
            EXPECT_EQ(frame.payload, "are you there");
        } else if (frame.opcode == 0x9) {
            pingSeen = true;
            // The client's own ping carries a single byte of value 1.
            EXPECT_EQ(frame.payload, "\x01");
        }
    }
    EXPECT_TRUE(pongSeen);
    EXPECT_TRUE(pingSeen);
}

TEST_F(AsyncWebSocketTest, ServerCloseIsEchoedThenDisconnectedAndClosedAndTheHandleOpensAgain)
{
    std::vector<wspeer::ClientFrame> closes;
    bool socketClosed = false;
    Server server(
        [&](int fd) {
            wspeer::accept(fd);
            // The same handler serves both connections; an empty `closes` marks the first. Only
            // the first server connection sends a close frame.
            if (closes.empty()) {
                // The payload is the close code 1000 (0x03E8, high byte first) followed by a
                // reason.
                loopback::writeAll(fd, wspeer::frame(8, std::string("\x03\xE8", 2) + "bye"));
                wspeer::ClientFrame frame;
                if (wspeer::readFrame(fd, frame))
                    closes.push_back(frame);
                // Records that the client ends the TCP connection by itself after the echo; the
                // test doesn't call close() in this part.
                socketClosed = loopback::waitForClose(fd);
                return;
            }
            loopback::writeAll(fd, wspeer::frame(2, "second"));
            loopback::waitForClose(fd);
        },
        2);
    make(server.port());
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_CLOSED));
    EXPECT_EQ(m_events.events,
              (std::vector<int>{ASYNC_WEBSOCKET_EVENT_CONNECTED, ASYNC_WEBSOCKET_EVENT_DISCONNECTED,
                                ASYNC_WEBSOCKET_EVENT_CLOSED}));
    EXPECT_FALSE(m_ws->is_connected(m_ws));

    // Without the reset, connect() would return on the first connection's event.
    m_events = {};
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    EXPECT_EQ(m_events.messages(), std::vector<std::string>{"second"});
    m_ws->close(m_ws);
    server.wait();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].opcode, 8);
    EXPECT_TRUE(closes[0].masked);
    // The echo repeats only the two bytes of the code; the reason "bye" is not sent back.
    EXPECT_EQ(closes[0].payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(socketClosed);
}

TEST_F(AsyncWebSocketTest, ProtocolViolationsFailTheConnection)
{
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t code; // of the client's close frame
        // False for the row whose bytes conform: its close is echoed without an error event.
        bool fails = true;
        std::vector<std::string> messages = {};
    };
    const std::string euro = "\xE2\x82\xAC";
    // A small limit keeps the oversize cases quick; the size rule is the same at any limit.
    const uint64_t limit = 4096;
    const uint64_t tooBig = limit + 1;
    // 0x82 is a final binary frame and 0x7F announces a 64-bit length. The loop adds 4097 (0x1001)
    // in eight bytes, high byte first: six zeros, 0x10, 0x01. No payload follows, so the client
    // has to refuse on the header alone.
    std::string oversizeHeader = "\x82\x7F";
    for (int shift = 56; shift >= 0; shift -= 8)
        oversizeHeader += static_cast<char>((tooBig >> shift) & 0xFF);
    // 2049 bytes here and 2048 in the continuation make 4097. Each frame is under the limit; only
    // the message as a whole exceeds it.
    std::string halfMessage = wspeer::frame(2, std::string(limit / 2 + 1, 'h'), false);
    // The close codes follow RFC 6455: 1002 for broken framing rules, 1007 for text that isn't
    // UTF-8, 1009 for too large. 0xC2 in the reserved-bit row is 0x82 with the bit 0x40 added. The
    // refused close codes are 0x03E7 (999), 0x03ED (1005, which must not be sent) and 0x1388
    // (5000, beyond the range in use).
    const std::vector<Case> cases = {
        {"oversize frame", oversizeHeader, 1009},
        {"oversize message", halfMessage + wspeer::frame(0, std::string(limit / 2, 'h')), 1009},
        {"fragmented ping", wspeer::frame(9, "x", false), 1002},
        {"long ping", wspeer::frame(9, std::string(126, 'x')), 1002},
        {"reserved bit without an extension", "\xC2\x01x", 1002},
        {"masked frame from the server", wspeer::frame(2, "x", true, true), 1002},
        {"reserved data opcode", wspeer::frame(3, "x"), 1002},
        {"reserved control opcode", wspeer::frame(0xB, ""), 1002},
        {"continuation with nothing to continue", wspeer::frame(0, "x"), 1002},
        {"new message inside a fragmented one", wspeer::frame(2, "a", false) + wspeer::frame(2, "b"), 1002},
        {"close code 999", wspeer::frame(8, std::string("\x03\xE7", 2)), 1002},
        {"close code 1005", wspeer::frame(8, std::string("\x03\xED", 2)), 1002},
        {"close code 5000", wspeer::frame(8, std::string("\x13\x88", 2)), 1002},
        {"close payload of one byte", wspeer::frame(8, "\x03"), 1002},
        {"close reason not UTF-8", wspeer::frame(8, std::string("\x03\xE8\xFF", 3)), 1007},
        {"text not UTF-8", wspeer::frame(1, "\xC3\x28"), 1007},
        {"text with a surrogate", wspeer::frame(1, "\xED\xA0\x80"), 1007},
        {"fragmented text not UTF-8", wspeer::frame(1, "\xE2\x82", false) + wspeer::frame(0, "\x28"), 1007},
        // What conforms is taken: a character split between fragments, a close code for private use.
        {"valid text, then close 4000",
         wspeer::frame(1, "price " + euro.substr(0, 2), false) + wspeer::frame(0, euro.substr(2))
             + wspeer::frame(8, std::string("\x0F\xA0", 2) + "done"),
         4000,
         false,
         {"price " + euro}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wspeer::ClientFrame close;
        Server server([&](int fd) {
            wspeer::accept(fd);
            loopback::writeAll(fd, c.bytes);
            // The next frame from the client must be its close frame, whether it reports a
            // violation or echoes the server's code.
            wspeer::readFrame(fd, close);
            loopback::waitForClose(fd);
        });
        make(server.port());
        // Checks the default limit before the next line replaces it for this handle.
        EXPECT_EQ(m_ws->max_message_size, ASYNC_WEBSOCKET_MAX_MESSAGE_SIZE);
        m_ws->max_message_size = limit;
        ASSERT_TRUE(connect());
        ASSERT_TRUE(runUntil([&] { return m_events.count(ASYNC_WEBSOCKET_EVENT_CLOSED) > 0; }));
        server.wait();
        // Builds the full event list: connected, then the messages of the row, then an error if it
        // fails, then disconnected and closed. For the last row that is connected, receive,
        // disconnected, closed.
        std::vector<int> expected{ASYNC_WEBSOCKET_EVENT_CONNECTED};
        expected.insert(expected.end(), c.messages.size(), ASYNC_WEBSOCKET_EVENT_RECEIVE);
        if (c.fails)
            expected.push_back(ASYNC_WEBSOCKET_EVENT_ERROR);
        expected.insert(expected.end(), {ASYNC_WEBSOCKET_EVENT_DISCONNECTED, ASYNC_WEBSOCKET_EVENT_CLOSED});
        EXPECT_EQ(m_events.events, expected);
        EXPECT_EQ(m_events.messages(), c.messages);
        EXPECT_EQ(close.opcode, 8);
        // The code goes high byte first: 1002 is 0x03EA, so 0x03, 0xEA. The comparison is exact,
        // so a reason text after the code would fail it.
        EXPECT_EQ(close.payload, std::string({static_cast<char>(c.code >> 8), static_cast<char>(c.code & 0xFF)}));
        m_ws->destroy(m_ws);
        m_ws = nullptr;
        m_events = {};
    }
}

TEST_F(AsyncWebSocketTest, OpenTimeOutRunsUntilTheUpgradeIsAnswered)
{
    // The server takes the connection and the request and never answers.
    Server server([](int fd) {
        wspeer::readRequest(fd);
        loopback::waitForClose(fd);
    });
    make(server.port());
    // The TCP connection succeeds, so a limit that covered only connecting would never fire here.
    ASSERT_EQ(m_ws->open(m_ws, 1), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT));
    m_ws->close(m_ws);
    server.wait();
    // The time-out alone doesn't close the handle: the closed event comes from the close() above.
    // There is no disconnected event, since the upgrade never happened.
    EXPECT_EQ(m_events.events, (std::vector<int>{ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT, ASYNC_WEBSOCKET_EVENT_CLOSED}));

    // An upgrade answered in time leaves no time-out armed behind it.
    m_events = {};
    Server answering([](int fd) {
        wspeer::accept(fd);
        loopback::waitForClose(fd);
    });
    // Needed before make(), which overwrites m_ws.
    m_ws->destroy(m_ws);
    make(answering.port());
    ASSERT_EQ(m_ws->open(m_ws, 1), ASYNC_SOCKET_OK);
    EXPECT_TRUE(m_ws->open_timer_armed);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_CONNECTED));
    // Taking the answer disarms the timer; left armed, it could report an open time-out on a
    // connection that is up.
    EXPECT_FALSE(m_ws->open_timer_armed);
    m_ws->close(m_ws);
}

TEST_F(AsyncWebSocketTest, AFailedOpenIsReportedOnceThoughTheConnectionThenEndsAndTheTimeOutPasses)
{
    // Each peer refuses and then closes the connection: the refusal is the open's one failure;
    // neither the end of the stream nor the open time-out adds another.
    struct Case {
        const char* name;
        int proxyType; // PROXY_TYPE_DIRECT: the peer is the WebSocket server itself
        std::string answer;
        int event;
    };
    // The length is given because the reply begins with a zero byte, which would otherwise end the
    // string at once. 0x5b is 91, the code for a rejected request.
    const std::string socksRefusal("\x00\x5b\x00\x00\x00\x00\x00\x00", 8);
    const std::vector<Case> cases = {
        {"HTTP proxy refuses", PROXY_TYPE_HTTP, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_PROXY_ERROR},
        {"HTTP proxy wants credentials", PROXY_TYPE_HTTP,
         "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
         ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR},
        {"SOCKS proxy refuses", PROXY_TYPE_SOCKS, socksRefusal, ASYNC_WEBSOCKET_EVENT_PROXY_ERROR},
        {"server refuses the upgrade with 403", PROXY_TYPE_DIRECT,
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR},
        {"server fails the upgrade with 500", PROXY_TYPE_DIRECT,
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR},
        {"server closes without an answer", PROXY_TYPE_DIRECT, "", ASYNC_WEBSOCKET_EVENT_EOF},
    };
    const int openTimeoutSec = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server peer([&](int fd) {
            // Reads the whole request before answering. A SOCKS request with an empty user id is 9
            // bytes: version, command, two of port, four of address and the closing zero.
            if (c.proxyType == PROXY_TYPE_SOCKS)
                loopback::readExactly(fd, 9);
            else
                loopback::readUntil(fd, "\r\n\r\n");
            // The handler returns after this, which closes the connection right behind the
            // refusal. In the last row the answer is empty and the close is all the client gets.
            loopback::writeAll(fd, c.answer);
        });
        proxy_param_s proxy{const_cast<char*>("127.0.0.1"), peer.port(), c.proxyType, nullptr, nullptr};
        // Behind a proxy the target port 9 is never dialled by the client: the proxy refuses
        // before there is a tunnel.
        if (c.proxyType == PROXY_TYPE_DIRECT)
            make(peer.port());
        else
            make(9, "/relay", &proxy);
        // Taken before open(), so the time measured from here is never shorter than the time the
        // open timer has run.
        const auto opened = std::chrono::steady_clock::now();
        ASSERT_EQ(m_ws->open(m_ws, openTimeoutSec), ASYNC_SOCKET_OK);
        ASSERT_TRUE(runUntilEvent(c.event));
        peer.wait();
        // Past the open time-out, with the peer's close long read.
        const auto observed = std::chrono::seconds(openTimeoutSec) + std::chrono::milliseconds(300)
            - (std::chrono::steady_clock::now() - opened);
        // Runs the loop for what is left of 1300 ms since the open: if the event took 200 ms,
        // another 1100. An open timer left armed would fire within that time.
        runUntil([] { return false; },
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(observed).count()));
        EXPECT_EQ(m_events.events, std::vector<int>{c.event});
        EXPECT_FALSE(m_ws->open_timer_armed);
        m_ws->close(m_ws);
        // close() adds its closed event but no disconnected one, since the handle never got as far
        // as connected.
        EXPECT_EQ(m_events.events, (std::vector<int>{c.event, ASYNC_WEBSOCKET_EVENT_CLOSED}));
        m_ws->destroy(m_ws);
        m_ws = nullptr;
        m_events = {};
    }
}

TEST_F(AsyncWebSocketTest, AnotherThreadSendsWhileTheLoopReceivesAndAnswersPings)
{
    // 200 messages with a ping after every tenth make 20 pings, and so 20 pongs to wait for.
    const int count = 200;
    std::atomic<int> pongs{0};
    Server server([&](int fd) {
        wspeer::accept(fd);
        // Every message comes back as a server frame; every tenth is followed by a ping, which
        // the loop thread answers while the other thread sends.
        int echoed = 0;
        wspeer::ClientFrame frame;
        // Needs both counts, because pongs and messages arrive mixed and the last pong can come
        // after the last message.
        while ((echoed < count || pongs < count / 10) && wspeer::readFrame(fd, frame)) {
            if (frame.opcode == 0xA) {
                ++pongs;
                continue;
            }
            loopback::writeAll(fd, wspeer::frame(2, frame.payload));
            if (++echoed % 10 == 0)
                loopback::writeAll(fd, wspeer::frame(9, std::to_string(echoed)));
        }
        loopback::waitForClose(fd);
    });
    make(server.port());
    ASSERT_TRUE(connect());
    std::atomic<int> failures{0};
    // Message i carries 5 * i dots, so each differs in content and length. The sizes run from 9 to
    // 1006 bytes and cross from the short length form to the 16-bit one.
    auto message = [](int i) { return "message " + std::to_string(i) + std::string(static_cast<size_t>(i) * 5, '.'); };
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) {
            std::string payload = message(i);
            // Failures are only counted here and checked on the main thread after the join.
            if (m_ws->send(m_ws, payload.data(), payload.size()) != ASYNC_WEBSOCKET_OK)
                ++failures;
        }
    });
    // The result is kept and not asserted at once: leaving the test with the sender still joinable
    // would end the program through std::terminate.
    bool all =
        runUntil([&] { return m_events.count(ASYNC_WEBSOCKET_EVENT_RECEIVE) == count && pongs == count / 10; }, 20000);
    // The sender uses m_ws, so it must be finished before the handle is closed.
    sender.join();
    m_ws->close(m_ws);
    ASSERT_TRUE(all);
    EXPECT_EQ(failures, 0);
    std::vector<std::string> messages = m_events.messages();
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(messages[i], message(i));
}

TEST_F(AsyncWebSocketTest, TalksToAServerAtAnIpv6Address)
{
    if (!loopback::ipv6LoopbackUsable())
        GTEST_SKIP() << loopback::kNoIpv6Loopback;
    std::string request;
    std::string received;
    Server server(
        [&](int fd) {
            request = wspeer::accept(fd, wspeer::frame(2, "over IPv6"));
            wspeer::ClientFrame frame;
            if (wspeer::readFrame(fd, frame))
                received = frame.payload;
            loopback::waitForClose(fd);
        },
        1, 8, AF_INET6);
    // The handle is created here because make() always uses 127.0.0.1. In a URL the brackets
    // separate the address's colons from the one before the port.
    const std::string url = "ws://[::1]:" + std::to_string(server.port()) + "/relay";
    ASSERT_EQ(async_websocket_create(&m_ws, url.c_str(), nullptr, nullptr, WebSocketEvents::callback, &m_events,
                                     ASYNC_SOCKET_FLAG_THREADSAFE, 0, 10),
              ASYNC_WEBSOCKET_OK);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    EXPECT_EQ(m_events.messages(), std::vector<std::string>{"over IPv6"});
    ASSERT_EQ(m_ws->send(m_ws, "and back", 8), ASYNC_WEBSOCKET_OK);
    // The message is only queued by send(); flushing runs the loop until it is out, before close()
    // ends the connection.
    ASSERT_TRUE(m_ws->flush(m_ws, 5000) == ASYNC_SOCKET_OK);
    m_ws->close(m_ws);
    server.wait();
    EXPECT_EQ(received, "and back");
    // An IPv6 address stands in brackets wherever a host does in the request.
    EXPECT_EQ(wspeer::headerValue(request, "Host"), "[::1]");
    EXPECT_EQ(wspeer::headerValue(request, "Origin"), "http://[::1]");
}

TEST_F(AsyncWebSocketTest, SocketEventsBecomeWebSocketEvents)
{
    {
        SCOPED_TRACE("peer closes after the upgrade");
        // The handler returns right after the upgrade, so the TCP connection ends without a close
        // frame.
        Server server([](int fd) { wspeer::accept(fd); });
        make(server.port());
        ASSERT_TRUE(connect());
        ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_EOF));
        m_ws->close(m_ws);
        // An end without a close frame is reported as eof. Even though the upgrade had happened,
        // no disconnected event follows, and closed comes only with the test's own close().
        EXPECT_EQ(m_events.events,
                  (std::vector<int>{ASYNC_WEBSOCKET_EVENT_CONNECTED, ASYNC_WEBSOCKET_EVENT_EOF,
                                    ASYNC_WEBSOCKET_EVENT_CLOSED}));
    }
    // The second block uses the same fixture, so the handle and the record are cleared as TearDown
    // and a new test would do.
    m_ws->destroy(m_ws);
    m_ws = nullptr;
    m_events = {};
    {
        SCOPED_TRACE("proxy wants credentials");
        Server proxyServer([](int fd) {
            loopback::readUntil(fd, "\r\n\r\n");
            loopback::writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
            loopback::waitForClose(fd);
        });
        proxy_param_s proxy{const_cast<char*>("127.0.0.1"), proxyServer.port(), PROXY_TYPE_HTTP, nullptr, nullptr};
        make(9, "/relay", &proxy);
        ASSERT_EQ(m_ws->open(m_ws, 0), ASYNC_SOCKET_OK);
        ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR));
        m_ws->close(m_ws);
        // Never upgraded: no disconnected event.
        EXPECT_EQ(m_events.events,
                  (std::vector<int>{ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR, ASYNC_WEBSOCKET_EVENT_CLOSED}));
    }
}

// Has no handle of its own, so each test destroys what it creates.
class AsyncWebSocketCreateTest : public SocketLayerTest { };

TEST_F(AsyncWebSocketCreateTest, UrlPartsAndDefaults)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
    };
    // Missing parts become ws, localhost, port 11000 and the path "/". The path loses its query,
    // and the scheme keeps its letter case, so code that compares it must allow for "WSS".
    const std::vector<Case> cases = {
        {"/control", "ws", "localhost", 11000, "/control"},
        {"ws://relay.example.org/audio?x=1", "ws", "relay.example.org", 11000, "/audio"},
        {"WSS://relay.example.org:443", "WSS", "relay.example.org", 443, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        async_websocket* ws = nullptr;
        ASSERT_EQ(async_websocket_create(&ws, c.url, nullptr, nullptr, nullptr, nullptr, 1, 0, 10), ASYNC_WEBSOCKET_OK);
        EXPECT_EQ(ws->scheme, c.scheme);
        EXPECT_EQ(ws->host, c.host);
        EXPECT_EQ(ws->port, c.port);
        EXPECT_EQ(ws->path, c.path);
        EXPECT_EQ(strlen(ws->key), 24u);
        // The value the server must answer with is ready as soon as the handle is created, before
        // any connection.
        EXPECT_EQ(std::string(ws->expected_accept), wspeer::acceptFor(ws->key));
        EXPECT_FALSE(ws->is_connected(ws));
        EXPECT_EQ(ws->reserved(ws), ASYNC_WEBSOCKET_RESERVED);
        ws->destroy(ws);
    }
    // Starts as a made-up non-null value, so the check below shows that a failed create writes
    // null. The pointer is never followed.
    async_websocket* ws = reinterpret_cast<async_websocket*>(1);
    EXPECT_EQ(async_websocket_create(&ws, "ws://[broken", nullptr, nullptr, nullptr, nullptr, 1, 0, 10),
              ASYNC_WEBSOCKET_INVALID);
    EXPECT_EQ(ws, nullptr);
}

TEST_F(AsyncWebSocketCreateTest, HeadersRefuseMissingPartsAndLineBreaks)
{
    async_websocket* ws = nullptr;
    ASSERT_EQ(async_websocket_create(&ws, "ws://127.0.0.1/x", nullptr, nullptr, nullptr, nullptr, 1, 0, 10),
              ASYNC_WEBSOCKET_OK);
    EXPECT_EQ(ws->set_header(ws, nullptr, "v"), ASYNC_WEBSOCKET_INVALID);
    EXPECT_EQ(ws->add_header(ws, "Name", nullptr), ASYNC_WEBSOCKET_INVALID);
    // A line break in a value would end the header line and let the rest pass as a header of its
    // own, here "Injected: yes". Names and cookie values are held to the same rule, and a lone
    // line feed is enough to be refused.
    EXPECT_EQ(ws->set_header(ws, "X-Test", "a\r\nInjected: yes"), ASYNC_WEBSOCKET_INVALID);
    EXPECT_EQ(ws->add_header(ws, "X-Test\n", "a"), ASYNC_WEBSOCKET_INVALID);
    EXPECT_EQ(ws->set_cookie(ws, "_relay_session", "v\r\n"), ASYNC_WEBSOCKET_INVALID);
    // A refused call must leave nothing behind, not even the valid half of the pair.
    EXPECT_TRUE(ws->request_headers.empty());
    ws->destroy(ws);
}

TEST(AsyncWebSocketEventNameTest, NamesEveryEvent)
{
    // The position in the list is the event's number, so a new event belongs at the end and moves
    // the first unknown number, now 12, up by one.
    const std::vector<const char*> names = {
        "connected",   "receive",          "pong", "error",        "handshake error", "handshake client error",
        "proxy error", "proxy auth error", "eof",  "disconnected", "closed",          "open timeout"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_STREQ(async_websocket_event_name(static_cast<int>(i)), names[i]);
    EXPECT_STREQ(async_websocket_event_name(12), "unknown");
    EXPECT_STREQ(async_websocket_event_name(-1), "unknown");
}

} // namespace async_web_socket_test
