// The push channel against the fake relay: subscriptions, the channel messages, routing of what
// arrives, publishing, the connection-state notification and the reconnect back-off, the latter
// run in test time on a manual clock.

#include "push/Juggernaut/Juggernaut.h"

#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "push/SocketIO/SocketIOHandshake.h"
#include "tests/support/FakePushRelay.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace juggernaut_test {

using kivo::Juggernaut;
using kivo::JuggernautDelegate;
using kivo::ManualClock;
using kivo::Notification;
using kivo::NotificationCenter;
using kivo::ObserverToken;
using kivo::test::FakePushRelay;
using kivo::test::waitUntil;
using namespace std::chrono_literals;

// Writes down every call it receives, in order.
class Listener : public JuggernautDelegate {
public:
    void didConnect(Juggernaut&) override { events.push_back("connect"); }
    void didDisconnect(Juggernaut&, bool abnormal) override
    {
        events.push_back(abnormal ? "disconnect:abnormal" : "disconnect:normal");
    }
    void didSubscribe(Juggernaut&, const QString& channel) override { events.push_back("subscribe:" + channel); }
    void didUnsubscribe(Juggernaut&, const QString& channel) override { events.push_back("unsubscribe:" + channel); }
    void didReceiveData(const QJsonObject& data, const QString& channel) override
    {
        // QJsonObject keeps its keys sorted, so the compact text does not depend on the order in
        // which they were written: {"type":"update","klass":"Call"} is recorded as
        // {"klass":"Call","type":"update"}. Expected strings in the tests must use that sorted
        // order.
        events.push_back("data:" + channel + ":" + QJsonDocument(data).toJson(QJsonDocument::Compact));
        // Runs inside the channel's delivery, after the event is recorded, so a test can change
        // subscriptions while delegates are still being served. An unset function tests false and
        // is skipped.
        if (onData)
            onData(data);
    }
    void didReceiveMessage(const QString& message, const QString& channel) override
    {
        events.push_back("message:" + channel + ":" + message);
    }

    // The events that begin with `prefix`.
    std::vector<QString> only(const QString& prefix) const
    {
        std::vector<QString> found;
        for (const QString& event : events)
            if (event.startsWith(prefix))
                found.push_back(event);
        return found;
    }

    // All callbacks share one list, so a comparison checks their order across kinds as well as
    // their contents. Tests clear it to look at a later stage alone.
    std::vector<QString> events;
    std::function<void(const QJsonObject&)> onData;
};

// One posted connection state, with the channel's own state at the moment of the post.
struct Posted {
    int value;
    // Holds -1 if the post came before makeChannel() had set a channel to observe.
    int stateSeen;
    QString sessionSeen;
    bool operator==(const Posted&) const = default;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Posted.
// Without it a failed comparison would not print the fields in this readable form.
void PrintTo(const Posted& posted, std::ostream* out)
{
    *out << "{" << posted.value << ", seen " << posted.stateSeen << ", " << posted.sessionSeen.toStdString() << "}";
}

// The relay conversation runs in real time and is awaited by polling, while back-off and time
// limits move only when a test advances the manual clock. A channel in StateWaitingToReconnect
// therefore stays there until the test acts.
class JuggernautTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here leaves SetUp before the observer is registered. googletest then skips the
        // test body but still runs TearDown.
        ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
        observer = NotificationCenter::defaultCenter().addObserverForName(
            kivo::JuggernautConnectionStateNotification, nullptr, nullptr, [this](const Notification& notification) {
                EXPECT_EQ(notification.object(), nullptr);
                // The state and session are read inside the handler, so each entry shows what an
                // observer of the notification would find at that moment. This is how the tests
                // tell that a post comes before the state change it reports.
                posted.push_back({notification.userInfo().value(kivo::JuggernautConnectionState).toInt(),
                                  observed ? observed->state() : -1, observed ? observed->sessionId() : QString()});
            });
    }
    // The center is shared by the whole process and the handler captures this fixture, so the
    // registration must not outlive it.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(observer); }

    std::shared_ptr<Juggernaut> makeChannel()
    {
        auto channel = Juggernaut::create(std::make_shared<QUrl>(relay.urlComponents()), 0, clock);
        // The notification carries no object, so the handler cannot tell which channel posted. It
        // reads whichever channel was made here last; one made directly through Juggernaut::create
        // is not observed, though its posts would still be recorded.
        observed = channel;
        return channel;
    }

    // Polls the present state, so a state the channel is already in satisfies it at once. After a
    // drop the tests wait for StateWaitingToReconnect first; waiting for StateConnected straight
    // away could succeed on the old connection.
    static bool waitForState(const std::shared_ptr<Juggernaut>& channel, int state)
    {
        return waitUntil([&] { return channel->state() == state; }, 10s);
    }

    // The channel messages the relay received from session `sid`, decoded.
    std::vector<QJsonObject> messagesFrom(const QString& sid)
    {
        std::vector<QJsonObject> messages;
        for (const QJsonValue& packet : relay.received(sid)) {
            // A message packet holds its JSON as text inside the packet's own JSON, hence the
            // second decoding. Text that is no JSON object would appear here as an empty object
            // instead of being left out.
            if (packet.toObject().value("type").toString() == "message")
                messages.push_back(
                    QJsonDocument::fromJson(packet.toObject().value("data").toString().toUtf8()).object());
        }
        return messages;
    }

    int heartbeatsFrom(const QString& sid)
    {
        int count = 0;
        for (const QJsonValue& packet : relay.received(sid))
            count += packet.toObject().value("type").toString() == "heartbeat" ? 1 : 0;
        return count;
    }

    // This is the relay's view, which lags behind the channel's own table until the messages have
    // arrived. A missing entry reads as an empty array, so a wait on it just goes on polling.
    QJsonArray relayChannels(const QString& sid) { return relay.client(sid).value("channels").toArray(); }
    // Counts the handshakes of every channel since the relay started, so tests compare against a
    // number taken beforehand.
    qsizetype handshakes() { return relay.handshakes().size(); }

    // Members are destroyed in reverse order, so the fixture lets go of the observed channel
    // before the clock and the relay it was made with.
    FakePushRelay relay;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Juggernaut> observed;
    std::vector<Posted> posted;
    ObserverToken observer;
};

TEST_F(JuggernautTest, FirstSubscriptionConnectsAndOneResubscribeCarriesIt)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    EXPECT_EQ(channel->state(), Juggernaut::StateDisconnected);
    EXPECT_TRUE(channel->sessionId().isEmpty());
    // The channel was created with 0 and reports 2. The value 7 in the publish test goes through
    // unchanged.
    EXPECT_EQ(channel->capabilities(), 2u);
    // Nothing goes out before there is an open socket.
    channel->sendMessage({{"channel", "c1"}});
    // Neither call is checked here. If one got through or was queued, it would show further down
    // as a second channel message or as one heartbeat too many.
    channel->sendPing();

    channel->subscribe("c1", a);
    // subscribe() changes the state and the table before it returns; the handshake itself
    // completes during the wait below.
    EXPECT_EQ(channel->state(), Juggernaut::StateConnecting);
    EXPECT_EQ(channel->channelNames(), QStringList{"c1"});
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString sid = channel->sessionId();
    ASSERT_FALSE(sid.isEmpty());

    EXPECT_EQ(a->events, (std::vector<QString>{"connect", "subscribe:c1"}));
    // Value 2 is posted while state() still says connecting and the session id is still empty, so
    // an observer cannot yet read the new session from the channel.
    EXPECT_EQ(posted, (std::vector<Posted>{{2, Juggernaut::StateConnecting, QString()}}));
    // The channel counts as connected before the relay has necessarily handled the resubscribe, so
    // the relay's side needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return relayChannels(sid) == QJsonArray{"c1"}; }));
    // No subscribe of its own, and the early publish was dropped.
    EXPECT_EQ(messagesFrom(sid), (std::vector<QJsonObject>{{{"type", "resubscribe"}, {"channels", QJsonArray{"c1"}}}}));
    const QList<kivo::SocketIOWebsocketHeader> capabilities{{"X-Push-Capabilities", "2"}};
    EXPECT_EQ(channel->socket()->websocketHeaders(), capabilities);

    // A ping is a heartbeat; the socket's own opening heartbeat came before it.
    EXPECT_EQ(heartbeatsFrom(sid), 1);
    channel->sendPing();
    EXPECT_TRUE(waitUntil([&] { return heartbeatsFrom(sid) == 2; }));
}

TEST_F(JuggernautTest, SubscriptionsTellTheRelayAndTheDelegatesOnlyAtTheFirstAndLastDelegate)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString sid = channel->sessionId();
    a->events.clear();

    channel->subscribe("c1", b); // existing channel: nothing sent, nobody told
    channel->subscribe("c1", a); // already there: one entry
    EXPECT_EQ(channel->delegatesForChannel("c1"), (std::vector<Juggernaut::DelegatePtr>{a, b}));
    EXPECT_TRUE(a->events.empty());
    EXPECT_TRUE(b->events.empty());

    // A new channel is announced to the relay and to the delegates of every channel, once per
    // channel they are on.
    channel->subscribe("c2", b);
    EXPECT_EQ(a->events, (std::vector<QString>{"subscribe:c2"}));
    // At this point c1 holds a and b, and c2 holds b. That b hears it twice shows that the new
    // channel is already in the table when the delegates are told.
    EXPECT_EQ(b->events, (std::vector<QString>{"subscribe:c2", "subscribe:c2"}));
    a->events.clear();
    b->events.clear();

    channel->unsubscribe("c1", b);                            // a remains: nothing sent, nobody told
    channel->unsubscribe("c1", std::make_shared<Listener>()); // never subscribed: no change
    channel->unsubscribe("c3", a);                            // unknown channel: no change
    EXPECT_EQ(channel->delegatesForChannel("c1"), (std::vector<Juggernaut::DelegatePtr>{a}));
    EXPECT_TRUE(b->events.empty());
    channel->unsubscribe("c1", a); // the last one
    // Unlike a new subscription, this is not told to every channel's delegates: the removed a
    // hears it, while b, still on c2, hears nothing.
    EXPECT_EQ(a->events, (std::vector<QString>{"unsubscribe:c1"}));
    EXPECT_TRUE(b->events.empty());
    EXPECT_EQ(channel->channelNames(), QStringList{"c2"});

    // The unsubscribe was sent last and frames arrive in order, so a stray message from one of the
    // silent calls above would stand before it and spoil the comparison.
    ASSERT_TRUE(waitUntil([&] { return messagesFrom(sid).size() == 3; }));
    EXPECT_EQ(messagesFrom(sid),
              (std::vector<QJsonObject>{
                  {{"type", "resubscribe"}, {"channels", QJsonArray{"c1"}}},
                  {{"type", "subscribe"}, {"channel", "c2"}},
                  {{"type", "unsubscribe"}, {"channel", "c1"}},
              }));
    EXPECT_EQ(relayChannels(sid), QJsonArray{"c2"});
}

TEST_F(JuggernautTest, MessagesReachTheDelegatesOfTheirChannelAsRegisteredWhenDeliveryBegan)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    auto b = std::make_shared<Listener>();
    auto late = std::make_shared<Listener>();
    auto other = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    channel->subscribe("c1", b);
    channel->subscribe("c2", other);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString sid = channel->sessionId();
    // The relay must know both channels before anything is pushed, or the push below could find no
    // subscriber and return 0 instead of 1.
    ASSERT_TRUE(waitUntil([&] { return relayChannels(sid).size() == 2; }));

    // Undecodable texts and non-objects are logged and dropped; so are messages without a channel
    // or for a channel nobody subscribed, silently.
    kivo::test::LogCapture log;
    // These frames need no wait of their own. They travel ahead of the push on the same
    // connection, so they have been dealt with by the time its data arrives.
    for (const QString frame : {"3:::not json", "3:::[1,2]", "3:::{\"data\":{}}", "3:::{\"channel\":\"c9\"}"})
        ASSERT_TRUE(relay.sendFrame(sid, frame));
    // The first delegate changes the channel's delegates during the delivery.
    a->onData = [&](const QJsonObject&) {
        // The first delegate runs this before b's turn. If the channel walked its live list, b
        // would miss the message and late would get it; the checks below require the opposite for
        // both.
        channel->unsubscribe("c1", b);
        channel->subscribe("c1", late);
    };
    const QJsonObject data{{"type", "update"}, {"klass", "Call"}};
    ASSERT_EQ(relay.push("c1", data), 1);
    ASSERT_TRUE(waitUntil([&] { return !a->only("data:").empty(); }));
    // One change is enough. The second push has to meet the table as this one left it, with a and
    // late on c1.
    a->onData = nullptr;

    // Delegates get the whole decoded message including its channel key, not just the inner data
    // object. The same message then follows as text through didReceiveMessage.
    const QString text = R"({"channel":"c1","data":{"klass":"Call","type":"update"}})";
    const auto delivered = std::vector<QString>{"data:c1:" + text, "message:c1:" + text};
    // Connect and subscribe events were recorded earlier, so two elements are certain to exist.
    // Taking the last two leaves those out and still checks that data comes before message.
    const std::vector<QString> aEvents = {a->events.end() - 2, a->events.end()};
    EXPECT_EQ(aEvents, delivered);
    const std::vector<QString> bEvents = {b->events.end() - 2, b->events.end()};
    EXPECT_EQ(bEvents, delivered);
    // Of the four frames, `not json` fails to decode and `[1,2]` is no object, which makes two
    // errors. The one without a channel and the one for c9 must not add to the count.
    EXPECT_EQ(log.count(kivo::log::Level::Error, "Error deserializing JSON; error="), 2);
    EXPECT_TRUE(late->only("data:").empty());
    EXPECT_TRUE(other->only("data:").empty());
    EXPECT_TRUE(other->only("message:").empty());

    // The next message goes to the delegates as they are now.
    ASSERT_EQ(relay.push("c1", data), 1);
    ASSERT_TRUE(waitUntil([&] { return late->only("data:").size() == 1; }));
    EXPECT_EQ(a->only("data:").size(), 2u);
    EXPECT_EQ(b->only("data:").size(), 1u);
}

TEST_F(JuggernautTest, PublishReachesTheOtherSubscribersButNotTheSender)
{
    auto sender = makeChannel();
    // Made directly and not through makeChannel(), so that it can have other capabilities and the
    // sender remains the observed channel.
    auto receiver = Juggernaut::create(std::make_shared<QUrl>(relay.urlComponents()), 7, clock);
    auto mine = std::make_shared<Listener>();
    auto theirs = std::make_shared<Listener>();
    sender->subscribe("room", mine);
    receiver->subscribe("room", theirs);
    ASSERT_TRUE(waitForState(sender, Juggernaut::StateConnected));
    ASSERT_TRUE(waitForState(receiver, Juggernaut::StateConnected));
    const QString sid = sender->sessionId();
    // Both sides must be known to the relay before the publish, because a receiver that joins
    // later would miss it and the test would wait in vain.
    ASSERT_TRUE(waitUntil([&] {
        return relayChannels(sid) == QJsonArray{"room"} && relayChannels(receiver->sessionId()) == QJsonArray{"room"};
    }));
    const QList<kivo::SocketIOWebsocketHeader> capabilities{{"X-Push-Capabilities", "7"}};
    EXPECT_EQ(receiver->websocketHeaders(), capabilities);

    const QJsonObject data{{"klass", "TypingIndicatorOn"}};
    // Keys of the same names are replaced.
    sender->sendMessage({{"channel", "room"}, {"data", data}, {"type", "mine"}, {"except", QJsonArray{"nobody"}}});
    ASSERT_TRUE(waitUntil([&] { return !theirs->only("data:").empty(); }));
    // The relay strips type and except before passing the message on, so what is left is the
    // channel and the data.
    EXPECT_EQ(theirs->only("data:"),
              (std::vector<QString>{
                  "data:room:"
                  + QJsonDocument(QJsonObject{{"channel", "room"}, {"data", data}}).toJson(QJsonDocument::Compact)}));
    ASSERT_TRUE(waitUntil([&] { return messagesFrom(sid).size() == 2; }));
    // Entry 0 is the resubscribe. In the publish, the caller's type "mine" has become "publish"
    // and the list ["nobody"] has become the sender's own session id, which makes the relay leave
    // the sender out.
    EXPECT_EQ(messagesFrom(sid).at(1),
              (QJsonObject{{"channel", "room"}, {"data", data}, {"type", "publish"}, {"except", QJsonArray{sid}}}));
    // The relay has passed the publish on; nothing came back to the sender.
    ASSERT_EQ(relay.push("room", {{"klass", "Call"}}), 2);
    ASSERT_TRUE(waitUntil([&] { return mine->only("data:").size() == 1; }));
    // An echo of the publish would have arrived before this push. Finding the Call message in
    // first place shows that there was none.
    EXPECT_EQ(mine->only("data:").at(0), R"(data:room:{"channel":"room","data":{"klass":"Call"}})");
}

TEST_F(JuggernautTest, BackOffWaitsZeroFiveTenFifteenThenThirtyAndResetsAfterAStableConnection)
{
    ASSERT_TRUE(relay.configure({{"handshake", "refuse"}}));
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    // A refused handshake is reported as an abnormal disconnect although no connection ever stood,
    // so delegates can see a disconnect without a connect before it.
    EXPECT_EQ(a->events, (std::vector<QString>{"disconnect:abnormal"}));

    // Each refused attempt waits by the table; the counter stops at 4.
    const std::vector<int> waits{0, 5, 10, 15, 30, 30};
    for (std::size_t attempt = 0; attempt < waits.size(); ++attempt) {
        SCOPED_TRACE(attempt);
        const qsizetype before = handshakes();
        const std::chrono::seconds wait(waits[attempt]);
        if (wait > 0s) {
            // Stops one second short to show that the wait is no shorter than the table says. For
            // the 5 s entry the clock moves by 4 s, then by the last second.
            clock->advance(wait - 1s);
            EXPECT_EQ(channel->state(), Juggernaut::StateWaitingToReconnect);
        }
        // Even a wait of zero goes through a timer, so the clock must be advanced by 0 s for the
        // attempt to start.
        clock->advance(wait > 0s ? 1s : 0s);
        EXPECT_EQ(channel->state(), Juggernaut::StateReconnecting);
        // The counter goes up as the attempt starts, reading 1, 2, 3, 4, 4, 4 over the loop. Its
        // value then picks the next wait: 0 gives 0 s, 1 gives 5 s, 2 gives 10 s, 3 gives 15 s and
        // 4 gives 30 s.
        EXPECT_EQ(channel->throttledAttempts(), std::min<int>(attempt + 1, 4));
        ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
        // Exactly one request per attempt; a second timer left running would make it more.
        EXPECT_EQ(handshakes(), before + 1);
    }

    // Connected with the counter at 4: a loss within 30 s keeps it, so the next wait is 30 s.
    ASSERT_TRUE(relay.configure({{"handshake", "accept"}}));
    clock->advance(30s);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    // One second short of the 30 s after which a connection counts as stable.
    clock->advance(29s);
    EXPECT_EQ(channel->throttledAttempts(), 4);
    ASSERT_TRUE(relay.drop(channel->sessionId()));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    clock->advance(29s);
    EXPECT_EQ(channel->state(), Juggernaut::StateWaitingToReconnect);
    clock->advance(1s);
    EXPECT_EQ(channel->state(), Juggernaut::StateReconnecting);
    // The clock has now passed the point 30 s after the lost connection was made, since 29 s and
    // then 30 s have gone by. The counter is still 4, so a connection that is gone no longer
    // clears it.
    EXPECT_EQ(channel->throttledAttempts(), 4);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));

    // 30 s of standing connection clears it: the next loss reconnects at once.
    clock->advance(30s);
    EXPECT_EQ(channel->throttledAttempts(), 0);
    ASSERT_TRUE(relay.drop(channel->sessionId()));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    clock->advance(0s);
    EXPECT_EQ(channel->state(), Juggernaut::StateReconnecting);
    // The cleared counter went from 0 to 1 with this attempt; without the reset it would read 4
    // and the wait would have been 30 s.
    EXPECT_EQ(channel->throttledAttempts(), 1);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));

    std::vector<int> values;
    for (const Posted& each : posted)
        values.push_back(each.value);
    // The seven 5s are the first refused connect and the six refused attempts of the loop. After
    // them come connect, loss, connect, loss, connect.
    EXPECT_EQ(values, (std::vector<int>{5, 5, 5, 5, 5, 5, 5, 2, 5, 2, 5, 2}));
}

TEST_F(JuggernautTest, NotificationsReportConnectLossAndRequestedCloseBeforeTheStateChanges)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString first = channel->sessionId();

    // A loss: state 5, then a new connection whose resubscribe carries the table again.
    ASSERT_TRUE(relay.drop(first));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    clock->advance(0s);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString second = channel->sessionId();
    EXPECT_NE(second, first);
    ASSERT_TRUE(waitUntil([&] { return relayChannels(second) == QJsonArray{"c1"}; }));

    // An error packet from the relay counts as a loss as well.
    ASSERT_TRUE(relay.sendFrame(second, "7:::"));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    // The first loss used the 0 s wait and raised the counter to 1. No 30 s have passed on the
    // clock since, so this second loss has to wait 5 s.
    clock->advance(5s);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString third = channel->sessionId();

    // A requested close: 4, and the table stays.
    channel->close();
    // close() changes the state at once; StateDisconnected follows when the socket has really
    // ended.
    EXPECT_EQ(channel->state(), Juggernaut::StateClosing);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateDisconnected));
    EXPECT_EQ(channel->channelNames(), QStringList{"c1"});

    // Each entry shows the channel as it was just before the change. A loss is posted while
    // state() still says connected, and a reconnect while sessionId() is still that of the lost
    // connection.
    EXPECT_EQ(posted,
              (std::vector<Posted>{
                  {2, Juggernaut::StateConnecting, QString()},
                  {5, Juggernaut::StateConnected, first},
                  {2, Juggernaut::StateReconnecting, first},
                  {5, Juggernaut::StateConnected, second},
                  {2, Juggernaut::StateReconnecting, second},
                  {4, Juggernaut::StateClosing, third},
              }));
    EXPECT_EQ(a->events,
              (std::vector<QString>{"connect", "subscribe:c1", "disconnect:abnormal", "connect", "subscribe:c1",
                                    "disconnect:abnormal", "connect", "subscribe:c1", "disconnect:normal"}));
}

TEST_F(JuggernautTest, DisconnectEmptiesTheTableAndCancelsTheWaitingReconnect)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    // Lets the test see when the table releases the delegate without keeping it alive itself.
    const std::weak_ptr<Listener> weakA = a;
    channel->subscribe("c1", a);
    a.reset(); // the table keeps it
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    ASSERT_FALSE(weakA.expired());

    ASSERT_TRUE(relay.drop(channel->sessionId()));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    const qsizetype before = handshakes();
    channel->disconnect();
    // The lost connection leaves no socket whose end could complete the close, so the channel
    // stays in StateClosing here instead of reaching StateDisconnected.
    EXPECT_EQ(channel->state(), Juggernaut::StateClosing);
    EXPECT_TRUE(channel->channelNames().isEmpty());
    // The table held the last reference, so emptying it destroys the listener. Callers must not
    // count on a delegate surviving disconnect() unless they hold it themselves.
    EXPECT_TRUE(weakA.expired());
    // A reconnect's timer would run within advance() and start its attempt there.
    clock->advance(60s);
    EXPECT_EQ(channel->state(), Juggernaut::StateClosing);
    EXPECT_EQ(handshakes(), before);

    // A new subscription connects again; disconnecting a standing connection ends in 4.
    auto b = std::make_shared<Listener>();
    channel->subscribe("c2", b);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    channel->disconnect();
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateDisconnected));
    EXPECT_EQ(posted.back().value, 4);
    // There is neither an unsubscribe nor a disconnect event for b: the table is emptied first, so
    // nobody is left to tell when the connection ends.
    EXPECT_EQ(b->events, (std::vector<QString>{"connect", "subscribe:c2"}));
}

TEST_F(JuggernautTest, DisconnectGivesUpTheAttemptUnderWay)
{
    // The relay holds the answer back until the client gives the request up.
    ASSERT_TRUE(relay.configure({{"handshakeDelay", 600000}}));
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    // Waits until the relay has the request, so that disconnect() meets an attempt really under
    // way and not one still to be sent.
    ASSERT_TRUE(kivo::test::waitUntil([&] { return handshakes() == 1; }));
    ASSERT_TRUE(channel->isConnecting());

    channel->disconnect();
    // The request was given up: no connection comes of it.
    ASSERT_TRUE(waitUntil([&] { return !relay.handshakes().at(0).toObject().value("answer").isNull(); }));
    EXPECT_EQ(relay.handshakes().at(0).toObject().value("answer").toString(), "given up");
    // Lets anything still queued run first; a late callback could otherwise change the state after
    // the checks below had passed.
    ASSERT_TRUE(kivo::test::drainMainQueue());
    EXPECT_EQ(channel->state(), Juggernaut::StateClosing);
    EXPECT_TRUE(relay.upgrades().isEmpty());
    EXPECT_TRUE(a->events.empty());
    for (const Posted& p : posted)
        EXPECT_NE(p.value, 2);

    // The next subscription connects as usual.
    ASSERT_TRUE(relay.configure({{"handshakeDelay", 0}}));
    channel->subscribe("c2", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
}

TEST_F(JuggernautTest, AHandshakeAnswerTrickledByteByByteFailsAtTheTimeLimitAndBacksOff)
{
    // 200 without a length, then a byte every 100 ms: never idle, never done.
    ASSERT_TRUE(relay.configure({{"handshake", "trickle"}, {"trickleInterval", 100}}));
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    const auto trickled = [&] { return relay.handshakes().at(0).toObject().value("trickled").toInt(); };
    // The count is checked first because trickled() reads the first handshake, which has to exist.
    // Three bytes prove that the answer has begun and the client is still reading.
    ASSERT_TRUE(waitUntil([&] { return handshakes() == 1 && trickled() >= 3; }));

    clock->advance(kivo::SocketIOHandshake::TimeLimit - 1s);
    // More bytes after the clock has moved show that the request is still open one second before
    // the limit.
    ASSERT_TRUE(waitUntil([&] { return trickled() >= 6; }));
    EXPECT_EQ(channel->state(), Juggernaut::StateConnecting);
    EXPECT_TRUE(a->events.empty());

    // At the limit the attempt fails as a loss: the request is given up and the back-off runs.
    clock->advance(1s);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    EXPECT_EQ(a->events, (std::vector<QString>{"disconnect:abnormal"}));
    ASSERT_TRUE(waitUntil([&] { return relay.handshakes().at(0).toObject().value("closed").toBool(); }));
    clock->advance(0s);
    EXPECT_EQ(channel->state(), Juggernaut::StateReconnecting);
    ASSERT_TRUE(waitUntil([&] { return handshakes() == 2; }));

    // The next attempt has a limit of its own, and the wait after it follows the table.
    clock->advance(kivo::SocketIOHandshake::TimeLimit);
    // The second attempt runs into its own full limit. With the counter at 1 the wait is then 5 s,
    // checked as 4 s and 1 s.
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));
    clock->advance(4s);
    EXPECT_EQ(channel->state(), Juggernaut::StateWaitingToReconnect);
    ASSERT_TRUE(relay.configure({{"handshake", "accept"}}));
    clock->advance(1s);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
}

TEST_F(JuggernautTest, NewRelayAddressObjectForcesAFreshConnectionAndTheOldCloseIsIgnored)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString first = channel->sessionId();

    // Addresses are compared as objects, not by contents: handing back the same pointer changes
    // nothing and returns false.
    EXPECT_FALSE(channel->setUrlComponents(channel->urlComponents()));
    EXPECT_EQ(channel->state(), Juggernaut::StateConnected);

    // Equal contents, another object: a new connection.
    EXPECT_TRUE(channel->setUrlComponents(std::make_shared<QUrl>(relay.urlComponents())));
    EXPECT_EQ(channel->state(), Juggernaut::StateConnecting);
    EXPECT_EQ(channel->sessionId(), first); // until the new socket connects
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString second = channel->sessionId();
    EXPECT_NE(second, first);
    // The old connection was closed, and its end is no loss.
    ASSERT_TRUE(waitUntil([&] { return !relay.client(first).value("connected").toBool(); }));
    // Gives the end of the old socket time to arrive, since the checks after it are about what
    // must not happen.
    ASSERT_TRUE(kivo::test::drainMainQueue());
    EXPECT_EQ(channel->state(), Juggernaut::StateConnected);
    // No value 5 appears, so replacing the connection is not reported as a loss. The second entry
    // still shows the old session, which is replaced only after the post.
    EXPECT_EQ(
        posted,
        (std::vector<Posted>{{2, Juggernaut::StateConnecting, QString()}, {2, Juggernaut::StateConnecting, first}}));

    // While not active, a new address is only stored.
    channel->close();
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateDisconnected));
    auto stored = std::make_shared<QUrl>(relay.urlComponents());
    // The result says whether a new connection was begun, not whether the address was taken: here
    // it is false although the new object is stored.
    EXPECT_FALSE(channel->setUrlComponents(stored));
    EXPECT_EQ(channel->urlComponents(), stored);
    EXPECT_EQ(channel->state(), Juggernaut::StateDisconnected);
}

TEST_F(JuggernautTest, SubscriptionWhileWaitingConnectsAtOnceAndTheWaitingAttemptThenStartsNothing)
{
    auto channel = makeChannel();
    auto a = std::make_shared<Listener>();
    channel->subscribe("c1", a);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    ASSERT_TRUE(relay.drop(channel->sessionId()));
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateWaitingToReconnect));

    const qsizetype before = handshakes();
    // Subscribing does not wait for the back-off; the clock has not moved since the loss. The
    // state is reconnecting and not connecting, because the channel was waiting to reconnect.
    channel->subscribe("c2", a);
    EXPECT_EQ(channel->state(), Juggernaut::StateReconnecting);
    ASSERT_TRUE(waitForState(channel, Juggernaut::StateConnected));
    const QString sid = channel->sessionId();
    ASSERT_TRUE(waitUntil([&] { return relayChannels(sid) == (QJsonArray{"c1", "c2"}); }));

    clock->advance(0s); // the waiting attempt's timer runs within advance()
    EXPECT_EQ(channel->state(), Juggernaut::StateConnected);
    EXPECT_EQ(channel->sessionId(), sid);
    // The one extra handshake is the one subscribe() started. The leftover timer must find the
    // channel connected and leave it alone, or there would be two.
    EXPECT_EQ(handshakes(), before + 1);
}

TEST_F(JuggernautTest, ChannelMessagesHaveTheirShapes)
{
    EXPECT_EQ(Juggernaut::subscribeObject("a"), (QJsonObject{{"type", "subscribe"}, {"channel", "a"}}));
    EXPECT_EQ(Juggernaut::unsubscribeObject("a"), (QJsonObject{{"type", "unsubscribe"}, {"channel", "a"}}));
    // An empty table still sends the channels key with an empty array.
    EXPECT_EQ(Juggernaut::resubscribeObject({}), (QJsonObject{{"type", "resubscribe"}, {"channels", QJsonArray{}}}));
    // A new channel completes its relay address in the object it was given.
    auto components = std::make_shared<QUrl>();
    auto channel = Juggernaut::create(components, 0, clock);
    EXPECT_EQ(channel->urlComponents(), components);
    EXPECT_EQ(*components, QUrl("https://localhost:8080"));
    EXPECT_EQ(Juggernaut::sharedInstance(), Juggernaut::sharedInstance());
    // The shared channel starts with the same default address as one created from an empty URL.
    EXPECT_EQ(*Juggernaut::sharedInstance()->urlComponents(), QUrl("https://localhost:8080"));
}

} // namespace juggernaut_test
