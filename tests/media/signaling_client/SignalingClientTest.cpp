#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/WebSocketPeer.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/signaling_client/signal_frame.h"
#include "media/signaling_client/signaling_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using loopback::Server;

struct Received {
    int event;
    std::string payload;
    bool hasPayload;

    bool operator==(const Received& other) const
    {
        return event == other.event && payload == other.payload && hasPayload == other.hasPayload;
    }
};

std::ostream& operator<<(std::ostream& out, const Received& r)
{
    return out << "{" << r.event << ", \"" << r.payload << "\", " << r.hasPayload << "}";
}

struct LogLine {
    int level;
    std::string text;
    std::string file;
};

class SignalingClientTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        if (m_client)
            m_client->destroy(m_client);
    }

    signaling_client* make(uint16_t port, const proxy_param_s* proxy = nullptr)
    {
        m_url = "ws://127.0.0.1:" + std::to_string(port) + "/video/control";
        EXPECT_EQ(signaling_client_create(&m_client, m_url.c_str(), "relay-cookie", proxy, callback, this), 0);
        if (m_client)
            m_client->set_log_function(m_client, logFunction, this);
        return m_client;
    }

    static void callback(signaling_client*, int event, const uint8_t* payload, size_t length, void* self)
    {
        static_cast<SignalingClientTest*>(self)->m_received.push_back(
            {event, payload ? std::string(reinterpret_cast<const char*>(payload), length) : std::string(),
             payload != nullptr});
    }

    static void logFunction(signaling_client*, int level, const char* text, const char* file, int, void* self)
    {
        static_cast<SignalingClientTest*>(self)->m_log.push_back({level, text, file});
    }

    bool hasEvent(int event) const
    {
        for (const Received& r : m_received)
            if (r.event == event)
                return true;
        return false;
    }

    bool logged(int level, const std::string& text) const
    {
        for (const LogLine& line : m_log)
            if (line.level == level && line.text == text)
                return true;
        return false;
    }

    template <class Condition>
    bool runUntil(Condition done, int timeoutMs = loopback::kTimeoutMs)
    {
        return ::runUntil(m_client->websocket->get_socket(m_client->websocket), done, timeoutMs);
    }

    std::string m_url;
    signaling_client* m_client = nullptr;
    std::vector<Received> m_received;
    std::vector<LogLine> m_log;
};

TEST_F(SignalingClientTest, OpensWithTheRelayCookieAndControlVersion)
{
    std::string request;
    Server server([&](int fd) {
        request = wspeer::accept(fd);
        loopback::waitForClose(fd);
    });
    signaling_client* client = make(server.port());
    ASSERT_EQ(client->set_header(client, "X-Kivo-Control-Version", "2"), 0);
    EXPECT_EQ(client->set_header(client, "X-Bad", "a\r\nb"), -1);
    ASSERT_EQ(client->open(client), 0);
    ASSERT_TRUE(runUntil([&] { return hasEvent(SIGNALING_CLIENT_EVENT_CONNECTED); }));
    EXPECT_TRUE(client->is_connected(client));
    EXPECT_EQ(client->close(client), 0);
    server.wait();

    EXPECT_EQ(wspeer::headerValue(request, "Cookie"), "_relay_session=relay-cookie");
    EXPECT_EQ(wspeer::headerValue(request, "X-Kivo-Control-Version"), "2");
    EXPECT_EQ(m_received,
              (std::vector<Received>{{SIGNALING_CLIENT_EVENT_CONNECTED, "", false},
                                     {SIGNALING_CLIENT_EVENT_DISCONNECTED, "", false},
                                     {SIGNALING_CLIENT_EVENT_CLOSED, "", false}}));
    EXPECT_TRUE(logged(QLOG_LOGGER_INFO, "opening " + m_url));
    EXPECT_TRUE(logged(QLOG_LOGGER_DEBUG, "websocket connect"));
    EXPECT_TRUE(logged(QLOG_LOGGER_ERROR, "failed to set header"));
    EXPECT_TRUE(logged(QLOG_LOGGER_DEBUG, "websocket closed"));
    for (const LogLine& line : m_log)
        EXPECT_EQ(line.file, "signaling_client.c");
}

TEST_F(SignalingClientTest, FramesBecomeEventsByType)
{
    Server server([&](int fd) {
        std::string frames;
        const std::vector<std::string> messages = {std::string("\x01"
                                                               "audio",
                                                               6),
                                                   std::string("\x02"
                                                               "video",
                                                               6),
                                                   std::string("\x03"
                                                               "screen",
                                                               7),
                                                   std::string("\x04"
                                                               "roster",
                                                               7),
                                                   std::string("\x09"
                                                               "xy",
                                                               3),
                                                   std::string(),
                                                   std::string("\x02", 1)};
        for (const std::string& message : messages)
            frames += wspeer::frame(2, message);
        frames += wspeer::frame(0xA, "");
        wspeer::accept(fd, frames);
        loopback::waitForClose(fd);
    });
    signaling_client* client = make(server.port());
    ASSERT_EQ(client->open(client), 0);
    ASSERT_TRUE(runUntil([&] { return hasEvent(SIGNALING_CLIENT_EVENT_PONG); }));
    client->close(client);
    m_received.resize(m_received.size() - 2); // disconnected, closed
    EXPECT_EQ(m_received,
              (std::vector<Received>{
                  {SIGNALING_CLIENT_EVENT_CONNECTED, "", false},
                  {SIGNALING_CLIENT_EVENT_AUDIO_SIGNAL, "audio", true},
                  {SIGNALING_CLIENT_EVENT_VIDEO_SIGNAL, "video", true},
                  {SIGNALING_CLIENT_EVENT_SCREEN_SIGNAL, "screen", true},
                  {SIGNALING_CLIENT_EVENT_ROSTER_SIGNAL, "roster", true},
                  {SIGNALING_CLIENT_EVENT_OTHER_SIGNAL, "xy", true},
                  // The empty message.
                  {SIGNALING_CLIENT_EVENT_FRAME_ERROR, "", false},
                  // The type byte alone: a frame error, then the signal without payload.
                  {SIGNALING_CLIENT_EVENT_FRAME_ERROR, "", false},
                  {SIGNALING_CLIENT_EVENT_VIDEO_SIGNAL, "", false},
                  {SIGNALING_CLIENT_EVENT_PONG, "", false},
              }));
    EXPECT_TRUE(logged(QLOG_LOGGER_ERROR, "_signaling_client_frame_wrap error size=0"));
    EXPECT_TRUE(logged(QLOG_LOGGER_DEBUG, "video signal calling back with event=7; size=5"));
    EXPECT_TRUE(logged(QLOG_LOGGER_DEBUG, "unknown signal calling back with event=0; size=2"));
}

TEST_F(SignalingClientTest, SendsTypedFramesFromAnotherThreadWhileTheLoopRuns)
{
    std::vector<wspeer::ClientFrame> frames;
    Server server([&](int fd) {
        wspeer::accept(fd);
        wspeer::ClientFrame frame;
        while (frames.size() < 2 && wspeer::readFrame(fd, frame))
            frames.push_back(frame);
        loopback::writeAll(fd,
                           wspeer::frame(2,
                                         std::string("\x04"
                                                     "done",
                                                     5)));
        loopback::waitForClose(fd);
    });
    signaling_client* client = make(server.port());
    ASSERT_EQ(client->open(client), 0);
    ASSERT_TRUE(runUntil([&] { return hasEvent(SIGNALING_CLIENT_EVENT_CONNECTED); }));

    std::string video(100, '\0');
    for (size_t i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i);
    std::atomic<int> sent{-2};
    std::thread sender([&] {
        int a = client->send_video(client, reinterpret_cast<const uint8_t*>(video.data()), video.size());
        int b = client->send_frame(client, SIGNAL_FRAME_TYPE_ROSTER, reinterpret_cast<const uint8_t*>("r"), 1);
        sent = a == 0 && b == 0 ? 0 : -1;
    });
    // The signaler's loop: runs until the owner ends it from its callback.
    struct Stopper {
        static void stopOnRoster(signaling_client* c, int event, const uint8_t* p, size_t n, void* self)
        {
            callback(c, event, p, n, self);
            if (event == SIGNALING_CLIENT_EVENT_ROSTER_SIGNAL)
                c->loopexit(c);
        }
    };
    client->callback = Stopper::stopOnRoster;
    EXPECT_EQ(client->loop(client, 8), 0);
    sender.join();
    client->close(client);
    server.wait();
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 2);
    EXPECT_EQ(frames[0].payload, "\x02" + video);
    EXPECT_EQ(frames[1].payload, "\x04r");
    EXPECT_TRUE(hasEvent(SIGNALING_CLIENT_EVENT_ROSTER_SIGNAL));
}

TEST_F(SignalingClientTest, ConnectionProblemsBecomeEvents)
{
    struct Case {
        const char* name;
        std::function<void(int)> serve;
        bool throughProxy;
        std::vector<int> events; // before the close
    };
    const std::vector<Case> cases = {
        {"upgrade refused with 401",
         [](int fd) {
             wspeer::readRequest(fd);
             loopback::writeAll(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
             loopback::waitForClose(fd);
         },
         false,
         {}},
        {"upgrade refused with 503",
         [](int fd) {
             wspeer::readRequest(fd);
             loopback::writeAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
             loopback::waitForClose(fd);
         },
         false,
         {SIGNALING_CLIENT_EVENT_ERROR}},
        {"relay closes the stream",
         [](int fd) { wspeer::accept(fd); },
         false,
         {SIGNALING_CLIENT_EVENT_CONNECTED, SIGNALING_CLIENT_EVENT_EOF}},
        {"relay sends a close frame",
         [](int fd) {
             wspeer::accept(fd, wspeer::frame(8, std::string("\x03\xE8", 2)));
             loopback::waitForClose(fd);
         },
         false,
         {SIGNALING_CLIENT_EVENT_CONNECTED, SIGNALING_CLIENT_EVENT_DISCONNECTED, SIGNALING_CLIENT_EVENT_CLOSED}},
        {"proxy refuses",
         [](int fd) {
             loopback::readUntil(fd, "\r\n\r\n");
             loopback::writeAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
             loopback::waitForClose(fd);
         },
         true,
         {SIGNALING_CLIENT_EVENT_PROXY_ERROR}},
        {"proxy wants credentials",
         [](int fd) {
             loopback::readUntil(fd, "\r\n\r\n");
             loopback::writeAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
             loopback::waitForClose(fd);
         },
         true,
         {SIGNALING_CLIENT_EVENT_PROXY_AUTH_ERROR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(c.serve);
        proxy_param_s proxy{const_cast<char*>("127.0.0.1"), server.port(), PROXY_TYPE_HTTP, nullptr, nullptr};
        signaling_client* client = make(c.throughProxy ? 9 : server.port(), c.throughProxy ? &proxy : nullptr);
        ASSERT_EQ(client->open(client), 0);
        size_t expected = c.events.size();
        // A 4xx refusal is only logged.
        runUntil([&] {
            return m_received.size() >= expected
                && (expected > 0 || logged(QLOG_LOGGER_DEBUG, "unknown websocket event"));
        });
        // Give a wrong extra event the chance to show.
        runUntil([] { return false; }, 100);
        std::vector<int> events;
        for (const Received& r : m_received)
            events.push_back(r.event);
        EXPECT_EQ(events, c.events);
        client->close(client);
        client->destroy(client);
        m_client = nullptr;
        m_received.clear();
        m_log.clear();
        server.wait();
    }
}

TEST_F(SignalingClientTest, CreationNeedsACallbackAndCloseNeedsAConnection)
{
    signaling_client* client = reinterpret_cast<signaling_client*>(1);
    EXPECT_EQ(signaling_client_create(&client, "ws://127.0.0.1/x", "c", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(signaling_client_create(&client, "ws://[broken", "c", nullptr, callback, this), -1);
    client = make(9);
    EXPECT_EQ(client->close(client), -1);
    EXPECT_TRUE(logged(QLOG_LOGGER_ERROR, "websocket close failed"));
    EXPECT_FALSE(client->is_connected(client));
}

TEST(SignalFrameTest, ParsesTypeAndPayload)
{
    struct Case {
        std::string bytes;
        bool ok;
        signal_frame_type type;
        std::string payload;
        bool hasPayload;
    };
    const std::vector<Case> cases = {
        {"", false, SIGNAL_FRAME_TYPE_UNKNOWN, "", false},
        {std::string("\x02", 1), true, SIGNAL_FRAME_TYPE_VIDEO, "", false},
        {std::string("\x01"
                     "abc",
                     4),
         true, SIGNAL_FRAME_TYPE_AUDIO, "abc", true},
        {std::string("\x04"
                     "r",
                     2),
         true, SIGNAL_FRAME_TYPE_ROSTER, "r", true},
        {std::string("\x00"
                     "z",
                     2),
         true, SIGNAL_FRAME_TYPE_UNKNOWN, "z", true},
        {std::string("\x09"
                     "rest",
                     5),
         true, SIGNAL_FRAME_TYPE_UNKNOWN, "rest", true},
    };
    for (const Case& c : cases) {
        signal_frame_type type = SIGNAL_FRAME_TYPE_UNKNOWN;
        const uint8_t* payload = nullptr;
        size_t length = 99;
        ASSERT_EQ(signal_frame_parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &type, &payload,
                                     &length),
                  c.ok)
            << c.bytes;
        if (!c.ok)
            continue;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(payload != nullptr, c.hasPayload);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload ? payload : reinterpret_cast<const uint8_t*>("")),
                              length),
                  c.payload);
    }
    std::vector<uint8_t> frame =
        signal_frame_build(SIGNAL_FRAME_TYPE_SCREEN, reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_EQ(frame, (std::vector<uint8_t>{3, 'a', 'b'}));
    const std::vector<std::pair<int, const char*>> names = {{1, "audio signal"},   {2, "video signal"},
                                                            {3, "screen signal"},  {4, "roster signal"},
                                                            {0, "unknown signal"}, {9, "unknown signal"}};
    for (const auto& [type, name] : names)
        EXPECT_STREQ(signal_frame_type_name(type), name);
}

} // namespace
