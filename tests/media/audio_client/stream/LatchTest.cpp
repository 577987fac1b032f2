/*
 * Runs the latch's reconnection loop and checks when it retries, when it changes transport and how
 * it ends. LatchRun joins a latch to a fake clock, a log and callbacks that note each attempt and
 * session, while the server or a scripted connector decides how every attempt turns out. Opens and
 * replies take real time, but back-off waits only move the fake clock, so gaps between attempts
 * can be compared exactly. Every script needs something that ends the loop: a stop, a failure, a
 * final refusal or the retry limit.
 */
#include "media/audio_client/stream/latch.h"

#include "tests/media/audio_client/net/TransportTestSupport.h"
#include "tests/support/core/StepUntil.h"

#include "media/audio_client/net/trn_async_websocket.h"
#include "media/audio_client/net/trn_dtls.h"
#include "media/audio_client/stream/connector.h"
#include "media/audio_client/wire/qrp_header.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace latch_test {

using fakes::AudioTransport;
using fakes::AuthAnswer;

constexpr uint64_t kSecond = 1'000'000;
// Real-time limits of an attempt. A server that answers is given ample time, so that a loaded
// machine never turns an answer into a time-out; the tests of a silent server shorten them.
constexpr int64_t kAmpleOpen = 10'000'000;
constexpr int64_t kAmpleReply = 5'000'000;
constexpr int64_t kShortOpen = 1'500'000;
constexpr int64_t kShortReply = 1'000'000;

// Time that passes only when the latch sleeps (or a test moves it on).
struct FakeClock {
    uint64_t now = 1000 * kSecond;
    std::function<void()> onSleep;

    // The lambdas capture nothing, so they can serve as plain function pointers and reach the
    // clock through self. The FakeClock must therefore stay at its address for as long as a latch
    // uses it.
    latch_clock clock()
    {
        return {[](void* self) { return static_cast<FakeClock*>(self)->now; },
                [](void* self, uint64_t usec) {
                    auto* fake = static_cast<FakeClock*>(self);
                    // Time moves before the hook runs, so onSleep sees the moment at which the
                    // sleep ends and may stop the latch from there.
                    fake->now += usec;
                    if (fake->onSleep)
                        fake->onSleep();
                },
                this};
    }
};

// One latch over a record, with its clock, its log and what its callbacks saw.
class LatchRun {
public:
    using Session = std::function<int(const trn_transport*, void*, int32_t*, latch*)>;

    LatchRun(const trn_conn_rec* record, Session session = nullptr) : m_session(std::move(session))
    {
        // The latch gets this object as the context of its callbacks, which is why LatchRun cannot
        // be copied. Without a session function it is given a null session callback.
        EXPECT_EQ(latch_create(&m_latch, record, log.logger(), connecting, m_session ? runSession : nullptr, this), 0);
        latch_clock fake = clock.clock();
        latch_set_clock(m_latch, &fake);
        latch_set_timeouts(m_latch, kAmpleOpen, kAmpleReply);
    }
    // The destructor's body runs before the members go, so the clock and the log still exist while
    // the latch is destroyed.
    ~LatchRun() { latch_destroy(m_latch); }
    LatchRun(const LatchRun&) = delete;
    LatchRun& operator=(const LatchRun&) = delete;

    latch* get() const { return m_latch; }
    int run() { return latch_run(m_latch); }

    // Gaps between the starts of consecutive attempts, in clock time.
    std::vector<uint64_t> gaps() const
    {
        // Gaps run from start to start, so they include time spent in a session. A ten-second
        // session followed by an immediate attempt gives a gap of 10 seconds, not 0.
        std::vector<uint64_t> result;
        for (size_t i = 1; i < attemptStarts.size(); ++i)
            result.push_back(attemptStarts[i] - attemptStarts[i - 1]);
        return result;
    }
    // The mode of every attempt, as the latch logged it.
    std::vector<std::string> modes() const
    {
        std::vector<std::string> result;
        // Keeps only lines that begin with the attempt prefix and takes what follows the seven
        // characters of "; mode=", up to a newline or the end. A line ending in "; mode=ws" gives
        // "ws".
        for (const std::string& line : log.texts()) {
            size_t at = line.find("; mode=");
            if (line.find("audio_client/latch/duplex: attempt ") == 0 && at != std::string::npos)
                result.push_back(line.substr(at + 7, line.find_first_of("\n", at) - at - 7));
        }
        return result;
    }

    FakeClock clock;
    CollectingLogger log;
    std::vector<uint64_t> attemptStarts;
    std::vector<const trn_transport*> sessionTransports;
    // Called before every attempt with its number from 1; 2 ends the latch.
    std::function<int(size_t)> beforeAttempt;

private:
    static int connecting(void* self)
    {
        auto* run = static_cast<LatchRun*>(self);
        // The start is noted before the hook runs, so the hook receives 1 for the first attempt
        // and may already read attemptStarts.back(). An attempt that the hook ends is counted as
        // well.
        run->attemptStarts.push_back(run->clock.now);
        return run->beforeAttempt ? run->beforeAttempt(run->attemptStarts.size()) : 0;
    }
    static int runSession(void* self, const trn_transport* transport, void* state, uint32_t, int32_t* status, latch* l)
    {
        auto* run = static_cast<LatchRun*>(self);
        // Noted before the session function runs. An empty list therefore means that no attempt
        // ever reached a session.
        run->sessionTransports.push_back(transport);
        return run->m_session(transport, state, status, l);
    }

    latch* m_latch = nullptr;
    Session m_session;
};

class LatchTest : public FakeServerTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(trn_initialize(), 0);
        FakeServerTest::SetUp();
        server.setResponder(nullptr);
    }
    void TearDown() override { trn_terminate(); }

    // A DTLS record, with the server's WebSocket as fallback when asked.
    RecordPtr dtlsRecord(bool withWebSocket) const
    {
        // DTLS and WebSocket are reached through the same base port number. Without the fallback
        // the record gets a null URL.
        std::string url = "ws://localhost:" + std::to_string(server.basePort());
        return makeRecord(TRN_MODE_DTLS, "localhost", server.basePort(), withWebSocket ? url.c_str() : nullptr);
    }

    static AuthAnswer answer(uint32_t status)
    {
        AuthAnswer made;
        made.status = status;
        return made;
    }

    // A session that stops the latch and ends as the user would.
    static int stopAndHangUp(const trn_transport*, void*, int32_t*, latch* l)
    {
        // The stop has to come before the return: a session that ends on its own makes the latch
        // connect again.
        latch_stop(l, 1);
        return LATCH_SESSION_ENDED;
    }
};

// A connector whose opens give scripted results, for the poly client's path.
struct ScriptedConnector {
    // The latch receives this object as a bare pointer, so the ops table has to stay at its start.
    connector_ops ops;
    int result;
};

struct ScriptedFactory {
    std::vector<int> results; // by attempt; the last repeats
    size_t made = 0;
    int64_t openTimeout = 0;

    // Stands in for the latch's connector factory. The new object belongs to whoever receives it
    // and is deleted through its own destroy operation.
    static int make(void* self, void** out, const trn_conn_rec*, int64_t openTimeout, int64_t, qlog_logger*)
    {
        auto* factory = static_cast<ScriptedFactory*>(self);
        factory->openTimeout = openTimeout;
        // The index stops at the last entry: with two results, attempts 1, 2, 3 and 4 use entries
        // 0, 1, 1 and 1. The list must not be empty, since size() - 1 would wrap round.
        int result = factory->results[std::min(factory->made, factory->results.size() - 1)];
        ++factory->made;
        auto* made = new ScriptedConnector{
            {[](void* c, const std::atomic<uint8_t>*, uint8_t*) { return static_cast<ScriptedConnector*>(c)->result; },
             [](void*, const trn_transport** t, void** s) {
                 *t = nullptr;
                 *s = nullptr;
                 return 0;
             },
             [](void*) { return 0u; }, [](void*, int) {}, [](void* c) { delete static_cast<ScriptedConnector*>(c); }},
            result};
        *out = made;
        return 0;
    }
};

TEST_F(LatchTest, AcceptedSessionEndsWithHangupAndAStopOrAFailure)
{
    for (bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        server.setAuthAnswers({answer(200)});
        // The server lives through both rounds, so the hangups already seen are counted first and
        // one more is expected.
        size_t hangups = server.authMessages(fakes::AuthHangup).size();
        RecordPtr record = dtlsRecord(true);
        LatchRun run(record.get(), [failed](const trn_transport*, void*, int32_t*, latch* l) {
            if (failed)
                latch_fail(l);
            // In the failing round both calls are made, and the failure wins: run returns
            // LATCH_FAILED although a stop followed it.
            latch_stop(l, 1);
            return LATCH_SESSION_ENDED;
        });
        EXPECT_EQ(run.run(), failed ? LATCH_FAILED : LATCH_STOPPED);
        EXPECT_EQ(latch_get_status(run.get()), 0);
        ASSERT_EQ(run.sessionTransports.size(), 1u);
        EXPECT_EQ(run.sessionTransports[0], &trn_dtls);
        EXPECT_EQ(server.authMessages(fakes::AuthHangup).size(), hangups + 1);
        EXPECT_TRUE(run.log.has(": Received hangup finish packet"));
    }
}

TEST_F(LatchTest, RefusalsEndTheLatchWithTheirStatus)
{
    struct Case {
        uint32_t status;
        int32_t latchStatus;
    } cases[] = {{403, LATCH_STATUS_REFUSED}, {410, LATCH_STATUS_REFUSED}, {409, LATCH_STATUS_AT_CAPACITY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.setAuthAnswers({answer(c.status)});
        RecordPtr record = dtlsRecord(true);
        LatchRun run(record.get(), stopAndHangUp);
        EXPECT_EQ(run.run(), LATCH_REJECTED);
        EXPECT_EQ(latch_get_status(run.get()), c.latchStatus);
        // A WebSocket fallback is available and still goes unused. A refusal is final, so there is
        // neither a second attempt nor a session.
        EXPECT_EQ(run.attemptStarts.size(), 1u);
        EXPECT_TRUE(run.sessionTransports.empty());
        EXPECT_TRUE(run.log.hasTagged("ERROR audio_client/latch/duplex: delegate was rejected viciously"));
    }
    EXPECT_TRUE(server.authMessages(fakes::AuthHangup).empty());
}

TEST_F(LatchTest, UnavailableServerIsRetriedAfterOneTwoAndFourSeconds)
{
    server.setAuthAnswers({answer(503), answer(503), answer(503), answer(200)});
    RecordPtr record = dtlsRecord(true);
    LatchRun run(record.get(), stopAndHangUp);
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    // Attempts take no fake time, so each gap is exactly the wait before the next attempt,
    // doubling from one second after every 503.
    EXPECT_EQ(run.gaps(), (std::vector<uint64_t>{1 * kSecond, 2 * kSecond, 4 * kSecond}));
    // Answered attempts never count towards the fallback.
    EXPECT_EQ(run.modes(), (std::vector<std::string>(4, "dtls")));
    EXPECT_EQ(server.upgrades().size(), 0u);
}

TEST_F(LatchTest, AStopDuringTheLongestBackoffEndsItAtOnce)
{
    // Seven refusals in a row: waits of 1, 2, 4 ... 32 seconds, then 64.
    server.setAuthAnswers({answer(503)});
    RecordPtr record = dtlsRecord(true);
    LatchRun run(record.get(), stopAndHangUp);
    uint64_t stoppedAt = 0;
    run.clock.onSleep = [&] {
        // Acts once, at the first sleep that ends a second or more after the seventh attempt
        // began. That is well inside the 64-second wait, so the latch has to notice the stop
        // between sleeps.
        if (run.attemptStarts.size() == 7 && !stoppedAt && run.clock.now - run.attemptStarts.back() >= kSecond) {
            stoppedAt = run.clock.now;
            latch_stop(run.get(), 1);
        }
    };
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    ASSERT_EQ(run.attemptStarts.size(), 7u);
    // Seven attempts have six gaps between them, 1, 2, 4, 8, 16 and 32 seconds, so the last one is
    // 32 and the wait of 64 is never completed.
    EXPECT_EQ(run.gaps().back(), 32 * kSecond);
    EXPECT_TRUE(run.log.has("audio_client/latch/duplex: next attempt in 64"));
    // The latch slept no further once stopped.
    EXPECT_EQ(run.clock.now, stoppedAt);
    // One connection per attempt. An attempt may send its request more than once: an answer that
    // comes after the exchange's reply time-out, as on a loaded machine, is asked for again.
    std::set<int> connections;
    for (const fakes::AuthRecord& request : server.authMessages(fakes::AuthRequest))
        connections.insert(request.connection);
    EXPECT_EQ(connections.size(), 7u);
}

TEST_F(LatchTest, BlackHoledDtlsFallsBackToWebSocketAtOnce)
{
    server.setAuthAnswers({answer(200)});
    server.setDtlsSilent(true);
    RecordPtr record = dtlsRecord(true);
    LatchRun run(record.get(), stopAndHangUp);
    // The silent DTLS attempt uses up its open time-out in real time, so the limits are shortened
    // here.
    latch_set_timeouts(run.get(), kShortOpen, kShortReply);
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    EXPECT_EQ(run.modes(), (std::vector<std::string>{"dtls", "ws"}));
    // The gap is 0 although the first attempt took 1.5 real seconds, because only sleeping moves
    // the fake clock. The fallback thus followed without any back-off.
    EXPECT_EQ(run.gaps(), std::vector<uint64_t>{0});
    ASSERT_EQ(run.sessionTransports.size(), 1u);
    EXPECT_EQ(run.sessionTransports[0], &trn_async_websocket);
    EXPECT_EQ(server.authMessages(fakes::AuthRequest).at(0).transport, AudioTransport::WebSocket);
}

TEST_F(LatchTest, WithoutAWebSocketUrlTheFallbackKeepsTheMode)
{
    server.setDtlsSilent(true);
    RecordPtr record = dtlsRecord(false);
    LatchRun run(record.get(), stopAndHangUp);
    latch_set_timeouts(run.get(), kShortOpen, kShortReply);
    run.beforeAttempt = [&](size_t attempt) {
        if (attempt == 3)
            latch_stop(run.get(), 1);
        return 0;
    };
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    // The time-out makes the second attempt a fallback one, right away; the third waits.
    EXPECT_EQ(run.modes(), (std::vector<std::string>(3, "dtls")));
    EXPECT_EQ(run.gaps(), (std::vector<uint64_t>{0, kSecond}));
    EXPECT_TRUE(server.upgrades().empty());
}

TEST_F(LatchTest, AfterALongSessionTheNextAttemptIsAtOnceThenTheFallback)
{
    AuthAnswer silent;
    silent.silent = true;
    server.setAuthAnswers({answer(200), silent});
    RecordPtr record = dtlsRecord(true);
    FakeClock* clock = nullptr;
    // The session lasts ten seconds of the latch's time.
    LatchRun run(record.get(), [&clock](const trn_transport*, void*, int32_t*, latch*) {
        // Reaches the clock through a pointer because the run that owns it is still being
        // constructed when this lambda is made. The pointer is filled in before run is called.
        clock->now += 10 * kSecond;
        return LATCH_SESSION_ENDED;
    });
    // Only the reply limit is shortened: the server still completes the DTLS connection but leaves
    // the second attempt's requests unanswered.
    latch_set_timeouts(run.get(), kAmpleOpen, kShortReply);
    clock = &run.clock;
    run.beforeAttempt = [&](size_t attempt) {
        if (attempt == 3)
            latch_stop(run.get(), 1);
        return 0;
    };
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    EXPECT_EQ(run.modes(), (std::vector<std::string>{"dtls", "dtls", "ws"}));
    // The first attempt starts at 0 and its session ends at 10 seconds, where the second starts
    // without a wait. That one gets no answer and hands over to WebSocket at the same fake moment.
    EXPECT_EQ(run.gaps(), (std::vector<uint64_t>{10 * kSecond, 0}));
}

TEST_F(LatchTest, ServerHangupIsAnsweredWithFinishAndEndsTheLatch)
{
    server.setAuthAnswers({answer(200)});
    RecordPtr record = dtlsRecord(true);
    bool hangupSeen = false;
    LatchRun run(record.get(), [&](const trn_transport* transport, void* state, int32_t* status, latch*) {
        // The hangup is addressed to the newest connection, so the server has to list one before
        // it is sent.
        EXPECT_TRUE(server.waitForOpen(AudioTransport::Dtls, 1));
        EXPECT_TRUE(server.sendHangup(server.connections().back().id, 200));
        auto onPacket = [](int event, void* seen, const uint8_t* bytes, size_t length) {
            uint16_t type = 0;
            // The callback captures nothing and gets the flag through its context pointer. Only a
            // received packet that parses as an auth packet sets it, so other traffic does not end
            // the loop below.
            if (event == TRN_EVENT_RECEIVE && qrp_header_parse(bytes, length, &type, nullptr, nullptr) == 0
                && type == QRP_PACKET_TYPE_AUTH)
                *static_cast<bool*>(seen) = true;
        };
        // hangupSeen is declared before run, so it outlives the latch and any callback still
        // registered on the transport.
        transport->set_callback(state, onPacket, &hangupSeen);
        kivo::test::stepUntil([&] { transport->service(state, 100'000); }, [&] { return hangupSeen; });
        *status = 7;
        // The session's own status of 7 becomes the latch's status, and this result makes the
        // latch reply with a finish where it would otherwise send a hangup.
        return LATCH_SESSION_SERVER_ENDED;
    });
    EXPECT_EQ(run.run(), LATCH_REJECTED);
    EXPECT_TRUE(hangupSeen);
    EXPECT_EQ(latch_get_status(run.get()), 7);
    EXPECT_TRUE(server.waitForAuth(fakes::AuthFinish, 1));
    EXPECT_TRUE(server.authMessages(fakes::AuthHangup).empty());
}

TEST_F(LatchTest, AServerThatNeverLetsInIsGivenUpAfterThreeMinutes)
{
    server.setUpgradeStatus(503);
    RecordPtr record = makeRecord(TRN_MODE_WS, "localhost", server.basePort());
    LatchRun run(record.get(), stopAndHangUp);
    uint64_t start = run.clock.now;
    EXPECT_EQ(run.run(), LATCH_GAVE_UP);
    EXPECT_EQ(latch_get_status(run.get()), 0);
    EXPECT_TRUE(run.log.hasTagged("ERROR audio_client/latch/duplex: max retry period exceeded; giving up"));
    EXPECT_GT(run.clock.now - start, 180 * kSecond);
    // Waits of one second, two once a minute has passed, each decided no later than three
    // minutes in; fallback attempts follow at once.
    std::vector<uint64_t> gaps = run.gaps();
    uint64_t lastWaitDecided = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
        // Gap i is the wait that follows attempt i. Attempts take no fake time, so the attempt's
        // start is also the moment when that wait was decided: 30 seconds in it must be one
        // second, 70 seconds in it must be two.
        uint64_t since = run.attemptStarts[i] - start;
        if (gaps[i] == 0)
            continue;
        EXPECT_EQ(gaps[i], since > 60 * kSecond ? 2 * kSecond : kSecond) << i;
        lastWaitDecided = since;
    }
    EXPECT_LE(lastWaitDecided, 180 * kSecond);
    // Waits are two seconds long by now. A last wait decided at 178 seconds or earlier would end
    // by 180 and leave room for another.
    EXPECT_GT(lastWaitDecided, 178 * kSecond);
    EXPECT_EQ(run.modes().size(), run.attemptStarts.size());
}

TEST_F(LatchTest, PolyClientNeverFallsBackAndAlwaysWaits)
{
    RecordPtr record = dtlsRecord(true);
    trn_conn_rec_set_poly_mode(record.get(), 3);
    // The first result is a time-out, which sends an ordinary client straight to its fallback.
    // Here it must be followed by the same one-second wait as the failures after it.
    ScriptedFactory factory{{CONNECTOR_OPEN_TIMEOUT, CONNECTOR_OPEN_FAILED}};
    LatchRun run(record.get(), stopAndHangUp);
    // Zero is passed for both limits, and the factory must still receive the poly open time-out.
    latch_set_timeouts(run.get(), 0, 0);
    latch_set_poly_connector_factory(run.get(), ScriptedFactory::make, &factory);
    run.beforeAttempt = [&](size_t attempt) {
        if (attempt == 5)
            latch_stop(run.get(), 1);
        return 0;
    };
    EXPECT_EQ(run.run(), LATCH_STOPPED);
    EXPECT_EQ(factory.openTimeout, int64_t{LATCH_POLY_OPEN_TIMEOUT_USEC});
    EXPECT_EQ(run.modes(), (std::vector<std::string>(5, "dtls")));
    // The hook stops the latch at the fifth attempt, which leaves four gaps.
    EXPECT_EQ(run.gaps(), (std::vector<uint64_t>(4, kSecond)));
}

TEST_F(LatchTest, PermanentResultsEndTheLatch)
{
    struct Case {
        int connectorResult;
        int latchResult;
        int32_t status;
    } cases[] = {
        {CONNECTOR_PROXY_AUTH_FAILED, LATCH_FAILED, LATCH_STATUS_PROXY_AUTH},
        {CONNECTOR_POLY_FAILED, LATCH_POLY_FAILED, LATCH_STATUS_POLY_FAILED},
        {CONNECTOR_FORBIDDEN, LATCH_REJECTED, LATCH_STATUS_REFUSED},
        {CONNECTOR_AT_CAPACITY, LATCH_REJECTED, LATCH_STATUS_AT_CAPACITY},
    };
    RecordPtr record = dtlsRecord(false);
    // Poly mode makes the latch take its connectors from the factory, so results can be scripted
    // without any server answer.
    trn_conn_rec_set_poly_mode(record.get(), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectorResult);
        ScriptedFactory factory{{c.connectorResult}};
        LatchRun run(record.get(), stopAndHangUp);
        latch_set_poly_connector_factory(run.get(), ScriptedFactory::make, &factory);
        EXPECT_EQ(run.run(), c.latchResult);
        EXPECT_EQ(latch_get_status(run.get()), c.status);
        // A single connector was made, so none of these results led to another attempt.
        EXPECT_EQ(factory.made, 1u);
    }
    // The connecting callback's refusal ends the latch as well, the status untouched.
    ScriptedFactory factory{{CONNECTOR_OK}};
    LatchRun refused(record.get(), stopAndHangUp);
    latch_set_poly_connector_factory(refused.get(), ScriptedFactory::make, &factory);
    // The factory would report a successful open, so the failure can only come from this callback.
    refused.beforeAttempt = [](size_t) { return LATCH_SESSION_PERMANENT; };
    EXPECT_EQ(refused.run(), LATCH_FAILED);
    EXPECT_EQ(latch_get_status(refused.get()), 0);
    EXPECT_TRUE(refused.log.has("audio_client/latch/duplex: delegate failed permanently"));
}

} // namespace latch_test
