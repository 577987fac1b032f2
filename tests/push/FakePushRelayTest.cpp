// The fake relay's channel protocol, spoken by two clients, as the push channel will rely on it.

#include "push/SocketIO/SocketIO.h"
#include "push/SocketIO/SocketIOPacketMessage.h"

#include "tests/support/FakePushRelay.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <vector>

namespace fake_push_relay_test {

using kivo::SocketIO;
using kivo::SocketIODelegate;
using kivo::SocketIOPacketMessage;
using kivo::test::FakePushRelay;
using kivo::test::waitUntil;

class Inbox : public SocketIODelegate {
public:
    void didConnect(const std::shared_ptr<SocketIO>&) override { connected = true; }
    void didReceiveMessage(const std::shared_ptr<SocketIO>&, const QString& data) override
    {
        messages.push_back(QJsonDocument::fromJson(data.toUtf8()).object());
    }
    bool connected = false;
    std::vector<QJsonObject> messages;
};

struct Client {
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::shared_ptr<SocketIO> socket;

    void send(const QJsonObject& message) { socket->sendPacket(std::make_shared<SocketIOPacketMessage>(message)); }
    QString sid() const { return socket->handshake()->sessionId(); }
};

TEST(FakePushRelayTest, ChannelsRoutePushesAndPublishesToTheirSubscribers)
{
    FakePushRelay relay;
    ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
    Client a;
    Client b;
    for (Client* client : {&a, &b}) {
        client->socket = SocketIO::create(relay.urlComponents(), {}, {}, client->inbox);
        client->socket->connect();
    }
    ASSERT_TRUE(waitUntil([&] { return a.inbox->connected && b.inbox->connected; }));

    a.send({{"type", "subscribe"}, {"channel", "c1"}});
    b.send({{"type", "resubscribe"}, {"channels", QJsonArray{"c1", "c2"}}});
    ASSERT_TRUE(waitUntil([&] {
        return relay.client(a.sid()).value("channels").toArray() == QJsonArray{"c1"}
        && relay.client(b.sid()).value("channels").toArray() == QJsonArray{"c1", "c2"};
    }));

    const QJsonObject data{{"type", "update"}, {"klass", "Profile"}, {"record", QJsonObject{{"id", 7}}}};
    EXPECT_EQ(relay.push("c1", data), 2);
    EXPECT_EQ(relay.push("c2", data), 1);
    ASSERT_TRUE(waitUntil([&] { return a.inbox->messages.size() == 1 && b.inbox->messages.size() == 2; }));
    EXPECT_EQ(a.inbox->messages.at(0), (QJsonObject{{"channel", "c1"}, {"data", data}}));
    EXPECT_EQ(b.inbox->messages.at(1), (QJsonObject{{"channel", "c2"}, {"data", data}}));

    // A publish reaches the channel's other subscribers, not the sender nor those it excepts.
    a.send({{"type", "publish"},
            {"channel", "c1"},
            {"except", QJsonArray{a.sid()}},
            {"data", QJsonObject{{"klass", "TypingIndicatorOn"}}}});
    ASSERT_TRUE(waitUntil([&] { return b.inbox->messages.size() == 3; }));
    EXPECT_EQ(b.inbox->messages.at(2),
              (QJsonObject{{"channel", "c1"}, {"data", QJsonObject{{"klass", "TypingIndicatorOn"}}}}));

    b.send({{"type", "unsubscribe"}, {"channel", "c1"}});
    ASSERT_TRUE(waitUntil([&] { return relay.client(b.sid()).value("channels").toArray() == QJsonArray{"c2"}; }));
    EXPECT_EQ(relay.push("c1", data), 1);
    ASSERT_TRUE(waitUntil([&] { return a.inbox->messages.size() == 2; }));
    EXPECT_EQ(b.inbox->messages.size(), 3u);
    // Its own publish never came back: the second message is the push.
    EXPECT_EQ(a.inbox->messages.at(1), (QJsonObject{{"channel", "c1"}, {"data", data}}));
}

TEST(FakePushRelayTest, APublishNamesItsSenderWhenTheRelayKnowsTheSession)
{
    FakePushRelay relay;
    ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
    ASSERT_TRUE(relay.configure({{"sessionProfiles", QJsonObject{{"session-a", 7}}}}));
    Client a;
    Client b;
    QUrl known = relay.urlComponents();
    known.setQuery(QStringLiteral("session_uuid=session-a"));
    a.socket = SocketIO::create(known, {}, {}, a.inbox);
    b.socket = SocketIO::create(relay.urlComponents(), {}, {}, b.inbox);
    a.socket->connect();
    b.socket->connect();
    ASSERT_TRUE(waitUntil([&] { return a.inbox->connected && b.inbox->connected; }));
    a.send({{"type", "subscribe"}, {"channel", "c1"}});
    b.send({{"type", "subscribe"}, {"channel", "c1"}});
    ASSERT_TRUE(waitUntil([&] {
        return relay.client(a.sid()).value("channels").toArray() == QJsonArray{"c1"}
        && relay.client(b.sid()).value("channels").toArray() == QJsonArray{"c1"};
    }));

    const QJsonObject typing{{"klass", "TypingIndicatorOn"}};
    a.send({{"type", "publish"}, {"channel", "c1"}, {"data", typing}});
    b.send({{"type", "publish"}, {"channel", "c1"}, {"data", typing}});
    ASSERT_TRUE(waitUntil([&] { return a.inbox->messages.size() == 1 && b.inbox->messages.size() == 1; }));
    EXPECT_EQ(b.inbox->messages.at(0),
              (QJsonObject{{"channel", "c1"}, {"data", typing}, {"from", QJsonObject{{"id", 7}}}}));
    EXPECT_EQ(a.inbox->messages.at(0), (QJsonObject{{"channel", "c1"}, {"data", typing}})) << "an unknown session";
    // A test's own push may name a sender too.
    EXPECT_EQ(relay.push("c1", typing, QJsonObject{{"id", 9}}), 2);
    ASSERT_TRUE(waitUntil([&] { return a.inbox->messages.size() == 2; }));
    EXPECT_EQ(a.inbox->messages.at(1).value("from"), (QJsonObject{{"id", 9}}));
}

} // namespace fake_push_relay_test
