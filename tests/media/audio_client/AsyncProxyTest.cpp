/*
 * Drives the proxy client against scripted loopback servers and checks which event each proxy
 * answer leads to, which bytes the proxy received and what was logged. The socket tests share one
 * path: make creates the client, firstEvent connects and runs the loop, expectTunnel sends "ping"
 * and waits for "pong", and serveTunnel plays the target behind the proxy. Tests with several
 * cases reuse one fixture, so each round destroys its socket and empties the recorded events and
 * bytes. The last two tests call the handshake tables directly, without a socket or loop, to check
 * the order of states and the count of consumed bytes.
 */
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/media/LogTestSupport.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/async_proxy_client.h"
#include "media/audio_client/net/async_socket_http_proxy_handshake.h"
#include "media/audio_client/net/async_socket_socks_proxy_handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using loopback::Server;

// A proxy record owned by the test.
struct Proxy {
    // Filled by proxy_param_copy and released by proxy_param_clear; source in the constructor only
    // borrows the caller's strings, and the casts are there because its fields are not const.
    proxy_param_s record{};

    Proxy(int32_t type, const char* host, uint16_t port, const char* user = nullptr, const char* password = nullptr)
    {
        proxy_param_s source{const_cast<char*>(host), port, type, const_cast<char*>(user), const_cast<char*>(password)};
        proxy_param_copy(&record, &source);
    }
    ~Proxy() { proxy_param_clear(&record); }
};

class AsyncProxyTest : public SocketLayerTest {
protected:
    // Destroys the socket of a test that did not do so itself, also when a failed ASSERT left the
    // test early. A test that destroys its socket must set m_socket to null, or it would be
    // destroyed twice here.
    void TearDown() override
    {
        if (m_socket)
            m_socket->destroy(m_socket);
    }

    // Received bytes go to m_events.received and events to m_events through the callback. The
    // socket is also kept in m_socket for TearDown.
    async_socket* make(const char* host, uint16_t port, const proxy_param_s* proxy)
    {
        EXPECT_EQ(async_proxy_client_create(&m_socket, m_log.logger(), host, port, m_events.received, proxy,
                                            SocketEvents::callback, &m_events, ASYNC_SOCKET_FLAG_THREADSAFE, 0, 0),
                  ASYNC_SOCKET_OK);
        return m_socket;
    }

    // Connects and runs the loop until the first event.
    int firstEvent(async_socket* s)
    {
        if (s->connect(s, 0) != ASYNC_SOCKET_OK || !runUntil(s, [&] { return !m_events.events.empty(); }))
            return -1;
        return m_events.events.front();
    }

    // After the handshake: "ping" goes to the target and "pong" comes back.
    void expectTunnel(async_socket* s)
    {
        EXPECT_TRUE(s->is_connected(s));
        ASSERT_EQ(s->write(s, "ping", 4), ASYNC_SOCKET_OK);
        EXPECT_TRUE(runUntil(s, [&] { return m_events.receivedText() == "pong"; }));
    }

    CollectingLogger m_log;
    SocketEvents m_events;
    async_socket* m_socket = nullptr;
};

// The target's side of a tunnel: answers "ping" with "pong".
void serveTunnel(int fd)
{
    if (loopback::readExactly(fd, 4) == "ping")
        loopback::writeAll(fd, "pong");
    // Keeps the connection open until the client closes it, so the server's own close does not add
    // an event to the ones under test.
    loopback::waitForClose(fd);
}

// replyParts are written one by one with a pause between them; event is the first one the client
// must report.
struct HttpProxyCase {
    const char* name;
    std::vector<std::string> replyParts;
    int event;
};

TEST_F(AsyncProxyTest, HttpProxyRepliesBecomeEvents)
{
    // The status decides: 200 connects, also when its line is cut in two, 407 is an authentication
    // error, and another status or an answer that is not HTTP is a plain proxy error.
    const std::vector<HttpProxyCase> cases = {
        {"200", {"HTTP/1.1 200 Connection established\r\n\r\n"}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"200 split over two reads", {"HTTP/1.1 200 Conn", "ection established\r\n\r\n"}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"407",
         {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
          "Content-Length: 0\r\n\r\n"},
         ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"403 with a body",
         {"HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!"},
         ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
    };
    for (const HttpProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        Server server([&](int fd) {
            request = loopback::readUntil(fd, "\r\n\r\n");
            for (const std::string& part : c.replyParts) {
                loopback::writeAll(fd, part);
                // Without the pause TCP could join the parts, and the split case would be the same
                // as the whole one.
                loopback::pause();
            }
            serveTunnel(fd);
        });
        Proxy proxy(PROXY_TYPE_HTTP, "127.0.0.1", server.port());
        async_socket* s = make("target.example", 443, &proxy.record);
        EXPECT_EQ(firstEvent(s), c.event);
        if (c.event == ASYNC_SOCKET_EVENT_CONNECTED)
            expectTunnel(s);
        else
            EXPECT_FALSE(s->is_connected(s));
        // Comes before server.wait, because the server's handler ends only when the client's side
        // closes.
        s->destroy(s);
        m_socket = nullptr;
        server.wait();
        // Checked after the wait, when the handler is done writing request. No credentials were
        // given, so there is no Proxy-Authorization line.
        EXPECT_EQ(request, "CONNECT target.example:443 HTTP/1.1\r\n\r\n");
        // Otherwise the next case would take this one's event as its first, and a "pong" left in
        // the buffer would end its tunnel check too early.
        m_events.events.clear();
        evbuffer_drain(m_events.received, evbuffer_get_length(m_events.received));
    }
}

TEST_F(AsyncProxyTest, HttpProxyCredentialsAreSentButNeverLogged)
{
    std::string request;
    Server server([&](int fd) {
        request = loopback::readUntil(fd, "\r\n\r\n");
        // The answer is HTTP/1.0 here, which the client must accept as well as 1.1.
        loopback::writeAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        serveTunnel(fd);
    });
    Proxy proxy(PROXY_TYPE_HTTP, "127.0.0.1", server.port(), "user", "secret");
    async_socket* s = make("target.example", 8443, &proxy.record);
    ASSERT_EQ(firstEvent(s), ASYNC_SOCKET_EVENT_CONNECTED);
    expectTunnel(s);
    // Closing lets the server's handler finish; the socket itself is destroyed in TearDown.
    s->close(s);
    server.wait();
    EXPECT_EQ(request, "CONNECT target.example:8443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
    EXPECT_TRUE(m_log.has("async_proxy_client using HTTP proxy scheme"));
    // Shows that the request is logged, so the two checks below are not met merely by an empty
    // log. They look for the password both as sent, in base64, and in plain form.
    EXPECT_TRUE(m_log.has("CONNECT target.example:8443"));
    EXPECT_FALSE(m_log.has("dXNlcjpzZWNyZXQ="));
    EXPECT_FALSE(m_log.has("secret"));
}

struct SocksCase {
    const char* name;
    std::vector<std::string> replyParts;
    int event;
};

// Takes int values so that those above 127 can be listed without a narrowing error, and appends
// them one at a time so that zero bytes are kept, where a C string would end at the first.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

TEST_F(AsyncProxyTest, SocksRepliesBecomeEvents)
{
    // A SOCKS 4 answer has eight bytes: 0, the result code and six more that do not matter here.
    // Code 90 grants, 92 and 93 are authentication errors, and the rest are proxy errors. The
    // garbage case fails on its first byte, as "H" is 72 and not 0.
    const std::vector<SocksCase> cases = {
        {"granted", {bytes({0, 90, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"granted, split", {bytes({0, 90, 0, 0}), bytes({0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"rejected", {bytes({0, 91, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"no identd", {bytes({0, 92, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"user id mismatch", {bytes({0, 93, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"first byte not 0", {bytes({4, 90, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"unknown code", {bytes({0, 10, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"garbage", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
    };
    for (const SocksCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        Server server([&](int fd) {
            // Nine bytes are the whole request: version, command, two of port, four of address and
            // the zero that ends the empty user id.
            request = loopback::readExactly(fd, 9);
            for (const std::string& part : c.replyParts) {
                loopback::writeAll(fd, part);
                loopback::pause();
            }
            serveTunnel(fd);
        });
        Proxy proxy(PROXY_TYPE_SOCKS, "127.0.0.1", server.port(), "user", "secret");
        // The target is a numeric address because a SOCKS 4 request carries four address bytes and
        // no name.
        async_socket* s = make("127.0.0.1", 8080, &proxy.record);
        EXPECT_EQ(firstEvent(s), c.event);
        if (c.event == ASYNC_SOCKET_EVENT_CONNECTED)
            expectTunnel(s);
        s->destroy(s);
        m_socket = nullptr;
        server.wait();
        // Version 4, connect, port 8080, 127.0.0.1, empty user id: the user name is not sent.
        EXPECT_EQ(request, bytes({4, 1, 0x1f, 0x90, 127, 0, 0, 1, 0}));
        m_events.events.clear();
        evbuffer_drain(m_events.received, evbuffer_get_length(m_events.received));
    }
    EXPECT_TRUE(m_log.has("async_proxy_client using SOCKS proxy scheme"));
}

TEST_F(AsyncProxyTest, RecordsThatAreNoHttpOrSocksProxyConnectDirectly)
{
    struct Record {
        const char* name;
        int32_t type;
        const char* host;
        uint16_t port;
    };
    // The first three have a type that is neither HTTP nor SOCKS; the last two have such a type
    // but lack a host or a port, which must also lead to a direct connection.
    const std::vector<Record> records = {
        {"direct", PROXY_TYPE_DIRECT, "127.0.0.1", 3128}, {"wpad", PROXY_TYPE_WPAD, "127.0.0.1", 3128},
        {"pac", PROXY_TYPE_PAC, "127.0.0.1", 3128},       {"empty host", PROXY_TYPE_HTTP, "", 3128},
        {"no port", PROXY_TYPE_SOCKS, "127.0.0.1", 0},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        std::string first;
        // Answers "pong" whatever came, so that handshake bytes sent by mistake show up in the
        // check of first: an HTTP request would give "CONN" instead of "ping".
        Server server([&](int fd) {
            first = loopback::readExactly(fd, 4);
            loopback::writeAll(fd, "pong");
            loopback::waitForClose(fd);
        });
        Proxy proxy(r.type, r.host, r.port);
        // The server stands at the target's port, not the proxy's, so only a client that ignores
        // the record reaches it.
        async_socket* s = make("127.0.0.1", server.port(), &proxy.record);
        ASSERT_EQ(firstEvent(s), ASYNC_SOCKET_EVENT_CONNECTED);
        expectTunnel(s);
        s->destroy(s);
        m_socket = nullptr;
        server.wait();
        EXPECT_EQ(first, "ping");
        m_events.events.clear();
        evbuffer_drain(m_events.received, evbuffer_get_length(m_events.received));
    }
    EXPECT_TRUE(m_log.has("async_proxy_client using DIRECT proxy scheme"));
}

TEST(AsyncProxyHandshakeTest, HttpHandshakeFollowsItsStates)
{
    const async_proxy_handshake& h = async_socket_http_proxy_handshake;
    void* state = nullptr;
    ASSERT_EQ(h.create(&state, nullptr), ASYNC_PROXY_HANDSHAKE_OK);
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\ntarget bytes";
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    // Starts at a value no step here expects, so the 0 checked below must have been written by the
    // handshake.
    size_t consumed = 99;
    // Even a complete answer is refused before a request was made.
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_NOT_SENT);
    const uint8_t* request = nullptr;
    size_t length = 0;
    // A password without a user name adds no Proxy-Authorization line.
    ASSERT_EQ(h.request(state, "host", 80, nullptr, "password only", &request, &length), ASYNC_PROXY_HANDSHAKE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request), length), "CONNECT host:80 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(h.request(state, "host", 80, nullptr, nullptr, &request, &length), ASYNC_PROXY_HANDSHAKE_WRONG_STATE);
    // Ten bytes are "HTTP/1.1 2", an unfinished head. Nothing is consumed, so the caller must
    // offer the same bytes again from the start together with the new ones, as the next call does.
    EXPECT_EQ(h.response(state, data, 10, &consumed), ASYNC_PROXY_HANDSHAKE_MORE_BYTES);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_OK);
    // The bytes after the answer belong to the target.
    EXPECT_EQ(consumed, reply.find("target"));
    // After success both calls report FINISHED, unlike the second request above, which came while
    // the answer was still awaited.
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_FINISHED);
    EXPECT_EQ(h.request(state, "host", 80, nullptr, nullptr, &request, &length), ASYNC_PROXY_HANDSHAKE_FINISHED);
    h.destroy(state);
    EXPECT_EQ(h.response(nullptr, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_WRONG_STATE);
}

TEST(AsyncProxyHandshakeTest, SocksHandshakeFollowsItsStates)
{
    const async_proxy_handshake& h = async_socket_socks_proxy_handshake;
    void* state = nullptr;
    ASSERT_EQ(h.create(&state, nullptr), ASYNC_PROXY_HANDSHAKE_OK);
    // Eight answer bytes and five of the target's, to check that the handshake stops at the
    // boundary.
    const std::string reply = bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "after";
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    size_t consumed = 99;
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_NOT_SENT);
    const uint8_t* request = nullptr;
    size_t length = 0;
    ASSERT_EQ(h.request(state, "127.0.0.1", 1, nullptr, nullptr, &request, &length), ASYNC_PROXY_HANDSHAKE_OK);
    EXPECT_EQ(length, 9u);
    // One byte short of a full answer: the code 90 is already there, but success must wait for all
    // eight, and nothing is consumed until then.
    EXPECT_EQ(h.response(state, data, 7, &consumed), ASYNC_PROXY_HANDSHAKE_MORE_BYTES);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_OK);
    EXPECT_EQ(consumed, 8u);
    EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_FINISHED);
    EXPECT_EQ(h.request(state, "127.0.0.1", 1, nullptr, nullptr, &request, &length), ASYNC_PROXY_HANDSHAKE_FINISHED);
    h.destroy(state);
}

} // namespace
