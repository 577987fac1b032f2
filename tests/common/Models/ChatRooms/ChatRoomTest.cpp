// Chat rooms against the fake REST service's store and the fake relay: the create body and the
// members as profiles, paging and where its failures go, sending with mentions (their order and
// UTF-16 offsets), pushed rooms and messages, reading the mentions, invitations and settings, the
// 403 that never resets the application, memberships, mentions and the meeting's room.

#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomArrayAdditions.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/AnonymousProfile.h"
#include "platform/NotificationCenter.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace chat_room_test {

// Runs chat rooms against a seeded store, with single routes laid over it where a test needs a
// failure or a fixed answer, and against a relay for pushes. Rooms begin as local objects with an
// id and a channel, and the shared RoomHeard turns delegate calls into text lines, so that their
// order and number can be compared. Loads, saves and pushes finish later, so a test acts, waits
// and then compares. Pushes reach a room after it has subscribed and its channel is up, which
// makes that wait necessary before sending.
const QString kRoomMessagesPath = QStringLiteral("/chat_rooms/7/chat_room_messages");

// What the room's primary delegate heard, one line each.
class RoomHeard : public ChatRoomDelegate {
public:
    // The line names the model that reports, not the kind of objects loaded, so a page of messages
    // reported by its room reads \"loaded 20 from room\".
    void didLoadObjects(const ModelPtr& model, const ModelList& objects) override
    {
        events << QStringLiteral("loaded %1 from %2").arg(objects.size()).arg(kind(model));
    }
    void didLoadPushObject(const ModelPtr&, const ModelPtr& object, const QString& type) override
    {
        events << QStringLiteral("pushed %1 %2").arg(type, kind(object));
    }
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override
    {
        // The status is that of the underlying HTTP error. An error without one is written as 0,
        // so such a failure still leaves a line.
        const int status = error.underlyingError() ? error.underlyingError()->code() : 0;
        events << QStringLiteral("failed %1 %2").arg(kind(model)).arg(status);
        // Kept whole because the line holds just the status, while the mention test also asks the
        // error for its codes and its limit.
        lastError = error;
    }
    void didInviteProfileIds(const std::shared_ptr<ChatRoom>&, const QList<qint64>& ids) override
    {
        QStringList text;
        for (const qint64 id : ids)
            text << QString::number(id);
        events << "invited " + text.join(',');
    }
    void chatRoomDidSaveRoomSettings(const std::shared_ptr<ChatRoom>& room) override
    {
        events << "saved " + room->name();
    }

    // Names a model by what it can be cast to, since the delegate receives plain model pointers. A
    // null or any other kind of model becomes \"?\", which makes an unexpected reporter visible in
    // the compared lines.
    static QString kind(const ModelPtr& model)
    {
        if (std::dynamic_pointer_cast<ChatRoomMessage>(model))
            return QStringLiteral("message");
        if (std::dynamic_pointer_cast<ChatRoom>(model))
            return QStringLiteral("room");
        return QStringLiteral("?");
    }

    QStringList events;
    DravoModelError lastError;
};

// Records the failure types of page loads in the order they come. In the paging test a failed
// older page gives 1 and a failed newer page gives 2.
class PageFailureTypes : public RetrieveMessageDelegate {
public:
    void retrieveMessageDidFailedWithType(int type) override { types.push_back(type); }
    std::vector<int> types;
};

// A message without an id appears as -1, so one that is still being sent shows up in a comparison
// instead of being skipped.
QList<qint64> idsOf(const AbstractTextConversation::MessageList& messages)
{
    QList<qint64> ids;
    for (const auto& message : messages)
        ids << message->modelId().value_or(-1);
    return ids;
}

// Extends the usual conversation seed by a single room. The result is an ordinary object, so a
// test can still insert more keys before seeding.
QJsonObject roomSeed(const QJsonObject& room)
{
    QJsonObject seed = storeSeed({});
    seed.insert("rooms", QJsonArray{room});
    return seed;
}

// Ids rise by one from firstId: (101, 45, 2) gives messages 101 to 145 with the contents r101 to
// r145, written by profile 2.
QJsonArray roomMessages(qint64 firstId, int count, qint64 author)
{
    QJsonArray messages;
    for (int i = 0; i < count; ++i)
        messages.append(QJsonObject{
            {"id", firstId + i}, {"content", QStringLiteral("r%1").arg(firstId + i)}, {"profile_id", author}});
    return messages;
}

// Makes a room that knows its id and channel and nothing else. Two calls with the same id give two
// independent objects, which the tests use to start afresh on the same stored room.
std::shared_ptr<ChatRoom> roomWithId(qint64 id)
{
    auto room = std::make_shared<ChatRoom>();
    room->setModelId(id);
    room->setChannel(QStringLiteral("private-chat-room-%1").arg(id));
    return room;
}

// The delegates are members of the fixture, so they live as long as the test even when a room is
// made and dropped within it.
class ChatRoomTest : public ConversationServiceTest {
protected:
    void TearDown() override
    {
        // The observer's block captures this fixture, so it has to be removed before the fixture
        // goes. Otherwise a later notice would call into a destroyed object.
        if (m_token)
            NotificationCenter::defaultCenter().removeObserver(*m_token);
        ConversationServiceTest::TearDown();
    }
    // Counts the application-wide 403 notices from now on.
    void countForbiddenNotices()
    {
        m_token = NotificationCenter::defaultCenter().addObserverForName(
            QString::fromLatin1(KivoNotificationDravoModel403Response), nullptr, nullptr,
            [this](const Notification&) { ++forbiddenNotices; });
    }
    // Without a matching request this gives an empty object, so the caller's comparison fails
    // instead of last() being called on an empty list.
    QJsonObject lastBodyOf(const QString& method, const QString& path)
    {
        const auto found = requestsTo(method, path);
        return found.isEmpty() ? QJsonObject() : found.last().json.toObject();
    }

    std::shared_ptr<RoomHeard> heard = std::make_shared<RoomHeard>();
    std::shared_ptr<PageFailureTypes> failures = std::make_shared<PageFailureTypes>();
    int forbiddenNotices = 0;

private:
    std::optional<ObserverToken> m_token;
};

TEST_F(ChatRoomTest, CreatedWithNameAndProfileIdsAndAnsweringItsMembers)
{
    ASSERT_TRUE(service().seedConversations(storeSeed({})));
    const auto room = std::make_shared<ChatRoom>();
    room->setName(QStringLiteral("Launch"));
    // Two profiles are set here and three members come back, which lets the checks tell the
    // answered members from the ones that were set.
    room->setProfiles({personWithId(2), personWithId(3)});
    SaveOutcome created;
    room->saveWithSuccess(created.success(), created.failure());
    ASSERT_TRUE(waitUntil([&] { return created.calls() == 1; }));
    ASSERT_EQ(created.successes, 1);
    // Compared as a whole, so the new room sends its name and profile ids and no other key.
    EXPECT_EQ(lastBodyOf("POST", "/chat_rooms"),
              (QJsonObject{{"chat_room", QJsonObject{{"name", "Launch"}, {"profile_ids", QJsonArray{2, 3}}}}}));
    EXPECT_TRUE(room->modelId().has_value());
    EXPECT_EQ(room->profiles().size(), 3) << "the members the service answered";
    EXPECT_EQ(room->profileIds(), (QList<qint64>{2, 3})) << "still the profiles that were set";
    EXPECT_TRUE(room->isOwnedBySessionUser());
    EXPECT_TRUE(room->isOnlyAdmin());

    // A loaded room answers its subscribers, then its non-subscribers, and names no profile ids.
    const auto loaded = ChatRoom::modelWithDictionary(
        QJsonObject{{"id", 9},
                    {"subscribers", peopleJson({2, 3, 4})},
                    {"non_subscribers", peopleJson({5, 6})},
                    {"chat_room_memberships",
                     QJsonArray{QJsonObject{{"role", "admin"}, {"member_type", "Profile"}, {"member_id", 2}},
                                QJsonObject{{"role", "admin"}, {"member_type", "Profile"}, {"member_id", 3}},
                                QJsonObject{{"role", "participant"}, {"member_type", "Profile"}, {"member_id", 4}}}}});
    ASSERT_NE(loaded, nullptr);
    QList<qint64> members;
    // profiles() joins two lists, so the order 2, 3, 4 and then 5, 6 is part of what is checked.
    for (const auto& profile : loaded->profiles())
        members << profile->modelId().value_or(0);
    EXPECT_EQ(members, (QList<qint64>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(loaded->profileIds().value().isEmpty());
    EXPECT_FALSE(loaded->isOnlyAdmin()) << "two administrators";
    EXPECT_NE(loaded->getMembershipByProfile(personWithId(4)), nullptr);
    // Id 4 is a member, but as a Profile. The type has to match along with the id.
    EXPECT_EQ(loaded->membershipWithMemberId(4, "Contact"), nullptr);
    // The guest gets id 4 on purpose: it equals a real member's id, so a lookup by the bare number
    // would wrongly find that membership.
    auto guest = std::make_shared<AnonymousProfile>();
    guest->setModelId(4);
    EXPECT_EQ(loaded->getMembershipByProfile(guest), nullptr) << "never for a guest";
}

TEST_F(ChatRoomTest, PagingAndWhereItsFailuresGo)
{
    // With pages of 20, the 45 messages make three pages of 20, 20 and 5, which are the sizes 20,
    // 40 and 45 awaited below.
    ASSERT_TRUE(service().seedConversations(roomSeed(
        {{"id", 7}, {"name", "Ops"}, {"subscriber_ids", QJsonArray{2}}, {"messages", roomMessages(101, 45, 2)}})));
    const auto room = roomWithId(7);
    room->setDelegate(heard);
    room->setRetrieveMessageDelegate(failures);
    // Asking for the messages is what starts the first page; the returned list is not needed yet.
    room->messages();
    ASSERT_TRUE(waitUntil([&] { return room->isFirstPageLoaded(); }));
    EXPECT_EQ(heard->events, QStringList{"loaded 20 from room"});
    EXPECT_NE(room->loadMessagesNextPage(), nullptr);
    // The call before is still running, so this one gives no loader and sends no request. Without
    // that guard the same page could be asked for twice.
    EXPECT_EQ(room->loadMessagesNextPage(), nullptr) << "one next page at a time";
    ASSERT_TRUE(waitUntil([&] { return room->messages().size() == 40; }));
    ASSERT_TRUE(settle());

    // 404 and 403 reach the delegates with the loader; other failures the retrieve delegate.
    heard->events.clear();
    // Each pass lays a failing answer over the seeded store and asks for page 3 again.
    for (const int status : {404, 403, 500}) {
        ASSERT_TRUE(service().addRoute("GET", kRoomMessagesPath, Response::json(QJsonObject{{"error", "no"}}, status)));
        // A loader is given each time, which shows that a failure lifts the guard on running
        // loads. Paging would otherwise stop for good after the first error.
        EXPECT_NE(room->loadMessagesNextPage(), nullptr);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(heard->events, QStringList({"failed message 404", "failed message 403"}));
    // Of the three failures just the 500 is recorded here, as type 1. The 404 and 403 went to the
    // delegate above.
    EXPECT_EQ(failures->types, std::vector<int>{1});
    // With the route gone the seeded store answers again, so the last 5 messages can arrive.
    ASSERT_TRUE(service().removeRoute("GET", kRoomMessagesPath));
    EXPECT_NE(room->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return room->messages().size() == 45; }));
    QStringList pages;
    for (const FakeRestService::Request& request : requestsTo("GET", kRoomMessagesPath))
        pages << request.query.value("page").toVariant().toString();
    // The first page is asked for without a page number. Page 3 appears four times: three failures
    // and the one that worked.
    EXPECT_EQ(pages, QStringList({"", "2", "3", "3", "3", "3"})) << "a failed page is asked again";

    // Jump mode: newer pages until an empty answer; a failed newer page is of the third kind.
    const auto jumped = roomWithId(7);
    jumped->setRetrieveMessageDelegate(failures);
    // Must be set before the messages are asked for, as it decides which page comes first. That
    // page holds 20 messages and ends with 140.
    jumped->setJumpToId(140);
    jumped->messages();
    ASSERT_TRUE(waitUntil([&] { return jumped->isFirstPageLoaded(); }));
    EXPECT_EQ(idsOf(jumped->messages()).last(), 140);
    EXPECT_NE(jumped->loadMessagesPreviousPage(), nullptr);
    // The newer page brings 141 to 145, so 20 + 5 = 25.
    ASSERT_TRUE(waitUntil([&] { return jumped->messages().size() == 25; }));
    ASSERT_TRUE(settle());
    // Nothing is newer than 145, so this load gets an empty answer. That marks the newest end, and
    // the next call gives no loader.
    EXPECT_NE(jumped->loadMessagesPreviousPage(), nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(jumped->loadMessagesPreviousPage(), nullptr);
    // Loading the first page again lifts that mark, which is why a newer page can be asked for
    // once more below.
    EXPECT_NE(jumped->loadMessagesFirstPage(), nullptr);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(service().addRoute("GET", kRoomMessagesPath, Response::json(QJsonObject{}, 502)));
    EXPECT_NE(jumped->loadMessagesPreviousPage(), nullptr);
    ASSERT_TRUE(settle());
    // The failure list is shared with the first room, so its 1 still stands before the new 2.
    EXPECT_EQ(failures->types, (std::vector<int>{1, 2}));
    room->setDelegate(nullptr);
}

TEST_F(ChatRoomTest, MentionsAreSentInTheirOrderWithUtf16Offsets)
{
    useRelay();
    QJsonObject seed = roomSeed({{"id", 7}, {"name", "Ops"}, {"subscriber_ids", QJsonArray{2, 3}}});
    // Gives the service the relay's port, so that it can push the saved message itself. The test
    // then sees both the answer and the push.
    seed.insert("relayControlPort", relay.controlPort());
    ASSERT_TRUE(service().seedConversations(seed));
    const auto room = roomWithId(7);
    room->setDelegate(heard);
    room->setMessages({});
    room->subscribe();
    // Sending waits for the channel, since a push that went out before the subscription was up
    // would not be heard.
    ASSERT_TRUE(waitForRelayChannel(room->channel()));

    // Non-BMP characters take two UTF-16 code units each.
    const QString text = QStringLiteral("\U0001F600 hi @Ada and @all \U0001D11E @here");
    const auto rangeOf = [&text](const char* word) {
        return MentionRange{text.indexOf(QString::fromLatin1(word)), qsizetype(qstrlen(word))};
    };
    auto present = std::make_shared<PresentChatRoomMention>();
    present->setRange(rangeOf("@here"));
    auto ada = std::make_shared<ChatRoomMention>();
    ada->setRange(rangeOf("@Ada"));
    ada->setProfile(personWithId(2));
    auto all = std::make_shared<AllChatRoomMention>();
    all->setRange(rangeOf("@all"));
    EXPECT_EQ(ChatRoomMention::rangeOfMentionInString(text), (MentionRange{23, 5}));

    // The mentions are passed as @here, @Ada, @all, which is not their order in the text. The
    // request must list them by offset.
    room->sendMessage(text, {present, ada, all});
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject sent = lastBodyOf("POST", kRoomMessagesPath).value("chat_room_message").toObject();
    EXPECT_EQ(sent.value("content").toString(), text);
    // The two group mentions have no profile, so they go out with fixed ids: -1 for @all and -2
    // for @here.
    EXPECT_EQ(sent.value("chat_room_mentions_attributes"),
              (QJsonArray{QJsonObject{{"offset", 6}, {"length", 4}, {"profile_id", 2}},
                          QJsonObject{{"offset", 15}, {"length", 4}, {"profile_id", -1}},
                          QJsonObject{{"offset", 23}, {"length", 5}, {"profile_id", -2}}}));

    // The answer and the push of the saved message leave one message, with the recorded mentions.
    ASSERT_TRUE(settle());
    // Waits until the service has pushed and then until the room has heard it. Counting the
    // messages earlier could miss a duplicate added by the push.
    ASSERT_TRUE(waitUntil([&] { return service().conversations().value("pushes").toInt() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return heard->events.contains("pushed create message"); }));
    ASSERT_EQ(room->messages().size(), 1);
    const auto shown = std::dynamic_pointer_cast<ChatRoomMessage>(room->messages().first());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->modelId().has_value());
    QList<qint64> mentioned;
    for (const auto& mention : shown->mentions())
        mentioned << mention->profileId().value_or(0);
    EXPECT_EQ(mentioned, (QList<qint64>{2, -1, -2}));
    EXPECT_EQ(shown->mentions().first()->range(), (MentionRange{6, 4}));

    // An all-members mention in a room beyond the service's limit is refused with its codes.
    seed = roomSeed({{"id", 8}, {"name", "Big"}, {"subscriber_ids", QJsonArray{2, 3}}, {"mentionAllMax", 2}});
    ASSERT_TRUE(service().seedConversations(seed));
    const auto big = roomWithId(8);
    big->setDelegate(heard);
    big->setMessages({});
    // The same delegate now serves the second room. Its old lines are cleared and the first room
    // is detached, so that the next line can come from the new room alone.
    heard->events.clear();
    room->setDelegate(nullptr);
    big->sendMessage(QStringLiteral("@all"), {std::make_shared<AllChatRoomMention>()});
    ASSERT_TRUE(waitUntil([&] { return !heard->events.isEmpty(); }));
    EXPECT_EQ(heard->events, QStringList{"failed message 422"});
    EXPECT_TRUE(heard->lastError.isMentionAllError());
    EXPECT_FALSE(heard->lastError.isMentionPresentError());
    // The limit of 2 comes from mentionAllMax in the seed and travels back inside the refusal.
    EXPECT_EQ(heard->lastError.mentionErrorMaxCount(), 2);
    // The refused message is not left behind in the room's list.
    EXPECT_TRUE(big->messages().isEmpty());
    big->setDelegate(nullptr);
    room->unsubscribe();
}

TEST_F(ChatRoomTest, PushedRoomsAndMessagesOnTheRoomsChannel)
{
    useRelay();
    const auto room = roomWithId(7);
    room->setName(QStringLiteral("Ops"));
    // The stored version starts at 1, and the pushed room below brings version 2 with the new
    // name.
    room->setLockVersion(1);
    room->setDelegate(heard);
    room->subscribe();
    ASSERT_TRUE(waitForRelayChannel(room->channel()));

    // A message pushed while the first page is on its way stays after the page.
    Response slow = Response::json(QJsonArray{QJsonObject{{"id", 10}}, QJsonObject{{"id", 11}}});
    // Holds the page back long enough for the push to overtake it.
    slow.delayMs = 800;
    ASSERT_TRUE(service().addRoute("GET", kRoomMessagesPath, slow));
    room->messages();
    // The page must already be asked for when the push goes out; otherwise the case of a push
    // during a load is not tested.
    ASSERT_TRUE(waitForRequests(1));
    const QJsonObject pushedMessage{{"id", 12}, {"content", "late"}, {"profile", personJson(2)}};
    ASSERT_EQ(relay.push(room->channel(), pushed("create", pushedMessage, "ChatRoomMessage")), 1);
    ASSERT_TRUE(waitUntil([&] { return room->isFirstPageLoaded(); }));
    // The page brought 10 and 11 and did not wipe out 12, which was already in the list.
    EXPECT_EQ(idsOf(room->messages()), (QList<qint64>{10, 11, 12}));

    // An older message is sorted in; a pushed room changes the room's values.
    ASSERT_EQ(relay.push(room->channel(), pushed("create", QJsonObject{{"id", 5}}, "ChatRoomMessage")), 1);
    ASSERT_EQ(
        relay.push(room->channel(),
                   pushed("update",
                          QJsonObject{{"id", 7}, {"lock_version", 2}, {"channel", room->channel()}, {"name", "Ops 2"}},
                          "ChatRoom")),
        1);
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 4; }));
    // The first push is reported before the page. The page then reports 3 and not 2, because the
    // count includes the pushed message.
    EXPECT_EQ(
        heard->events,
        QStringList({"pushed create message", "loaded 3 from room", "pushed create message", "pushed update room"}));
    EXPECT_EQ(idsOf(room->messages()), (QList<qint64>{5, 10, 11, 12}));
    EXPECT_EQ(room->name(), "Ops 2");
    room->setDelegate(nullptr);
    room->unsubscribe();
}

TEST_F(ChatRoomTest, ArchivingReplacesTheRoomsArchivedMessages)
{
    const auto room = roomWithId(7);
    // Makes new objects on each call, so the second archive is filled from different objects with
    // the same ids.
    const auto message = [](qint64 id) {
        auto made = std::make_shared<ChatRoomMessage>();
        made->setModelId(id);
        made->setContent(QStringLiteral("kept %1").arg(id));
        made->setProfile(personWithId(2));
        return made;
    };
    room->setMessages({message(1), message(2), message(3)});
    room->archiveMessages();
    // Archiving finishes later, so the size is polled. The second archive waits until this one is
    // done, which keeps the two from mixing.
    ASSERT_TRUE(waitUntil([&] { return room->archivedMessages().value().size() == 3; }));
    // A message deleted meanwhile leaves the archive too.
    room->setMessages({message(1), message(3)});
    room->archiveMessages();
    ASSERT_TRUE(waitUntil([&] { return room->archivedMessages().value().size() == 2; }));
    const auto archived = room->archivedMessages().value();
    // The archive now mirrors the room's current messages: 2 is gone, and nothing is kept twice
    // from the first run.
    EXPECT_EQ(idsOf(archived), (QList<qint64>{1, 3}));
    EXPECT_EQ(archived.last()->content(), "kept 3");
    EXPECT_EQ(archived.last()->profile()->modelId(), 2);
    // The messages read back must point to this very room object, not to a copy of it.
    EXPECT_EQ(archived.last()->conversation(), room);
}

TEST_F(ChatRoomTest, ReadingZeroesTheMentionCountsAtOnce)
{
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 7}, {"name", "Ops"}, {"subscriber_ids", QJsonArray{2}}})));
    const auto room = roomWithId(7);
    // The counts are kept by profile id. The entry \"1\" is the one that counts for the signed-in
    // user, while \"2\" belongs to somebody else.
    room->setMentionCounts(QVariantMap{{"1", 3}, {"2", 5}});
    room->setLocalUnreadMessagesCount(2);
    EXPECT_EQ(room->unreadMentionsCount(), 3u);
    // Unread messages and unread mentions add up: 2 + 3 = 5.
    EXPECT_EQ(room->unreadCount(), 5u);
    room->readAllChatRoomMentions();
    // Checked without a wait, so the zero is set locally and does not come from the service.
    EXPECT_EQ(room->unreadMentionsCount(), 0u);
    // Reading clears the user's own entry and leaves the other at 5.
    EXPECT_EQ(room->mentionCounts().value().value("2").toInt(), 5);
    EXPECT_EQ(room->mentionCount(), 0);
    // With no unread mentions left this sends nothing. The same holds for the second room, whose
    // count belongs to profile 2, so one request in total is expected below.
    room->readAllChatRoomMentions();
    const auto others = roomWithId(7);
    others->setMentionCounts(QVariantMap{{"2", 4}});
    EXPECT_FALSE(others->hasUnreadMentions());
    others->readAllChatRoomMentions();
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestsTo("POST", "/chat_rooms/7/read").size(), 1);
    EXPECT_EQ(service().requests().size(), 1);

    // The open-rooms list has one count, which an answer without it keeps.
    const auto open = OpenChatRoom::modelWithDictionary(QJsonObject{{"id", 7}, {"mention_count", 2}});
    ASSERT_NE(open, nullptr);
    EXPECT_TRUE(open->hasUnreadMentions());
    // Clearing the count is ignored and the old 2 stays, as setting it to nothing is how an answer
    // without the key would arrive.
    open->setMentionCount(std::nullopt);
    EXPECT_EQ(open->mentionCount(), 2);
    std::shared_ptr<ChatRoom> full;
    // The open-rooms entry carries no name here, so \"Ops\" can come only from the full room that
    // is loaded.
    open->loadChatRoom([&full](const std::shared_ptr<ChatRoom>& loaded) { full = loaded; }, nullptr);
    ASSERT_TRUE(waitUntil([&] { return full != nullptr; }));
    EXPECT_EQ(full->name(), "Ops");
}

TEST_F(ChatRoomTest, InvitationsAndSettingsReachTheRoomsDelegate)
{
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 7}, {"name", "Ops"}, {"subscriber_ids", QJsonArray{2}}})));
    const auto room = roomWithId(7);
    room->setDelegate(heard);
    room->invite({personWithId(4), personWithId(5)});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 1; }));
    EXPECT_EQ(heard->events, QStringList{"invited 4,5"});
    // The invited ids go out nested below chat_room, in the order in which the people were given.
    EXPECT_EQ(lastBodyOf("POST", "/chat_rooms/7/invite").value("chat_room").toObject().value("profile_ids"),
              (QJsonArray{4, 5}));
    // This local room was made without subscribers, so the four must have been taken from the
    // answer.
    EXPECT_EQ(room->subscribers().size(), 4) << "the room as the service answered";

    // Saves the name and the open flag in one request. Both are checked again on the room after
    // the answer.
    room->saveRoomName(QStringLiteral("Operations"), true);
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 2; }));
    EXPECT_EQ(heard->events.last(), "saved Operations");
    EXPECT_TRUE(room->isOpen());
    // The empty profile_ids goes along because no profiles were set on this room object; the
    // people invited above do not appear in it.
    EXPECT_EQ(
        lastBodyOf("PUT", "/chat_rooms/7/settings"),
        (QJsonObject{{"chat_room",
                      QJsonObject{{"id", 7}, {"name", "Operations"}, {"open", true}, {"profile_ids", QJsonArray{}}}}}));

    room->inviteByEmail({QStringLiteral("ada@kivo.example")});
    room->openTab();
    room->closeTab();
    // The five are invite, settings, invite_by_email, open_tab and close_tab. The first two are
    // already answered, and the last three have no callback to wait for.
    ASSERT_TRUE(waitForRequests(5));
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastBodyOf("POST", "/chat_rooms/7/invite_by_email").value("chat_room").toObject().value("emails"),
              (QJsonArray{"ada@kivo.example"}));
    EXPECT_EQ(requestsTo("POST", "/chat_rooms/7/open_tab").size(), 1);
    EXPECT_EQ(requestsTo("POST", "/chat_rooms/7/close_tab").size(), 1);
    EXPECT_EQ(heard->events.size(), 2) << "no callbacks for those";

    // A failed action reaches the delegates with the room.
    ASSERT_TRUE(service().addRoute("POST", "/chat_rooms/7/invite", Response::json(QJsonObject{}, 500)));
    room->invite({personWithId(6)});
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 3; }));
    EXPECT_EQ(heard->events.last(), "failed room 500");
    room->setDelegate(nullptr);
}

TEST_F(ChatRoomTest, AForbiddenAnswerNeverResetsTheApplication)
{
    // The signed-in user is a plain subscriber and profile 2 is the administrator. That makes the
    // membership change below a forbidden one by the store's own rules, without a route for it.
    ASSERT_TRUE(service().seedConversations(roomSeed({{"id", 7},
                                                      {"name", "Ops"},
                                                      {"owner_id", 2},
                                                      {"subscriber_ids", QJsonArray{kMe}},
                                                      {"admin_ids", QJsonArray{2}}})));
    // Counting starts before the first request, so a notice from any of the three refusals would
    // be caught.
    countForbiddenNotices();
    ASSERT_TRUE(service().addRoute("GET", "/chat_rooms/7", Response::json(QJsonObject{{"error", "no"}}, 403)));
    ASSERT_TRUE(service().addRoute("POST", kRoomMessagesPath, Response::json(QJsonObject{{"error", "no"}}, 403)));
    SaveOutcome found;
    roomWithId(7)->findWithSuccess(found.success(), found.failure());
    const auto room = roomWithId(7);
    room->setDelegate(heard);
    room->setMessages({});
    room->sendMessage(QStringLiteral("hello"));
    auto member = std::make_shared<ChatRoomMembership>();
    member->setMemberId(3);
    member->setRole(QStringLiteral("participant"));
    std::optional<DravoModelError> refused;
    member->addToChatRoom(room, nullptr, [&refused](const DravoModelError& error) { refused = error; });
    // Three refusals run at the same time, for loading the room, sending a message and adding a
    // member. They may come in any order, so they are awaited together.
    ASSERT_TRUE(waitUntil([&] { return found.calls() == 1 && refused && heard->events.size() == 1; }));
    EXPECT_TRUE(found.error->isHTTPForbidden());
    EXPECT_EQ(heard->events, QStringList{"failed message 403"});
    EXPECT_TRUE(refused->isNotAuthorized());
    // Both refusals can follow a membership change, so the error has to tell a missing right from
    // the rule about the last administrator.
    EXPECT_FALSE(refused->isLastAdmin());
    // Each refusal stayed with its own callback or delegate, and the application-wide notice was
    // not posted.
    EXPECT_EQ(forbiddenNotices, 0);
    room->setDelegate(nullptr);
}

TEST_F(ChatRoomTest, MembershipsChangeTheRoomAndARetryRepeatsTheFirstRequest)
{
    ASSERT_TRUE(service().seedConversations(
        roomSeed({{"id", 7}, {"name", "Ops"}, {"subscriber_ids", QJsonArray{42}}, {"admin_ids", QJsonArray{kMe}}})));
    const auto room = roomWithId(7);
    // The id, type and role are set locally; the membership is not loaded from the service and has
    // no room of its own, which is why each action is given one.
    const auto membershipOf = [](qint64 memberId, const char* role) {
        auto membership = std::make_shared<ChatRoomMembership>();
        membership->setMemberId(memberId);
        membership->setMemberType(QStringLiteral("Profile"));
        membership->setRole(QString::fromLatin1(role));
        return membership;
    };
    struct Outcome {
        int successes = 0;
        std::shared_ptr<ChatRoom> room;
        std::optional<DravoModelError> error;
    };
    // Starts one action and waits for either outcome. The blocks hold the outcome by shared
    // pointer, so an answer that comes after the wait has given up still writes to a living
    // object.
    const auto run = [](const std::function<void(ChatRoomMembership::RoomSuccessBlock,
                                                 ChatRoomMembership::RoomFailureBlock)>& start) {
        auto outcome = std::make_shared<Outcome>();
        start(
            [outcome](const std::shared_ptr<ChatRoom>& answered) {
                ++outcome->successes;
                outcome->room = answered;
            },
            [outcome](const DravoModelError& error) { outcome->error = error; });
        EXPECT_TRUE(waitUntil([&] { return outcome->successes == 1 || outcome->error.has_value(); }));
        return outcome;
    };
    const auto member42 = membershipOf(42, "participant");
    auto outcome = run([&](auto ok, auto fail) { member42->makeAdminForChatRoom(room, ok, fail); });
    ASSERT_NE(outcome->room, nullptr);
    EXPECT_TRUE(outcome->room->membershipWithMemberId(42, "Profile")->isAdmin());
    // The local role is \"participant\" but the request says \"admin\": the action decides the
    // role that is sent. The member's id goes along both as id and as profile_id.
    EXPECT_EQ(lastBodyOf("PUT", "/chat_rooms/7/profiles/42"),
              (QJsonObject{{"member", QJsonObject{{"id", 42}, {"role", "admin"}, {"profile_id", 42}}}}));
    outcome = run([&](auto ok, auto fail) { member42->removeAdminForChatRoom(room, ok, fail); });
    EXPECT_FALSE(outcome->room->membershipWithMemberId(42, "Profile")->isAdmin());

    const auto newcomer = membershipOf(5, "participant");
    outcome = run([&](auto ok, auto fail) { newcomer->addToChatRoom(room, ok, fail); });
    EXPECT_NE(outcome->room->membershipWithMemberId(5, "Profile"), nullptr);
    // A new membership is sent without the id key that the change of role above includes.
    EXPECT_EQ(lastBodyOf("POST", "/chat_rooms/7/memberships"),
              (QJsonObject{{"member", QJsonObject{{"role", "participant"}, {"profile_id", 5}}}}));
    outcome = run([&](auto ok, auto fail) { newcomer->removeFromChatRoom(room, ok, fail); });
    EXPECT_EQ(outcome->successes, 1);
    // The success block is still called, but with a null room, so a caller must not use the room
    // after a removal without checking it.
    EXPECT_EQ(outcome->room, nullptr) << "a removal answers nothing";
    EXPECT_EQ(requestsTo("DELETE", "/chat_rooms/7/profiles/5").size(), 1);

    // The last administrator stays.
    outcome = run([&](auto ok, auto fail) { membershipOf(kMe, "admin")->removeAdminForChatRoom(room, ok, fail); });
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_TRUE(outcome->error->isLastAdmin());
    EXPECT_FALSE(outcome->error->isNotAuthorized());

    // A member without id sends nothing.
    const qsizetype asked = service().requests().size();
    bool called = false;
    std::make_shared<ChatRoomMembership>()->removeFromChatRoom(
        room, [&called](const std::shared_ptr<ChatRoom>&) { called = true; },
        [&called](const DravoModelError&) { called = true; });
    // There is no event to wait for when nothing should happen, so the test runs the event loop
    // for a short while and then looks. Neither block is called in this case.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(service().requests().size(), asked);
    EXPECT_FALSE(called);

    // A connection dropped mid-answer: one second later the very same request goes again.
    const QString path = QStringLiteral("/chat_rooms/7/profiles/42");
    // The route answers in turn: the first request loses its connection and the second gets a
    // room.
    ASSERT_TRUE(service().addRoute("PUT", path, {Response::dropped(), Response::json(QJsonObject{{"id", 7}})}));
    // Earlier steps have already sent PUTs to this path, so this number is also the index of the
    // first new one.
    const qsizetype before = requestsTo("PUT", path).size();
    auto retried = std::make_shared<Outcome>();
    member42->makeAdminForChatRoom(
        room, [retried](const std::shared_ptr<ChatRoom>& answered) { retried->room = answered; }, nullptr);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("PUT", path).size() == before + 1; }));
    // Shows that the repeat does not happen by itself: until the test's clock moves, there is
    // neither a second request nor an answer.
    ASSERT_TRUE(settle());
    EXPECT_EQ(retried->room, nullptr);
    // Moves the test's clock instead of really waiting, which sets off the delayed repeat.
    clock->advance(1s);
    ASSERT_TRUE(waitUntil([&] { return retried->room != nullptr; }));
    const auto puts = requestsTo("PUT", path);
    ASSERT_EQ(puts.size(), before + 2);
    // The first and the repeated request must be alike in path and body. A body built anew from
    // changed values would show up here.
    EXPECT_EQ(puts.last().rawPath, puts[before].rawPath);
    EXPECT_EQ(puts.last().json, puts[before].json);
    EXPECT_EQ(puts.last().json,
              (QJsonObject{{"member", QJsonObject{{"id", 42}, {"role", "admin"}, {"profile_id", 42}}}}));
}

TEST(ChatRoomMentionTest, TheMentionBeingTypedIsTheLastAtAfterWhitespace)
{
    // The range begins at the @ and includes it: in \"abcdx @ab\" the @ stands at 6 and the length
    // is 3. A line break counts as whitespace too. In \"hi @a x@bc\" the last @ follows a letter,
    // and the search does not fall back to the earlier @a.
    const struct {
        const char* text;
        MentionRange expected;
    } cases[] = {
        {"abcdx @ab", {6, 3}}, {"@ab", {0, 3}},    {"mail a@b", {}},     {"hi @a @bc", {6, 3}},
        {"hi @a x@bc", {}},    {"no mention", {}}, {"line\n@x", {5, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatRoomMention::rangeOfMentionInString(QString::fromUtf8(c.text)), c.expected) << c.text;
    // The symbol takes units 0 and 1 and the space 2, so the @ stands at 3.
    EXPECT_EQ(ChatRoomMention::rangeOfMentionInString(QStringLiteral("\U0001F600 @ab")), (MentionRange{3, 3}));
    EXPECT_EQ(ChatRoomMention::mentionStringInText(QStringLiteral("see you ")), QString());
    // A lone @ is already a mention of length 1, so it gives \"@\" and not an empty text.
    EXPECT_EQ(ChatRoomMention::mentionStringInText(QStringLiteral("hey @")), "@");
}

TEST(ChatRoomMentionTest, MessagesAndMentionsAsTheServiceSendsThem)
{
    ScopedCurrentProfile signedIn(signedInProfile(kMe, QStringLiteral("Me"), {}));
    // Has to exist before the message is built, because the error it counts is logged during the
    // mapping.
    LogCapture log;
    const auto message = ChatRoomMessage::modelWithDictionary(QJsonObject{
        {"id", 30},
        {"content", "@all look"},
        {"profile", personJson(2)},
        {"chat_room", QJsonObject{{"id", 7}, {"name", "Ops"}}},
        {"all_chat_room_mentions", QJsonArray{QJsonObject{{"offset", 0}, {"length", 4}, {"profile", personJson(3)}}}},
    });
    ASSERT_NE(message, nullptr);
    // Profile 2 wrote it and another user is signed in, so it is incoming and has no sending state
    // to show.
    EXPECT_FALSE(message->isOutgoing());
    EXPECT_EQ(message->stateString(), "");
    ASSERT_EQ(message->mentions().size(), 1);
    // The group mention holds on to its fixed -1. The profile 3 in the JSON is turned away, and
    // that leaves exactly one error in the log.
    EXPECT_EQ(message->mentions().first()->profileId(), -1) << "whatever profile the service sent";
    EXPECT_EQ(log.count(log::Level::Error, "on an instance of AllChatRoomMention"), 1);
    EXPECT_EQ(std::make_shared<PresentChatRoomMention>()->profileId(), -2);
    EXPECT_TRUE(std::make_shared<ChatRoomMessage>()->mentions().isEmpty());
    const auto room = std::dynamic_pointer_cast<ChatRoom>(message->conversation());
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->name(), "Ops");

    // A message made locally counts as the user's own. Until it has an outcome its state reads as
    // sending, and the error flag replaces that text.
    const auto sending = std::make_shared<ChatRoomMessage>();
    EXPECT_TRUE(sending->isOutgoing());
    EXPECT_EQ(sending->stateString(), QStringLiteral("Sending\u2026"));
    sending->setError(true);
    EXPECT_EQ(sending->stateString(), "Error!");

    const auto mention = ChatRoomMention::modelWithDictionary(
        QJsonObject{{"id", 90},
                    {"chat_room", QJsonObject{{"id", 7}, {"name", "Ops"}}},
                    {"chat_room_message", QJsonObject{{"id", 31}, {"content", "hi @Me"}, {"profile", personJson(2)}}}});
    ASSERT_NE(mention, nullptr);
    // The text is put together from the message's author, the room's name and the message's
    // content, so all three nested records must have been mapped.
    EXPECT_EQ(mention->alertBody(), "Person 2 mentioned you in Ops: hi @Me");

    // The service's refusals of mentions.
    const auto refusal = [](int status, const char* body) {
        QVariantMap info;
        info.insert(NSLocalizedRecoverySuggestionErrorKey, QString::fromLatin1(body));
        return DravoModelError(Error(kHTTPErrorDomain, status, info));
    };
    const DravoModelError all = refusal(422, R"({"errors":{"chat_room_mentions":[{"code":7001,"max_in_room":30}]}})");
    EXPECT_TRUE(all.isMentionAllError());
    EXPECT_FALSE(all.isMentionPresentError());
    // Code 7001 comes with its limit of 30. Code 7002 below has no max_in_room, and the count is
    // then 0.
    EXPECT_EQ(all.mentionErrorMaxCount(), 30);
    const DravoModelError present = refusal(422, R"({"errors":{"chat_room_mentions":[{"code":7002}]}})");
    EXPECT_TRUE(present.isMentionPresentError());
    EXPECT_EQ(present.mentionErrorMaxCount(), 0);
    // The same body under status 400 is not taken as a mention refusal, so the status has to be
    // 422 as well.
    EXPECT_FALSE(refusal(400, R"({"errors":{"chat_room_mentions":[{"code":7002}]}})").isMentionPresentError());
    const DravoModelError lastAdmin = refusal(422, R"({"error":"must include at least one admin"})");
    // The wording alone does not make it the last-administrator error: under 422 neither check
    // answers true.
    EXPECT_FALSE(lastAdmin.isLastAdmin());
    EXPECT_FALSE(lastAdmin.isNotAuthorized());

    const auto membership = std::make_shared<ChatRoomMembership>();
    // The role is compared exactly, so \"Admin\" with a capital and an empty role are no
    // administrators. The first entry spells out std::pair because the type of the list is deduced
    // from it.
    for (const auto& [role, admin] :
         {std::pair{"admin", true}, {"Admin", false}, {"participant", false}, {"", false}}) {
        membership->setRole(QString::fromLatin1(role));
        EXPECT_EQ(membership->isAdmin(), admin) << role;
    }
}

TEST_F(ChatRoomTest, AMentionIsReadOnTheService)
{
    ASSERT_TRUE(service().addRoute("POST", "/chat_room_mentions/90/read",
                                   Response::json(QJsonObject{{"id", 90}, {"state", "read"}, {"lock_version", 2}})));
    const auto mention = ChatRoomMention::modelWithDictionary(QJsonObject{{"id", 90}, {"state", "unread"}});
    mention->read();
    // The local state was \"unread\", and the test waits for the answer's \"read\" to be taken
    // over.
    ASSERT_TRUE(waitUntil([&] { return mention->state() == "read"; }));
}

TEST(ChatRoomListTest, RoomsByTheStartOfTheirNameMembersByFullNameAndTheMeetingsRoom)
{
    const auto named = [](const char* name) {
        auto room = std::make_shared<ChatRoom>();
        // Passing null leaves the name unset, which gives the search a room without any name to
        // compare.
        if (name)
            room->setName(QString::fromLatin1(name));
        return room;
    };
    const QList<std::shared_ptr<ChatRoom>> rooms{named("Design"), named("design review"), named("Redesign"),
                                                 named(nullptr)};
    QStringList found;
    for (const auto& room : chatRoomsMatchingString(rooms, QStringLiteral("DES")))
        found << room->name();
    // Case does not matter but the position does: \"Redesign\" contains the text and is left out,
    // and the nameless room is passed over. The order of the rooms is kept.
    EXPECT_EQ(found, QStringList({"Design", "design review"}));

    const auto room = named("Ops");
    room->setSubscribers({personWithId(3), personWithId(1)});
    // The names are set in the wrong order, zed before Amy, so Amy can come first only through the
    // sorting.
    room->subscribers()[0]->setFullName(QStringLiteral("zed"));
    room->subscribers()[1]->setFullName(QStringLiteral("Amy"));
    room->sortSubscribersArray();
    EXPECT_EQ(room->subscribers().first()->fullName(), "Amy");

    // The room arrives inside the meeting under its own key, and the meeting's general chatRoom
    // getter must find it there.
    const auto meeting = Meeting::modelWithDictionary(QJsonObject{
        {"id", 3},
        {"meeting_chat_room",
         QJsonObject{{"id", 9}, {"name", "Weekly"}, {"meeting_id", 3}, {"subscribers", peopleJson({1, 2})}}}});
    ASSERT_NE(meeting, nullptr);
    ASSERT_NE(meeting->chatRoom(), nullptr);
    EXPECT_EQ(meeting->chatRoom()->name(), "Weekly");
    EXPECT_TRUE(meeting->chatRoom()->isMeetingChatRoom());
    EXPECT_TRUE(meeting->chatRoom()->isChatRoom());
    // No profiles were set, so the two come from the subscribers in the JSON.
    EXPECT_EQ(meeting->chatRoom()->profiles().size(), 2);
}

} // namespace chat_room_test
} // namespace kivo::test
