// Message search against the fake REST service: the subheaders and totals, each hit's context read
// by the class its target type names, one request of each kind at a time, and failed pages.

#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/Conversations/TextMessage.h"
#include "tests/support/AccountTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonArray>

namespace kivo::test {
namespace search_results_list_test {

const QString kSearchPath = QStringLiteral("/v1/search_results");

// `count` hits of text messages, one context message each, ids from `firstId` on.
QJsonArray hits(int count, qint64 firstId = 1)
{
    // The hit's target and its context message share an id 100 above the hit's own: hits(20, 51)
    // gives hits 51 to 70 with messages 151 to 170. Pages made with ranges of firstId that do not
    // overlap therefore share no message.
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject{{"id", firstId + i},
                        {"display_name", "Ada"},
                        {"parent_type", "TextConversation"},
                        {"parent_id", 5},
                        {"target_type", "TextMessage"},
                        {"target_id", 100 + firstId + i},
                        {"context", QJsonArray{QJsonObject{{"id", 100 + firstId + i}, {"content", "budget"}}}}});
    return list;
}

class SearchResultsListTest : public AccountRecordTest {
protected:
    // Lists the page value of each search request in the order they were received. A request
    // without one yields an empty string, which is how a first page appears in the result.
    QStringList pagesAsked()
    {
        QStringList pages;
        for (const FakeRestService::Request& request : service().requests())
            if (request.path == kSearchPath)
                pages << request.query.value("page").toVariant().toString();
        return pages;
    }
};

TEST_F(SearchResultsListTest, SubheadersCountTheHitsFound)
{
    // The cases sit on the edges of the wording: none, the singular, the last exact count at 49,
    // and 50, where the plus sign appears.
    const struct {
        int hits;
        const char* subheader;
    } cases[] = {
        {0, "No Messages Found"}, {1, "1 Message Found"}, {49, "49 Messages Found"}, {50, "50+ Messages Found"}};
    // Each round sets the route for the same path again and makes a new list, so no count carries
    // over from the round before.
    for (const auto& c : cases) {
        ASSERT_TRUE(service().addRoute("GET", kSearchPath, Response::json(hits(c.hits))));
        const auto list = SearchResultsList::initWithSearch("budget", "“budget”");
        // Reading the subheader and the title must not start the search: with a first page already
        // under way, the load below would return null.
        EXPECT_EQ(list->subheader(), "Searching...");
        EXPECT_EQ(list->title(), "“budget”");
        EXPECT_NE(list->loadMessagesFirstPage(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return list->isFirstPageLoaded(); }));
        EXPECT_EQ(list->subheader(), c.subheader) << c.hits;
        EXPECT_EQ(list->totalCount(), quint64(c.hits));
        EXPECT_EQ(list->hits().size(), c.hits);
    }
    // The search text goes out as given in the first argument; the second one, with the quotation
    // marks, is what title() shows.
    EXPECT_EQ(service().requests().last().query.value("query").toString(), "budget");
}

TEST_F(SearchResultsListTest, FiftyThenTwentyMakeSeventyAndAFailedPageIsSkipped)
{
    // The answers are used up one per request, in this order: hits 1 to 50, hits 51 to 70, a
    // failure, hits 71 to 73.
    ASSERT_TRUE(service().addRoute("GET", kSearchPath,
                                   {Response::json(hits(50)), Response::json(hits(20, 51)),
                                    Response::json(QJsonObject{{"error", "busy"}}, 500), Response::json(hits(3, 71))}));
    const auto list = SearchResultsList::initWithSearch("budget", "budget");
    EXPECT_NE(list->loadMessagesFirstPage(), nullptr);
    EXPECT_EQ(list->loadMessagesFirstPage(), nullptr) << "one first page at a time";
    ASSERT_TRUE(waitUntil([&] { return list->isFirstPageLoaded(); }));
    EXPECT_EQ(list->subheader(), "50+ Messages Found");

    EXPECT_NE(list->loadMessagesNextPage(), nullptr);
    EXPECT_EQ(list->loadMessagesNextPage(), nullptr) << "one next page at a time";
    // The wait is for the end of loading and not for a number of hits, so the same form also
    // serves for the page that fails below.
    ASSERT_TRUE(waitUntil([&] { return !list->loadingNextPage(); }));
    EXPECT_EQ(list->totalCount(), 70u);
    // The plus sign is gone because the second page brought 20 hits, and 50 + 20 = 70 is now shown
    // as an exact count.
    EXPECT_EQ(list->subheader(), "70 Messages Found");
    EXPECT_EQ(list->messages().size(), 70) << "the hits' messages";

    EXPECT_NE(list->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->loadingNextPage(); }));
    // The exact wording of the failure is left open; the test asks just that some text replaces
    // the count.
    EXPECT_FALSE(list->subheader().contains("Found")) << list->subheader().toStdString();
    EXPECT_FALSE(list->subheader().isEmpty());
    EXPECT_EQ(list->hits().size(), 70) << "the hits shown stay";
    // The page number moved on although page 3 failed, so this call asks for page 4 and gets the
    // last answer: 70 + 3 = 73 hits.
    EXPECT_NE(list->loadMessagesNextPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->loadingNextPage(); }));
    EXPECT_EQ(pagesAsked(), QStringList({"", "2", "3", "4"})) << "the failed page is not asked again";
    EXPECT_EQ(list->hits().size(), 73);

    // A first page that comes again replaces the hits.
    ASSERT_TRUE(service().addRoute("GET", kSearchPath, Response::json(hits(2, 200))));
    // isFirstPageLoaded() already turned true with the first load and could not tell when this one
    // ends, so the wait looks at loadingFirstPage().
    EXPECT_NE(list->loadMessagesFirstPage(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->loadingFirstPage(); }));
    EXPECT_EQ(list->hits().size(), 2);
    EXPECT_EQ(list->subheader(), "2 Messages Found");
}

TEST_F(SearchResultsListTest, EachHitIsReadByTheClassItsTargetNames)
{
    LogCapture log;
    // One hit for each of two known target types and one of an unknown type. The room hit has two
    // context messages, one without a "chat_room" and one with it, and both have to be read.
    const QJsonArray mixed{
        QJsonObject{
            {"id", 1},
            {"target_type", "TextMessage"},
            {"parent_type", "TextConversation"},
            {"parent_id", 5},
            {"context", QJsonArray{QJsonObject{{"id", 11}, {"content", "in a conversation"}, {"state", "read"}}}}},
        QJsonObject{
            {"id", 2},
            {"target_type", "ChatRoomMessage"},
            {"parent_type", "ChatRoom"},
            {"parent_id", 7},
            {"context",
             QJsonArray{QJsonObject{{"id", 21}, {"content", "in a room"}},
                        QJsonObject{{"id", 22}, {"content", "and after"}, {"chat_room", QJsonObject{{"id", 7}}}}}}},
        QJsonObject{{"id", 3}, {"target_type", "Mystery"}, {"context", QJsonArray{QJsonObject{{"id", 31}}}}},
    };
    ASSERT_TRUE(service().addRoute("GET", kSearchPath, Response::json(mixed)));
    const auto list = SearchResultsList::initWithSearch("in", "in");
    list->messages(); // the first read asks for the first page
    ASSERT_TRUE(waitUntil([&] { return list->isFirstPageLoaded(); }));
    const auto found = list->hits();
    ASSERT_EQ(found.size(), 3);
    ASSERT_EQ(found[0]->context().size(), 1);
    const auto textMessage = std::dynamic_pointer_cast<TextMessage>(found[0]->context().first());
    ASSERT_NE(textMessage, nullptr);
    // The state comes through as well as the id and content, which shows that the text message's
    // own attributes were read.
    EXPECT_EQ(textMessage->state(), "read");
    EXPECT_EQ(found[0]->parentId(), 5);
    ASSERT_EQ(found[1]->context().size(), 2);
    EXPECT_NE(std::dynamic_pointer_cast<ChatRoomMessage>(found[1]->context().last()), nullptr);
    // An unknown target type costs the hit its context and logs one error, but the hit itself
    // stays in the list.
    EXPECT_TRUE(found[2]->context().isEmpty());
    EXPECT_EQ(log.count(log::Level::Error, "unrecognized target_type \"Mystery\""), 1);
    // This 3 counts hits, the unknown one included. The three contents below are a different sum:
    // 1 + 2 + 0 context messages.
    EXPECT_EQ(list->totalCount(), 3u) << "hits counted as they came";
    QStringList contents;
    for (const auto& message : list->messages())
        contents << message->content();
    EXPECT_EQ(contents, QStringList({"in a conversation", "in a room", "and after"}));
}

TEST_F(SearchResultsListTest, AListDroppedMeanwhileDiscardsTheAnswer)
{
    LogCapture log;
    Response slow = Response::json(hits(1));
    // The delay keeps the answer away until well after the list below has been destroyed.
    slow.delayMs = 300;
    ASSERT_TRUE(service().addRoute("GET", kSearchPath, slow));
    // No variable holds the list, so the last reference owned here goes at the end of this
    // statement while the request is still open. A pending request that kept its list alive would
    // make the expected warning fail to appear.
    SearchResultsList::initWithSearch("gone", "gone")->loadMessagesFirstPage();
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(log.count(log::Level::Warning, "strongSelf is nil! Search results discarded"), 1);
}

} // namespace search_results_list_test
} // namespace kivo::test
