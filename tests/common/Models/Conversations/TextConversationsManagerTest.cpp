// The conversations manager against the fake REST service's conversation store and the fake
// relay: its merge rules, pushed messages updating the held conversation in place, everything
// marked delivered when the push channel connects, drafts across a reload of the recent list,
// loads by id, and the sign-out that resets it.

#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Base/DravoModelArrayAdditions.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "common/Services/KivoLoginManager.h"
#include "tests/common/Models/Conversations/TextConversationTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace text_conversations_manager_test {

// What the delegate heard, one line each, in order.
class Heard : public TextConversationsManagerDelegate {
public:
    void didUpdateConversations(TextConversationsManager&, const QList<std::shared_ptr<TextConversation>>& all) override
    {
        // Only the size of the list is recorded, so a test that cares which conversations are held
        // looks at the manager as well.
        events << QStringLiteral("conversations %1").arg(all.size());
    }
    void didUpdateConversation(TextConversationsManager&, const std::shared_ptr<TextConversation>& c) override
    {
        // An unsaved conversation has no id and is written as 0.
        events << QStringLiteral("conversation %1").arg(c->modelId().value_or(0));
    }
    void didRecieveMessage(TextConversationsManager&, const std::shared_ptr<TextMessage>& message,
                           const std::shared_ptr<TextConversation>& c) override
    {
        events << QStringLiteral("message %1 in %2").arg(message->modelId().value_or(0)).arg(c->modelId().value_or(0));
    }
    void didLoadConversation(TextConversationsManager&, const std::shared_ptr<TextConversation>& c) override
    {
        events << QStringLiteral("loaded %1").arg(c->modelId().value_or(0));
    }
    // Tests clear this between steps and then wait for an exact number of lines, so one extra or
    // missing callback shows up.
    QStringList events;
};

// Builds a list entry from its stored values alone, without profiles or messages. `profileIds`
// includes the signed-in user, as in {kMe, 2}.
std::shared_ptr<TextConversation> entry(qint64 id, qint64 unread, const QVariantList& profileIds)
{
    auto listed = std::make_shared<RecentTextConversation>();
    listed->setModelId(id);
    listed->setStoredUnreadCount(unread);
    listed->setStoredProfileIds(profileIds);
    listed->setStoredDisplayName(QStringLiteral("Entry %1").arg(id));
    return listed;
}

// Each test gets a manager of its own, not the shared instance, with a recording delegate attached
// before the first step.
class TextConversationsManagerTest : public ConversationServiceTest {
protected:
    void SetUp() override
    {
        ConversationServiceTest::SetUp();
        manager->setDelegate(heard);
    }
    void TearDown() override
    {
        // The manager is reset first, while the relay connection and the session of the base
        // fixture still exist.
        manager->reset();
        ConversationServiceTest::TearDown();
    }
    // Yields null for an index past the end, so comparing a missing conversation with an expected
    // one fails the check instead of reading out of range.
    std::shared_ptr<TextConversation> held(qsizetype index) { return manager->conversations().value(index); }

    std::shared_ptr<TextConversationsManager> manager = std::make_shared<TextConversationsManager>();
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

TEST_F(TextConversationsManagerTest, MergeRules)
{
    // Each rule holds for a conversation added alone and for one in a merged list.
    for (const bool inList : {false, true}) {
        SCOPED_TRACE(inList ? "in a list" : "alone");
        // The second pass has to start from an empty list, or conversations 5 and 6 of the first
        // would take part in its merges. The reset keeps the delegate, since both passes expect
        // the same events.
        manager->reset();
        heard->events.clear();
        // Neither way of adding tells the delegate here: the events checked further down come only
        // from the one call that passes true.
        const auto add = [&](const std::shared_ptr<TextConversation>& conversation) {
            if (inList)
                manager->mergeConversationsWithConversations({conversation});
            else
                manager->addConversation(conversation);
        };
        // A full conversation takes the place of the list entry of its id; an entry never takes a full
        // conversation's place but updates another entry; full conversations update each other.
        const auto listed = entry(5, 1, {kMe, 2});
        add(listed);
        add(entry(5, 4, {kMe, 2}));
        // Shared pointers compare by identity, so this checks that the first entry object stayed
        // in the list while its count went from 1 to 4.
        EXPECT_EQ(held(0), listed);
        EXPECT_EQ(held(0)->unreadCount(), 4u) << "the newer entry's count";
        const auto full = savedConversation(5, {2});
        add(full);
        EXPECT_EQ(held(0), full);
        add(entry(5, 9, {kMe, 2}));
        EXPECT_EQ(held(0), full);
        const auto renamed = savedConversation(5, {2});
        // Every call of savedConversation makes new Profile objects, so renaming this one leaves
        // the held conversation alone. The title "Bo" can only reach `full` through the merge.
        renamed->profiles().last()->setFullName(QStringLiteral("Bo"));
        // Unread counts are keyed by profile id written as a string; "1" is the signed-in user.
        renamed->setUnreadCounts(QVariantMap{{"1", 7}});
        add(renamed);
        EXPECT_EQ(held(0), full);
        EXPECT_EQ(full->unreadCounts().value_or(QVariantMap()).value("1").toInt(), 7);
        EXPECT_EQ(full->title(), "Bo");

        // An unsaved conversation gives way to the saved one for the same people.
        const auto draft = std::make_shared<TextConversation>();
        // The draft lists only person 3, while the saved conversation below lists 1 and 3. They
        // still match, because the signed-in user is left out of the comparison.
        draft->setProfiles({personWithId(3)});
        add(draft);
        EXPECT_EQ(held(1), draft);
        const auto saved = savedConversation(6, {3});
        // Called directly in both passes, because the second argument is what makes the manager
        // report the change and the load. The list then holds 5 and 6, hence "conversations 2".
        manager->addConversation(saved, true);
        EXPECT_EQ(held(1), saved);
        EXPECT_EQ(heard->events, QStringList({"conversations 2", "loaded 6"}));

        // Two saved conversations for the same people: an error, and both are kept with their ids.
        LogCapture log;
        const auto twin = savedConversation(7, {3});
        add(twin);
        EXPECT_EQ(
            log.count(log::Level::Error, "We've got 2 conversations for the same profiles with different modelIds."),
            1);
        // An assertion rather than an expectation, because the lines below dereference and index
        // the third conversation.
        ASSERT_EQ(manager->conversations().size(), 3);
        EXPECT_EQ(saved->modelId(), 6);
        EXPECT_EQ(held(2), twin);
        EXPECT_EQ(twin->modelId(), 7);

        // Conversation 5 still carries the count 7 merged in above, but it adds nothing to the
        // total until it has a last message.
        EXPECT_EQ(manager->unreadCount(), 0u) << "conversation 5 has no last message yet";
        manager->removeConversation(twin);
        EXPECT_EQ(manager->conversations().size(), 2);
        EXPECT_EQ(TextConversationsManager().unreadCount(), 0u);
    }
}

// The unsaved conversation has people 1, 2 and 3, which compares as {2, 3}. A saved one replaces
// it only if its own people, without profile 1 and without repeats, give the same set.
TEST_F(TextConversationsManagerTest, ParticipantsMatchAsASetWithoutTheSignedInUser)
{
    // savedConversation adds the signed-in user itself, so {3, 2, 3} becomes 1, 3, 2, 3 and
    // compares as {2, 3}, while {2, kMe} becomes 1, 2, 1 and compares as {2} only.
    const struct {
        const char* name;
        std::initializer_list<qint64> others; // of a saved conversation added after an unsaved one with 2 and 3
        bool replaces;
    } cases[] = {
        {"the same people", {2, 3}, true},      {"in another order", {3, 2}, true},
        {"one of them twice", {3, 2, 3}, true}, {"one of them only", {2}, false},
        {"one more", {2, 3, 4}, false},         {"the signed-in user instead of one", {2, kMe}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->reset();
        // An unrelated conversation takes index 0, so the match has to be found further along and
        // the replacement has to keep index 1.
        manager->addConversation(savedConversation(40, {9}));
        const auto unsaved = std::make_shared<TextConversation>();
        unsaved->setProfiles({personWithId(kMe), personWithId(2), personWithId(3)});
        manager->addConversation(unsaved);
        const auto saved = savedConversation(41, c.others);
        manager->mergeConversationsWithConversations({saved});
        // With a replacement the list is 40, 41; without one it is 40, the unsaved conversation,
        // 41.
        ASSERT_EQ(manager->conversations().size(), c.replaces ? 2 : 3);
        EXPECT_EQ(held(1), c.replaces ? saved : unsaved);
        // The list entry of the saved conversation finds it by id, wherever it is.
        manager->addConversation(entry(41, 3, {kMe, 2, 3}));
        // Id 41 is already held in every case, at index 1 or 2, so the entry adds nothing and the
        // size stays as it was.
        EXPECT_EQ(manager->conversations().size(), c.replaces ? 2 : 3);
    }
}

// A list entry that counts how often the manager looks at it to find a conversation.
class CountedEntry : public RecentTextConversation {
public:
    bool isSameModel(const DravoModel* other, bool sameClass = false) const override
    {
        ++looks;
        return RecentTextConversation::isSameModel(other, sameClass);
    }
    std::optional<QList<qint64>> profileIds() const override
    {
        ++looks;
        return RecentTextConversation::profileIds();
    }
    // Static, so it sums the looks at all entries of both lists, and the const overrides can still
    // raise it.
    static inline std::int64_t looks = 0;
};

TEST_F(TextConversationsManagerTest, MergingALongListLooksAtEachHeldConversationAFewTimesOnly)
{
    constexpr int count = 3000;
    const auto recentList = [] {
        TextConversationsManager::ConversationList list;
        for (int i = 0; i < count; ++i) {
            auto listed = std::make_shared<CountedEntry>();
            // Ids and people both differ from entry to entry: ids run from 1000 to 3999, the other
            // person from 5000 to 7999. Within one list no entry matches another.
            listed->setModelId(1000 + i);
            listed->setLockVersion(1);
            listed->setStoredProfileIds({kMe, 5000 + i});
            list.append(listed);
        }
        return list;
    };
    // Two lists of separate objects with equal ids and people: the first merge adds every entry,
    // the second has to find every one already held.
    const auto first = recentList();
    const auto again = recentList();
    // Zeroed after both lists are built, so only the merges are counted.
    CountedEntry::looks = 0;
    manager->mergeConversationsWithConversations(first);
    manager->mergeConversationsWithConversations(again);
    ASSERT_EQ(manager->conversations().size(), count);
    // The object from the first list is still the one held; the second merge updated it rather
    // than putting its own in place.
    EXPECT_EQ(held(count - 1), first.last());
    // A search of the whole list for each would look about count * count / 2 times.
    EXPECT_LE(CountedEntry::looks, 10 * count);
}

TEST_F(TextConversationsManagerTest, APushedMessageUpdatesTheHeldConversationInPlace)
{
    useRelay();
    const auto full = savedConversation(5, {2});
    manager->addConversation(full);
    manager->setDevice(device());
    // The push below must find this client subscribed, so the test first waits until the relay
    // lists it on the channel.
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));

    QJsonObject incoming = messageJson(200, 2, 5, peopleJson({kMe, 2, 3}));
    // Replaces the plain nested conversation with one that also carries a lock version and unread
    // counts. Person 3 is new to the held conversation, which so far has only 1 and 2.
    incoming["text_conversation"] = QJsonObject{{"id", 5},
                                                {"lock_version", 4},
                                                {"profiles", peopleJson({kMe, 2, 3})},
                                                {"unread_counts", QJsonObject{{"1", 6}}}};
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", incoming)), 1);
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 3; }));
    // The message is reported first, then its conversation, then the list.
    EXPECT_EQ(heard->events, QStringList({"message 200 in 5", "conversation 5", "conversations 1"}));
    EXPECT_EQ(held(0), full) << "the same object";
    EXPECT_EQ(full->profiles().size(), 3);
    EXPECT_EQ(full->lockVersion(), 4);
    EXPECT_EQ(full->lastMessage()->modelId(), 200);
    EXPECT_EQ(full->unreadCount(), 6u);

    // My own message from another client is reported only when it asks for its tab.
    heard->events.clear();
    QJsonObject mine = messageJson(201, kMe, 5, peopleJson({kMe, 2, 3}));
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", mine)), 1);
    // The same record goes out again under a new id, so the request for a tab is the only other
    // difference between the two pushes.
    mine["id"] = 202;
    mine["auto_open_tab?"] = true;
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", mine)), 1);
    // An update of an incoming message is not a new message.
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("update", messageJson(200, 2, 5, peopleJson({kMe, 2, 3})))), 1);
    // A message of a conversation not held brings its conversation.
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", messageJson(300, 4, 8, peopleJson({kMe, 4})))), 1);
    // Ten events: two for message 201, three for 202, two for the update and three for message
    // 300. A message that is not reported still brings the conversation and list events.
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 10; }));
    EXPECT_EQ(
        heard->events,
        QStringList({"conversation 5", "conversations 1", "message 202 in 5", "conversation 5", "conversations 1",
                     "conversation 5", "conversations 1", "message 300 in 8", "conversation 8", "conversations 2"}));
    ASSERT_EQ(manager->conversations().size(), 2);
    EXPECT_EQ(held(1)->modelId(), 8);
    EXPECT_EQ(held(1)->profiles().size(), 2);
}

TEST_F(TextConversationsManagerTest, EverythingIsMarkedDeliveredWhenThePushChannelConnects)
{
    useRelay();
    ASSERT_TRUE(service().seedConversations(storeSeed(QJsonArray{
        QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", storedMessages(101, 2, 2)}},
        QJsonObject{{"id", 6}, {"profile_ids", QJsonArray{kMe, 3}}, {"messages", storedMessages(201, 1, 3)}}})));
    const auto first = savedConversation(5, {2});
    const auto second = savedConversation(6, {3});
    for (const auto& conversation : {first, second}) {
        // The result is not needed: asking for the messages starts the load of the first page,
        // which the next line waits for.
        conversation->messages();
        ASSERT_TRUE(waitUntil([&] { return conversation->isFirstPageLoaded(); }));
        manager->addConversation(conversation);
    }
    manager->addConversation(entry(9, 1, {kMe, 4})); // nothing loaded: nothing to mark
    ASSERT_TRUE(settle());

    // The device is set last, so that the messages to mark are already loaded when the channel
    // connects.
    manager->setDevice(device());
    ASSERT_TRUE(waitUntil(
        [&] { return requestsTo("POST", "/text_conversations/6/text_messages/201/delivered").size() == 1; }, 10s));
    ASSERT_TRUE(
        waitUntil([&] { return requestsTo("POST", "/text_conversations/5/text_messages/102/delivered").size() == 1; }));
    // Each message gets a request of its own: 101 is marked as well as the newer 102, and just
    // once.
    EXPECT_EQ(requestsTo("POST", "/text_conversations/5/text_messages/101/delivered").size(), 1);
    ASSERT_TRUE(settle());
    const QJsonArray stored = service().conversations().value("conversations").toArray();
    // The first stored conversation is 5, its second message is 102, and the only receipt there is
    // that of the signed-in user, seeded as "sent".
    EXPECT_EQ(stored[0].toObject().value("messages")[1].toObject().value("receipts")[0].toObject().value("state"),
              "delivered");
}

TEST_F(TextConversationsManagerTest, DraftsSurviveAReloadOfTheRecentList)
{
    ASSERT_TRUE(service().seedConversations(storeSeed(QJsonArray{
        QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", storedMessages(101, 1, 2)}},
        QJsonObject{{"id", 6}, {"profile_ids", QJsonArray{kMe, 3, 4}}, {"messages", storedMessages(201, 1, 3)}}})));
    manager->loadAll();
    ASSERT_TRUE(waitUntil([&] { return manager->conversations().size() == 2; }));
    EXPECT_EQ(heard->events, QStringList{"conversations 2"});
    const auto group = held(0);
    EXPECT_EQ(group->modelId(), 6) << "newest last message first";
    EXPECT_EQ(group->title(), "Person 3, Person 4");
    EXPECT_TRUE(group->isGroupConversation());
    EXPECT_EQ(group->unreadCount(), 1u);
    // One unread message in each of the two conversations, 1 + 1.
    EXPECT_EQ(manager->unreadCount(), 2u);
    group->saveDraftMessageWithAttributedString(AttributedString(QStringLiteral("half a thought")), nullptr);

    manager->loadAll();
    // The list already has two conversations before the reload, so its size cannot tell when the
    // reload is done; the second event can.
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 2; }));
    ASSERT_EQ(manager->conversations().size(), 2);
    // The draft is read from whatever object the list holds now, not from `group`, since the
    // reload is what it has to survive.
    const auto draft = held(0)->draftMessage();
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->rawContentAttributedString().string(), "half a thought");
    // The list is archived too, newest first.
    ASSERT_TRUE(waitUntil([&] { return manager->archivedConversations().size() == 2; }));
    EXPECT_EQ(manager->archivedConversations().first()->modelId(), 6);

    // A failed reload leaves the list as it was.
    ASSERT_TRUE(service().addRoute("GET", "/recent_text_conversations", Response::json(QJsonObject{}, 500)));
    manager->loadAll();
    // A failed load reports nothing, so there is no event to wait for. The test lets the request
    // finish and then checks that list and events are unchanged.
    ASSERT_TRUE(settle());
    EXPECT_EQ(manager->conversations().size(), 2);
    EXPECT_EQ(heard->events.size(), 2);
}

TEST_F(TextConversationsManagerTest, ConversationsLoadedByIdOrFromTheirEntry)
{
    ASSERT_TRUE(service().seedConversations(storeSeed(
        QJsonArray{QJsonObject{{"id", 5}, {"profile_ids", QJsonArray{kMe, 2}}, {"messages", storedMessages(101, 1, 2)}},
                   QJsonObject{{"id", 6}, {"profile_ids", QJsonArray{kMe, 3}}}})));
    const auto listed = entry(5, 1, {kMe, 2});
    manager->addConversation(listed);

    manager->loadConversationWithId(5);  // the entry is loaded in full
    manager->loadConversationWithId(6);  // asked from the service
    manager->loadConversationWithId(99); // unknown: dropped
    ASSERT_TRUE(settle());
    // Ids 5 and 6 account for all four events and 99 for none. The checks below look for the
    // "loaded" lines without relying on which answer came first.
    ASSERT_TRUE(waitUntil([&] { return heard->events.size() == 4; }));
    EXPECT_EQ(manager->conversations().size(), 2);
    const auto loaded = findDravoModelWithId(manager->conversations(), 5);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<OpenTextConversation>(loaded), nullptr) << "the entry was replaced";
    EXPECT_EQ(loaded->title(), "Person 2");
    EXPECT_TRUE(heard->events.contains("loaded 5"));
    EXPECT_TRUE(heard->events.contains("loaded 6"));
    heard->events.clear();
    manager->loadConversationWithId(6);
    // Checked without waiting, because the delegate is called before loadConversationWithId
    // returns.
    EXPECT_EQ(heard->events, QStringList{"loaded 6"}) << "held in full: told at once";
}

// The login manager's reset.
class SigningOut : public KivoLoginManager { };

TEST_F(TextConversationsManagerTest, SigningOutResetsTheSharedManager)
{
    useRelay();
    // Signing out resets the shared instance, so this test uses it instead of the fixture's own
    // manager, which stays empty. The fixture's TearDown does not clean up the shared one.
    const auto shared = TextConversationsManager::sharedInstance();
    shared->setDelegate(heard);
    // The test keeps its own pointer, so the conversation can still be examined after the manager
    // has dropped it.
    const auto typing = savedConversation(5, {2});
    shared->addConversation(typing);
    shared->setDevice(device());
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));
    typing->showTypingIndicatorFromProfile(typing->profiles().last());

    Session::setCurrentSession(nullptr);
    const auto login = std::make_shared<SigningOut>();
    login->deleteSession(); // no session: the reset runs at once
    EXPECT_TRUE(shared->conversations().isEmpty());
    EXPECT_EQ(shared->device(), nullptr);
    // device() returns the same cached object the manager was given, so a count of zero shows that
    // the manager took itself off its delegates.
    EXPECT_EQ(device()->multicastDelegate()->count(), 0u);
    // The typing timer was stopped: the placeholder is not taken away by it any more.
    clock->advance(std::chrono::seconds(61));
    EXPECT_EQ(typing->typingIndicatorMessages().size(), 1);

    // Pushes on the old device no longer reach it.
    device()->subscribe();
    // The client is really on the channel again, so an empty list below means the manager no
    // longer listens, not that the push had nowhere to go.
    ASSERT_TRUE(waitForRelayChannel(kDeviceChannel));
    ASSERT_EQ(relay.push(kDeviceChannel, pushed("create", messageJson(300, 4, 8, peopleJson({kMe, 4})))), 1);
    // Nothing is expected to happen, so there is no condition to wait for; the push just gets time
    // to arrive.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(shared->conversations().isEmpty());
    // The events are not cleared anywhere in this test, so this also covers the adding, the typing
    // indicator and the reset itself.
    EXPECT_TRUE(heard->events.isEmpty());
    device()->unsubscribe();
    // The shared manager outlives this test and must not keep its delegate for the next one.
    shared->setDelegate(nullptr);
}

} // namespace text_conversations_manager_test
} // namespace kivo::test
