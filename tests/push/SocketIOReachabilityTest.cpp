#include "push/SocketIO/SocketIOReachability.h"

#include "platform/Clock.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace socket_io_reachability_test {

using kivo::Clock;
using kivo::SocketIO;
using kivo::SocketIOReachability;
using kivo::test::FakePushRelay;
using kivo::test::waitUntil;

// Test time that moves only when the test says, and counts how often it was read.
class CountingClock final : public Clock {
public:
    TimePoint now() const override
    {
        const TimePoint time = TimePoint(std::chrono::nanoseconds(m_nanoseconds.load()));
        ++m_reads;
        return time;
    }
    void set(Duration sinceStart)
    {
        m_nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart).count();
    }
    int reads() const { return m_reads; }

protected:
    void schedule(const std::shared_ptr<kivo::Timer>&) override { ADD_FAILURE() << "the probe's wait sets no timer"; }

private:
    std::atomic<int64_t> m_nanoseconds{0};
    mutable std::atomic<int> m_reads{0};
};

class SocketIOReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString(); }

    // The "X-Reachability-Token" of each handshake the relay saw; "-" for none.
    QStringList tokensSeen()
    {
        QStringList tokens;
        for (const QJsonValue& handshake : relay.handshakes()) {
            const QJsonValue token = handshake.toObject().value("headers").toObject().value("x-reachability-token");
            tokens.append(token.isString() ? token.toString() : QStringLiteral("-"));
        }
        return tokens;
    }

    FakePushRelay relay;
};

TEST_F(SocketIOReachabilityTest, ALiveRelayIsReachableForEveryEntryWithItsToken)
{
    const QStringList entries{
        "wss://push.example.test/socket.io?reachability_token=first",
        "wss://push.example.test/socket.io",                        // no query
        "wss://push.example.test/socket.io?reachability_token=a=b", // three parts: no token
        "wss://push.example.test/socket.io?reachability_token=x&reachability_token=last",
        "wss://push.example.test/socket.io?other=1&reachability_token=%41%42", // not decoded
    };
    // The entries' own hosts are not used: every probe goes to the given relay.
    EXPECT_TRUE(SocketIOReachability::reachabilityForHosts(entries, relay.urlComponents()));

    EXPECT_EQ(tokensSeen(), (QStringList{"first", "-", "-", "last", "%41%42"}));
    // Each probe closed its connection once the relay had connected it.
    const QJsonArray clients = relay.state().value("clients").toArray();
    EXPECT_EQ(clients.size(), entries.size());
    EXPECT_TRUE(waitUntil([&] {
        for (const QJsonValue& client : relay.state().value("clients").toArray())
            if (client.toObject().value("connected").toBool())
                return false;
        return true;
    }));
}

TEST_F(SocketIOReachabilityTest, AnEmptyListIsReachableWithoutAnyConnection)
{
    EXPECT_TRUE(SocketIOReachability::reachabilityForHosts({}, relay.urlComponents()));
    EXPECT_TRUE(relay.handshakes().isEmpty());
}

TEST_F(SocketIOReachabilityTest, ARefusedRelayIsUnreachableAndLaterEntriesAreNotTried)
{
    ASSERT_TRUE(relay.configure({{"handshake", "refuse"}}));
    const QStringList entries{"wss://a.example.test/?reachability_token=one",
                              "wss://b.example.test/?reachability_token=two"};
    EXPECT_FALSE(SocketIOReachability::reachabilityForHosts(entries, relay.urlComponents()));
    EXPECT_EQ(tokensSeen(), QStringList{"one"});

    // Fewer than four fields in the answer: unreachable as well.
    ASSERT_TRUE(relay.configure({{"handshake", "answer"}, {"body", "sid:25:60"}}));
    EXPECT_FALSE(SocketIOReachability::reachabilityForHosts({"wss://c.example.test/"}, relay.urlComponents()));
}

TEST_F(SocketIOReachabilityTest, AProbeThatCannotMakeItsRequestEndsAtOnce)
{
    QUrl components = relay.urlComponents();
    components.setPath("socket.io"); // a relative path after a host: no request can be made
    const auto probe = SocketIOReachability::create(components, {});
    EXPECT_TRUE(probe->open());
    EXPECT_TRUE(probe->isFinished());
    EXPECT_FALSE(probe->isReachable());
    EXPECT_FALSE(SocketIOReachability::reachabilityForHosts({"wss://a.example.test/"}, components));
}

TEST_F(SocketIOReachabilityTest, AStalledRelayIsUnreachableOnceTheLimitHasPassed)
{
    ASSERT_TRUE(relay.configure({{"handshake", "stall"}}));
    const auto clock = std::make_shared<CountingClock>();
    std::atomic<bool> done{false};
    std::atomic<bool> reachable{true};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        reachable = SocketIOReachability::reachabilityForHosts({"wss://a.example.test/?reachability_token=t"},
                                                               relay.urlComponents(), clock);
        done = true;
    }));
    worker->start();
    // The clock stands at 0 until the relay holds the request: the wait started at test time 0.
    ASSERT_TRUE(waitUntil([&] { return relay.handshakes().size() == 1; }, std::chrono::seconds(10)));

    // At the limit exactly the probe waits on: the worker reads the clock again (twice, so that
    // one read began after the change) and goes on waiting.
    clock->set(SocketIOReachability::TimeLimit);
    const int reads = clock->reads();
    ASSERT_TRUE(waitUntil([&] { return clock->reads() >= reads + 2 || done; }, std::chrono::seconds(10)));
    EXPECT_FALSE(done) << "given up before the limit had passed";

    // Just past it, the probe gives up at its next look.
    clock->set(SocketIOReachability::TimeLimit + std::chrono::nanoseconds(1));
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    worker->wait();
    EXPECT_FALSE(reachable);

    // The probe that ran out of time does not leave its request behind.
    const QJsonObject handshake = relay.handshakes().at(0).toObject();
    EXPECT_EQ(handshake.value("answer").toString(), "stalled");
    EXPECT_TRUE(waitUntil([&] { return relay.handshakes().at(0).toObject().value("closed").toBool(); }));
}

} // namespace socket_io_reachability_test
