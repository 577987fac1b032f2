/*
 * Runs the asynchronous WebSocket transport against a real connection to the fake audio server,
 * over plain and secure sockets. A packet goes out through write(), the server records it and
 * answers with the bytes reversed, and service() delivers that answer as a receive event collected
 * by TransportUnderTest. Most tests build a record, open, then alternate between servicing the
 * client and looking at the server's lists. Those lists belong to the fixture and keep growing
 * within a test, while events and log lines start empty with each transport.
 */
#include "media/audio_client/net/trn_async_websocket.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/StepUntil.h"

#include <string>

namespace trn_async_websocket_test {

using fakes::AudioTransport;
using fakes::Bytes;
using fakes::FakeAudioServer;

// Both values are in the transport's own time unit, the one its time-out log lines repeat: a
// service of 100'000 is logged as timeout=100000.
constexpr int64_t kOpenTimeout = 5'000'000;
constexpr int64_t kServiceTimeout = 2'000'000;

class TrnAsyncWebsocketTest : public FakeServerTest {
protected:
    // The library is initialised before the base fixture starts the server and sets the
    // certificate authority.
    void SetUp() override
    {
        ASSERT_EQ(trn_initialize(), 0);
        FakeServerTest::SetUp();
    }
    // Transports are locals of the test bodies, so they are already destroyed when this runs.
    void TearDown() override { trn_terminate(); }

    // Services until the condition holds (bounded in time); false when it never did.
    static bool serviceUntil(TransportUnderTest& transport, const std::function<bool()>& condition)
    {
        // The result of service() is dropped on purpose: a time-out is normal while the condition
        // is still pending.
        return kivo::test::stepUntil([&] { transport.service(100'000); }, condition, std::chrono::seconds(5));
    }

    std::string target() const { return "localhost:" + std::to_string(server.basePort()); }
};

TEST_F(TrnAsyncWebsocketTest, BothModesCarryOnePacketPerMessage)
{
    // The offset is what the mode adds to the base port in the URL. With base port 9000, ws
    // connects to 9000 and wss to 9300.
    struct Case {
        uint32_t mode;
        AudioTransport transport;
        uint16_t offset;
    } cases[] = {
        {TRN_MODE_WS, AudioTransport::WebSocket, 0},
        {TRN_MODE_WSS, AudioTransport::SecureWebSocket, 300},
    };
    // Running totals over both modes, because the server outlives each transport. The second case
    // starts at one upgrade and three packets, so it waits for the second upgrade and for six
    // packets.
    size_t upgrades = 0;
    size_t packets = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(trn_mode_name(c.mode));
        TransportUnderTest transport(trn_async_websocket);
        ASSERT_EQ(transport.initResult, 0);
        RecordPtr record = makeRecord(c.mode, "localhost", server.basePort());
        // A non-zero time-out makes open() wait for the upgrade, so the open event is already
        // there on return.
        ASSERT_EQ(transport.open(record.get(), kOpenTimeout), TRN_OK);
        EXPECT_EQ(transport.count(TRN_EVENT_OPEN), 1);
        std::string url = std::string(trn_mode_name(c.mode))
            + "://localhost:" + std::to_string(server.basePort() + c.offset) + "/audio";
        EXPECT_TRUE(transport.log.hasTagged("TRACE trn_async_websocket: url=" + url + " target=" + target()));
        EXPECT_TRUE(transport.log.hasTagged("TRACE trn_async_websocket: connected"));

        ASSERT_TRUE(server.waitForUpgrades(++upgrades));
        fakes::UpgradeRequest request = server.upgrades().back();
        EXPECT_EQ(request.transport, c.transport);
        EXPECT_EQ(request.path, "/audio");
        // The target names the record's host and base port, not the mode's port.
        EXPECT_EQ(request.header("X-Kivo-Audio-Target"), target());

        // The last packet exceeds 65535 bytes, the most a 16-bit WebSocket frame length can
        // express, and must still arrive as one message.
        std::vector<Bytes> sent = {{1, 2, 3}, {4}, Bytes(70000, 0x44)};
        for (const Bytes& packet : sent)
            ASSERT_EQ(transport.write(packet), TRN_OK);
        // Written packets leave while the loop runs.
        ASSERT_TRUE(serviceUntil(transport, [&] { return server.received().size() == packets + sent.size(); }));
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(server.received()[packets + i].bytes, sent[i]);
        packets += sent.size();
        // Compared with sent.size() alone, without the running total, since the received packets
        // belong to this transport only.
        ASSERT_TRUE(serviceUntil(transport, [&] { return transport.receivedPackets().size() == sent.size(); }));
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(transport.receivedPackets()[i], reversed(sent[i]));

        // One pushed packet: service returns once it is delivered.
        ASSERT_TRUE(server.send(request.connection, {9, 9}));
        EXPECT_EQ(transport.service(kServiceTimeout), TRN_OK);
        EXPECT_EQ(transport.receivedPackets().back(), (Bytes{9, 9}));
        // Idle.
        EXPECT_EQ(transport.service(0), TRN_OK);
        // With nothing to read, a zero time-out above counts as success, while a positive one that
        // runs out is reported and logged.
        EXPECT_EQ(transport.service(100'000), TRN_TIMEOUT);
        EXPECT_TRUE(transport.log.hasTagged("WARNING trn_async_websocket: read timeout; timeout=100000"));

        // Close reports the end and forgets the callback.
        transport.close();
        EXPECT_EQ(transport.count(TRN_EVENT_CLOSED), 1);
        EXPECT_EQ(transport.write({1}), TRN_FAILED);
        EXPECT_EQ(transport.service(0), TRN_FAILED);
    }
}

// A packet leaves when it is written, not at the next run of the loop (the media loop's next
// pass, 20 ms later): the server has it while the transport is not serviced at all.
TEST_F(TrnAsyncWebsocketTest, APacketLeavesWhenWritten)
{
    // Counts on across both modes: ws waits for packets 1 and 2, wss for 3 and 4.
    size_t packets = 0;
    for (const uint32_t mode : {TRN_MODE_WS, TRN_MODE_WSS}) {
        SCOPED_TRACE(trn_mode_name(mode));
        TransportUnderTest transport(trn_async_websocket);
        RecordPtr record = makeRecord(mode, "localhost", server.basePort());
        ASSERT_EQ(transport.open(record.get(), kOpenTimeout), TRN_OK);
        for (const Bytes& packet : {Bytes{1, 2, 3}, Bytes(1200, 0x55)}) {
            ASSERT_EQ(transport.write(packet), TRN_OK);
            // No service() call lies between the write and this wait, so the arrival shows that
            // write() itself sent the packet.
            ASSERT_TRUE(server.waitForPackets(++packets));
            EXPECT_EQ(server.received().back().bytes, packet);
        }
        // The loop still delivers the answers.
        ASSERT_TRUE(serviceUntil(transport, [&] { return transport.receivedPackets().size() == 2; }));
        EXPECT_EQ(transport.receivedPackets()[0], (Bytes{3, 2, 1}));
    }
}

// With a URL in the record, the connection goes to the URL's address. The record's own host and
// port, audio.example:9000, are never connected to and appear only in the target header.
TEST_F(TrnAsyncWebsocketTest, AWebSocketUrlIsFollowedByAudio)
{
    TransportUnderTest transport(trn_async_websocket);
    std::string url = "ws://127.0.0.1:" + std::to_string(server.basePort());
    RecordPtr record = makeRecord(TRN_MODE_WS, "audio.example", 9000, url.c_str());
    ASSERT_EQ(transport.open(record.get(), kOpenTimeout), TRN_OK);
    EXPECT_TRUE(transport.log.hasTagged("url=" + url + "/audio target=audio.example:9000"));
    ASSERT_TRUE(server.waitForUpgrades(1));
    EXPECT_EQ(server.upgrades()[0].path, "/audio");
    EXPECT_EQ(server.upgrades()[0].header("X-Kivo-Audio-Target"), "audio.example:9000");
}

// A zero time-out lets open() return before the upgrade is done; the open event then comes out of
// a later service() call.
TEST_F(TrnAsyncWebsocketTest, OpenWithoutWaitingCompletesDuringService)
{
    TransportUnderTest transport(trn_async_websocket);
    RecordPtr record = makeRecord(TRN_MODE_WS, "localhost", server.basePort());
    ASSERT_EQ(transport.open(record.get(), 0), TRN_OK);
    // Not upgraded yet: writing fails without touching the network.
    EXPECT_EQ(transport.write({1}), TRN_FAILED);
    ASSERT_TRUE(serviceUntil(transport, [&] { return transport.count(TRN_EVENT_OPEN) == 1; }));
    EXPECT_EQ(transport.write({1}), TRN_OK);
    ASSERT_TRUE(serviceUntil(transport, [&] { return server.received().size() == 1; }));
    // No bytes fail; an empty packet is nothing to send.
    void* state = transport.state();
    // Calls the function table directly because the pointer matters here: null fails even with
    // length 0, while a valid pointer with length 0 succeeds.
    EXPECT_EQ(trn_async_websocket.write(state, nullptr, 0), TRN_FAILED);
    const uint8_t byte = 0;
    EXPECT_EQ(trn_async_websocket.write(state, &byte, 0), TRN_OK);
    // The next message the server sees is the next real packet.
    EXPECT_EQ(transport.write({2}), TRN_OK);
    // Waits for at least two so that a surplus message ends the wait as well; the exact count is
    // checked next. Had the early refused write been queued, entry 1 would be {1} instead of {2}.
    ASSERT_TRUE(serviceUntil(transport, [&] { return server.received().size() >= 2; }));
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.received()[1].bytes, Bytes{2});
}

TEST_F(TrnAsyncWebsocketTest, RefusedOrUnansweredUpgrades)
{
    // A refusal ends the wait with 1 instead of running to the time-out (which would give 2).
    struct Case {
        int status;
        const char* logged;
    } cases[] = {
        {403, "WARNING trn_async_websocket: handshake client error 403"},
        {404, "WARNING trn_async_websocket: handshake client error 404"},
        {500, "WARNING trn_async_websocket: handshake error"},
    };
    for (const Case& c : cases) {
        server.setUpgradeStatus(c.status);
        TransportUnderTest transport(trn_async_websocket);
        RecordPtr record = makeRecord(TRN_MODE_WS, "localhost", server.basePort());
        EXPECT_EQ(transport.open(record.get(), 20'000'000), TRN_FAILED) << c.status;
        EXPECT_TRUE(transport.log.hasTagged(c.logged)) << c.status;
        EXPECT_TRUE(transport.log.hasTagged("ERROR trn_async_websocket: open error: 1")) << c.status;
        EXPECT_EQ(transport.count(TRN_EVENT_OPEN), 0);
        EXPECT_EQ(transport.write({1}), TRN_FAILED);
    }
    // Never answered: the open time-out.
    server.setUpgradeStatus(0);
    TransportUnderTest transport(trn_async_websocket);
    RecordPtr record = makeRecord(TRN_MODE_WS, "localhost", server.basePort());
    // This case has to run its time-out to the end, hence the short value.
    EXPECT_EQ(transport.open(record.get(), 300'000), TRN_TIMEOUT);
    EXPECT_TRUE(transport.log.hasTagged("WARNING trn_async_websocket: open timeout; timeout=300000"));
}

TEST_F(TrnAsyncWebsocketTest, ProxyRefusals)
{
    struct Case {
        const char* reply;
        int result;
        const char* logged;
    } cases[] = {
        {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 0\r\n\r\n",
         TRN_PROXY_AUTH_FAILED, "proxy authentication error"},
        {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", TRN_FAILED, "proxy error"},
    };
    for (const Case& c : cases) {
        // Filled by the proxy handler and read only after wait().
        std::string request;
        loopback::Server proxyServer([&](int fd) {
            request = loopback::readUntil(fd, "\r\n\r\n");
            loopback::writeAll(fd, c.reply);
            loopback::waitForClose(fd);
        });
        // The casts are needed because the struct's strings are not const; here they point at
        // literals, so nothing is freed afterwards.
        proxy_param_s proxy{const_cast<char*>("127.0.0.1"), proxyServer.port(), PROXY_TYPE_HTTP,
                            const_cast<char*>("user"), const_cast<char*>("wrong")};
        TransportUnderTest transport(trn_async_websocket);
        RecordPtr record = makeRecord(TRN_MODE_WS, "localhost", server.basePort(), nullptr, &proxy);
        EXPECT_EQ(transport.open(record.get(), kOpenTimeout), c.result) << c.reply;
        EXPECT_TRUE(transport.log.hasTagged(c.logged)) << c.reply;
        // The handler stays in waitForClose() until the client's end is gone, so close() must come
        // before wait().
        transport.close();
        proxyServer.wait();
        // Searching backwards from position 0 makes this a prefix check: the request has to begin
        // with the CONNECT line for the server's host and port.
        EXPECT_EQ(request.rfind("CONNECT localhost:" + std::to_string(server.basePort()) + " HTTP/1.1\r\n", 0), 0u)
            << request;
    }
}

TEST_F(TrnAsyncWebsocketTest, ServerShutdownClosesTheTransport)
{
    TransportUnderTest transport(trn_async_websocket);
    RecordPtr record = makeRecord(TRN_MODE_WSS, "localhost", server.basePort());
    ASSERT_EQ(transport.open(record.get(), kOpenTimeout), TRN_OK);
    // Makes sure the server holds the connection before it is told to shut its connections down.
    ASSERT_TRUE(server.waitForOpen(AudioTransport::SecureWebSocket, 1));
    server.shutdownConnections();
    ASSERT_TRUE(serviceUntil(transport, [&] { return transport.count(TRN_EVENT_CLOSED) > 0; }));
    EXPECT_EQ(transport.write({1}), TRN_FAILED);
}

} // namespace trn_async_websocket_test
