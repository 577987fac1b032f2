// Text messages: whether the signed-in user has received and read a message (state or receipts),
// the status line under an outgoing message, the per-message actions as the fake service receives
// them, and the message's JSON and keyed archive.

#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/Conversations/MissedCallMessage.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/ModelClasses.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace text_message_test {

// Builds messages in memory, asks them for their delivery state and status line, then runs their
// actions against a fake service and takes one message through JSON and an archive. The signed-in
// user has this id in the tests that have a session, so a receipt or an author with it is the
// user's own. The helpers make people, conversations, receipts and messages without any request. A
// session has to be in place before a message is asked whether it was delivered or read, because
// the answer depends on who is asking.
constexpr qint64 kMe = 1;

std::shared_ptr<Profile> person(qint64 id)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    profile->setFullName(QStringLiteral("Person %1").arg(id));
    return profile;
}

// A conversation of the signed-in user with `others` other people.
std::shared_ptr<TextConversation> conversationWith(int others, qint64 id = 5)
{
    auto conversation = std::make_shared<TextConversation>();
    conversation->setModelId(id);
    QList<std::shared_ptr<Profile>> profiles{person(kMe)};
    // The other people get ids from 10 upwards, so three others are 10, 11 and 12. The receipts in
    // the group cases below name these ids.
    for (int i = 0; i < others; ++i)
        profiles << person(10 + i);
    conversation->setProfiles(profiles);
    return conversation;
}

// Makes one receipt per pair and keeps the order given, which lets a test pick its own receipt by
// index.
QList<std::shared_ptr<TextMessageReceipt>> receipts(std::initializer_list<std::pair<qint64, const char*>> entries)
{
    QList<std::shared_ptr<TextMessageReceipt>> list;
    for (const auto& [profileId, state] : entries) {
        auto receipt = std::make_shared<TextMessageReceipt>();
        receipt->setProfileId(profileId);
        receipt->setState(QString::fromLatin1(state));
        list << receipt;
    }
    return list;
}

// A saved message by `author` with the given state and receipts.
std::shared_ptr<TextMessage> message(qint64 author, const char* state,
                                     QList<std::shared_ptr<TextMessageReceipt>> list = {}, qint64 id = 9)
{
    auto made = std::make_shared<TextMessage>();
    // The id is what makes the message count as saved; a message made without one is new.
    made->setModelId(id);
    made->setProfile(person(author));
    // A null state leaves the field unset, which is a case of its own: without receipts, an unset
    // state counts as read, while "sent" does not even count as delivered.
    if (state)
        made->setState(QString::fromLatin1(state));
    made->setTextMessageReceipts(list);
    return made;
}

class TextMessageTest : public ::testing::Test {
protected:
    // Signs the user in for the length of one test, since the fixture and this member are built
    // anew for each.
    ScopedCurrentProfile signedIn{signedInProfile(kMe, QStringLiteral("Me"), {})};
};

TEST_F(TextMessageTest, DeliveredAndReadFollowTheUsersReceiptOrTheState)
{
    // The user's own receipt outranks the state: with the state "read" but the own receipt "sent",
    // both answers are false. Without receipts the state decides. If there are receipts but none
    // for the user, both answers are true, even when the state is "sent".
    const struct Case {
        const char* name;
        std::shared_ptr<TextMessage> message;
        bool delivered;
        bool read;
    } cases[] = {
        {"composed here, not saved", std::make_shared<TextMessage>(), true, true},
        {"saved, by me", message(kMe, "sent"), true, true},
        {"no receipts, no state", message(2, nullptr), true, true},
        {"no receipts, delivered", message(2, "delivered"), true, false},
        {"no receipts, read", message(2, "read"), true, true},
        {"no receipts, another state", message(2, "sent"), false, false},
        {"my receipt delivered", message(2, "sent", receipts({{3, "read"}, {kMe, "delivered"}})), true, false},
        {"my receipt read", message(2, "sent", receipts({{kMe, "read"}})), true, true},
        {"my receipt another state", message(2, "read", receipts({{kMe, "sent"}})), false, false},
        {"receipts without mine", message(2, "sent", receipts({{3, "sent"}})), true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.message->isDelivered(), c.delivered) << c.name;
        EXPECT_EQ(c.message->isRead(), c.read) << c.name;
        // Sent is what remains when a saved message is neither delivered nor read. The unsaved
        // message in the first row is therefore not sent.
        EXPECT_EQ(c.message->isSent(), !c.delivered && !c.read && !c.message->isNew()) << c.name;
    }
}

TEST(TextMessageSignedOutTest, WithoutASessionAMessageCountsAsDeliveredAndReadAndSaysSo)
{
    ScopedCurrentProfile signedOut(nullptr);
    LogCapture log;
    // With a user signed in, this state and no receipts would give false for both questions, so
    // the true answers below come from the missing session.
    const auto incoming = message(2, "sent");
    EXPECT_TRUE(incoming->isDelivered());
    EXPECT_TRUE(incoming->isRead());
    // The count is exact: each of the two questions was asked once and logs its own error once.
    EXPECT_EQ(log.count(log::Level::Error, "We attempted to check if a message is delivered while not logged in."), 1);
    EXPECT_EQ(log.count(log::Level::Error, "We attempted to check if a message is read while not logged in."), 1);
}

TEST_F(TextMessageTest, StatusLineOfEachStage)
{
    // Saved messages by the user. The state stays unset unless given, so in the receipt cases the
    // line can come from the receipts alone.
    const auto saved = [](QList<std::shared_ptr<TextMessageReceipt>> list, const char* state = nullptr) {
        return message(kMe, state, std::move(list));
    };
    // The same error flag is set on an unsaved and on a saved message. It shows as "Error!" on the
    // first, while the saved one reads "Sent.".
    const auto failedNew = std::make_shared<TextMessage>();
    failedNew->setError(true);
    const auto savedAfterFailing = saved({});
    savedAfterFailing->setError(true);
    const auto placeholder = std::make_shared<TextMessage>();
    placeholder->setTyping(true);

    // The number of others selects the wording. With one other person the line is "Read." or
    // "Delivered."; with three it counts readers, so 10 and 11 read and 12 sent gives "Read by 2
    // of 3.". In a group where the three have it delivered but unread, the line stays "Sent.".
    const struct Case {
        const char* name;
        std::shared_ptr<TextMessage> message;
        int others; // participants besides me
        QString expected;
    } cases[] = {
        {"incoming", message(2, "read"), 1, ""},
        {"one-to-one, state read", saved({}, "read"), 1, "Read."},
        {"one-to-one, state delivered", saved({}, "delivered"), 1, "Delivered."},
        {"one-to-one, receipt delivered", saved(receipts({{10, "delivered"}})), 1, "Delivered."},
        {"one-to-one, receipt read", saved(receipts({{10, "read"}})), 1, "Read."},
        {"group, two of three read", saved(receipts({{10, "read"}, {11, "read"}, {12, "sent"}})), 3, "Read by 2 of 3."},
        {"group, all read", saved(receipts({{10, "read"}, {11, "read"}, {12, "read"}})), 3, "Read by All."},
        {"group, my own receipt is not counted", saved(receipts({{kMe, "read"}, {10, "read"}})), 3, "Read by 1 of 3."},
        {"group, all delivered", saved(receipts({{10, "delivered"}, {11, "delivered"}, {12, "delivered"}})), 3,
         "Sent."},
        {"sending", std::make_shared<TextMessage>(), 1, QStringLiteral("Sending\u2026")},
        {"failed while new", failedNew, 1, "Error!"},
        {"saved, error flag left", savedAfterFailing, 1, "Sent."},
    };
    for (const Case& c : cases) {
        const auto conversation = conversationWith(c.others);
        // The conversation has to be set before the line is asked for, as it supplies the
        // participants to count against.
        c.message->setConversation(conversation);
        EXPECT_EQ(c.message->stateString(), c.expected) << c.name;
    }
    placeholder->setConversation(conversationWith(1));
    // Checked apart from the table because QString compares null and empty as equal, so a row
    // expecting "" could not show that a typing placeholder gives a null string.
    EXPECT_TRUE(placeholder->stateString().isNull());
}

class TextMessageActionTest : public AccountRecordTest {
protected:
    void SetUp() override
    {
        AccountRecordTest::SetUp();
        // Set after the base set-up, so that the receipts made for kMe belong to the current user
        // during the actions.
        Session::setCurrentSession(signedInProfile(kMe, QStringLiteral("Me"), {}));
    }
    // Turns the recorded requests into "METHOD path" strings in the order received, so one
    // comparison checks number, order and targets together.
    QStringList actionPaths()
    {
        QStringList paths;
        for (const FakeRestService::Request& request : service().requests())
            paths << request.method + " " + request.path;
        return paths;
    }
};

TEST_F(TextMessageActionTest, DeliverAndReadMarkLocallyThenTellTheServiceOnce)
{
    for (const char* path :
         {"/text_conversations/5/text_messages/9/delivered", "/text_conversations/5/text_messages/9/read",
          "/text_conversations/5/text_messages/8/hide", "/text_conversations/5/text_messages/8/delivered"})
        ASSERT_TRUE(service().addRoute("POST", path, Response::json(QJsonObject{})));
    const auto conversation = conversationWith(1);
    // The two messages cover both places where progress is kept: this one has a receipt for the
    // user, the next has no receipts and relies on its state. Both start as "sent", so the first
    // deliver has something to change.
    const auto withReceipt = message(2, "sent", receipts({{kMe, "sent"}, {3, "sent"}}), 9);
    const auto withState = message(2, "sent", {}, 8);
    withReceipt->setConversation(conversation);
    withState->setConversation(conversation);

    withReceipt->deliver();
    // Checked before any waiting: the user's receipt changes at once, without the service's
    // answer, and the receipt of person 3 is left alone.
    EXPECT_EQ(withReceipt->textMessageReceipts()[0]->state(), "delivered");
    EXPECT_EQ(withReceipt->textMessageReceipts()[1]->state(), "sent");
    withReceipt->deliver(); // already delivered: nothing more
    withReceipt->read();
    EXPECT_EQ(withReceipt->textMessageReceipts()[0]->state(), "read");
    // Repeating read on a read message sends nothing either. The six calls in this test thus make
    // four requests.
    withReceipt->read();
    withState->deliver();
    EXPECT_EQ(withState->state(), "delivered");
    withState->hide();
    // Waits for the four expected requests; the exact list below would also fail on a fifth.
    ASSERT_TRUE(waitForRequests(4));
    ASSERT_TRUE(settle());
    EXPECT_EQ(actionPaths(),
              QStringList({"POST /text_conversations/5/text_messages/9/delivered",
                           "POST /text_conversations/5/text_messages/9/read",
                           "POST /text_conversations/5/text_messages/8/delivered",
                           "POST /text_conversations/5/text_messages/8/hide"}));
    // The action travels as an (empty) message record.
    EXPECT_TRUE(service().requests().first().json.toObject().contains("text_message"));
}

TEST_F(TextMessageActionTest, AMessageWithoutASavedConversationSendsNoAction)
{
    LogCapture log;
    const auto orphan = message(2, "sent");
    orphan->deliver();
    // A conversation without an id is treated like no conversation: there is no id to put in the
    // request path.
    orphan->setConversation(std::make_shared<TextConversation>());
    orphan->read();
    // There is no event to wait for when nothing should be sent, so a fixed span gives a stray
    // request time to show up.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(service().requests().isEmpty());
    EXPECT_EQ(log.count(log::Level::Error, "no saved conversation"), 2);
}

TEST(TextMessageMappingTest, JsonAndKeyedArchiveCarryTheReceiptsAuthorAndNestedConversation)
{
    // This test has no fixture to prepare the model classes, so it defines them itself before
    // mapping and before looking a class up by name.
    defineModelClasses();
    const QJsonObject json{
        {"id", 31},
        {"content", "hello"},
        {"client_uuid", "C-31"},
        {"state", "sent"},
        {"noisy?", true},
        {"auto_open_tab?", true},
        {"profile", QJsonObject{{"id", 2}, {"full_name", "Bo"}}},
        {"text_message_receipts", QJsonArray{QJsonObject{{"profile_id", 1}, {"state", "read"}}}},
        {"text_conversation",
         QJsonObject{{"id", 5},
                     {"unread_counts", QJsonObject{{"1", 4}}},
                     {"profiles", QJsonArray{QJsonObject{{"id", 1}}, QJsonObject{{"id", 2}}}},
                     {"last_message", QJsonObject{{"id", 30}}}}},
    };
    const auto mapped = TextMessage::modelWithDictionary(json);
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(mapped->isNoisy());
    EXPECT_TRUE(mapped->autoOpenTab());
    ASSERT_NE(mapped->profile(), nullptr);
    EXPECT_EQ(mapped->profile()->fullName(), "Bo");
    ASSERT_EQ(mapped->textMessageReceipts().size(), 1);
    EXPECT_EQ(mapped->textMessageReceipts()[0]->state(), "read");
    // The nested conversation is kept by the message that brought it, read without its last message.
    const auto nested = std::dynamic_pointer_cast<TextConversation>(mapped->conversation());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->modelId(), 5);
    EXPECT_EQ(nested->profiles().size(), 2);
    // The counts are optional. The fallback to an empty map turns missing counts into 0, which
    // fails the comparison with 4 instead of reading an empty optional.
    EXPECT_EQ(nested->unreadCounts().value_or(QVariantMap()).value("1").toInt(), 4);
    // The qualified call runs the base class's own version and bypasses any override, so the
    // result is what the base holds.
    EXPECT_EQ(nested->AbstractTextConversation::lastMessage(), nullptr);

    // A pushed missed call is a text message of its own class.
    const auto missed = ModelClass::named(QStringLiteral("MissedCallMessage"));
    ASSERT_NE(missed, nullptr);
    EXPECT_TRUE(missed->isSubclassOf(TextMessage::staticModelClass()));

    QString error;
    // Archives the message mapped from JSON, so the values checked after decoding have passed
    // through both forms.
    const QByteArray data = KeyedArchiver::archivedDataWithRootObject(*mapped, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    const auto decoded =
        KeyedUnarchiver::unarchiveObjectOfClass<TextMessage>(data, ModelClass::archiveClassFactory(), &error);
    // The decoder gives null on failure; stopping here prints its error and keeps the lines below
    // from using a null pointer.
    ASSERT_NE(decoded, nullptr) << error.toStdString();
    EXPECT_EQ(decoded->content(), "hello");
    EXPECT_EQ(decoded->state(), "sent");
    EXPECT_EQ(decoded->clientUUID(), "C-31");
    ASSERT_NE(decoded->profile(), nullptr);
    EXPECT_EQ(decoded->profile()->modelId(), 2);
    ASSERT_EQ(decoded->textMessageReceipts().size(), 1);
    EXPECT_EQ(decoded->textMessageReceipts()[0]->profileId(), 1);
    EXPECT_EQ(decoded->textMessageReceipts()[0]->state(), "read");
}

} // namespace text_message_test
} // namespace kivo::test
