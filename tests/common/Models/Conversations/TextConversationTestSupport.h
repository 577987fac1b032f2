#pragma once

// What the tests of text conversations and their manager share: the signed-in user (profile 1) on
// the fake REST service, whose conversation store they seed, and the fake relay with the push
// channel pointed at it; the JSON of people, messages and pushes as the service writes them.

#include "common/Models/Account/Device.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/ManagedObjectContext.h"
#include "common/Models/Conversations/TextConversation.h"
#include "push/Juggernaut/Juggernaut.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/FakePushRelay.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

namespace kivo::test {

constexpr qint64 kMe = 1;
inline const QString kDeviceChannel = QStringLiteral("private-device-1");

inline QJsonObject personJson(qint64 id)
{
    return {{"id", id}, {"full_name", QStringLiteral("Person %1").arg(id)}};
}

inline QJsonArray peopleJson(std::initializer_list<qint64> ids)
{
    QJsonArray people;
    for (const qint64 id : ids)
        people.append(personJson(id));
    return people;
}

// A message as the service writes it, with its conversation nested.
inline QJsonObject messageJson(qint64 id, qint64 author, qint64 conversationId, const QJsonArray& participants,
                               const QString& content = QStringLiteral("text"))
{
    return {{"id", id},
            {"content", content},
            {"profile", personJson(author)},
            {"text_conversation", QJsonObject{{"id", conversationId}, {"profiles", participants}}}};
}

inline QJsonObject pushed(const char* type, const QJsonObject& record, const char* klass = "TextMessage")
{
    return {{"type", type}, {"klass", klass}, {"record", record}};
}

// The seed of the store: the signed-in user and conversations, each {"id", "profile_ids",
// "messages"}.
inline QJsonObject storeSeed(const QJsonArray& conversations, int pageSize = 20)
{
    return {{"currentProfileId", kMe}, {"pageSize", pageSize}, {"conversations", conversations}};
}

// `count` messages with ids from `firstId` on, by `author`.
inline QJsonArray storedMessages(qint64 firstId, int count, qint64 author)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(QJsonObject{{"id", firstId + i},
                                    {"content", QStringLiteral("m%1").arg(firstId + i)},
                                    {"profile_id", author},
                                    {"receipts", QJsonArray{QJsonObject{{"profile_id", kMe}, {"state", "sent"}}}}});
    return messages;
}

inline std::shared_ptr<Profile> personWithId(qint64 id)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(QStringLiteral("Person %1").arg(id));
    return profile;
}

// A saved conversation of the signed-in user with these others.
inline std::shared_ptr<TextConversation> savedConversation(qint64 id, std::initializer_list<qint64> others)
{
    auto conversation = std::make_shared<TextConversation>();
    conversation->setModelId(id);
    conversation->setChannel(QStringLiteral("private-text-conversation-%1").arg(id));
    QList<std::shared_ptr<Profile>> profiles{personWithId(kMe)};
    for (const qint64 other : others)
        profiles << personWithId(other);
    conversation->setProfiles(profiles);
    return conversation;
}

class ConversationServiceTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        Session::setCurrentSession(signedInProfile(kMe, QStringLiteral("Me"), {}));
        DravoCoreDataManager::sharedManager().reset();
    }
    void TearDown() override
    {
        if (m_usesRelay) {
            Juggernaut::sharedInstance()->disconnect();
            DravoModelObjectManager::sharedManager()->httpClient().setDefaultHeader("X-Session-ID", QString());
        }
        AccountRecordTest::TearDown();
        // Background archiving of this test is over before the next one wipes the archive.
        DravoCoreDataManager::sharedManager().backgroundObjectContext()->performBlockAndWait([] {});
    }

    // Points the push channel at the relay, which knows this client's relay session as profile 1.
    void useRelay()
    {
        ASSERT_TRUE(relay.isRunning()) << relay.failure().toStdString();
        m_usesRelay = true;
        QUrl url = relay.urlComponents();
        url.setQuery(QStringLiteral("session_uuid=session-of-me"));
        ASSERT_TRUE(relay.configure({{"sessionProfiles", QJsonObject{{"session-of-me", kMe}}}}));
        Juggernaut::sharedInstance()->setUrlComponents(std::make_shared<QUrl>(url));
    }
    std::shared_ptr<Device> device()
    {
        if (!m_device)
            m_device = Device::modelWithDictionary(QJsonObject{{"id", 77}, {"channel", kDeviceChannel}});
        return m_device;
    }
    QString sessionId() const { return Juggernaut::sharedInstance()->sessionId(); }
    bool waitForRelayChannel(const QString& channel)
    {
        return waitUntil([&] {
            const QString sid = sessionId();
            return !sid.isEmpty() && relay.client(sid).value("channels").toArray().contains(channel);
        });
    }
    // The channel messages the relay received from this client, decoded.
    std::vector<QJsonObject> published()
    {
        std::vector<QJsonObject> messages;
        for (const QJsonValue& packet : relay.received(sessionId()))
            if (packet.toObject().value("type").toString() == "message") {
                const QJsonObject message =
                    QJsonDocument::fromJson(packet.toObject().value("data").toString().toUtf8()).object();
                if (message.value("type").toString() == "publish")
                    messages.push_back(message);
            }
        return messages;
    }
    // The requests of `method` on `path`, in order.
    QList<FakeRestService::Request> requestsTo(const QString& method, const QString& path)
    {
        QList<FakeRestService::Request> found;
        for (const FakeRestService::Request& request : service().requests())
            if (request.method == method && request.path == path)
                found << request;
        return found;
    }

    FakePushRelay relay;

private:
    bool m_usesRelay = false;
    std::shared_ptr<Device> m_device;
};

} // namespace kivo::test
