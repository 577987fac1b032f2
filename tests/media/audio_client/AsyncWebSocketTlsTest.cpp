/*
 * Tests the WebSocket client over TLS against servers running inside the test process. Each test
 * gives a loopback server a handler that wraps the accepted socket in the server half of a TLS
 * session, while the test itself drives the client's socket until an expected event turns up. The
 * client reports through one static callback, which records events and messages in the fixture for
 * the final checks. Results the handler leaves in plain variables may be read only after the
 * server's wait() has returned, because the handler runs alongside the test.
 */
#include "LoopbackServer.h"
#include "SocketTestSupport.h"
#include "TemporaryFolder.h"
#include "TestCertificate.h"
#include "WebSocketPeer.h"

#include "async_websocket.h"
#include "ssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using fakes::makeTestCertificate;
using fakes::TemporaryFolder;
using fakes::TestCertificate;
using loopback::Server;

// The server's end of a TLS connection on an accepted socket, every call bounded by the
// socket's time-outs.
class TlsPeer {
public:
    // The handshake runs to its end in here, so accepted() is final once the object exists. A
    // failed handshake is only recorded, and the handler has to ask before it reads or writes.
    TlsPeer(int fd, const TestCertificate& certificate)
    {
        // Must come before SSL_accept, which already reads from the socket: a silent client then
        // fails the handshake after about 5 s instead of blocking the handler.
        timeval limit = {5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate.certificate);
        SSL_CTX_use_PrivateKey(context_, certificate.key);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd);
        accepted_ = SSL_accept(ssl_) == 1;
    }
    ~TlsPeer()
    {
        // No SSL_shutdown, so the client gets no close_notify from here. The descriptor stays open
        // too, since SSL_set_fd does not hand over its ownership.
        SSL_free(ssl_);
        SSL_CTX_free(context_);
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    bool accepted() const { return accepted_; }
    std::string serverName() const
    {
        // Null when the client sent no server name, and a std::string must not be built from null.
        const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
        return name ? name : "";
    }
    std::string version() const { return SSL_get_version(ssl_); }

    bool write(const std::string& bytes) { return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }
    // Returns the text with its terminator, or nothing on a failed read or after 65536 bytes
    // without a match. Reading byte by byte leaves whatever follows the terminator for
    // readExactly.
    std::string readUntil(const std::string& terminator)
    {
        std::string text;
        char c;
        while (text.size() < 65536 && SSL_read(ssl_, &c, 1) == 1) {
            text += c;
            if (text.size() >= terminator.size() &&
                text.compare(text.size() - terminator.size(), terminator.size(), terminator) == 0)
                return text;
        }
        return {};
    }
    std::string readExactly(size_t length)
    {
        std::string text(length, '\0');
        size_t done = 0;
        while (done < length) {
            // One SSL_read returns at most one record's data and may give less than asked, hence
            // the loop.
            int n = SSL_read(ssl_, text.data() + done, static_cast<int>(length - done));
            if (n <= 0)
                return {};
            done += static_cast<size_t>(n);
        }
        return text;
    }

private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    bool accepted_ = false;
};

// Member order matters: each authority must be built before the certificates it signs. Both
// authorities carry the same name, so a client cannot tell the foreign issuer from the trusted one
// by name alone.
struct Certificates {
    TestCertificate authority = makeTestCertificate("Media Test Authority", {}, nullptr, true);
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
        certificates_ = new Certificates;
    }
    static void TearDownTestSuite()
    {
        delete certificates_;
        certificates_ = nullptr;
        SocketLayerTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        // Only the first authority goes into the CA file, which is what makes foreignServer
        // untrusted.
        ASSERT_EQ(ssl_set_ca_file(folder_.write("ca.pem", certificates_->authority.pem()).c_str()), 0);
    }

    void TearDown() override
    {
        // Null when creation failed or when a test has already destroyed its client.
        if (ws_)
            ws_->destroy(ws_);
    }

    // Overwrites ws_ without destroying it, so a test that makes several clients must destroy the
    // previous one first.
    async_websocket* make(const std::string& url, const proxy_param_s* proxy = nullptr)
    {
        EXPECT_EQ(async_websocket_create(&ws_, url.c_str(), proxy, nullptr, callback, this,
                                         ASYNC_SOCKET_FLAG_THREADSAFE, 0, 10),
                  ASYNC_WEBSOCKET_OK);
        return ws_;
    }

    static void callback(async_websocket*, int event, const uint8_t* bytes, size_t length, void* self)
    {
        auto* test = static_cast<AsyncWebSocketTlsTest*>(self);
        test->events_.push_back(event);
        if (event == ASYNC_WEBSOCKET_EVENT_RECEIVE)
            test->messages_.emplace_back(reinterpret_cast<const char*>(bytes), length);
    }

    // Searches the whole history, so an event that came earlier satisfies it at once. Clear
    // events_ before waiting for a second one of the same kind.
    bool runUntilEvent(int event)
    {
        return runUntil(ws_->get_socket(ws_),
                        [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }

    // A WebSocket exchange over TLS: the upgrade, one message each way.
    static void serveWebSocket(TlsPeer& tls, std::string& received, std::atomic<bool>& done)
    {
        std::string request = tls.readUntil("\r\n\r\n");
        // Response and first frame leave in a single write, so the client has to treat the bytes
        // behind the blank line as frame data and not lose them.
        tls.write(wspeer::switchingProtocols(wspeer::acceptFor(wspeer::headerValue(request, "Sec-WebSocket-Key"))) +
                  wspeer::frame(2, "over tls"));
        std::string head = tls.readExactly(2);
        // The low seven bits of the second byte are the payload length; below 126 no longer length
        // field follows and the mask comes next. For "reply" the masked header byte is 0x85,
        // giving 5.
        if (head.size() == 2 && (head[1] & 0x7F) < 126) {
            std::string mask = tls.readExactly(4);
            std::string payload = tls.readExactly(static_cast<size_t>(head[1] & 0x7F));
            // Client frames are masked with four repeating bytes, so the fifth byte of "reply"
            // uses mask[0] again. The size check covers a mask that could not be read.
            for (size_t i = 0; i < payload.size() && mask.size() == 4; ++i)
                payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
            received = payload;
        }
        // Set even when the frame could not be read, so the test's wait ends and its comparison of
        // the text reports the failure.
        done = true;
    }

    static Certificates* certificates_;
    TemporaryFolder folder_;
    std::vector<int> events_;
    std::vector<std::string> messages_;
    async_websocket* ws_ = nullptr;
};

Certificates* AsyncWebSocketTlsTest::certificates_ = nullptr;

TEST_F(AsyncWebSocketTlsTest, WssTalksTls12ToAServerOfTheAuthority)
{
    std::string serverName, version, received;
    std::atomic<bool> done{false};
    Server server([&](int fd) {
        TlsPeer tls(fd, certificates_->server);
        if (!tls.accepted())
            return;
        serverName = tls.serverName();
        version = tls.version();
        serveWebSocket(tls, received, done);
        loopback::waitForClose(fd);
    });
    // The upper-case scheme checks that the client matches it without regard to case.
    async_websocket* ws = make("WSS://localhost:" + std::to_string(server.port()) + "/secure");
    ASSERT_EQ(ws->open(ws, 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    ASSERT_EQ(ws->send(ws, "reply", 5), ASYNC_WEBSOCKET_OK);
    EXPECT_EQ(ws->flush(ws, 5000), ASYNC_SOCKET_OK);
    // The client's socket has to be kept running while the server reads the reply; closing earlier
    // could cut the exchange short.
    runUntil(ws->get_socket(ws), [&] { return done.load(); });
    ws->close(ws);
    server.wait();
    EXPECT_EQ(events_.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    EXPECT_EQ(messages_, std::vector<std::string>{"over tls"});
    EXPECT_EQ(received, "reply");
    EXPECT_EQ(serverName, "localhost");
    EXPECT_EQ(version, "TLSv1.2");
}

TEST_F(AsyncWebSocketTlsTest, ServersTheAuthorityDidNotSignForTheHostAreRefused)
{
    struct Case {
        const char* name;
        const TestCertificate* certificate;
    };
    const std::vector<Case> cases = {
        {"foreign authority", &certificates_->foreignServer},
        {"other host name", &certificates_->otherName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as true so that the later EXPECT_FALSE holds only if the handler ran and saw the
        // handshake fail.
        bool accepted = true;
        Server server([&](int fd) {
            TlsPeer tls(fd, *c.certificate);
            accepted = tls.accepted();
        });
        make("wss://localhost:" + std::to_string(server.port()) + "/secure");
        // Opening still succeeds: the certificate is judged later, during the handshake, and its
        // refusal arrives as an error event.
        ASSERT_EQ(ws_->open(ws_, 5), ASYNC_SOCKET_OK);
        ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_ERROR));
        ws_->close(ws_);
        server.wait();
        EXPECT_FALSE(accepted);
        EXPECT_EQ(std::find(events_.begin(), events_.end(), ASYNC_WEBSOCKET_EVENT_CONNECTED), events_.end());
        EXPECT_STRNE(ws_->get_error_message(ws_), "");
        // Each case needs a fresh client and an empty history, or the second would pass on the
        // first one's error event.
        ws_->destroy(ws_);
        ws_ = nullptr;
        events_.clear();
    }
}

TEST_F(AsyncWebSocketTlsTest, TlsGoesOverTheProxyTunnel)
{
    std::string connect, received;
    std::atomic<bool> done{false};
    Server proxyServer([&](int fd) {
        // The proxy lets the connection through and is itself the target.
        connect = loopback::readUntil(fd, "\r\n\r\n");
        loopback::writeAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        TlsPeer tls(fd, certificates_->server);
        if (tls.accepted())
            serveWebSocket(tls, received, done);
        loopback::waitForClose(fd);
    });
    proxy_param_s proxy{const_cast<char*>("127.0.0.1"), proxyServer.port(), PROXY_TYPE_HTTP, nullptr, nullptr};
    // The test listens on the proxy's port, not on 4443, so this name and port show up only in the
    // CONNECT line. The certificate is still checked against localhost, not the proxy's address.
    async_websocket* ws = make("wss://localhost:4443/secure", &proxy);
    ASSERT_EQ(ws->open(ws, 5), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_RECEIVE));
    ws->send(ws, "reply", 5);
    runUntil(ws->get_socket(ws), [&] { return done.load(); });
    ws->close(ws);
    proxyServer.wait();
    EXPECT_EQ(connect, "CONNECT localhost:4443 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(events_.front(), ASYNC_WEBSOCKET_EVENT_CONNECTED);
    EXPECT_EQ(messages_, std::vector<std::string>{"over tls"});
    EXPECT_EQ(received, "reply");
}

TEST_F(AsyncWebSocketTlsTest, SilentServerGivesOpenTimeout)
{
    // The connection is accepted but no TLS reply ever comes, so the open limit has to cover the
    // handshake as well as connecting.
    Server server([](int fd) { loopback::waitForClose(fd); });
    async_websocket* ws = make("wss://localhost:" + std::to_string(server.port()) + "/secure");
    ASSERT_EQ(ws->open(ws, 1), ASYNC_SOCKET_OK);
    ASSERT_TRUE(runUntilEvent(ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT));
    ws->close(ws);
    EXPECT_EQ(events_, (std::vector<int>{ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT, ASYNC_WEBSOCKET_EVENT_CLOSED}));
}

}  // namespace
