// The conversation base: the lazy first load, the sending queue against the fake service, the
// first-page contract with sends in flight, drafts in the local archive, participants and the
// look-ups and orders of conversation lists.

#include "common/Models/Archive/DraftMessageArchive.h"
#include "common/Models/Conversations/AbstractTextConversationArrayAdditions.h"
#include "tests/common/Models/CallTestSupport.h"
#include "tests/common/Models/Conversations/ConversationTestRecords.h"
#include "tests/common/Models/ModelTestSupport.h"
#include "tests/support/ArchiveTestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <vector>

namespace kivo::test {
namespace abstract_text_conversation_test {

using Response = FakeRestService::Response;
using namespace std::chrono_literals;

// What the conversation's delegates heard, as "<role>:<method>:<content of the record>".
class HeardDelegate : public DravoModelDelegate {
public:
    // Keeps a reference to the caller's vector, so several delegates can write to one log in the
    // order they are called. The vector has to outlive the delegate.
    HeardDelegate(std::string role, std::vector<std::string>& heard) : m_role(std::move(role)), m_heard(heard) { }
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override { note("didLoadObject", model, object); }
    void didFailWithError(const ModelPtr& model, const DravoModelError&) override
    {
        // A failure carries no separate object, so the failing model is passed in both places. For
        // a message that puts its content in the entry; for a conversation the content part is
        // "?".
        note("didFailWithError", model, model);
    }

private:
    // Tells by cast whether the model is a conversation; everything else is logged as "message".
    // With role "primary", a conversation that loaded the message "one" gives
    // "primary:didLoadObject:conversation:one".
    void note(const char* method, const ModelPtr& model, const ModelPtr& object)
    {
        const auto message = std::dynamic_pointer_cast<AbstractTextMessage>(object);
        const bool isConversation = std::dynamic_pointer_cast<AbstractTextConversation>(model) != nullptr;
        m_heard.push_back(m_role + ":" + method + ":" + (isConversation ? "conversation" : "message") + ":"
                          + (message ? message->content().toStdString() : "?"));
    }
    std::string m_role;
    std::vector<std::string>& m_heard;
};

// Collects the page types reported as failed, so a test can check both which page failed and that
// it was reported exactly once.
class PageFailures : public RetrieveMessageDelegate {
public:
    void retrieveMessageDidFailedWithType(int type) override { types.push_back(type); }
    std::vector<int> types;
};

// Reduces messages to their contents so that whole lists, order included, compare in one
// expectation. A null entry shows as "?" instead of being dereferenced.
QStringList contentsOf(const AbstractTextConversation::MessageList& messages)
{
    QStringList contents;
    for (const auto& message : messages)
        contents << (message ? message->content() : QStringLiteral("?"));
    return contents;
}

std::shared_ptr<Profile> profileWithId(qint64 id)
{
    auto profile = std::make_shared<Profile>();
    profile->setModelId(id);
    return profile;
}

QList<std::shared_ptr<Profile>> profilesWithIds(std::initializer_list<qint64> ids)
{
    QList<std::shared_ptr<Profile>> profiles;
    for (const qint64 id : ids)
        profiles << profileWithId(id);
    return profiles;
}

// The first load hangs on reading messages(), not on creating the conversation: the counter stays
// 0 until the first read.
TEST(AbstractTextConversationTest, ReadingTheMessagesStartsOneFirstLoad)
{
    const auto conversation = TestConversation::make(1);
    EXPECT_EQ(conversation->firstPageLoads, 0);
    EXPECT_TRUE(conversation->messages().isEmpty());
    // The second read still gets an empty list, yet it must not start another load, which is why
    // the counter below is 1 and not 2.
    EXPECT_TRUE(conversation->messages().isEmpty());
    EXPECT_EQ(conversation->firstPageLoads, 1);

    // Messages set by hand before the first read stand in for the load, so reading them leaves the
    // counter at 0.
    const auto filled = TestConversation::make(2);
    filled->setMessages({TestTextMessage::make(4, QStringLiteral("set"))});
    EXPECT_EQ(contentsOf(filled->messages()), QStringList({"set"}));
    EXPECT_EQ(filled->firstPageLoads, 0);
}

TEST(AbstractTextConversationTest, BaseHooksAnswerNothing)
{
    AbstractTextConversation conversation;
    EXPECT_EQ(conversation.loadMessagesFirstPage(), nullptr);
    EXPECT_EQ(conversation.loadMessagesNextPage(), nullptr);
    EXPECT_EQ(conversation.loadMessagesPreviousPage(), nullptr);
    EXPECT_FALSE(conversation.archivedMessages().has_value());
    EXPECT_EQ(conversation.newMessage(), nullptr);
    EXPECT_EQ(conversation.title(), "");
    // QString compares a null string equal to "", so the line above cannot tell the two apart;
    // this one requires a title that is empty but not null.
    EXPECT_FALSE(conversation.title().isNull());
    EXPECT_FALSE(conversation.isUnread());
    EXPECT_FALSE(conversation.isChatRoom());
    EXPECT_EQ(conversation.unreadCount(), 0u);
    // The base has no queue at all, which differs from the empty queue the sending tests further
    // down wait for.
    EXPECT_FALSE(conversation.messageQueue().has_value());
    EXPECT_TRUE(conversation.alertBody().isEmpty());

    AbstractTextMessage message;
    EXPECT_FALSE(message.isSent() || message.isDelivered() || message.isRead() || message.isOutgoing());
    EXPECT_EQ(message.stateString(), "unknown-state");
}

TEST(AbstractTextConversationTest, AlertBodyIsThatOfTheLastMessage)
{
    const auto conversation = TestConversation::make(1);
    const auto message = TestTextMessage::make(2, QStringLiteral("see you"));
    auto author = profileWithId(8);
    author->setFullName(QStringLiteral("Grace"));
    message->setProfile(author);
    conversation->setLastMessage(message);
    EXPECT_EQ(conversation->alertBody(), "Grace: see you");
}

class AbstractTextConversationRequestTest : public FakeServiceTest {
protected:
    // An ASSERT that fails in the base SetUp only leaves that function, hence the check for a
    // fatal failure before going on. Both delegates write to the same log, and the message list is
    // set to empty so that the tests can compare it whole.
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        conversation->setDelegate(std::make_shared<HeardDelegate>("primary", heard));
        conversation->addDelegate(further);
        conversation->setMessages({});
    }
    // Lists what reached the service, in the order of its recorded requests. GET requests for
    // pages are skipped, since only a POST carries a "text_message" body here.
    QStringList sentContents()
    {
        QStringList contents;
        for (const auto& request : service().requests())
            if (request.method == "POST")
                contents << request.json["text_message"]["content"].toString();
        return contents;
    }

    // What one delegate heard, in order (the further delegates hear on the main queue, later).
    std::vector<std::string> heardBy(const std::string& role) const
    {
        // The colon is part of the match and is cut off with the role:
        // "primary:didLoadObject:conversation:one" becomes "didLoadObject:conversation:one".
        std::vector<std::string> calls;
        for (const std::string& each : heard)
            if (each.starts_with(role + ":"))
                calls.push_back(each.substr(role.size() + 1));
        return calls;
    }

    // Declared before the delegate and the conversation, so it is constructed before them and
    // destroyed after them; the delegates hold a reference to it.
    std::vector<std::string> heard;
    std::shared_ptr<HeardDelegate> further = std::make_shared<HeardDelegate>("further", heard);
    std::shared_ptr<TestConversation> conversation = TestConversation::make(1);
};

TEST_F(AbstractTextConversationRequestTest, SendsOneMessageAtATimeInOrder)
{
    // The two answers are used in turn, one for each request, so the ids 11 and 12 show below
    // which save each message was answered by.
    ASSERT_TRUE(service().addRoute(
        "POST", "/text_messages",
        {Response::json(QJsonObject{{"id", 11}}, 201), Response::json(QJsonObject{{"id", 12}}, 201)}));
    conversation->sendMessage(QStringLiteral("one"));
    conversation->sendMessage(QStringLiteral("two"));
    // The first is on the wire; the second waits for its answer.
    EXPECT_TRUE(conversation->isSendingMessage());
    ASSERT_TRUE(conversation->messageQueue().has_value());
    EXPECT_EQ(contentsOf(*conversation->messageQueue()), QStringList({"two"}));
    // The list shows both messages before the service has answered either, while the queue above
    // holds just the one that has not been sent.
    EXPECT_EQ(contentsOf(conversation->messages()), QStringList({"one", "two"}));

    // Both conditions are needed: a conversation can be idle with messages still queued, as the
    // 403 test below shows.
    ASSERT_TRUE(
        waitUntil([this] { return !conversation->isSendingMessage() && conversation->messageQueue()->isEmpty(); }));
    // The further delegate hears later than the primary one, so its calls have to be let through
    // before the log is compared.
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentContents(), QStringList({"one", "two"}));
    EXPECT_EQ(conversation->messages()[0]->modelId(), 11);
    EXPECT_EQ(conversation->messages()[1]->modelId(), 12);
    EXPECT_EQ(heardBy("primary"),
              (std::vector<std::string>{"didLoadObject:conversation:one", "didLoadObject:conversation:two"}));
    EXPECT_EQ(heardBy("further"),
              (std::vector<std::string>{"didLoadObject:conversation:one", "didLoadObject:conversation:two"}));
}

TEST_F(AbstractTextConversationRequestTest, AFailedSendLeavesTheListFlaggedAndTheNextOneGoes)
{
    // The first save is refused with a validation error and the second accepted, so the test
    // covers the step from a failure to the next queued message.
    ASSERT_TRUE(service().addRoute(
        "POST", "/text_messages",
        {Response::json(QJsonObject{{"errors", QJsonObject{{"content", QJsonArray{QJsonObject{{"code", 1}}}}}}}, 422),
         Response::json(QJsonObject{{"id", 21}}, 201)}));
    conversation->sendMessage(QStringLiteral("refused"));
    conversation->sendMessage(QStringLiteral("fine"));
    // Taken while the message is still in the list, because the refusal removes it and the checks
    // below need the object itself.
    const auto refused = conversation->messages().first();

    ASSERT_TRUE(
        waitUntil([this] { return !conversation->isSendingMessage() && conversation->messageQueue()->isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentContents(), QStringList({"refused", "fine"}));
    EXPECT_EQ(contentsOf(conversation->messages()), QStringList({"fine"}));
    // Leaving the list does not wipe the message: it keeps its content and creation date next to
    // the error flag.
    EXPECT_TRUE(refused->isError());
    EXPECT_EQ(refused->content(), "refused");
    EXPECT_TRUE(refused->createdAt().isValid());
    // A refusal arrives with the message itself as the model, a success with the conversation as
    // the model and the message as the object. That is why the middle parts differ.
    const std::vector<std::string> expected{"didFailWithError:message:refused", "didLoadObject:conversation:fine"};
    EXPECT_EQ(heardBy("primary"), expected);
    EXPECT_EQ(heardBy("further"), expected);
}

// Unlike the 422 above, a 403 reaches neither the success nor the failure call of the delegates.
// The sending state must still be released, or no later message could go out.
TEST_F(AbstractTextConversationRequestTest, ASaveTakenByThe403RuleReleasesTheQueue)
{
    ASSERT_TRUE(service().addRoute("POST", "/text_messages",
                                   {Response::json(QJsonObject{}, 403), Response::json(QJsonObject{{"id", 31}}, 201),
                                    Response::json(QJsonObject{{"id", 32}}, 201)}));
    conversation->sendMessage(QStringLiteral("refused"));
    conversation->sendMessage(QStringLiteral("waiting"));
    // Waits for the sending state alone. The queue keeps "waiting" at this point, so a wait for an
    // empty queue would not end.
    ASSERT_TRUE(waitUntil([this] { return !conversation->isSendingMessage(); }));
    ASSERT_TRUE(settle());
    // Nobody heard of it, and the queue waits for the next send.
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(contentsOf(*conversation->messageQueue()), QStringList({"waiting"}));
    EXPECT_FALSE(conversation->messages().first()->isError());

    // A new send starts the queue again from its front: "waiting" goes out first and takes the
    // answer with id 31, then "later" takes 32.
    conversation->sendMessage(QStringLiteral("later"));
    ASSERT_TRUE(
        waitUntil([this] { return !conversation->isSendingMessage() && conversation->messageQueue()->isEmpty(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(sentContents(), QStringList({"refused", "waiting", "later"}));
}

TEST_F(AbstractTextConversationRequestTest, ASendDuringTheFirstPageIsInTheListAfterThePage)
{
    // The service answers newest first, 30 before 10, while the conversation keeps its list oldest
    // first, so the expected order below is reversed.
    const QJsonArray page{QJsonObject{{"id", 30}, {"content", "older"}},
                          QJsonObject{{"id", 10}, {"content", "oldest"}}};
    // The save answers before the page, then after it.
    const struct {
        int pageDelay;
        int saveDelay;
    } orders[] = {{600, 0}, {0, 600}};
    for (const auto& order : orders) {
        // Clears the service between the two passes, so that the routes and delays of the first do
        // not answer the second.
        ASSERT_TRUE(service().reset());
        Response pageAnswer = Response::json(page);
        pageAnswer.delayMs = order.pageDelay;
        Response saveAnswer = Response::json(QJsonObject{{"id", 50}, {"content", "sent"}}, 201);
        saveAnswer.delayMs = order.saveDelay;
        ASSERT_TRUE(service().addRoute("GET", "/text_messages", pageAnswer));
        ASSERT_TRUE(service().addRoute("POST", "/text_messages", saveAnswer));

        const auto loading = TestConversation::make(2);
        // Lets the read on the next line send a real request for the page. That read returns an
        // empty list at once, and findAll() is set for as long as the request is out.
        loading->fetchFirstPage = true;
        EXPECT_TRUE(loading->messages().isEmpty());
        ASSERT_NE(loading->findAll(), nullptr);
        loading->sendMessage(QStringLiteral("sent"));
        // A message sent while the page is loading is noted here, so that it can be put back into
        // the list when the page arrives.
        EXPECT_EQ(loading->findAllMerges().size(), 1);

        ASSERT_TRUE(waitUntil([&loading] { return loading->isFirstPageLoaded() && !loading->isSendingMessage(); }));
        ASSERT_TRUE(settle());
        // The page does not contain "sent", so a list simply replaced by the page would lose it.
        // It must be there once, at the end, in both passes; the delay printed on failure tells
        // which pass it was.
        EXPECT_EQ(contentsOf(loading->messages()), QStringList({"oldest", "older", "sent"})) << order.pageDelay;
        // Once the page is in, both the pending request and the noted sends are gone, so nothing
        // is left over to merge into a later load.
        EXPECT_EQ(loading->findAll(), nullptr);
        EXPECT_TRUE(loading->findAllMerges().isEmpty());
    }
}

TEST_F(AbstractTextConversationRequestTest, AFailedFirstPageForgetsTheSendsItNoted)
{
    Response pageAnswer = Response::json(QJsonObject{}, 422);
    // Holds the failing page back so that the message is sent, and its save has time to be
    // answered, while the load is still pending.
    pageAnswer.delayMs = 300;
    ASSERT_TRUE(service().addRoute("GET", "/text_messages", pageAnswer));
    ASSERT_TRUE(service().addRoute("POST", "/text_messages", Response::json(QJsonObject{{"id", 5}}, 201)));
    const auto failures = std::make_shared<PageFailures>();
    const auto loading = TestConversation::make(3);
    loading->setRetrieveMessageDelegate(failures);
    loading->fetchFirstPage = true;
    // Called for its side effect: the read starts the load, and it has to come before the send for
    // the message to be noted.
    loading->messages();
    loading->sendMessage(QStringLiteral("sent"));

    ASSERT_TRUE(waitUntil([&] { return !failures->types.empty() && !loading->isSendingMessage(); }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(failures->types, std::vector<int>{RetrieveMessageDelegate::FirstPage});
    EXPECT_EQ(loading->findAll(), nullptr);
    EXPECT_TRUE(loading->findAllMerges().isEmpty());
    // Forgetting the noted sends clears only the bookkeeping of the load; the message itself stays
    // in the list.
    EXPECT_EQ(contentsOf(loading->messages()), QStringList({"sent"}));
}

class AbstractTextConversationDraftTest : public ArchiveTest { };

TEST_F(AbstractTextConversationDraftTest, ADraftOfASavedConversationGoesThroughTheArchive)
{
    // The italic range covers the first four characters, "half". It makes the comparison below
    // check that attributes survive the archive as well as the text.
    const AttributedString typed(QStringLiteral("half a thought"), {{0, 4, {{"italic", true}}}});
    const auto attachment = std::make_shared<Attachment>();
    attachment->setFileName(QStringLiteral("notes.txt"));
    const auto conversation = TestConversation::make(7);
    conversation->saveDraftMessageWithAttributedString(typed, attachment);
    ASSERT_NE(conversation->draftMessage(), nullptr);
    EXPECT_TRUE(conversation->draftMessage()->clientUUID().isNull());
    // The draft is archived in the background, so that work has to finish before a second copy of
    // the conversation looks for it.
    drainBackground();

    // Another copy of the conversation (after a restart) finds the draft, which leaves the archive.
    const auto reopened = TestConversation::make(7);
    const auto draft = reopened->loadDraftMessage();
    ASSERT_NE(draft, nullptr);
    EXPECT_EQ(draft->rawContentAttributedString(), typed);
    ASSERT_NE(draft->attachment(), nullptr);
    EXPECT_EQ(draft->attachment()->fileName(), "notes.txt");
    // Taking the draft out of the archive is finished only after the main queue has run, so the
    // archive is not checked before that.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
    EXPECT_EQ(reopened->loadDraftMessage(), draft) << "the one in memory when the archive has none";
}

TEST_F(AbstractTextConversationDraftTest, NoDraftLeavesTheArchivedOneAndClearingRemovesBoth)
{
    const auto conversation = TestConversation::make(7);
    conversation->saveDraftMessageWithAttributedString(AttributedString(QStringLiteral("kept")), nullptr);
    drainBackground();

    // Saving no text and no attachment drops the draft in memory but does not touch the archive,
    // which still holds the one for "kept".
    conversation->saveDraftMessageWithAttributedString(AttributedString(), nullptr);
    drainBackground();
    EXPECT_EQ(conversation->draftMessage(), nullptr);
    EXPECT_EQ(DraftMessageArchive::allDravoModelArchives().size(), 1);

    conversation->saveDraftMessageWithAttributedString(AttributedString(QStringLiteral("again")), nullptr);
    drainBackground();
    // Clearing, in contrast to saving nothing, removes the archived draft too. The load at the end
    // therefore finds nothing in either place.
    conversation->clearDraftMessage();
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(conversation->draftMessage(), nullptr);
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
    EXPECT_EQ(conversation->loadDraftMessage(), nullptr);
}

TEST_F(AbstractTextConversationDraftTest, ANewConversationKeepsItsDraftInMemoryOnly)
{
    // Without an id the conversation does not archive its draft. The background work is still
    // drained first, so that a write would show up in the check.
    const auto conversation = TestConversation::make(std::nullopt);
    conversation->saveDraftMessageWithAttributedString(AttributedString(QStringLiteral("unsaved")), nullptr);
    drainBackground();
    EXPECT_TRUE(DraftMessageArchive::allDravoModelArchives().isEmpty());
    ASSERT_NE(conversation->loadDraftMessage(), nullptr);
    EXPECT_EQ(conversation->loadDraftMessage()->rawContentAttributedString().string(), "unsaved");
}

TEST(AbstractTextConversationTest, SameProfilesIgnoreTheSignedInUserAndOrder)
{
    // Has to stay in scope for the whole test, since the comparison leaves out whoever is signed
    // in, here the profile with id 1.
    ScopedCurrentProfile signedIn(profileWithId(1));
    const struct {
        std::initializer_list<qint64> participants;
        std::initializer_list<qint64> asked;
        bool expected;
    } cases[] = {
        {{1, 2, 3}, {3, 2}, true}, {{1, 2, 3}, {2, 1, 3}, true}, {{2, 3}, {1, 3, 2}, true},
        {{1, 2, 3}, {2}, false},   {{1, 2}, {2, 4}, false},      {{1}, {1}, true},
    };
    // Each case runs with and without profile ids kept by the conversation, and both ways must
    // give the same answer.
    for (const bool ownList : {false, true}) {
        for (const auto& each : cases) {
            const auto conversation = TestConversation::make(1);
            conversation->keepsNoProfileIds = ownList;
            conversation->setProfiles(profilesWithIds(each.participants));
            EXPECT_EQ(conversation->hasSameProfiles(profilesWithIds(each.asked)), each.expected)
                << "case " << (&each - cases) << (ownList ? " without profile ids" : "");
        }
    }
}

TEST(AbstractTextConversationTest, ConversationsAreFoundByParticipants)
{
    ScopedCurrentProfile signedIn(profileWithId(1));
    QList<std::shared_ptr<TestConversation>> conversations;
    for (const auto& participants : {profilesWithIds({1, 2}), profilesWithIds({1, 2, 3}), profilesWithIds({1, 4})}) {
        // The size is read before the new conversation is appended, so the ids are 10, 11 and 12.
        conversations << TestConversation::make(conversations.size() + 10);
        conversations.last()->setProfiles(participants);
    }
    EXPECT_EQ(textConversationWithProfiles(conversations, profilesWithIds({1, 3, 2})), conversations[1]);
    // Asking for 4 alone finds the conversation of 1 and 4, because the signed-in user need not be
    // named.
    EXPECT_EQ(textConversationWithProfiles(conversations, profilesWithIds({4})), conversations[2]);
    // The whole set has to match: 3 takes part in the second conversation, but so does 2, who was
    // not asked for.
    EXPECT_EQ(textConversationWithProfiles(conversations, profilesWithIds({3})), nullptr);
    EXPECT_EQ(textConversationWithProfileId(conversations, 3), conversations[1]);
    // Looking up a single id needs only participation. Profile 2 is in the first two
    // conversations, and the one earlier in the list is returned.
    EXPECT_EQ(textConversationWithProfileId(conversations, 2), conversations[0]);
    EXPECT_EQ(textConversationWithProfileId(conversations, 9), nullptr);
    EXPECT_EQ(textConversationWithProfileId(conversations, std::nullopt), nullptr);
    EXPECT_EQ(conversations[1]->profileIds(), (QList<qint64>{1, 2, 3}));
}

TEST(AbstractTextConversationTest, OrdersByLastMessageIdAndByTitle)
{
    // All conversations get the same id, so only the last message or the title can order them. A
    // last message without an id and no last message at all are separate cases, hence the extra
    // flag.
    const auto withLast = [](const char* title, std::optional<qint64> lastId, bool hasLastMessage = true) {
        auto conversation = TestConversation::make(1);
        conversation->titleText = QString::fromUtf8(title);
        if (hasLastMessage)
            conversation->setLastMessage(TestTextMessage::make(lastId));
        return conversation;
    };
    // The cast is unchecked and relies on the sort having dropped everything that is not a
    // conversation, which the last case tests by putting a message in the list.
    const auto titles = [](const QList<ModelPtr>& list) {
        QStringList result;
        for (const auto& each : list)
            result << std::static_pointer_cast<TestConversation>(each)->title();
        return result;
    };
    const struct {
        QList<ModelPtr> list;
        QStringList expected;
    } cases[] = {
        {{withLast("a", 1), withLast("c", 3), withLast("b", 2)}, {"c", "b", "a"}},
        // A last message without id keeps its place before what came after it.
        {{withLast("five", 5), withLast("none", std::nullopt), withLast("nine", 9)}, {"nine", "five", "none"}},
        {{withLast("none", std::nullopt), withLast("five", 5), withLast("nine", 9)}, {"none", "nine", "five"}},
        {{withLast("no last", std::nullopt, false), withLast("two", 2)}, {"no last", "two"}},
        // Only conversations are kept.
        {{TestTextMessage::make(4), withLast("one", 1)}, {"one"}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(titles(textConversationsSortedByLastMessageIdReverse(each.list)), each.expected);

    // The two spellings of alpha differ only in case and must both come before "beta", the
    // capitalised one first, as in the input.
    const QList<std::shared_ptr<TestConversation>> byTitle{withLast("beta", 1), withLast("Alpha", 2),
                                                           withLast("alpha", 3)};
    QStringList sorted;
    for (const auto& each : textConversationsSortedByTitle(byTitle))
        sorted << each->title();
    EXPECT_EQ(sorted, QStringList({"Alpha", "alpha", "beta"}));
}

} // namespace abstract_text_conversation_test
} // namespace kivo::test
