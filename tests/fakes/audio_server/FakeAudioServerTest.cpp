// The fake audio server checked with plain OpenSSL clients on blocking sockets, independent of
// the audio client's transports.

#include "tests/fakes/audio_server/FakeAudioServer.h"

#include "tests/support/core/LoopbackServer.h"

#include "media/audio_client/wire/auth_message.pb.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

using fakes::AudioTransport;
using fakes::Bytes;
using fakes::FakeAudioServer;

namespace {

// Sent by upgrade() and hashed again by expectedAccept(); both must use this one string, or the
// comparison of the accept header fails.
const char* const kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A blocking connection (TCP, TLS over TCP or DTLS over UDP) to the server on 127.0.0.1 (or ::1
// for AF_INET6), every read bounded by a time-out.
class TestClient {
public:
    // Opens nothing yet. The time-out is in whole seconds and bounds each single receive, so a
    // call that reads several times, such as readExactly(), can take longer in total.
    explicit TestClient(int timeoutSeconds = 2, int family = AF_INET)
        : m_timeoutSeconds(timeoutSeconds), m_family(family)
    {
    }
    ~TestClient()
    {
        // Both free functions accept null, so a plain TCP client needs no check. SSL_free also
        // releases the BIO, which does not own the descriptor in either the TLS or the DTLS case,
        // so the descriptor is closed once, below.
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        if (m_fd >= 0)
            close(m_fd);
    }

    // Connects; with a method, the TLS or DTLS handshake verifies the server's chain against the
    // certificate authority and its name against the host.
    bool connectTo(uint16_t port, int type, const SSL_METHOD* method = nullptr, const std::string& caFile = {},
                   const char* host = "localhost")
    {
        // Call this once per object: the descriptor and the SSL objects are simply assigned here
        // and released only by the destructor.
        m_fd = socket(m_family, type, 0);
        timeval timeout{m_timeoutSeconds, 0};
        // Set before connecting, so that the reads inside the handshake are bounded too, not just
        // those of the test.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_storage address;
        socklen_t length = loopback::loopbackAddress(m_family, port, &address);
        // On a datagram socket this only fixes the peer's address and exchanges nothing, so
        // success does not show that a server listens; on TCP it does.
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
            return false;
        if (!method)
            return true;
        m_context = SSL_CTX_new(method);
        SSL_CTX_load_verify_locations(m_context, caFile.c_str(), nullptr);
        // Without this mode a client handshake would go on despite a bad chain or a wrong name,
        // and the test that expects a wrong name to fail would see a connection.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_context);
        SSL_set1_host(m_ssl, host);
        // The call above sets the name that is checked locally in the certificate; this one sends
        // the name to the server in the handshake.
        SSL_set_tlsext_host_name(m_ssl, host);
        if (type == SOCK_DGRAM) {
            BIO* bio = BIO_new_dgram(m_fd, BIO_NOCLOSE);
            // Tells the BIO that the socket already has a fixed peer. The same BIO then serves
            // reading and writing, and the SSL object takes ownership of it.
            BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &address);
            SSL_set_bio(m_ssl, bio, bio);
        } else {
            SSL_set_fd(m_ssl, m_fd);
        }
        bool connected = SSL_connect(m_ssl) == 1;
        // A failed handshake leaves entries in this thread's OpenSSL error queue, and
        // SSL_get_error() consults that queue. Clearing it keeps one client's expected failure
        // from colouring the result of a later client on the same thread.
        ERR_clear_error();
        return connected;
    }

    bool write(const void* bytes, size_t length)
    {
        // Succeeds only when the whole length was taken by one call. On DTLS one call makes one
        // record, hence one packet for the server.
        if (m_ssl)
            return SSL_write(m_ssl, bytes, static_cast<int>(length)) == static_cast<int>(length);
        // MSG_NOSIGNAL turns a write to a connection closed by the peer into a plain failure;
        // otherwise SIGPIPE could end the whole test process.
        return ::send(m_fd, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    bool write(const std::string& text) { return write(text.data(), text.size()); }

    // One read: the bytes of one record on DTLS; <= 0 at the end or on time-out.
    int readSome(void* buffer, size_t size)
    {
        if (m_ssl)
            return SSL_read(m_ssl, buffer, static_cast<int>(size));
        return static_cast<int>(recv(m_fd, buffer, size, 0));
    }

    // Loops because a stream may deliver fewer bytes than asked for. False on the end or a
    // time-out, with the buffer perhaps partly filled; a length of 0 succeeds without reading.
    bool readExactly(void* buffer, size_t length)
    {
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t done = 0; done < length;) {
            int n = readSome(out + done, length - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    std::string readResponseHead()
    {
        std::string head;
        char c;
        // Reads byte by byte so that nothing after the blank line is consumed: a frame that
        // follows directly stays in the stream for readFrame(). On a time-out or close the part
        // read so far is returned, which is an empty string for a server that never answers.
        while (head.size() < 16384 && head.find("\r\n\r\n") == std::string::npos && readExactly(&c, 1))
            head += c;
        return head;
    }

    // The WebSocket upgrade of path; the response's head.
    std::string upgrade(const std::string& path, uint16_t basePort)
    {
        // basePort only fills the target header. It stays the base port even when the client is
        // connected to the secure port at base + 300.
        write("GET " + path
              + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: kivo\r\nSec-WebSocket-Key: "
              + std::string(kKey) + "\r\nX-Kivo-Audio-Target: localhost:" + std::to_string(basePort) + "\r\n\r\n");
        return readResponseHead();
    }

    // A masked client frame.
    bool sendFrame(uint8_t opcode, const Bytes& payload, bool fin = true)
    {
        // The top bit marks the last fragment. A packet split in two starts with 0x02 (binary,
        // more to come) and ends with a frame starting 0x80 (continuation, final).
        Bytes frame = {static_cast<uint8_t>((fin ? 0x80 : 0) | opcode)};
        if (payload.size() < 126) {
            frame.push_back(static_cast<uint8_t>(0x80 | payload.size()));
        } else {
            // The marker 126 announces a 16-bit length, high byte first: 300 bytes give 0xfe,
            // 0x01, 0x2c with the mask bit set. The 64-bit form is not written, so payloads must
            // stay below 65536 bytes.
            frame.push_back(0x80 | 126);
            frame.push_back(static_cast<uint8_t>(payload.size() >> 8));
            frame.push_back(static_cast<uint8_t>(payload.size()));
        }
        // WebSocket requires clients to mask their frames. A fixed key keeps the frames
        // reproducible; each byte is XORed with the key byte at its position modulo 4, so {1, 2}
        // travels as 0x13, 0x36.
        const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.insert(frame.end(), mask, mask + 4);
        for (size_t i = 0; i < payload.size(); ++i)
            frame.push_back(payload[i] ^ mask[i % 4]);
        return write(frame.data(), frame.size());
    }

    // One server frame (unmasked, short): its opcode and payload; opcode -1 on failure.
    int readFrame(Bytes* payload)
    {
        uint8_t head[2];
        // A server must not mask, so a set mask bit counts as a failure just like a missing
        // header.
        if (!readExactly(head, 2) || (head[1] & 0x80))
            return -1;
        size_t length = head[1] & 0x7f;
        // Only the 16-bit extension is understood: 0x01, 0x2c is 256 + 44 = 300. The 64-bit marker
        // 127 gives -1.
        if (length >= 126) {
            uint8_t extended[2];
            if (length != 126 || !readExactly(extended, 2))
                return -1;
            length = (size_t(extended[0]) << 8) | extended[1];
        }
        payload->assign(length, 0);
        if (length > 0 && !readExactly(payload->data(), length))
            return -1;
        // Keeps the opcode alone, so 0x82 yields 2; the final-fragment bit is not reported.
        return head[0] & 0x0f;
    }

    // Lets a test ask SSL_get_error() why a read ended; null on a plain connection.
    SSL* ssl() { return m_ssl; }

private:
    int m_timeoutSeconds;
    int m_family;
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

// The accept value that WebSocket prescribes for kKey: the key and the protocol's fixed GUID
// joined, hashed with SHA-1 and encoded in base64. It is computed here rather than taken from the
// server, so the two are checked against each other.
std::string expectedAccept()
{
    std::string joined = std::string(kKey) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char encoded[64];
    // The 20 digest bytes become 28 characters plus a terminating zero, which fits the buffer; the
    // returned length leaves the zero out.
    int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
}

// Each test gets a fresh server, so its records start empty. Replies are reversed, not echoed, so
// that a test can tell an answer from its own bytes coming back.
class FakeAudioServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.start());
        // Every packet is answered by its bytes reversed.
        server.setResponder([](const fakes::AudioPacket& packet) {
            return std::vector<Bytes>{Bytes(packet.bytes.rbegin(), packet.bytes.rend())};
        });
    }

    FakeAudioServer server;
};

} // namespace

TEST_F(FakeAudioServerTest, WebSocketUpgradesCarryPacketsBothWaysAndCloseOnShutdown)
{
    struct Case {
        AudioTransport transport;
        uint16_t offset;
        const SSL_METHOD* method;
    } cases[] = {
        {AudioTransport::WebSocket, 0, nullptr},
        {AudioTransport::SecureWebSocket, 300, TLS_client_method()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fakes::audioTransportName(c.transport));
        // Both cases share one server whose records accumulate, so packets are indexed from this
        // count: 0 in the first case, 2 in the second.
        size_t before = server.received().size();
        TestClient client;
        ASSERT_TRUE(client.connectTo(server.basePort() + c.offset, SOCK_STREAM, c.method, server.caFile()));
        std::string head = client.upgrade("/audio", server.basePort());
        EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
        EXPECT_NE(head.find("Sec-WebSocket-Accept: " + expectedAccept() + "\r\n"), std::string::npos) << head;
        ASSERT_TRUE(server.waitForOpen(c.transport, 1));

        fakes::UpgradeRequest request = server.upgrades().back();
        EXPECT_EQ(request.transport, c.transport);
        EXPECT_EQ(request.path, "/audio");
        EXPECT_EQ(request.header("x-kivo-audio-target"), "localhost:" + std::to_string(server.basePort()));

        // One packet in two fragments, then one whole; each answered.
        ASSERT_TRUE(client.sendFrame(0x2, {1, 2}, false));
        // The server must join both fragments into one packet, so the three frames sent here count
        // as two packets below.
        ASSERT_TRUE(client.sendFrame(0x0, {3}, true));
        // 300 bytes is beyond the 125 that fit the short length, which exercises the 16-bit form
        // in both directions. The differing first byte makes the reversal visible.
        Bytes big(300, 0x5a);
        big[0] = 9;
        ASSERT_TRUE(client.sendFrame(0x2, big));
        ASSERT_TRUE(server.waitForPackets(before + 2));
        std::vector<fakes::AudioPacket> packets = server.received();
        EXPECT_EQ(packets[before].bytes, (Bytes{1, 2, 3}));
        EXPECT_EQ(packets[before + 1].bytes, big);
        EXPECT_EQ(packets[before].connection, request.connection);
        Bytes payload;
        EXPECT_EQ(client.readFrame(&payload), 0x2);
        EXPECT_EQ(payload, (Bytes{3, 2, 1}));
        EXPECT_EQ(client.readFrame(&payload), 0x2);
        EXPECT_EQ(payload, Bytes(big.rbegin(), big.rend()));

        // Pushed by the test, then a ping answered.
        ASSERT_TRUE(server.send(request.connection, {7, 7}));
        EXPECT_EQ(client.readFrame(&payload), 0x2);
        EXPECT_EQ(payload, (Bytes{7, 7}));
        ASSERT_TRUE(client.sendFrame(0x9, {1}));
        EXPECT_EQ(client.readFrame(&payload), 0xA);

        server.shutdownConnections();
        EXPECT_EQ(client.readFrame(&payload), 0x8);
        // 0x03e8 is 1000, the WebSocket status of a normal closure.
        EXPECT_EQ(payload, (Bytes{0x03, 0xe8}));
        uint8_t byte;
        EXPECT_LE(client.readSome(&byte, 1), 0); // then the server closes
        // Also prepares the next case, whose wait for an open connection must not start with this
        // one still open.
        EXPECT_TRUE(server.waitForNoneOpen());
        EXPECT_FALSE(server.send(request.connection, {1}));
    }
}

namespace {

// A packet of the audio protocol: type, total length, the message.
Bytes protocolPacket(uint16_t type, const std::string& payload)
{
    // The length field counts its own four-byte header: a 10-byte message of type 2 starts 00 02
    // 00 0e. Being 16 bits wide, it allows messages of up to 65531 bytes.
    const size_t length = payload.size() + 4;
    Bytes bytes = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes clientAudio(uint32_t seq, const std::string& audio)
{
    qrp::RTMessage message;
    message.mutable_audio()->set_seq(seq);
    // Sample time follows from the sequence, 320 per packet, so packet 3 carries 960, the value
    // the relay test expects.
    message.mutable_audio()->set_sample_time(seq * 320);
    message.mutable_audio()->set_codec(6);
    // Set only so that the relay test can see that this field is not passed on.
    message.mutable_audio()->set_client_time(77);
    if (!audio.empty())
        message.mutable_audio()->set_audio(audio);
    return protocolPacket(2, message.SerializeAsString());
}

// A WebSocket client upgraded on the server.
bool join(TestClient& client, FakeAudioServer& server)
{
    // Short-circuits, so the upgrade is sent only on a working connection; finding the status line
    // at position 0 is a prefix test.
    return client.connectTo(server.basePort(), SOCK_STREAM)
        && client.upgrade("/audio", server.basePort()).rfind("HTTP/1.1 101 ", 0) == 0;
}

// Its authentication REQUEST, answered (the next frame it reads is the answer).
bool admit(TestClient& client)
{
    qrp::AuthMessage request;
    request.set_message_type(fakes::AuthRequest);
    request.set_call_id(5);
    Bytes answer;
    // Byte 1 is the low byte of the packet type, 3 for authentication. The status inside is not
    // decoded, so whether the client is really admitted depends on the answers the test has
    // scripted.
    return client.sendFrame(0x2, protocolPacket(3, request.SerializeAsString())) && client.readFrame(&answer) == 0x2
        && answer.size() > 1 && answer[1] == 3;
}

} // namespace

// With the relay on, the audio of an admitted client's realtime packets reaches the other
// admitted clients as the server sends audio (its own fields only); packets without audio, and
// clients not (yet) admitted, get nothing.
TEST_F(FakeAudioServerTest, RelayPassesAudioBetweenAdmittedClientsOnly)
{
    // Replaces the fixture's reversing responder, so that realtime packets reach a client through
    // the relay alone.
    server.setResponder([](const fakes::AudioPacket&) { return std::vector<Bytes>{}; });
    // One default answer is enough for both clients, as the last answer is reused once the list is
    // used up.
    server.setAuthAnswers({fakes::AuthAnswer{}});
    server.setRelay(true);
    TestClient speaker;
    TestClient listener;
    ASSERT_TRUE(join(speaker, server) && admit(speaker));
    ASSERT_TRUE(join(listener, server));
    const size_t before = server.received().size();
    ASSERT_TRUE(speaker.sendFrame(0x2, clientAudio(1, "early")));
    ASSERT_TRUE(server.waitForPackets(before + 1)); // handled before the listener is admitted
    ASSERT_TRUE(admit(listener)) << "the authentication answer comes first";

    Bytes payload;
    // Both packets go out on one connection, in order. Had the one without audio been relayed, it
    // would be the first frame the listener reads; finding sequence 3 there proves the absence
    // without waiting for a time-out.
    ASSERT_TRUE(speaker.sendFrame(0x2, clientAudio(2, "")));
    ASSERT_TRUE(speaker.sendFrame(0x2, clientAudio(3, "tone")));
    ASSERT_EQ(listener.readFrame(&payload), 0x2);
    ASSERT_GT(payload.size(), 4u);
    EXPECT_EQ(payload[1], 2);
    qrp::RTMessage relayed;
    // Skips the four bytes of type and length in front of the message.
    ASSERT_TRUE(relayed.ParseFromArray(payload.data() + 4, static_cast<int>(payload.size() - 4)));
    EXPECT_EQ(relayed.audio().seq(), 3u) << "neither the packet before admission nor one without audio";
    EXPECT_EQ(relayed.audio().sample_time(), 960u);
    EXPECT_EQ(relayed.audio().codec(), 6u);
    EXPECT_EQ(relayed.audio().audio(), "tone");
    EXPECT_FALSE(relayed.audio().has_client_time());
}

TEST_F(FakeAudioServerTest, UpgradeRefusalsAndSilence)
{
    struct Case {
        int status;
        const char* path;
        const char* expected;
    } cases[] = {
        {403, "/audio", "HTTP/1.1 403 Forbidden\r\n"},
        {101, "/other", "HTTP/1.1 404 Not Found\r\n"},
    };
    for (const Case& c : cases) {
        // The second case accepts upgrades by status, so its 404 comes from the path alone.
        server.setUpgradeStatus(c.status);
        TestClient client;
        ASSERT_TRUE(client.connectTo(server.basePort(), SOCK_STREAM));
        EXPECT_EQ(client.upgrade(c.path, server.basePort()).rfind(c.expected, 0), 0u) << c.status << c.path;
    }
    // Status 0: the request is read and recorded but never answered.
    server.setUpgradeStatus(0);
    TestClient client;
    ASSERT_TRUE(client.connectTo(server.basePort(), SOCK_STREAM));
    // The empty head appears only after the client's receive time-out of two seconds.
    EXPECT_EQ(client.upgrade("/audio", server.basePort()), "");
    // The two refused requests of the loop and this unanswered one: an upgrade is recorded
    // whatever its answer.
    EXPECT_EQ(server.upgrades().size(), 3u);
    for (const fakes::AudioConnection& connection : server.connections())
        EXPECT_FALSE(connection.open);
}

TEST_F(FakeAudioServerTest, DtlsRecordsTravelBothWaysAndShutdownSendsCloseNotify)
{
    TestClient client;
    ASSERT_TRUE(client.connectTo(server.basePort() + 200, SOCK_DGRAM, DTLS_client_method(), server.caFile()));
    ASSERT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
    ASSERT_TRUE(client.write(Bytes{4, 5, 6}.data(), 3));
    ASSERT_TRUE(server.waitForPackets(1));
    EXPECT_EQ(server.received()[0].transport, AudioTransport::Dtls);
    EXPECT_EQ(server.received()[0].bytes, (Bytes{4, 5, 6}));
    uint8_t record[64];
    // The buffer is larger than the record, so a result of exactly 3 shows that a read returns one
    // record and no more.
    ASSERT_EQ(client.readSome(record, sizeof record), 3);
    EXPECT_EQ(Bytes(record, record + 3), (Bytes{6, 5, 4}));

    ASSERT_TRUE(server.send(server.received()[0].connection, {8}));
    ASSERT_EQ(client.readSome(record, sizeof record), 1);
    EXPECT_EQ(record[0], 8);

    server.shutdownConnections();
    EXPECT_EQ(client.readSome(record, sizeof record), 0);
    // A read that returns 0 does not by itself say why. ZERO_RETURN means that a close
    // notification arrived, as opposed to a time-out or an error.
    EXPECT_EQ(SSL_get_error(client.ssl(), 0), SSL_ERROR_ZERO_RETURN);
    EXPECT_TRUE(server.waitForNoneOpen());
}

TEST_F(FakeAudioServerTest, CertificatesChainToTheTestAuthorityAndNameTheServer)
{
    // Another host name fails verification; the right one passes (also on DTLS above).
    TestClient wrongName;
    EXPECT_FALSE(wrongName.connectTo(server.basePort() + 300, SOCK_STREAM, TLS_client_method(), server.caFile(),
                                     "other.example"));
    TestClient numeric;
    EXPECT_TRUE(
        numeric.connectTo(server.basePort() + 300, SOCK_STREAM, TLS_client_method(), server.caFile(), "127.0.0.1"));
    // A silent DTLS server lets the handshake run out.
    server.setDtlsSilent(true);
    // One second instead of two, because this client is expected to run into its time-out.
    TestClient silent(1);
    // Connecting a datagram socket succeeds without any reply, so the failure expected here comes
    // from the handshake.
    EXPECT_FALSE(silent.connectTo(server.basePort() + 200, SOCK_DGRAM, DTLS_client_method(), server.caFile()));
}

TEST(FakeAudioServerIpv6Test, ServesEveryTransportOnTheIpv6Loopback)
{
    // Streams and datagrams are probed separately since the test needs both; a machine without an
    // IPv6 loopback skips the test instead of failing it.
    if (!loopback::ipv6LoopbackUsable(SOCK_STREAM) || !loopback::ipv6LoopbackUsable(SOCK_DGRAM))
        GTEST_SKIP() << loopback::kNoIpv6Loopback;
    // "::1" must be among the certificate names because the secure clients below verify against
    // it; the default names do not contain it.
    FakeAudioServer server({"localhost", "::1"});
    ASSERT_TRUE(server.start(AF_INET6));
    EXPECT_EQ(server.host(), "::1");
    server.setResponder([](const fakes::AudioPacket& packet) {
        return std::vector<Bytes>{Bytes(packet.bytes.rbegin(), packet.bytes.rend())};
    });
    for (const auto& [transport, offset] :
         {std::pair{AudioTransport::WebSocket, 0}, std::pair{AudioTransport::SecureWebSocket, 300}}) {
        SCOPED_TRACE(fakes::audioTransportName(transport));
        TestClient client(2, AF_INET6);
        // Without a method connectTo() returns before it uses the authority file and the host, so
        // the plain case can pass them as well.
        ASSERT_TRUE(client.connectTo(server.basePort() + offset, SOCK_STREAM,
                                     transport == AudioTransport::SecureWebSocket ? TLS_client_method() : nullptr,
                                     server.caFile(), "::1"));
        EXPECT_EQ(client.upgrade("/audio", server.basePort()).rfind("HTTP/1.1 101 ", 0), 0u);
        ASSERT_TRUE(client.sendFrame(0x2, {1, 2, 3}));
        Bytes payload;
        EXPECT_EQ(client.readFrame(&payload), 0x2);
        EXPECT_EQ(payload, (Bytes{3, 2, 1}));
    }
    TestClient dtls(2, AF_INET6);
    ASSERT_TRUE(dtls.connectTo(server.basePort() + 200, SOCK_DGRAM, DTLS_client_method(), server.caFile(), "::1"));
    ASSERT_TRUE(dtls.write(Bytes{4, 5, 6}.data(), 3));
    uint8_t record[64];
    ASSERT_EQ(dtls.readSome(record, sizeof record), 3);
    EXPECT_EQ(Bytes(record, record + 3), (Bytes{6, 5, 4}));
    EXPECT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
}
