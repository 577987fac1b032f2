/*
 * Runs the client against a WebSocket server in a separate Node process, covering the handshake, a
 * large message, an echo, a ping and a close started by the server. The child prints its port
 * first, which the test needs to build the URL, and later prints what it saw of the client. Client
 * events and messages are collected by the callback, while the server's side is judged from the
 * child's output, so both must be waited for.
 */
#include "ChildProcess.h"
#include "SocketTestSupport.h"

#include "async_websocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The `ws` package's server (tests/fakes/ws_peer.js) against our client: another
// implementation's idea of the handshake, framing, pings and the closing handshake.
class AsyncWebSocketWsPeerTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        // Null when the test stopped before the client was created, for example because the child
        // did not start.
        if (ws_)
            ws_->destroy(ws_);
    }

    static void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void* self)
    {
        auto* test = static_cast<AsyncWebSocketWsPeerTest*>(self);
        test->events_.push_back(event);
        if (event == ASYNC_WEBSOCKET_EVENT_RECEIVE)
            test->messages_.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }

    template <class Condition>
    bool runUntil(Condition done)
    {
        // The leading :: is needed: without it the name would find this member, not the shared
        // helper. ws_ must already exist.
        return ::runUntil(ws_->get_socket(ws_), done);
    }

    async_websocket* ws_ = nullptr;
    std::vector<int> events_;
    std::vector<std::string> messages_;
};

TEST_F(AsyncWebSocketWsPeerTest, TalksToTheWsPackage)
{
    ChildProcess peer({"node", KIVO_FAKES_DIR "/ws_peer.js"});
    ASSERT_TRUE(peer.started());
    // Waiting for the line end makes sure the whole port number is there; a partial read of the
    // digits would parse as a different port.
    ASSERT_TRUE(peer.waitForOutput("\n", 10s)) << peer.output();
    int port = 0;
    ASSERT_EQ(sscanf(peer.output().c_str(), "port %d", &port), 1) << peer.output();

    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/peer";
    ASSERT_EQ(async_websocket_create(&ws_, url.c_str(), nullptr, nullptr, callback, this, ASYNC_SOCKET_FLAG_THREADSAFE,
                                     0, 10),
              ASYNC_WEBSOCKET_OK);
    ASSERT_EQ(ws_->open(ws_, 5), ASYNC_SOCKET_OK);
    // The peer's first message: 70,000 bytes, in the 64-bit length form.
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 1; }));
    EXPECT_EQ(events_.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    // The full 70,000 bytes must come in a single receive event, however many socket reads they
    // took.
    EXPECT_EQ(messages_[0], std::string(70000, '\x07'));

    ASSERT_EQ(ws_->send(ws_, "echo me", 7), ASYNC_WEBSOCKET_OK);
    ASSERT_TRUE(runUntil([&] { return messages_.size() == 2; }));
    EXPECT_EQ(messages_[1], "echo me");

    // The peer saw our pong to its ping, then closes on request: our answer completes its
    // closing handshake (1000, not 1006).
    ASSERT_EQ(ws_->send(ws_, "close", 5), ASYNC_WEBSOCKET_OK);
    // The test does not call close itself here; the closed event must follow from the server's
    // close alone.
    ASSERT_TRUE(runUntil([&] { return !events_.empty() && events_.back() == ASYNC_WEBSOCKET_EVENT_CLOSED; }));
    EXPECT_TRUE(peer.waitForOutput("close ", 5s));
    // The wait before this can end with the line half printed, so this one holds on for its line
    // break and the code behind "close " is complete. Without "close " the inner find gives npos
    // and the condition stays false.
    peer.waitForOutput([](const std::string& out) { return out.find('\n', out.find("close ")) != std::string::npos; },
                       2s);
    EXPECT_NE(peer.output().find("protocol kivo"), std::string::npos) << peer.output();
    EXPECT_NE(peer.output().find("pong 6b69766f"), std::string::npos) << peer.output();
    EXPECT_NE(peer.output().find("close 1000"), std::string::npos) << peer.output();
    // The exact list also shows that the ping is answered without an event of its own, and that
    // disconnected comes before closed.
    EXPECT_EQ(events_, (std::vector<int>{ASYNC_WEBSOCKET_EVENT_CONNECTED, ASYNC_WEBSOCKET_EVENT_RECEIVE,
                                         ASYNC_WEBSOCKET_EVENT_RECEIVE, ASYNC_WEBSOCKET_EVENT_DISCONNECTED,
                                         ASYNC_WEBSOCKET_EVENT_CLOSED}));
}

}  // namespace
