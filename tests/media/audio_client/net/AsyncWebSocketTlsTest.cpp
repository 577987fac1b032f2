/*
 * Runs the audio client's WebSocket against loopback servers that speak TLS, checking the
 * exchange, certificate refusal, the HTTP proxy tunnel, the open time-out and how descriptors are
 * let go. The fixture installs a test authority as the client's trust store and records events and
 * messages from the socket's callback, while each test turns the event loop until the event it
 * wants has come. The server side runs in a handler given an accepted descriptor, where a blocking
 * TLS peer answers the upgrade and swaps one message each way. Results the handler leaves in
 * locals are compared only after the server's wait() has returned.
 */
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/TemporaryFolder.h"
#include "tests/support/core/TestCertificate.h"
#include "tests/support/core/WebSocketPeer.h"
#include "tests/support/media/SocketTestSupport.h"

#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/ssl.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace async_web_socket_tls_test {

using fakes::makeTestCertificate;
using fakes::TemporaryFolder;
using fakes::TestCertificate;
using loopback::Server;

// The server's end of a TLS connection on an accepted socket, every call bounded by the
// socket's time-outs.
class TlsPeer {
public:
    // Does the whole handshake before returning, so a caller must check accepted() before it reads
    // or writes. The descriptor stays the caller's: SSL_set_fd does not hand over ownership, and
    // handlers go on to wait on it after this object is gone.
    TlsPeer(int fd, const TestCertificate& certificate)
    {
        // Set before SSL_accept, which would otherwise block for good on a client that falls
        // silent. The five seconds bound each single socket read or write, not the handshake as a
        // whole.
        timeval limit = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, certificate.certificate);
        SSL_CTX_use_PrivateKey(m_context, certificate.key);
        m_ssl = SSL_new(m_context);
        SSL_set_fd(m_ssl, fd);
        m_accepted = SSL_accept(m_ssl) == 1;
    }
    ~TlsPeer()
    {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool accepted() const { return m_accepted; }
    std::string serverName() const
    {
        const char* name = SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name);
        // OpenSSL gives null when the client sent no server name, and a std::string must not be
        // built from null.
        return name ? name : "";
    }
    std::string version() const { return SSL_get_version(m_ssl); }

    bool write(const std::string& bytes) { return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) > 0; }
    // Takes one byte at a time so that nothing after the terminator is consumed; a frame that
    // follows the headers is still there for readExactly(). Gives an empty string on a failed
    // read, a time-out or 65536 bytes without the terminator.
    std::string readUntil(const std::string& terminator)
    {
        std::string text;
        char c;
        while (text.size() < 65536 && SSL_read(m_ssl, &c, 1) == 1) {
            text += c;
            if (text.size() >= terminator.size()
                && text.compare(text.size() - terminator.size(), terminator.size(), terminator) == 0)
                return text;
        }
        return {};
    }
    // Loops because SSL_read may return less than was asked, for instance when the data spans two
    // TLS records. A failure part way drops what was read and gives an empty string, so callers
    // check the size.
    std::string readExactly(size_t length)
    {
        std::string text(length, '\0');
        size_t done = 0;
        while (done < length) {
            int n = SSL_read(m_ssl, text.data() + done, static_cast<int>(length - done));
            if (n <= 0)
                return {};
            done += static_cast<size_t>(n);
        }
        return text;
    }

private:
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    bool m_accepted = false;
};

// The members are built in the order they are declared, and the later ones sign with the address
// of an earlier one, so both authorities must stay above the certificates they issue.
struct Certificates {
    TestCertificate authority = makeTestCertificate("Media Test Authority", {}, nullptr, true);
    // Has the same name as the trusted authority, so refusing what it signs cannot rest on the
    // issuer's name alone.
    TestCertificate foreignAuthority = makeTestCertificate("Media Test Authority", {}, nullptr, true);
    TestCertificate server = makeTestCertificate("localhost", {"localhost"}, &authority, false);
    TestCertificate otherName = makeTestCertificate("relay.example.org", {"relay.example.org"}, &authority, false);
    TestCertificate foreignServer = makeTestCertificate("localhost", {"localhost"}, &foreignAuthority, false);
};

class AsyncWebSocketTlsTest : public SocketLayerTest {
protected:
    static void SetUpTestSuite()
    {
        SocketLayerTest::SetUpTestSuite();
        // Made once and shared by all tests of the suite, which only read it.
        m_certificates = new Certificates;
    }
    static void TearDownTestSuite()
    {
        delete m_certificates;
        m_certificates = nullptr;
        SocketLayerTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        // The folder belongs to the fixture object, which is new for each test, so the authority's
        // file is written and installed again every time.
        ASSERT_EQ(ssl_set_ca_file(m_folder.write("ca.pem", m_certificates->authority.pem()).c_str()), 0);
    }

    void TearDown() override
    {
        // A test that destroys the socket itself must set m_ws to null, or it would be destroyed
        // twice.
        if (m_ws)
            m_ws->destroy(m_ws);
    }

    // Keeps the socket in m_ws, which runUntilEvent() and TearDown() work on. A test that needs a
    // second socket must first destroy the one it has, as this overwrites the pointer.
    async_websocket* make(const std::string& url, const proxy_param_s* proxy = nullptr)
    {
        EXPECT_EQ(async_websocket_create(&m_ws, url.c_str(), proxy, nullptr, callback, this,
                                         ASYNC_SOCKET_FLAG_THREADSAFE, 0, 10),
                  ASYNC_WEBSOCKET_OK);
        return m_ws;
    }

    // Static because the socket takes a plain function; the fixture comes back through the user
    // pointer that make() passed.
    static void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void* self)
    {
        auto* test = static_cast<AsyncWebSocketTlsTest*>(self);
        test->m_events.push_back(event);
        if (event == ASYNC_WEBSOCKET_EVENT_RECEIVE)
            test->m_messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }

    // Looks through all events recorded so far, so an event left from an earlier round satisfies
    // it at once. Tests that reuse the fixture for several connections clear m_events in between.
    bool runUntilEvent(int event)
    {
        return runUntil(m_ws->get_socket(m_ws),
                        [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }

    // A WebSocket exchange over TLS: the upgrade, one message each way.
    static void serveWebSocket(TlsPeer& tls, std::string& received, std::atomic<bool>& done)
    {
        std::string request = tls.readUntil("\r\n\r\n");
        tls.write(wspeer::switchingProtocols(wspeer::acceptFor(wspeer::headerValue(request, "Sec-WebSocket-Key")))
                  + wspeer::frame(2, "over tls"));
        // The first two bytes of a frame hold the opcode and, in the low seven bits of the second,
        // the length. A client masks its frames, so "reply" arrives with 0x85 as second byte: 0x85
        // & 0x7F is 5, followed by four mask bytes and five payload bytes. Values 126 and 127
        // announce a longer length field and are not handled here.
        std::string head = tls.readExactly(2);
        if (head.size() == 2 && (head[1] & 0x7F) < 126) {
            std::string mask = tls.readExactly(4);
            std::string payload = tls.readExactly(static_cast<size_t>(head[1] & 0x7F));
            // Undoes the mask, whose four bytes repeat: payload byte 4 is combined with mask byte
            // 0 again. The size check keeps a failed mask read from being indexed.
            for (size_t i = 0; i < payload.size() && mask.size() == 4; ++i)
                payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            received = payload;
        }
        // Set even when no message could be read, so a test waiting on it stops turning the loop
        // and fails on its comparison instead.
        done = true;
    }

    static Certificates* m_certificates;
    TemporaryFolder m_folder;
    std::vector<int> m_events;
    std::vector<std::string> m_messages;
    async_websocket* m_ws = nullptr;
};

Certificates* AsyncWebSocketTlsTest::m_certificates = nullptr;

// The event library's debug lines about the watches on descriptors that it drops, kept while
// this lives. Dropping one after its descriptor was closed gives a line ending "DEL was
// unnecessary": the system refused it, or its number had already gone to a descriptor made since,
// on any thread.
class DroppedWatches {
public:
    // The callback goes in before logging is turned on, so the first debug lines already reach
    // record().
    DroppedWatches()
    {
        event_set_log_callback(record);
        event_enable_debug_logging(EVENT_DBG_ALL);
    }
    ~DroppedWatches()
    {
        event_enable_debug_logging(EVENT_DBG_NONE);
        event_set_log_callback(nullptr);
        std::lock_guard<std::mutex> lock(s_mutex);
        // The lines are static and outlive the object, so they are emptied for the next one to
        // start afresh.
        s_lines.clear();
    }
    DroppedWatches(const DroppedWatches&) = delete;
    DroppedWatches& operator=(const DroppedWatches&) = delete;

    // Lines of drops, and of those that came after the descriptor was closed.
    std::vector<std::string> all() const { return matching("Epoll DEL("); }
    std::vector<std::string> afterClose() const { return matching("DEL was unnecessary"); }

private:
    // The library's log callback carries no user pointer, hence the static storage. The mutex is
    // there because lines may be logged on one thread while another reads them.
    static void record(int, const char* message)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_lines.emplace_back(message);
    }
    std::vector<std::string> matching(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        std::vector<std::string> found;
        for (const std::string& line : s_lines) {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    static std::mutex s_mutex;
    static std::vector<std::string> s_lines;
};

std::mutex DroppedWatches::s_mutex;
std::vector<std::string> DroppedWatches::s_lines;

TEST_F(AsyncWebSocketTlsTest, WssTalksTls12ToAServerOfTheAuthority)
{
    std::string serverName, version, received;
    std::atomic<bool> done{false};
    Server server([&](int fd) {
        TlsPeer tls(fd, m_certificates->server);
        if (!tls.accepted())
            return;
        serverName = tls.serverName();
        version = tls.version();
        serveWebSocket(tls, received, done);
        loopback::waitForClose(fd);
    });
    // The upper-case scheme also checks that "WSS" is recognised whatever its case.
    async_websocket* ws = make("WSS://localhost:" + std::to_string(server.port()) + "/secure");
    ASSERT_EQ(ws->open(ws, 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    ASSERT_EQ(ws->send(ws, "reply", 5), ASYNC_WEBSOCKET_OK);
    EXPECT_EQ(ws->flush(ws, 5000), ASYNC_SOCKET_OK);
    // Keeps the loop turning until the server has finished reading the reply, before close() ends
    // the connection.
    runUntil(ws->get_socket(ws), [&] { return done.load(); });
    ws->close(ws);
    server.wait();
    EXPECT_EQ(m_events.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    EXPECT_EQ(m_messages, std::vector<std::string>{"over tls"});
    EXPECT_EQ(received, "reply");
    EXPECT_EQ(serverName, "localhost");
    EXPECT_EQ(version, "TLSv1.2");
}

// A connection's descriptor (and the resolver's, which each connect and the end of the socket let
// go with the event base) is closed only once the loop no longer watches it. Under TLS the stream
// that reads the descriptor sits beneath the TLS filter, and the event library frees it only later,
// in the loop; the resolver's own clean-up closes its descriptor before dropping the watch. A watch
// left on a closed descriptor is dropped on whatever has the number by then, made on any thread.
TEST_F(AsyncWebSocketTlsTest, DescriptorsAreClosedOnlyOnceTheLoopNoLongerWatchesThem)
{
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        const bool secure = std::string(scheme) == "wss";
        std::atomic<int> served{0};
        Server server(
            [&](int fd) {
                if (!secure) {
                    // Adds 1 for an upgrade that succeeded and 0 for one that gave an empty
                    // string.
                    served += !wspeer::accept(fd, wspeer::frame(2, "plain")).empty();
                } else {
                    TlsPeer tls(fd, m_certificates->server);
                    std::string received;
                    std::atomic<bool> done{false};
                    if (tls.accepted()) {
                        // The client sends no message in this test, so what was received is not
                        // looked at; the round counts once the handshake and the exchange are
                        // through.
                        serveWebSocket(tls, received, done);
                        ++served;
                    }
                }
                loopback::waitForClose(fd);
            },
            2);
        DroppedWatches watches;
        make(std::string(scheme) + "://localhost:" + std::to_string(server.port()) + "/socket");
        // The second open makes a new event base and lets the first go.
        for (int round = 1; round <= 2; ++round) {
            // Without this, the RECEIVE of round one would satisfy the wait in round two before
            // anything had arrived.
            m_events.clear();
            ASSERT_EQ(m_ws->open(m_ws, 5), ASYNC_SOCKET_OK);
            ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE)) << round;
            m_ws->close(m_ws);
        }
        // Destroyed before the lines are examined, so that the watches dropped at the end of the
        // socket are covered too.
        m_ws->destroy(m_ws);
        m_ws = nullptr;
        server.wait();
        EXPECT_EQ(served.load(), 2);
        // Guards the next check, which would pass for nothing if the library logged no drops at
        // all.
        EXPECT_FALSE(watches.all().empty()) << "the event library reports the watches it drops";
        EXPECT_EQ(watches.afterClose(), std::vector<std::string>{});
    }
}

TEST_F(AsyncWebSocketTlsTest, ServersTheAuthorityDidNotSignForTheHostAreRefused)
{
    struct Case {
        const char* name;
        const TestCertificate* certificate;
    };
    const std::vector<Case> cases = {
        {"foreign authority", &m_certificates->foreignServer},
        {"other host name", &m_certificates->otherName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that the check below passes only if the handler ran and saw its
        // handshake fail.
        bool accepted = true;
        Server server([&](int fd) {
            TlsPeer tls(fd, *c.certificate);
            accepted = tls.accepted();
        });
        make("wss://localhost:" + std::to_string(server.port()) + "/secure");
        // Opening succeeds even here; the refusal comes later, as an ERROR event from the loop.
        ASSERT_EQ(m_ws->open(m_ws, 5), ASYNC_SOCKET_OK);
        ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_ERROR));
        m_ws->close(m_ws);
        server.wait();
        EXPECT_FALSE(accepted);
        EXPECT_EQ(std::find(m_events.begin(), m_events.end(), ASYNC_WEBSOCKET_EVENT_CONNECTED), m_events.end());
        EXPECT_STRNE(m_ws->get_error_message(m_ws), "");
        m_ws->destroy(m_ws);
        m_ws = nullptr;
        // Cleared after the socket is destroyed, so no event of this case is left for the next
        // one.
        m_events.clear();
    }
}

TEST_F(AsyncWebSocketTlsTest, TlsGoesOverTheProxyTunnel)
{
    std::string connect, received;
    std::atomic<bool> done{false};
    Server proxyServer([&](int fd) {
        // The proxy lets the connection through and is itself the target.
        connect = loopback::readUntil(fd, "\r\n\r\n");
        // Sent in the clear before TlsPeer starts, since the handshake belongs inside the tunnel,
        // on the same descriptor.
        loopback::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        TlsPeer tls(fd, m_certificates->server);
        if (tls.accepted())
            serveWebSocket(tls, received, done);
        loopback::waitForClose(fd);
    });
    proxy_param_s proxy{const_cast<char*>("127.0.0.1"), proxyServer.port(), PROXY_TYPE_HTTP, nullptr, nullptr};
    // Nothing in the test listens on port 4443; the client should reach it only by naming it to
    // the proxy. The certificate is checked against the target's name, localhost, and not the
    // proxy's address.
    async_websocket* ws = make("wss://localhost:4443/secure", &proxy);
    ASSERT_EQ(ws->open(ws, 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    ws->send(ws, "reply", 5);
    runUntil(ws->get_socket(ws), [&] { return done.load(); });
    ws->close(ws);
    proxyServer.wait();
    EXPECT_EQ(connect, "CONNECT localhost:4443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(m_events.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    EXPECT_EQ(m_messages, std::vector<std::string>{"over tls"});
    EXPECT_EQ(received, "reply");
}

TEST_F(AsyncWebSocketTlsTest, SilentServerGivesOpenTimeout)
{
    // Takes the connection but never answers the TLS handshake, so the one-second limit given to
    // open() has to cover more than the TCP connect.
    Server server([](int fd) { loopback::waitForClose(fd); });
    async_websocket* ws = make("wss://localhost:" + std::to_string(server.port()) + "/secure");
    ASSERT_EQ(ws->open(ws, 1), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT));
    ws->close(ws);
    // Comparing the whole list also rules out a CONNECTED, an ERROR or a second time-out.
    EXPECT_EQ(m_events, (std::vector<int>{ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT, ASYNC_WEBSOCKET_EVENT_CLOSED}));
}

} // namespace async_web_socket_tls_test
