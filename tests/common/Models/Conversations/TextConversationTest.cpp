// Text conversations against the fake REST service's conversation store and the fake relay:
// creation with a first message (JSON and multipart), paging in normal and jump mode with each
// failure kind, sending with a client UUID and the pushed copy taking the local one's place,
// delivered and read marks with the unread count, the conversation's actions, and typing
// indicators sent (in test time) and received.

#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "common/Models/Conversations/AbstractTextMessageArrayAdditions.h"
#include "common/Models/Conversations/TypingIndicatorOn.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace text_conversation_test {

// The 5 is the id of the conversation most tests here use, so requests for another conversation's
// messages do not match this path.
const QString kMessagesPath = QStringLiteral("/text_conversations/5/text_messages");

// Keeps the kinds of failed page loads in the order they were reported. The tests expect 0 for a
// first page, 1 for a next (older) page and 2 for a previous (newer) one.
class PageFailures : public RetrieveMessageDelegate {
public:
    void retrieveMessageDidFailedWithType(int type) override { types.push_back(type); }
    std::vector<int> types;
};

// What the conversation's primary delegate heard of pushed records, as "<type> <what>".
class PushHeard : public DravoModelDelegate {
public:
    void didLoadPushObject(const ModelPtr&, const ModelPtr& object, const QString& type) override
    {
        const auto message = std::dynamic_pointer_cast<TextMessage>(object);
        // The typing check comes before the id is used, because a placeholder is told apart by its
        // author and not by a message id. With type "create", a placeholder of person 2 becomes
        // "create typing 2" and message 120 becomes "create message 120"; an object of another
        // class becomes "?".
        const QString what = !message ? QStringLiteral("?")
            : message->isTyping()     ? QStringLiteral("typing %1").arg(message->profile()->modelId().value_or(0))
                                      : QStringLiteral("message %1").arg(message->modelId().value_or(0));
        events << type + " " + what;
    }
    QStringList events;
};

// A list that was not set and an empty one both give no ids. A message without an id appears as
// -1, so a local message that is not saved yet makes a comparison with real ids fail.
QList<qint64> idsOf(const std::optional<TextConversation::TextMessageList>& messages)
{
    QList<qint64> ids;
    for (const auto& message : messages.value_or(TextConversation::TextMessageList()))
        ids << message->modelId().value_or(-1);
    return ids;
}

// Both ends are included: range(126, 145) has 20 ids. A first id above the last gives an empty
// list.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 id = first; id <= last; ++id)
        ids << id;
    return ids;
}

class TextConversationTest : public ConversationServiceTest {
protected:
    // Conversation 5 of me and person 2 with 45 messages of person 2 (ids 101 to 145).
    void seedLongConversation()
    {
        // A failed assertion here leaves this helper and not the test that called it, which then
        // goes on with an unseeded service. The tests expect the 45 messages to arrive as pages of
        // 20, 20 and 5.
        ASSERT_TRUE(service().seedConversations(storeSeed(QJsonArray{
            QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", storedMessages(101, 45, 2)}}})));
    }
    // The query values of `key` of the message pages asked so far.
    QStringList askedPages(const char* key)
    {
        // Each request adds one entry, empty when it lacks the key. The lists for different keys
        // therefore line up by position and can be read side by side.
        QStringList values;
        for (const FakeRestService::Request& request : requestsTo("GET", kMessagesPath))
            values << request.query.value(key).toVariant().toString();
        return values;
    }
    // The whole list has to match, in order, so an extra, missing or doubled message keeps the
    // wait from succeeding.
    bool waitForIds(const std::shared_ptr<TextConversation>& conversation, const QList<qint64>& ids)
    {
        return waitUntil([&] { return idsOf(conversation->textMessages()) == ids; });
    }

    // A test may hand this one object to several conversations; the kinds then add up in a single
    // list across them.
    std::shared_ptr<PageFailures> failures = std::make_shared<PageFailures>();
};

TEST_F(TextConversationTest, CreatedWithItsFirstMessageAsJsonOrWithAnAttachmentAsMultipart)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));

    const auto plain = std::make_shared<TextConversation>();
    auto first = std::make_shared<TextMessage>();
    first->setContent(QStringLiteral("hello there"));
    plain->setProfiles({personWithId(kMe), personWithId(2)});
    plain->setInitialMessages({first});
    // Nothing has been saved or fetched at this point, so the one message can come just from the
    // initial messages set above.
    EXPECT_EQ(plain->messages().size(), 1) << "a new conversation shows its first message";
    SaveOutcome outcome;
    plain->saveWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(waitUntil([&] { return outcome.calls() == 1; }));
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_TRUE(plain->modelId().has_value());
    EXPECT_EQ(plain->profiles().size(), 2) << "the answer's participants";
    const FakeRestService::Request created = requestsTo("POST", "/text_conversations").value(0);
    // Without a file the request has no multipart parts, and the checks that follow read its JSON
    // body instead.
    EXPECT_TRUE(created.parts.isEmpty());
    EXPECT_EQ(
        created.json.toObject().value("text_conversation").toObject().value("profiles_text_conversations_attributes"),
        (QJsonArray{QJsonObject{{"profile_id", 2}}}))
        << "the signed-in user is left out";
    EXPECT_EQ(created.json.toObject().value("text_conversation").toObject().value("text_messages_attributes"),
              (QJsonArray{QJsonObject{{"content", "hello there"}}}));

    const auto withFile = std::make_shared<TextConversation>();
    auto picture = std::make_shared<TextMessage>();
    picture->setContent(QStringLiteral("see this"));
    auto attachment = std::make_shared<Attachment>();
    // The length of 10 is the escaped byte plus the nine characters after it. That first byte is
    // not valid UTF-8 on its own, so a file passed through text somewhere on the way would no
    // longer compare equal.
    attachment->setFileData(QByteArray("\x89PNG-bytes", 10));
    attachment->setFileName(QStringLiteral("shot.png"));
    attachment->setContentType(QStringLiteral("image/png"));
    picture->setAttachment(attachment);
    withFile->setProfiles({personWithId(3), personWithId(4)});
    withFile->setInitialMessages({picture});
    EXPECT_TRUE(withFile->hasInitialMessagesAttachment());
    SaveOutcome second;
    withFile->saveWithSuccess(second.success(), second.failure());
    ASSERT_TRUE(waitUntil([&] { return second.calls() == 1; }));
    ASSERT_EQ(second.successes, 1);
    EXPECT_FALSE(withFile->hasInitialMessagesAttachment()) << "it is saved now";
    // Index 1 is the second creation, as the plain conversation's request came first.
    const FakeRestService::Request multipart = requestsTo("POST", "/text_conversations").value(1);
    QStringList names;
    for (const QJsonValue& part : multipart.parts)
        names << part.toObject().value("name").toString();
    EXPECT_TRUE(names.contains("text_conversation[text_messages_attributes][][content]"))
        << names.join(' ').toStdString();
    // Repeated part names carry a list in multipart form. Persons 3 and 4 give two parts, with
    // none dropped because the signed-in user is not among them.
    EXPECT_EQ(names.count("text_conversation[profiles_text_conversations_attributes][][profile_id]"), 2);
    // Stays empty when no part has the attachment's name, so the checks below fail with a readable
    // difference.
    QJsonObject filePart;
    for (const QJsonValue& part : multipart.parts)
        if (part.toObject().value("name") == "text_conversation[text_messages_attributes][][attachment]")
            filePart = part.toObject();
    EXPECT_EQ(filePart.value("filename"), "shot.png");
    EXPECT_EQ(filePart.value("contentType"), "image/png");
    // The service records a part's body as Base64, so it is decoded before being compared with the
    // bytes set above.
    EXPECT_EQ(QByteArray::fromBase64(filePart.value("bodyBase64").toString().toLatin1()),
              QByteArray("\x89PNG-bytes", 10));
    // The service kept the first message with its file.
    const QJsonArray stored = service().conversations().value("conversations").toArray();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].toObject().value("messages")[0].toObject().value("attachment").toObject().value("filename"),
              "shot.png");

    // The conversation for these people is found again by their ids.
    std::optional<std::shared_ptr<TextConversation>> found;
    // The ids are given in another order than at creation and with the signed-in user among them;
    // neither may keep the conversation from being found.
    TextConversation::findConversationForProfiles(
        {personWithId(4), personWithId(kMe), personWithId(3)},
        [&found](const std::shared_ptr<TextConversation>& conversation) { found = conversation; }, nullptr);
    // The outer optional tells whether the answer has come, the pointer inside whether there is a
    // conversation. A bare pointer could not tell "still waiting" from "none found".
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    ASSERT_NE(*found, nullptr);
    EXPECT_EQ((*found)->modelId(), withFile->modelId());
    // Without this reset the next wait would succeed at once on the previous answer.
    found.reset();
    TextConversation::findConversationForProfiles(
        {personWithId(9)}, [&found](const std::shared_ptr<TextConversation>& conversation) { found = conversation; },
        nullptr);
    ASSERT_TRUE(waitUntil([&] { return found.has_value(); }));
    // Finding no conversation is a success with a null pointer; the failure callback has no part
    // in it.
    EXPECT_EQ(*found, nullptr);
}

TEST_F(TextConversationTest, NormalPagingAsksPageNumbersAndAsksAFailedPageAgain)
{
    seedLongConversation();
    const auto conversation = savedConversation(5, {2});
    conversation->setRetrieveMessageDelegate(failures);

    // This read does more than show an empty list: it also starts the load of the first page,
    // which no other line here asks for.
    EXPECT_TRUE(conversation->messages().isEmpty()) << "nothing archived yet";
    // The first page holds the newest 20 of the 45 messages, shown in ascending order: 145 - 19 =
    // 126. The second then reaches down to 106, and the third has the remaining five.
    ASSERT_TRUE(waitForIds(conversation, range(126, 145)));
    EXPECT_TRUE(conversation->isFirstPageLoaded());

    EXPECT_NE(conversation->loadMessagesNextPage(), nullptr);
    EXPECT_EQ(conversation->loadMessagesNextPage(), nullptr) << "one next page at a time";
    ASSERT_TRUE(waitForIds(conversation, range(106, 145)));
    ASSERT_TRUE(settle());

    // The added route answers in place of the conversation store until it is removed, so exactly
    // the requests made in between fail.
    ASSERT_TRUE(service().addRoute("GET", kMessagesPath, Response::json(QJsonObject{{"error", "busy"}}, 500)));
    EXPECT_NE(conversation->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return failures->types.size() == 1; }));
    EXPECT_EQ(failures->types, std::vector<int>{1});
    ASSERT_TRUE(service().removeRoute("GET", kMessagesPath));
    EXPECT_NE(conversation->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitForIds(conversation, range(101, 145)));
    // The first page carries no number. Page 3 appears twice because its failure left the page
    // number where it was, unlike in the message search, where a failed page is passed over.
    EXPECT_EQ(askedPages("page"), QStringList({"", "2", "3", "3"}));

    // A failed first page is reported as such and may be asked again.
    const auto again = savedConversation(5, {2});
    again->setRetrieveMessageDelegate(failures);
    ASSERT_TRUE(service().addRoute("GET", kMessagesPath, Response::json(QJsonObject{{"error", "busy"}}, 500)));
    // Reading the messages starts the first page load again for this second object, and this time
    // the load meets the failing route.
    again->messages();
    ASSERT_TRUE(waitUntil([&] { return failures->types.size() == 2; }));
    EXPECT_EQ(failures->types, (std::vector<int>{1, 0}));
    // The flag has to stay false after a failure, as nothing was loaded; the explicit call below
    // then gets a request and not null.
    EXPECT_FALSE(again->isFirstPageLoaded());
    ASSERT_TRUE(service().removeRoute("GET", kMessagesPath));
    EXPECT_NE(again->loadMessagesFirstPage(), nullptr);
    ASSERT_TRUE(waitForIds(again, range(126, 145)));
}

TEST_F(TextConversationTest, JumpPagingGoesBeforeAndAfterTheShownMessagesUntilAnEmptyAnswer)
{
    seedLongConversation();
    const auto conversation = savedConversation(5, {2});
    conversation->setRetrieveMessageDelegate(failures);
    // Has to be set before the first read of the messages, since that read sends the request that
    // carries the jump id.
    conversation->setJumpToId(130);

    conversation->messages();
    // The page ends at the message jumped to and holds 20 messages: 130 - 19 = 111.
    ASSERT_TRUE(waitForIds(conversation, range(111, 130)));
    // Next means older: the request asks for what lies before 111, the oldest id shown, and gets
    // the ten messages 101 to 110.
    EXPECT_NE(conversation->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitForIds(conversation, range(101, 130)));
    // Previous means newer: the request asks for what lies after 130, the newest id shown, and
    // gets the fifteen messages 131 to 145.
    EXPECT_NE(conversation->loadMessagesPreviousPage(), nullptr);
    EXPECT_EQ(conversation->loadMessagesPreviousPage(), nullptr) << "one newer page at a time";
    ASSERT_TRUE(waitForIds(conversation, range(101, 145)));
    ASSERT_TRUE(settle());
    // This request goes out because the conversation cannot know yet that 145 is the newest
    // message; its empty answer is what ends the paging in this direction.
    EXPECT_NE(conversation->loadMessagesPreviousPage(), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(conversation->loadMessagesPreviousPage(), nullptr) << "the empty answer stopped the newer pages";
    // Read these three lists by column, one column per request: jump to 130, before 111, after
    // 130, after 145. The two refused calls leave no column.
    EXPECT_EQ(askedPages("jump"), QStringList({"130", "", "", ""}));
    EXPECT_EQ(askedPages("before"), QStringList({"", "111", "", ""}));
    EXPECT_EQ(askedPages("after"), QStringList({"", "", "130", "145"}));

    // A new first page lets newer pages go again; a failed one is reported as the newer kind.
    ASSERT_TRUE(settle());
    EXPECT_NE(conversation->loadMessagesFirstPage(), nullptr);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(service().addRoute("GET", kMessagesPath, Response::json(QJsonObject{{"error", "busy"}}, 500)));
    EXPECT_NE(conversation->loadMessagesPreviousPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !failures->types.empty(); }));
    EXPECT_EQ(failures->types, std::vector<int>{2});

    // With no message shown, jump mode has nothing to page before.
    const qsizetype asked = service().requests().size();
    const auto empty = savedConversation(6, {2});
    empty->setJumpToId(3);
    // An empty list is set on purpose: paging to older messages needs the oldest id shown, and
    // here there is none to send.
    empty->setTextMessages(TextConversation::TextMessageList());
    EXPECT_EQ(empty->loadMessagesNextPage(), nullptr);
    // A request that must not happen cannot be waited for, so the test gives it a short time to
    // turn up and then compares the count taken before.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(service().requests().size(), asked);
}

TEST_F(TextConversationTest, ASentMessageGivesWayToItsPushedCopy)
{
    useRelay();
    ASSERT_TRUE(service().seedConversations(
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}}})));
    const auto conversation = savedConversation(5, {2});
    conversation->setTextMessages(TextConversation::TextMessageList());
    conversation->setDevice(device());
    // The push below goes to this channel, so the subscription has to stand before it is sent.
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));

    // The service answers late; the push of the saved message comes first.
    Response late = Response::json(QJsonObject{{"id", 77}, {"content", "hello"}}, 201);
    // Long enough for the push to be handled first, which is the order under test.
    late.delayMs = 1500;
    ASSERT_TRUE(service().addRoute("POST", kMessagesPath, late));
    conversation->sendMessage(QStringLiteral("hello"));
    // Keeps hold of the local message so that it can still be examined after its copy has replaced
    // it. On an empty list value(0) gives null, which the next line catches.
    const auto local = conversation->textMessages().value().value(0);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->stateString(), QStringLiteral("Sending\u2026"));
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject sent =
        requestsTo("POST", kMessagesPath).value(0).json.toObject().value("text_message").toObject();
    EXPECT_EQ(sent.value("content"), "hello");
    // The same client UUID goes to the service and comes back in the push. It is what ties the two
    // copies together.
    EXPECT_EQ(sent.value("client_uuid").toString(), local->clientUUID());

    QJsonObject copy = messageJson(77, kMe, 5, peopleJson({kMe, 2}), QStringLiteral("hello"));
    // The local message has no id yet, as the answer is still on its way, so id 77 alone could not
    // match the copy to it.
    copy.insert("client_uuid", local->clientUUID());
    copy.insert("text_message_receipts", QJsonArray{QJsonObject{{"profile_id", 2}, {"state", "sent"}}});
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", copy)), 1);
    // The local message would show as -1 in this list. Exactly {77} therefore means that the copy
    // came in and the local one went out.
    ASSERT_TRUE(waitUntil([&] { return idsOf(conversation->textMessages()) == QList<qint64>{77}; }));
    const auto shown = conversation->textMessages().value().first();
    EXPECT_NE(shown, local) << "the pushed copy took the local one's place";
    // The text comes from the receipt in the push, where person 2 has the state "sent".
    EXPECT_EQ(shown->stateString(), "Sent.");
    ASSERT_TRUE(settle());
    EXPECT_EQ(idsOf(conversation->textMessages()), QList<qint64>{77}) << "the late answer adds nothing";
    // The late answer still reaches the local message and gives it its id, though it is no longer
    // the one shown.
    EXPECT_EQ(local->modelId(), 77);

    // A message of another conversation is archived but leaves this one alone.
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", messageJson(90, 3, 6, peopleJson({kMe, 3})))), 1);
    // Waiting for the archive shows that the push was handled; without this the unchanged list
    // below would prove nothing.
    ASSERT_TRUE(waitUntil([] { return TextMessageArchive::messagesWithConversationId(6).size() == 1; }));
    EXPECT_EQ(idsOf(conversation->textMessages()), QList<qint64>{77});

    // With the service's own store: its answer and its push both come; one message stays.
    ASSERT_TRUE(service().removeRoute("POST", kMessagesPath));
    QJsonObject seed = storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}}});
    // With the relay's control port and the user's device channel in its seed, the service pushes
    // saved messages itself, so this part pushes nothing by hand.
    seed.insert("relayControlPort", relay.controlPort());
    seed.insert("deviceChannels", QJsonObject{{"1", kDeviceChannel}});
    ASSERT_TRUE(service().seedConversations(seed));
    conversation->sendMessage(QStringLiteral("again"));
    ASSERT_TRUE(waitUntil([&] { return service().conversations().value("pushes").toInt() == 1; }));
    ASSERT_TRUE(settle());
    // The local message is shown as soon as it is sent, so a size of 2 is not enough; the id tells
    // that the saved state has arrived.
    ASSERT_TRUE(waitUntil([&] {
        const auto messages = conversation->textMessages().value();
        return messages.size() == 2 && messages.last()->modelId().has_value();
    }));
    spinFor(std::chrono::milliseconds(100)); // a second copy of the message would show by now
    EXPECT_EQ(conversation->textMessages().value().last()->content(), "again");
    EXPECT_EQ(conversation->textMessages().value().size(), 2);
    conversation->setDevice(nullptr);
}

TEST_F(TextConversationTest, DeliveredAndReadMarksAndTheUnreadCount)
{
    useRelay();
    QJsonArray messages = storedMessages(101, 3, 2);
    // Message 104 is the signed-in user's own. It must add nothing to the unread count and get no
    // delivered mark, which leaves 101 to 103.
    messages.append(QJsonObject{{"id", 104}, {"content", "mine"}, {"profile_id", kMe}});
    ASSERT_TRUE(service().seedConversations(
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", messages}}})));
    const auto conversation = savedConversation(5, {2});
    SaveOutcome found;
    conversation->findWithSuccess(found.success(), found.failure());
    conversation->messages();
    // The conversation and its first page come in separate answers. Both have to be in before the
    // unread count and the marks are checked.
    ASSERT_TRUE(waitUntil([&] { return found.calls() == 1 && conversation->isFirstPageLoaded(); }));
    EXPECT_EQ(conversation->unreadCount(), 3u);

    conversation->markAllMessagesDelivered();
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", kMessagesPath + "/101/delivered").size() == 1; }));
    ASSERT_TRUE(settle());
    qsizetype deliveredRequests = 0;
    // The wait above saw just the request for 101; counting by the end of the path also catches a
    // mark sent for the user's own message 104.
    for (const FakeRestService::Request& request : service().requests())
        deliveredRequests += request.path.endsWith("/delivered") ? 1 : 0;
    EXPECT_EQ(deliveredRequests, 3) << "only the three incoming messages";
    // Taken after the three marks went out, so one more request from the second call would change
    // the number.
    const qsizetype asked = service().requests().size();
    conversation->markAllMessagesDelivered();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(service().requests().size(), asked) << "all delivered now: nothing more";

    conversation->markAllMessagesRead();
    EXPECT_EQ(conversation->unreadCount(), 0u) << "at once, before the service answers";
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/text_conversations/5/read").size() == 1; }));
    // The count is already 0 here, so this call must stay without a request whether or not the
    // first one has been answered.
    conversation->markAllMessagesRead();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestsTo("POST", "/text_conversations/5/read").size(), 1) << "nothing unread: no request";
    // New counts from the service: the conversation stays read until a newer message is the last.
    conversation->setUnreadCounts(QVariantMap{{"1", 2}});
    EXPECT_EQ(conversation->unreadCount(), 0u);

    conversation->setDevice(device());
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", messageJson(105, 2, 5, peopleJson({kMe, 2})))), 1);
    // The 2 set above was held back while the conversation counted as read. It shows once message
    // 105 of person 2 is the last one.
    ASSERT_TRUE(waitUntil([&] { return conversation->unreadCount() == 2u; }));
    conversation->setDevice(nullptr);
}

TEST_F(TextConversationTest, TheConversationsActionsReachTheirPaths)
{
    ASSERT_TRUE(service().seedConversations(
        storeSeed(QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}}})));
    const auto conversation = savedConversation(5, {2});
    SaveOutcome favorite;
    conversation->favoriteWithSuccess(favorite.success(), favorite.failure());
    ASSERT_TRUE(waitUntil([&] { return favorite.calls() == 1; }));
    ASSERT_EQ(favorite.successes, 1);
    const auto answered = std::dynamic_pointer_cast<TextConversation>(favorite.first);
    ASSERT_NE(answered, nullptr) << "the answer is the conversation";
    EXPECT_EQ(answered->modelId(), 5);
    SaveOutcome unfavorite;
    conversation->unfavoriteWithSuccess(unfavorite.success(), unfavorite.failure());
    conversation->openTab();
    conversation->closeTab();
    conversation->hide();
    // Without an id there is no path to send to. A request from this object would make six entries
    // and break the comparison below.
    std::make_shared<TextConversation>()->openTab(); // not saved: nothing
    // Counts favorite, unfavorite, open tab, close tab and hide. The last three take no callbacks,
    // so their arrival at the service is the sign to wait for.
    ASSERT_TRUE(waitForRequests(5));
    ASSERT_TRUE(settle());
    QStringList paths;
    for (const FakeRestService::Request& request : service().requests())
        paths << request.method + " " + request.path;
    EXPECT_EQ(paths,
              QStringList({"POST /text_conversations/5/favorite", "POST /text_conversations/5/unfavorite",
                           "POST /text_conversations/5/open_tab", "POST /text_conversations/5/close_tab",
                           "POST /text_conversations/5/hide"}));
    // The stored conversation shows the effect of the requests: the unfavorite undid the favorite,
    // and hide left its mark.
    const QJsonObject stored = service().conversations().value("conversations")[0].toObject();
    EXPECT_FALSE(stored.value("favorite").toBool());
    EXPECT_TRUE(stored.value("hidden").toBool());
}

TEST_F(TextConversationTest, TypingPublishesOnAtMostEveryThirtySecondsAndOffOnce)
{
    useRelay();
    const auto conversation = savedConversation(5, {2});
    conversation->setTextMessages(TextConversation::TextMessageList());
    conversation->subscribe();
    ASSERT_TRUE(waitForRelayChannel(conversation->channel()));
    // Counts what was published of one class; the name is read from the "klass" value inside each
    // message's data.
    const auto countOf = [this](const char* klass) {
        int count = 0;
        for (const QJsonObject& message : published())
            count += message.value("data").toObject().value("klass").toString() == klass ? 1 : 0;
        return count;
    };

    // Stands for a user typing for 70 seconds, with one call per second of test time. The calls at
    // seconds 0, 30 and 60 publish, which makes three; those in between fall within 30 seconds of
    // the last one.
    for (int second = 0; second < 70; ++second) {
        conversation->setTypingIndicator(true);
        clock->advance(std::chrono::seconds(1));
    }
    ASSERT_TRUE(waitUntil([&] { return countOf("TypingIndicatorOn") == 3; }));
    const QJsonObject first = published().front();
    EXPECT_EQ(first.value("channel").toString(), conversation->channel());
    EXPECT_EQ(first.value("except").toArray(), QJsonArray{sessionId()});

    // The first call ends the typing and publishes. By the second nothing is left to end, so the
    // count stays at one.
    conversation->setTypingIndicator(false);
    conversation->setTypingIndicator(false);
    ASSERT_TRUE(waitUntil([&] { return countOf("TypingIndicatorOff") == 1; }));

    // Sending ends the typing without telling anybody; the message itself will.
    ASSERT_TRUE(service().addRoute("POST", kMessagesPath, Response::json(QJsonObject{{"id", 80}}, 201)));
    // The clock stands at 70 seconds, ten after the last "on", yet this one is published as the
    // fourth: ending the typing also ended the 30 second wait.
    conversation->setTypingIndicator(true);
    conversation->sendMessage(QStringLiteral("done"));
    // Sending has already cleared the indicator, so the explicit "off" on the next line finds
    // nothing to end and stays silent.
    EXPECT_FALSE(conversation->typingIndicator());
    conversation->setTypingIndicator(false);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return countOf("TypingIndicatorOn") == 4; }));
    spinFor(std::chrono::milliseconds(100)); // a second "off" would be published by now
    EXPECT_EQ(countOf("TypingIndicatorOn"), 4);
    EXPECT_EQ(countOf("TypingIndicatorOff"), 1);

    // A new conversation has nobody to tell.
    std::make_shared<TextConversation>()->setTypingIndicator(true);
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(countOf("TypingIndicatorOn"), 4);
    conversation->unsubscribe();
}

TEST_F(TextConversationTest, ReceivedTypingShowsOnePlaceholderPerAuthorUntilOffTimeOrTheirMessage)
{
    useRelay();
    const auto conversation = savedConversation(5, {2, 3});
    const auto heard = std::make_shared<PushHeard>();
    conversation->setDelegate(heard);
    conversation->setTextMessages(TextConversation::TextMessageList());
    conversation->subscribe();
    conversation->setDevice(device());
    // Typing comes over the conversation's own channel and saved messages over the device's, so
    // both subscriptions are needed before the pushes.
    ASSERT_TRUE(waitForRelayChannel(conversation->channel()));
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));
    const QString channel = conversation->channel();
    const QJsonObject on{{"klass", "TypingIndicatorOn"}};
    const QJsonObject off{{"klass", "TypingIndicatorOff"}};

    // From me, from somebody who is not in the conversation, from nobody: nothing shows.
    relay.push(channel, on, QJsonObject{{"id", kMe}});
    relay.push(channel, on, QJsonObject{{"id", 9}});
    relay.push(channel, on);
    relay.push(channel, off, QJsonObject{{"id", 3}}); // nothing to take away
    // The one push here that should show comes last on the channel. When its event is the first
    // one heard, the four before it have passed without a report.
    relay.push(channel, on, QJsonObject{{"id", 2}});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 1; }));
    EXPECT_EQ(heard->events, QStringList{"create typing 2"});
    // The text messages were set to an empty list, so the one entry in messages() is the
    // placeholder.
    ASSERT_EQ(conversation->messages().size(), 1);
    EXPECT_TRUE(conversation->messages().last()->isTyping());

    // A second "on" 30 s later does not extend the first one's 60 s.
    clock->advance(std::chrono::seconds(30));
    relay.push(channel, on, QJsonObject{{"id", 2}});
    // The event of person 3 marks the end of both pushes: with exactly two events in all, the
    // repeated "on" of person 2 was not reported.
    relay.push(channel, on, QJsonObject{{"id", 3}});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 2; }));
    EXPECT_EQ(conversation->typingIndicatorMessages().size(), 2);
    // Now 60 seconds have passed since the first "on" of person 2 but 30 since that of person 3,
    // so one placeholder goes and one stays. The check follows without a wait because moving the
    // test clock runs what has come due.
    clock->advance(std::chrono::seconds(30));
    EXPECT_EQ(heard->events, QStringList({"create typing 2", "create typing 3", "delete typing 2"}));

    // Person 3's own "off" takes theirs away; then their next message does, without a report.
    relay.push(channel, off, QJsonObject{{"id", 3}});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 4; }));
    EXPECT_EQ(heard->events.last(), "delete typing 3");
    // Puts the placeholder back so that the message below has one to replace.
    relay.push(channel, on, QJsonObject{{"id", 3}});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 5; }));
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", messageJson(120, 3, 5, peopleJson({kMe, 2, 3})))), 1);
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 6; }));
    // Six events in all, with the message right after the fifth, "create typing 3": the
    // placeholder went without a "delete typing 3".
    EXPECT_EQ(heard->events.last(), "create message 120");
    EXPECT_TRUE(conversation->typingIndicatorMessages().isEmpty());
    // The single entry left is message 120; a forgotten placeholder would make it two.
    EXPECT_EQ(conversation->messages().size(), 1);
    conversation->setDelegate(nullptr);
    conversation->setDevice(nullptr);
    conversation->unsubscribe();
}

} // namespace text_conversation_test
} // namespace kivo::test
