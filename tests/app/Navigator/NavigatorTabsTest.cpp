// The navigator's tabs against the fake service: the default tab chosen at start-up once every
// list answered, the recent rows (25 at most, never a favourite), closing tabs of each kind, stepping
// through them, favourites dragged into place with their saved position, and the room tabs stored
// per profile.

#include "common/Models/Conversations/SearchResultsList.h"
#include "tests/app/Navigator/NavigatorTestSupport.h"

#include <QJsonDocument>

namespace kivo::test {
namespace navigator_tabs_test {

using NavigatorTabsTest = NavigatorTest;

TEST_F(NavigatorTabsTest, StartUpShowsTheDefaultTabOnceEveryListAnswered)
{
    const struct {
        const char* what;
        QJsonArray rooms, favorites, recent;
        const char* shown;
    } cases[] = {
        // Rooms the service lists open their tabs in front, one after the other: the last listed first.
        {"first room tab",
         {roomJson(5, "Design"), roomJson(6, "Ops")},
         {entryJson(20, 201, "Ada")},
         {entryJson(30, 202, "Bo")},
         "select 6"},
        {"first favourite",
         {},
         {entryJson(20, 201, "Ada"), entryJson(21, 203, "Cy")},
         {entryJson(30, 202, "Bo")},
         "select 20"},
        {"first recent", {}, {}, {entryJson(30, 202, "Bo"), entryJson(31, 203, "Cy")}, "select 30"},
        {"nothing: home", {}, {}, {}, "home"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        navigator.reset();
        log.clear();
        TextConversationsManager::sharedInstance()->reset();
        ASSERT_TRUE(service().reset());
        serve(c.rooms, c.favorites, c.recent);
        makeNavigator();
        ASSERT_TRUE(waitUntil([&] { return log.contains(QString::fromLatin1(c.shown)); }))
            << log.join(", ").toStdString();
        // Chosen once, and the tour offered on the lists' answers.
        EXPECT_EQ(log.count(QString::fromLatin1(c.shown)), 1) << log.join(", ").toStdString();
        EXPECT_TRUE(log.contains("tour"));
    }
}

TEST_F(NavigatorTabsTest, RecentRowsStopAtTwentyFiveAndLeaveOutFavorites)
{
    QJsonArray recent{entryJson(20, 201, "Ada")}; // also a favourite
    for (int i = 0; i < 26; ++i)
        recent.append(entryJson(30 + i, 300 + i, QStringLiteral("Person %1").arg(i)));
    serve({}, {entryJson(20, 201, "Ada")}, recent);
    makeNavigator();
    const NavigatorSectionCounts counts = navigator->sectionCounts();
    EXPECT_EQ(counts[kNavigatorFavorites], 1);
    EXPECT_EQ(counts[kNavigatorRecentMessages], 25); // 26 others, one left off
    const auto visible = navigator->visibleRecentTextConversationTabs();
    EXPECT_EQ(*visible.first()->modelId(), 30); // the service's order, newest first
    for (const auto& conversation : visible)
        EXPECT_NE(*conversation->modelId(), 20);
    EXPECT_EQ(navigator->model()->rowCount(), navigatorRowCount(counts));
}

TEST_F(NavigatorTabsTest, ClosingTabsFollowsTheirSectionsRules)
{
    serve({roomJson(6, "Ops"), roomJson(5, "Design")}, {}, {entryJson(30, 202, "Bo"), entryJson(31, 203, "Cy")});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 5"); }));
    ASSERT_EQ(navigator->activeRoomTabs(), (QList<qint64>{5, 6}));

    // A recent tab: hidden on the service, and the next recent one shown in its place.
    navigator->showConversation(navigator->visibleRecentTextConversationTabs().first());
    navigator->closeActiveConversation();
    ASSERT_TRUE(waitUntil([&] { return requested("POST", "/text_conversations/30/hide").size() == 1; }));
    EXPECT_EQ(navigator->recentConversationTabs(), QList<qint64>{31});
    EXPECT_EQ(nameOf(navigator->activeConversation()), "31");

    // An unsaved new conversation: its tab goes, nothing is sent.
    const qsizetype before = service().requests().size();
    navigator->createNewConversation();
    EXPECT_TRUE(log.contains("create new"));
    ASSERT_TRUE(navigator->isNewConversationHighlighted());
    navigator->closeActiveConversation();
    EXPECT_FALSE(navigator->newConversation());
    settle();
    EXPECT_EQ(service().requests().size(), before);

    // A search row with room tabs left: the first room tab shows, whichever row was active.
    navigator->performSearch("from:201", "Ada");
    EXPECT_EQ(navigator->sectionCounts()[kNavigatorSearchResults], 1);
    log.clear();
    navigator->closeTabAtIndex(navigatorRowForSection(navigator->sectionCounts(), kNavigatorSearchResults, 0));
    EXPECT_EQ(log, QStringList{"select 5"});

    // Room tabs: the service is told; the last one closed while active leaves the home screen.
    navigator->closeConversation(navigator->chatRoomWithModelId(5));
    EXPECT_EQ(nameOf(navigator->activeConversation()), "6");
    log.clear();
    navigator->closeActiveConversation();
    EXPECT_TRUE(navigator->activeRoomTabs().isEmpty());
    EXPECT_TRUE(log.contains("home")) << log.join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return requested("POST", "/chat_rooms/5/close_tab").size() == 1
            && requested("POST", "/chat_rooms/6/close_tab").size() == 1;
    })) << requested("POST", "/chat_rooms/").join(", ").toStdString();
    // A header closes nothing.
    navigator->closeTabAtIndex(0);
    EXPECT_EQ(navigator->recentConversationTabs(), QList<qint64>{31});
}

TEST_F(NavigatorTabsTest, WhatTheChatViewTellsThroughTheInterfaceReachesTheNavigator)
{
    serve({roomJson(5, "Design")}, {}, {entryJson(30, 202, "Bo"), entryJson(31, 203, "Cy")});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return navigator->recentConversationTabs().size() == 2; }));
    ASSERT_EQ(navigator->recentConversationTabs(), (QList<qint64>{30, 31}));
    ConversationNavigator& asSeenByTheChatView = *navigator;

    // A message for the older conversation moves it to the front; a room has no such place.
    const std::shared_ptr<AbstractTextConversation> older = navigator->visibleRecentTextConversationTabs().last();
    asSeenByTheChatView.bubbleConversation(older);
    EXPECT_EQ(navigator->recentConversationTabs(), (QList<qint64>{31, 30}));
    asSeenByTheChatView.bubbleConversation(navigator->chatRoomWithModelId(5));
    EXPECT_EQ(navigator->recentConversationTabs(), (QList<qint64>{31, 30}));

    // A search hit's conversation is shown like any other.
    asSeenByTheChatView.showConversationFromSearchResults(older);
    EXPECT_EQ(nameOf(navigator->activeConversation()), "31");
}

TEST_F(NavigatorTabsTest, SteppingWrapsPastHeadersAndStartsFromTheDefaultTab)
{
    serve({roomJson(5, "Design")}, {entryJson(20, 201, "Ada")}, {entryJson(30, 202, "Bo")});
    makeNavigator();
    ASSERT_TRUE(waitUntil([&] { return log.contains("select 5"); }));
    navigator->activateNextTab(); // room -> favourite, over its header
    EXPECT_EQ(nameOf(navigator->activeConversation()), "20");
    navigator->activateNextTab(); // favourite -> recent
    navigator->activateNextTab(); // wraps to the room
    EXPECT_EQ(nameOf(navigator->activeConversation()), "5");

    // Nothing selected: Next only picks the default tab; Previous picks it and steps back (wrapping).
    navigator->deselectAnyTab();
    navigator->activateNextTab();
    EXPECT_EQ(nameOf(navigator->activeConversation()), "5");
    navigator->deselectAnyTab();
    navigator->activatePreviousTab();
    EXPECT_EQ(nameOf(navigator->activeConversation()), "30");
}

TEST_F(NavigatorTabsTest, DraggedFavoritesSaveTheirPlaceCountedFromOne)
{
    serve({}, {entryJson(20, 201, "Ada"), entryJson(21, 202, "Bo"), entryJson(22, 203, "Cy")},
          {entryJson(30, 204, "Dee")});
    makeNavigator();
    auto rowOf = [&](int section, int item) {
        return navigatorRowForSection(navigator->sectionCounts(), section, item);
    };

    // The first favourite dropped above "Recent Messages": last, saved at the list's length.
    ASSERT_TRUE(navigator->beginDragAtRow(rowOf(kNavigatorFavorites, 0)));
    ASSERT_TRUE(navigator->dropAboveRow(rowOf(kNavigatorRecentMessages, -1)));
    EXPECT_EQ(navigator->favoriteConversationTabs(), (QList<qint64>{21, 22, 20}));
    // The last one dropped above the first.
    ASSERT_TRUE(navigator->beginDragAtRow(rowOf(kNavigatorFavorites, 2)));
    ASSERT_TRUE(navigator->dropAboveRow(rowOf(kNavigatorFavorites, 0)));
    EXPECT_EQ(navigator->favoriteConversationTabs(), (QList<qint64>{20, 21, 22}));
    // Refused places: onto the recent rows, above the header; a recent row cannot be dragged.
    ASSERT_TRUE(navigator->beginDragAtRow(rowOf(kNavigatorFavorites, 1)));
    EXPECT_FALSE(navigator->dropAboveRow(rowOf(kNavigatorRecentMessages, 0)));
    EXPECT_FALSE(navigator->dropAboveRow(rowOf(kNavigatorFavorites, -1)));
    EXPECT_FALSE(navigator->beginDragAtRow(rowOf(kNavigatorRecentMessages, 0)));

    ASSERT_TRUE(waitUntil([&] { return requested("PUT", "/favorite_text_conversations/").size() == 2; }));
    QStringList saved;
    for (const FakeRestService::Request& request : service().requests())
        if (request.method == "PUT" && request.path.startsWith("/favorite_text_conversations/"))
            saved << request.path + " "
                    + QString::number(request.json["favorite_text_conversation"]["position"].toInteger());
    EXPECT_EQ(saved, (QStringList{"/favorite_text_conversations/20 3", "/favorite_text_conversations/20 1"}));
}

TEST_F(NavigatorTabsTest, RoomTabsAreStoredPerProfile)
{
    serve({roomJson(5, "Design"), roomJson(6, "Ops"), roomJson(7, "Lab")}, {}, {});
    // The stored order comes first; rooms the service lists beside it open in front.
    UserDefaults::standardUserDefaults().setString(QStringLiteral("{\"101\":[6,5,99]}"),
                                                   QString::fromLatin1(kOrderedRoomTabsKey));
    makeNavigator();
    EXPECT_EQ(navigator->activeRoomTabs(), (QList<qint64>{7, 6, 5}));
    navigator->saveTabs();
    const QJsonObject stored =
        QJsonDocument::fromJson(
            UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kOrderedRoomTabsKey)).toUtf8())
            .object();
    EXPECT_EQ(stored, (QJsonObject{{"101", QJsonArray{7, 6, 5}}}));
    EXPECT_EQ(NavigatorViewController::unarchivedActiveRoomTabs(), (QList<qint64>{7, 6, 5}));

    // Another profile signed in starts without stored tabs; sign-out removes them.
    auto other = std::make_shared<Profile>();
    other->setModelId(102);
    Session::setCurrentSession(other);
    EXPECT_EQ(NavigatorViewController::unarchivedActiveRoomTabs(), std::nullopt);
    Session::setCurrentSession(me);
    NavigatorViewController::clearTabs();
    EXPECT_EQ(NavigatorViewController::unarchivedActiveRoomTabs(), std::nullopt);
}

} // namespace navigator_tabs_test
} // namespace kivo::test
