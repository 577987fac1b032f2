/*
 * Runs the client's async_websocket against a Node.js server in a child process, checking a whole
 * connection from handshake to close. The client's callback stores event codes and received
 * messages in the fixture, and the test pumps the socket until those vectors meet a condition.
 * Later steps count on the earlier ones, since messages are indexed by arrival. The server's side
 * is judged from the text it prints.
 */
#include "tests/support/core/ChildProcess.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/audio_client/net/async_websocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace async_web_socket_ws_peer_test {

using namespace std::chrono_literals;

// The `ws` package's server (tests/fakes/ws_peer.js) against our client: another
// implementation's idea of the handshake, framing, pings and the closing handshake.
class AsyncWebSocketWsPeerTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        // Still null when the test stopped before the socket was created, for instance because the
        // peer did not start.
        if (m_ws)
            m_ws->destroy(m_ws);
    }

    // Gets the fixture back through the user pointer given to async_websocket_create. The bytes
    // are copied into a string, so the test can compare them after the callback has returned.
    static void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void* self)
    {
        auto* test = static_cast<AsyncWebSocketWsPeerTest*>(self);
        test->m_events.push_back(event);
        if (event == ASYNC_WEBSOCKET_EVENT_RECEIVE)
            test->m_messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }

    template <class Condition>
    bool runUntil(Condition done)
    {
        return ::runUntil(m_ws->get_socket(m_ws), done);
    }

    async_websocket* m_ws = nullptr;
    std::vector<int> m_events;
    std::vector<std::string> m_messages;
};

TEST_F(AsyncWebSocketWsPeerTest, TalksToTheWsPackage)
{
    ChildProcess peer({"node", KIVO_FAKES_DIR "/ws_peer.js"});
    ASSERT_TRUE(peer.started());
    // Waiting for the newline, not just for output, keeps sscanf from reading a port number that
    // is only partly written.
    ASSERT_TRUE(peer.waitForOutput("\n", 10s)) << peer.output();
    int port = 0;
    ASSERT_EQ(sscanf(peer.output().c_str(), "port %d", &port), 1) << peer.output();

    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/peer";
    ASSERT_EQ(async_websocket_create(&m_ws, url.c_str(), nullptr, nullptr, callback, this, ASYNC_SOCKET_FLAG_THREADSAFE,
                                     0, 10),
              ASYNC_WEBSOCKET_OK);
    ASSERT_EQ(m_ws->open(m_ws, 5), ASYNC_SOCKET_OK);
    // The peer's first message: 70,000 bytes, in the 64-bit length form.
    ASSERT_TRUE(runUntil([&] { return m_messages.size() == 1; }));
    EXPECT_EQ(m_events.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    EXPECT_EQ(m_messages[0], std::string(70000, '\x07'));

    ASSERT_EQ(m_ws->send(m_ws, "echo me", 7), ASYNC_WEBSOCKET_OK);
    ASSERT_TRUE(runUntil([&] { return m_messages.size() == 2; }));
    EXPECT_EQ(m_messages[1], "echo me");

    // The peer saw our pong to its ping, then closes on request: our answer completes its
    // closing handshake (1000, not 1006).
    ASSERT_EQ(m_ws->send(m_ws, "close", 5), ASYNC_WEBSOCKET_OK);
    // The empty check must come first, because back() on an empty vector is undefined.
    ASSERT_TRUE(runUntil([&] { return !m_events.empty() && m_events.back() == ASYNC_WEBSOCKET_EVENT_CLOSED; }));
    EXPECT_TRUE(peer.waitForOutput("close ", 5s));
    // The wait above can end with the status code still unwritten, so this one lasts until the
    // line holding "close " is complete.
    peer.waitForOutput([](const std::string& out) { return out.find('\n', out.find("close ")) != std::string::npos; },
                       2s);
    EXPECT_NE(peer.output().find("protocol kivo"), std::string::npos) << peer.output();
    EXPECT_NE(peer.output().find("pong 6b69766f"), std::string::npos) << peer.output();
    EXPECT_NE(peer.output().find("close 1000"), std::string::npos) << peer.output();
    // Exact order and count: the two receives are the 70,000-byte message and the echo, so the
    // ping produced no event.
    EXPECT_EQ(
        m_events,
        (std::vector<int>{ASYNC_WEBSOCKET_EVENT_CONNECTED, ASYNC_WEBSOCKET_EVENT_RECEIVE, ASYNC_WEBSOCKET_EVENT_RECEIVE,
                          ASYNC_WEBSOCKET_EVENT_DISCONNECTED, ASYNC_WEBSOCKET_EVENT_CLOSED}));
}

} // namespace async_web_socket_ws_peer_test
