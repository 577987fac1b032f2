/*
 * Drives the proxy client against a loopback server that plays the proxy, and checks the request
 * it gets, the first event the socket makes of the reply, and the tunnel after a success. The
 * server's handler records the request and writes the reply while the test runs the socket's loop.
 * The fixture holds one socket, one event record and one log, so a test that loops over rows must
 * destroy the socket and empty the events and received bytes before the next row. The two
 * handshake objects are also driven directly, without a socket, to check their order of states.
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

namespace async_proxy_test {

using loopback::Server;

// A proxy record owned by the test.
struct Proxy {
    proxy_param_s record{};

    // The brace list follows the record's field order (host, port, type), not the order of these
    // parameters. The casts only satisfy the record's non-const pointers: `source` borrows the
    // caller's strings just long enough for proxy_param_copy to read them.
    Proxy(int32_t type, const char* host, uint16_t port, const char* user = nullptr, const char* password = nullptr)
    {
        proxy_param_s source{const_cast<char*>(host), port, type, const_cast<char*>(user), const_cast<char*>(password)};
        proxy_param_copy(&record, &source);
    }
    ~Proxy() { proxy_param_clear(&record); }
};

// Whoever destroys the socket inside a test must also set m_socket to null, or TearDown destroys
// it a second time.
class AsyncProxyTest : public SocketLayerTest {
protected:
    void TearDown() override
    {
        // Also reached when an ASSERT leaves a test early, while the logger and the event record
        // the socket was given still exist.
        if (m_socket)
            m_socket->destroy(m_socket);
    }

    // `host` and `port` name the target, not the proxy; for an HTTP or SOCKS record the connection
    // goes to the address in `proxy`.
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
        // Gives -1 when connect fails at once or no event comes in time. The event list must be
        // empty on entry, or an earlier event is returned as the first.
        if (s->connect(s, 0) != ASYNC_SOCKET_OK || !runUntil(s, [&] { return !m_events.events.empty(); }))
            return -1;
        return m_events.events.front();
    }

    // After the handshake: "ping" goes to the target and "pong" comes back.
    void expectTunnel(async_socket* s)
    {
        // The ASSERT leaves only this helper, so the calling test runs on after a failed write.
        // The received text must equal "pong" exactly: proxy reply bytes that leaked through to
        // the owner would stand before it and fail the check.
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
    // Takes exactly four bytes, so anything sent ahead of "ping" means no "pong". Waiting for the
    // close afterwards keeps the server from ending the stream first.
    if (loopback::readExactly(fd, 4) == "ping")
        loopback::writeAll(fd, "pong");
    loopback::waitForClose(fd);
}

// Building from numbers keeps zero bytes, where a string made from a plain literal would stop at
// the first one: bytes({0, 90, 0}) has three characters.
std::string bytes(std::initializer_list<int> values)
{
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

// A proxy's reply, in parts written one after another, and the event the socket makes of it.
struct ProxyReplyCase {
    const char* name;
    int32_t proxyType;
    std::vector<std::string> replyParts;
    int event;
};

// What the client asks of each kind of proxy: an HTTP CONNECT to the target by name; a SOCKS 4
// connect to the target's IPv4 address (version 4, connect, port 8080, 127.0.0.1) with an empty
// user id: the user name is not sent.
struct ProxyRequest {
    int32_t proxyType;
    const char* targetHost;
    uint16_t targetPort;
    std::string request;
    const char* scheme;
};

// The entries are static so that the returned reference stays valid. Every type but
// PROXY_TYPE_HTTP gets the SOCKS entry.
const ProxyRequest& proxyRequest(int32_t proxyType)
{
    static const ProxyRequest http{PROXY_TYPE_HTTP, "target.example", 443,
                                   "CONNECT target.example:443 HTTP/1.1\r\n\r\n", "HTTP"};
    // The port goes high byte first: 8080 is 0x1f90, hence 0x1f, 0x90.
    static const ProxyRequest socks{PROXY_TYPE_SOCKS, "127.0.0.1", 8080, bytes({4, 1, 0x1f, 0x90, 127, 0, 0, 1, 0}),
                                    "SOCKS"};
    return proxyType == PROXY_TYPE_HTTP ? http : socks;
}

TEST_F(AsyncProxyTest, ProxyRepliesBecomeEvents)
{
    // Success needs status 200, or a SOCKS reply whose first byte is 0 and whose second is 90.
    // Status 407 and SOCKS codes 92 and 93 ask for credentials; the other replies here are plain
    // proxy errors.
    const std::vector<ProxyReplyCase> cases = {
        {"HTTP 200", PROXY_TYPE_HTTP, {"HTTP/1.1 200 Connection established\r\n\r\n"}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"HTTP 200 split over two reads",
         PROXY_TYPE_HTTP,
         {"HTTP/1.1 200 Conn", "ection established\r\n\r\n"},
         ASYNC_SOCKET_EVENT_CONNECTED},
        {"HTTP 407",
         PROXY_TYPE_HTTP,
         {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
          "Content-Length: 0\r\n\r\n"},
         ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"HTTP 403 with a body",
         PROXY_TYPE_HTTP,
         {"HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!"},
         ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"not HTTP", PROXY_TYPE_HTTP, {"SSH-2.0-OpenSSH_9.2\r\n\r\n"}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"SOCKS granted", PROXY_TYPE_SOCKS, {bytes({0, 90, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_CONNECTED},
        {"SOCKS granted, split",
         PROXY_TYPE_SOCKS,
         {bytes({0, 90, 0, 0}), bytes({0, 0, 0, 0})},
         ASYNC_SOCKET_EVENT_CONNECTED},
        {"SOCKS rejected", PROXY_TYPE_SOCKS, {bytes({0, 91, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"SOCKS no identd", PROXY_TYPE_SOCKS, {bytes({0, 92, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"SOCKS user id mismatch",
         PROXY_TYPE_SOCKS,
         {bytes({0, 93, 0, 0, 0, 0, 0, 0})},
         ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR},
        {"SOCKS first byte not 0",
         PROXY_TYPE_SOCKS,
         {bytes({4, 90, 0, 0, 0, 0, 0, 0})},
         ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"SOCKS unknown code", PROXY_TYPE_SOCKS, {bytes({0, 10, 0, 0, 0, 0, 0, 0})}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
        {"SOCKS garbage", PROXY_TYPE_SOCKS, {"HTTP/1.1 400 Bad Request\r\n\r\n"}, ASYNC_SOCKET_EVENT_PROXY_ERROR},
    };
    for (const ProxyReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProxyRequest& expected = proxyRequest(c.proxyType);
        std::string request;
        Server server([&](int fd) {
            // An HTTP request ends at its blank line. A SOCKS request with an empty user id has a
            // fixed size, so the expected length, 9 bytes, tells how much to read.
            request = c.proxyType == PROXY_TYPE_HTTP ? loopback::readUntil(fd, "\r\n\r\n")
                                                     : loopback::readExactly(fd, expected.request.size());
            for (const std::string& part : c.replyParts) {
                loopback::writeAll(fd, part);
                // Lets the client read one part before the next is written; without it both parts
                // could arrive in a single read.
                loopback::pause();
            }
            serveTunnel(fd);
        });
        // The SOCKS proxy has a user, which it never gets to see.
        Proxy proxy(c.proxyType, "127.0.0.1", server.port(), c.proxyType == PROXY_TYPE_SOCKS ? "user" : nullptr,
                    c.proxyType == PROXY_TYPE_SOCKS ? "secret" : nullptr);
        async_socket* s = make(expected.targetHost, expected.targetPort, &proxy.record);
        EXPECT_EQ(firstEvent(s), c.event);
        if (c.event == ASYNC_SOCKET_EVENT_CONNECTED)
            expectTunnel(s);
        else
            EXPECT_FALSE(s->is_connected(s));
        // The handler stays in serveTunnel until the client's end closes, so the socket goes
        // before server.wait(), and `request` is compared only once the handler is done with it.
        s->destroy(s);
        m_socket = nullptr;
        server.wait();
        EXPECT_EQ(request, expected.request);
        EXPECT_TRUE(m_log.has(std::string("async_proxy_client using ") + expected.scheme + " proxy scheme"));
        // A leftover event would be taken for the next row's first one, and a leftover "pong"
        // would become "pongpong" in its tunnel check.
        m_events.events.clear();
        evbuffer_drain(m_events.received, evbuffer_get_length(m_events.received));
    }
}

TEST_F(AsyncProxyTest, HttpProxyCredentialsAreSentButNeverLogged)
{
    std::string request;
    Server server([&](int fd) {
        request = loopback::readUntil(fd, "\r\n\r\n");
        // The answer is HTTP/1.0 although the request says HTTP/1.1; the client must take it all
        // the same.
        loopback::writeAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
        serveTunnel(fd);
    });
    Proxy proxy(PROXY_TYPE_HTTP, "127.0.0.1", server.port(), "user", "secret");
    async_socket* s = make("target.example", 8443, &proxy.record);
    ASSERT_EQ(firstEvent(s), ASYNC_SOCKET_EVENT_CONNECTED);
    expectTunnel(s);
    s->close(s);
    server.wait();
    EXPECT_EQ(request, "CONNECT target.example:8443 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n");
    EXPECT_TRUE(m_log.has("async_proxy_client using HTTP proxy scheme"));
    // The request line is logged but the credentials are not, neither as the header carries them
    // nor as the plain password.
    EXPECT_TRUE(m_log.has("CONNECT target.example:8443"));
    EXPECT_FALSE(m_log.has("dXNlcjpzZWNyZXQ="));
    EXPECT_FALSE(m_log.has("secret"));
}

TEST_F(AsyncProxyTest, RecordsThatAreNoHttpOrSocksProxyConnectDirectly)
{
    struct Record {
        const char* name;
        int32_t type;
        const char* host;
        uint16_t port;
    };
    // Three types are connected directly even with a usable host and port; the last two rows are
    // proxy types that lack a host or a port.
    const std::vector<Record> records = {
        {"direct", PROXY_TYPE_DIRECT, "127.0.0.1", 3128}, {"wpad", PROXY_TYPE_WPAD, "127.0.0.1", 3128},
        {"pac", PROXY_TYPE_PAC, "127.0.0.1", 3128},       {"empty host", PROXY_TYPE_HTTP, "", 3128},
        {"no port", PROXY_TYPE_SOCKS, "127.0.0.1", 0},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.name);
        std::string first;
        Server server([&](int fd) {
            // Here the server is the target itself, so a proxy request sent by mistake would show
            // up in these first four bytes instead of "ping".
            first = loopback::readExactly(fd, 4);
            loopback::writeAll(fd, "pong");
            loopback::waitForClose(fd);
        });
        Proxy proxy(r.type, r.host, r.port);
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

// Both handshakes follow the same states: no answer before the request, one request, more bytes
// until the whole answer, the bytes after it left to the target, then finished.
TEST(AsyncProxyHandshakeTest, HandshakesFollowTheirStates)
{
    const struct {
        const char* name;
        const async_proxy_handshake& handshake;
        const char* host;
        uint16_t port;
        const char* password;
        std::string request; // the bytes asked for
        std::string answer;
        // For HTTP, 10 bytes end inside the status code ("HTTP/1.1 2"); for SOCKS, 7 is one less
        // than the 8-byte reply.
        size_t shortLength; // a beginning of the answer too short to decide
    } cases[] = {
        {"HTTP", async_socket_http_proxy_handshake, "host", 80, "password only", "CONNECT host:80 HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\n\r\n", 10},
        {"HTTP to an IPv6 address", async_socket_http_proxy_handshake, "::1", 443, nullptr,
         "CONNECT [::1]:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", 10},
        {"SOCKS", async_socket_socks_proxy_handshake, "127.0.0.1", 1, nullptr, bytes({4, 1, 0, 1, 127, 0, 0, 1, 0}),
         bytes({0, 90, 0, 0, 0, 0, 0, 0}), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const async_proxy_handshake& h = c.handshake;
        void* state = nullptr;
        ASSERT_EQ(h.create(&state, nullptr), ASYNC_PROXY_HANDSHAKE_OK);
        const std::string reply = c.answer + "target bytes";
        const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
        // Starts at a value no call here should give, so the later 0 must have been written by the
        // call.
        size_t consumed = 99;
        EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_NOT_SENT);
        const uint8_t* request = nullptr;
        size_t length = 0;
        ASSERT_EQ(h.request(state, c.host, c.port, nullptr, c.password, &request, &length), ASYNC_PROXY_HANDSHAKE_OK);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request), length), c.request);
        EXPECT_EQ(h.request(state, c.host, c.port, nullptr, nullptr, &request, &length),
                  ASYNC_PROXY_HANDSHAKE_WRONG_STATE);
        EXPECT_EQ(h.response(state, data, c.shortLength, &consumed), ASYNC_PROXY_HANDSHAKE_MORE_BYTES);
        EXPECT_EQ(consumed, 0u);
        // The whole reply is offered again, including the bytes passed before, because a call that
        // wants more consumes nothing. For HTTP, 19 of the 31 bytes are then consumed; for SOCKS,
        // 8 of 20.
        EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_OK);
        // The bytes after the answer belong to the target.
        EXPECT_EQ(consumed, c.answer.size());
        EXPECT_EQ(h.response(state, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_FINISHED);
        EXPECT_EQ(h.request(state, c.host, c.port, nullptr, nullptr, &request, &length),
                  ASYNC_PROXY_HANDSHAKE_FINISHED);
        h.destroy(state);
        // The state is already destroyed, so null is passed; it must be answered with an error
        // code.
        EXPECT_EQ(h.response(nullptr, data, reply.size(), &consumed), ASYNC_PROXY_HANDSHAKE_WRONG_STATE);
    }
}

} // namespace async_proxy_test
