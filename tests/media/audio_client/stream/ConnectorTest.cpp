/*
 * Opens and closes connectors against a scripted fake server and checks what each side saw. A test
 * scripts the server's answers, builds a record for one transport mode, makes a connector from it
 * and calls open. It then compares the result code, the answered flag, the log lines and the auth
 * messages the server recorded. The server keeps its messages for the whole test, so later
 * expectations count on top of earlier ones. The answered flag separates a server that replied,
 * even with a refusal, from an exchange that ended without a usable reply.
 */
#include "media/audio_client/stream/connector.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"

#include "media/audio_client/net/trn_async_websocket.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/stream/audio_auth.h"

#include <chrono>
#include <string>

namespace connector_test {

using fakes::AudioTransport;
using fakes::AuthAnswer;

// Times are in microseconds: five seconds to open, and 50 ms for a reply where the server is meant
// to stay silent.
constexpr int64_t kOpenTimeout = 5'000'000;
constexpr int64_t kShortReply = 50'000;
constexpr const char* kToken = "tk-5e55ion-9f3a";

// Destroys through the connector's own ops table, so the connector must still be intact when its
// owner lets go of it.
struct ConnectorDeleter {
    void operator()(connector* c) const
    {
        if (c)
            c->ops.destroy(c);
    }
};
using ConnectorPtr = std::unique_ptr<connector, ConnectorDeleter>;

class ConnectorTest : public FakeServerTest {
protected:
    void SetUp() override
    {
        // The transports are initialised before the base fixture sets up and terminated in
        // TearDown, so each test must have let its connectors go by the time its body returns.
        ASSERT_EQ(trn_initialize(), 0);
        FakeServerTest::SetUp();
        server.setResponder(nullptr);
    }
    void TearDown() override { trn_terminate(); }

    RecordPtr record(uint32_t mode) const
    {
        RecordPtr made = makeRecord(mode, "localhost", server.basePort());
        // The token is set on every record, so a test can look for it in the server's copy of the
        // request and in the log.
        EXPECT_EQ(trn_conn_rec_set_token(made.get(), kToken), 0);
        return made;
    }

    ConnectorPtr make(const trn_conn_rec* rec, int64_t openTimeout = kOpenTimeout, int64_t reply = 0)
    {
        connector* made = nullptr;
        EXPECT_EQ(connector_create(&made, rec, openTimeout, log.logger()), 0);
        connector_set_reply_timeout(made, reply);
        return ConnectorPtr(made);
    }

    CollectingLogger log;
};

TEST_F(ConnectorTest, ConnectsOverEachTransportAndHangsUpWithFinishAnswered)
{
    struct Case {
        uint32_t mode;
        const trn_transport* transport;
        AudioTransport serverSide;
    } cases[] = {
        {TRN_MODE_DTLS, &trn_dtls, AudioTransport::Dtls},
        {TRN_MODE_WS, &trn_async_websocket, AudioTransport::WebSocket},
        {TRN_MODE_WSS, &trn_async_websocket, AudioTransport::SecureWebSocket},
    };
    AuthAnswer accepted;
    accepted.serverFlags = 0x1;
    // The last scripted answer repeats, so this single one serves all three connections.
    server.setAuthAnswers({accepted});
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(trn_mode_name(c.mode));
        RecordPtr rec = record(c.mode);
        ConnectorPtr conn = make(rec.get());
        uint8_t answered = 0;
        ASSERT_EQ(conn->ops.open(conn.get(), nullptr, &answered), CONNECTOR_OK);
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(conn->ops.get_server_flags(conn.get()), 0x1u);
        const trn_transport* transport = nullptr;
        void* state = nullptr;
        ASSERT_EQ(conn->ops.get_transport(conn.get(), &transport, &state), 0);
        EXPECT_EQ(transport, c.transport);
        EXPECT_NE(state, nullptr);

        // The server's list grows over the loop. Raising the expected count inside the assertion
        // shows that each open sent exactly one request.
        ASSERT_EQ(server.authMessages(fakes::AuthRequest).size(), ++requests);
        fakes::AuthRecord request = server.authMessages(fakes::AuthRequest).back();
        EXPECT_EQ(request.transport, c.serverSide);
        EXPECT_EQ(request.callId, 42u);
        EXPECT_EQ(request.serviceType, uint32_t{TRN_SERVICE_DUPLEX});
        EXPECT_EQ(request.sessionToken, kToken);
        std::string name =
            "audio_client/connector/duplex/localhost:" + std::to_string(trn_conn_rec_get_port(rec.get()));
        EXPECT_TRUE(log.hasTagged("INFO " + name + ": connected in "));

        conn->ops.close(conn.get(), CONNECTOR_CLOSE_HANGUP);
        EXPECT_TRUE(log.has(name + ": Received hangup finish packet"));
        // After a close the call still returns 0 but hands out a null transport, so callers have
        // to test the pointer and not just the result.
        EXPECT_EQ(conn->ops.get_transport(conn.get(), &transport, &state), 0);
        EXPECT_EQ(transport, nullptr);
    }
    EXPECT_EQ(server.authMessages(fakes::AuthHangup).size(), 3u);
    EXPECT_TRUE(server.waitForNoneOpen());
    // The session token travels to the server but must not show up in any log line, whichever
    // transport was used.
    for (const std::string& line : log.texts())
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(ConnectorTest, AnswerStatusesBecomeOpenResults)
{
    // With status 0 the authorized flag decides: set, it opens the connection; clear, it is
    // reported like a 403. The listed error statuses each have their own log line, and 302, which
    // belongs to no listed group, ends as the general auth failure with error=1.
    struct Case {
        uint32_t status;
        bool authorized;
        int expected;
        const char* line;
    } cases[] = {
        {200, true, CONNECTOR_OK, "connected in"},
        {0, true, CONNECTOR_OK, "connected in"},
        {0, false, CONNECTOR_FORBIDDEN, "auth failed: forbidden to join call"},
        {403, false, CONNECTOR_FORBIDDEN, "auth failed: forbidden to join call"},
        {410, false, CONNECTOR_FORBIDDEN, "auth failed: call ended"},
        {409, false, CONNECTOR_AT_CAPACITY, "auth failed: call at capacity"},
        {503, false, CONNECTOR_UNAVAILABLE, "auth failed: service unavailable"},
        {500, false, CONNECTOR_SERVER_ERROR, "auth failed: internal server error"},
        {302, false, CONNECTOR_AUTH_FAILED, "auth failed: error=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        AuthAnswer answer;
        answer.status = c.status;
        answer.authorized = c.authorized;
        server.setAuthAnswers({answer});
        log.clear();
        RecordPtr rec = record(TRN_MODE_WS);
        ConnectorPtr conn = make(rec.get());
        uint8_t answered = 0;
        EXPECT_EQ(conn->ops.open(conn.get(), nullptr, &answered), c.expected);
        // A refusal counts as an answer too. Only the result code tells it from a success.
        EXPECT_EQ(answered, 1);
        EXPECT_TRUE(log.has(c.line));
        if (c.expected != CONNECTOR_OK) {
            // A refused attempt leaves no transport behind.
            const trn_transport* transport = &trn_dtls;
            void* state = nullptr;
            // The variable starts as &trn_dtls, so finding null afterwards proves that the call
            // wrote it.
            conn->ops.get_transport(conn.get(), &transport, &state);
            EXPECT_EQ(transport, nullptr);
        }
    }
}

TEST_F(ConnectorTest, StatusRangesBetweenTheListedOnes)
{
    // Calls the mapping directly, without a server. The values surround the statuses that have
    // results of their own: 408 and 411 lie on either side of 409 and 410, while 501 and 502 lie
    // below 503. 399 and 600 are just outside the 4xx and 5xx ranges and fall to the general
    // result.
    struct Case {
        uint32_t status;
        int expected;
    } cases[] = {
        {400, AUDIO_AUTH_FORBIDDEN},    {404, AUDIO_AUTH_FORBIDDEN},    {408, AUDIO_AUTH_FORBIDDEN},
        {411, AUDIO_AUTH_FORBIDDEN},    {499, AUDIO_AUTH_FORBIDDEN},    {501, AUDIO_AUTH_SERVER_ERROR},
        {502, AUDIO_AUTH_SERVER_ERROR}, {599, AUDIO_AUTH_SERVER_ERROR}, {600, AUDIO_AUTH_OTHER_STATUS},
        {399, AUDIO_AUTH_OTHER_STATUS}, {201, AUDIO_AUTH_OTHER_STATUS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(audio_auth_status_result(c.status), c.expected) << c.status;
}

TEST_F(ConnectorTest, RealtimeBeforeTheResponseSendsTheRequestAgain)
{
    // Over DTLS each service call delivers one record: the early realtime packet alone answers
    // nothing.
    AuthAnswer early;
    // One realtime packet and then no auth response. The first request gets this, the second gets
    // a default answer that accepts, hence two requests in all.
    early.realtimeBefore = 1;
    early.silent = true;
    server.setAuthAnswers({early, AuthAnswer{}});
    RecordPtr rec = record(TRN_MODE_DTLS);
    ConnectorPtr conn = make(rec.get());
    EXPECT_EQ(conn->ops.open(conn.get(), nullptr, nullptr), CONNECTOR_OK);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), 2u);

    // Realtime packets alone use up the ten requests, without any read time-out.
    server.setAuthAnswers({early});
    log.clear();
    // With a reply time-out of five seconds, a single read that timed out would already break the
    // five-second limit below. Finishing sooner shows that the packets themselves drove the
    // repeats.
    ConnectorPtr second = make(rec.get(), kOpenTimeout, 5'000'000);
    uint8_t answered = 1;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second->ops.open(second.get(), nullptr, &answered), CONNECTOR_AUTH_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(answered, 0);
    // The two requests of the first connector are still in the list, so the total is 2 + 10 = 12.
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), 2u + AUDIO_AUTH_MAX_REQUESTS);
    EXPECT_TRUE(log.has("audio client/auth: Auth giving up after retry limit on request; requests=10"));
    EXPECT_FALSE(log.has("Auth read timeout"));
}

TEST_F(ConnectorTest, WrongCallIdEndsTheExchangeWithoutRetry)
{
    AuthAnswer wrong;
    wrong.wrongCallId = true;
    server.setAuthAnswers({wrong});
    RecordPtr rec = record(TRN_MODE_WS);
    ConnectorPtr conn = make(rec.get());
    // Starts at 1 so that the 0 expected below has to be written by open. A response for another
    // call does not count as an answer.
    uint8_t answered = 1;
    EXPECT_EQ(conn->ops.open(conn.get(), nullptr, &answered), CONNECTOR_AUTH_FAILED);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), 1u);
    EXPECT_TRUE(log.hasTagged("ERROR audio client/auth: Bad call_id in auth response; call_id=43"));
    EXPECT_TRUE(log.has("auth failed: error=8"));
}

TEST_F(ConnectorTest, SilenceGivesUpAfterTenRequestsAndCancelAfterOne)
{
    AuthAnswer silent;
    silent.silent = true;
    server.setAuthAnswers({silent});
    RecordPtr rec = record(TRN_MODE_WS);
    ConnectorPtr conn = make(rec.get(), kOpenTimeout, kShortReply);
    uint8_t answered = 1;
    EXPECT_EQ(conn->ops.open(conn.get(), nullptr, &answered), CONNECTOR_AUTH_FAILED);
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), size_t{AUDIO_AUTH_MAX_REQUESTS});
    EXPECT_TRUE(log.has("audio client/auth: Auth giving up after retry limit on request; requests=10"));
    EXPECT_TRUE(log.has("auth failed: error=3"));

    // Cancel is already set when open is called, yet one request still goes out: the server's
    // total rises from 10 to 11 before the exchange stops.
    std::atomic<uint8_t> cancel{1};
    log.clear();
    ConnectorPtr cancelled = make(rec.get(), kOpenTimeout, kShortReply);
    EXPECT_EQ(cancelled->ops.open(cancelled.get(), &cancel, nullptr), CONNECTOR_AUTH_FAILED);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).size(), size_t{AUDIO_AUTH_MAX_REQUESTS} + 1);
    EXPECT_TRUE(log.has("audio client/auth: Auth cancelled"));
}

TEST_F(ConnectorTest, UnansweredHangupIsTriedThreeTimesAReplyWaitApart)
{
    constexpr int64_t reply = 200'000;
    server.setAuthAnswers({AuthAnswer{}});
    // The server accepts the connection but ignores hangups, so close has to run through its
    // retries before it closes the transport.
    server.setAnswerHangup(false);
    RecordPtr rec = record(TRN_MODE_DTLS);
    ConnectorPtr conn = make(rec.get(), kOpenTimeout, reply);
    ASSERT_EQ(conn->ops.open(conn.get(), nullptr, nullptr), CONNECTOR_OK);
    conn->ops.close(conn.get(), CONNECTOR_CLOSE_HANGUP);
    ASSERT_TRUE(server.waitForAuth(fakes::AuthHangup, 3));
    std::vector<fakes::AuthRecord> hangups = server.authMessages(fakes::AuthHangup);
    ASSERT_EQ(hangups.size(), 3u);
    // Times as the server read them: a late read of one shortens the gap after it, so each gap is
    // held to half a reply wait and the two together to most of two.
    for (size_t i = 1; i < hangups.size(); ++i)
        EXPECT_GE(hangups[i].at - hangups[i - 1].at, std::chrono::microseconds(reply / 2)) << i;
    // With a reply wait of 200,000 microseconds, each gap above must reach 100 ms, and the span
    // from first to third must reach 2 * 200,000 * 8 / 10 = 320,000, or 320 ms.
    EXPECT_GE(hangups[2].at - hangups[0].at, std::chrono::microseconds(2 * reply * 8 / 10));
    EXPECT_TRUE(log.has(": No hangup finish; retries=3"));
    EXPECT_TRUE(log.has(": closing trn"));
    EXPECT_TRUE(server.waitForNoneOpen());
}

TEST_F(ConnectorTest, FinishCloseSendsOneFinish)
{
    server.setAuthAnswers({AuthAnswer{}});
    RecordPtr rec = record(TRN_MODE_WS);
    ConnectorPtr conn = make(rec.get());
    ASSERT_EQ(conn->ops.open(conn.get(), nullptr, nullptr), CONNECTOR_OK);
    conn->ops.close(conn.get(), CONNECTOR_CLOSE_FINISH);
    ASSERT_TRUE(server.waitForAuth(fakes::AuthFinish, 1));
    // Closing with finish takes the place of the hangup exchange, so the server must not see a
    // hangup as well.
    EXPECT_TRUE(server.authMessages(fakes::AuthHangup).empty());
    EXPECT_TRUE(server.waitForNoneOpen());
}

TEST_F(ConnectorTest, TransportFailuresBecomeOpenResults)
{
    // The server would accept any request, so every failure below must come from opening the
    // transport: DTLS gets no reply and runs into its time-out, the WebSocket upgrade is turned
    // down with 503, and UDP is not a mode the connector knows.
    server.setAuthAnswers({AuthAnswer{}});
    server.setDtlsSilent(true);
    server.setUpgradeStatus(503);
    struct Case {
        uint32_t mode;
        int expected;
        const char* line;
    } cases[] = {
        {TRN_MODE_UDP, CONNECTOR_UNKNOWN_MODE, "unknown trn mode=2"},
        {TRN_MODE_DTLS, CONNECTOR_OPEN_TIMEOUT, "failed to open trn, err 2"},
        {TRN_MODE_WS, CONNECTOR_OPEN_FAILED, "failed to open trn, err 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(trn_mode_name(c.mode));
        RecordPtr rec = record(c.mode);
        // The silent DTLS case has to wait out its whole open time-out, so it is cut to 300 ms.
        ConnectorPtr conn = make(rec.get(), 300'000);
        uint8_t answered = 1;
        EXPECT_EQ(conn->ops.open(conn.get(), nullptr, &answered), c.expected);
        EXPECT_EQ(answered, 0);
        EXPECT_TRUE(log.hasTagged("ERROR audio_client/connector/duplex/localhost:"));
        EXPECT_TRUE(log.has(c.line));
    }
    // None of the three attempts got as far as sending an auth request.
    EXPECT_TRUE(server.authMessages().empty());
}

} // namespace connector_test
