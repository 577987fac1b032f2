// The navigator in the main window's left pane: selections reach the main window's chat views (the
// active conversation again makes none, nothing is marked read while the application is behind,
// a new conversation opens the recipients' view until it has recipients), the chat view shows a
// favourite's new state once the service answered, and the first-run tour
// is offered when the lists answer, never over an onboarding banner.

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/Navigator/NavigatorTableView.h"
#include "common/Models/People/ProfileSettings.h"
#include "tests/app/Navigator/NavigatorMainWindowTestSupport.h"

namespace kivo::test {
namespace navigator_main_window_test {

class NavigatorMainWindowTest : public NavigatorInMainWindowTest {
protected:
    void SetUp() override
    {
        NavigatorInMainWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        chatViews = std::make_shared<ChatViewFactoryDouble>(log);
        MainWindowController::registerChatViewFactory(chatViews);
    }
    bool listsLoaded() const
    {
        NavigatorViewController* shown = mainNavigator();
        return shown && shown->initialChatRoomsLoaded() && shown->initialFavoriteConversationsLoaded()
            && shown->initialRecentConversationsLoaded() && shown->hasLoadedJoinableMeetings();
    }
    // Clicks the row as the user does; the navigator shows it on the event loop's next turn.
    void clickRow(int row)
    {
        NavigatorTableView* table = mainNavigator()->tableView();
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center() - QPoint(40, 0));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ChatViewFactoryDouble> chatViews;
};

TEST_F(NavigatorMainWindowTest, SelectionsReachTheMainWindowsChatViews)
{
    serve({}, {}, {entryJson(30, 202, "Bo", 1), entryJson(31, 203, "Cy", 1)});
    openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return listsLoaded(); }));
    // The navigator fills the left pane in place of the label, and chose its default tab.
    EXPECT_EQ(main->navigatorView()->findChild<NavigatorTableView*>(), mainNavigator()->tableView());
    ASSERT_TRUE(waitUntil([&] { return log.contains("make text conversation 30"); })) << log.join(", ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return requested("POST", "/text_conversations/30/read").size() == 1; }));

    // The active row again: no new chat view.
    log.clear();
    const NavigatorSectionCounts counts = mainNavigator()->sectionCounts();
    clickRow(navigatorRowForSection(counts, kNavigatorRecentMessages, 0));
    mainNavigator()->showConversation(mainNavigator()->activeConversation());
    EXPECT_TRUE(log.filter("make ").isEmpty()) << log.join(", ").toStdString();

    // Behind other applications: shown, not marked read.
    applicationActive = false;
    clickRow(navigatorRowForSection(counts, kNavigatorRecentMessages, 1));
    EXPECT_TRUE(waitUntil([&] { return log.contains("make text conversation 31"); })) << log.join(", ").toStdString();
    settle();
    EXPECT_TRUE(requested("POST", "/text_conversations/31/read").isEmpty());

    // A new conversation: the recipients' view; with recipients, a conversation's view.
    log.clear();
    main->createNewConversation();
    EXPECT_TRUE(log.contains("make new conversation new")) << log.join(", ").toStdString();
    auto ada = std::make_shared<Profile>();
    ada->setModelId(201);
    ada->setFullName("Ada Quill");
    log.clear();
    main->showConversationWithProfiles({me, ada});
    EXPECT_TRUE(log.contains("make text conversation new")) << log.join(", ").toStdString();
}

TEST_F(NavigatorMainWindowTest, TheChatViewShowsTheFavouriteStateOnceTheServiceAnswered)
{
    using Response = FakeRestService::Response;
    serve({}, {}, {entryJson(30, 202, "Bo")});
    ASSERT_TRUE(
        service().addRoute("POST", "/text_conversations/30/favorite", Response::json(entryJson(30, 202, "Bo"))));
    ASSERT_TRUE(
        service().addRoute("POST", "/text_conversations/30/unfavorite", Response::json(entryJson(30, 202, "Bo"))));
    openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return listsLoaded() && log.contains("make text conversation 30"); }));
    const auto shown = mainNavigator()->activeConversation();
    ASSERT_NE(shown, nullptr);

    for (const bool favourite : {true, false}) {
        SCOPED_TRACE(favourite ? "added" : "removed");
        log.clear();
        if (favourite)
            mainNavigator()->addFavoriteConversation(shown);
        else
            mainNavigator()->removeFavoriteConversation(shown);
        EXPECT_TRUE(log.filter("updateHeader").isEmpty()) << "not before the answer";
        ASSERT_TRUE(waitUntil([&] { return mainNavigator()->isConversationInFavorites(shown) == favourite; }));
        EXPECT_TRUE(waitUntil([&] { return !log.filter("updateHeader").isEmpty(); })) << log.join(", ").toStdString();
    }
}

TEST_F(NavigatorMainWindowTest, TheTourIsOfferedOnTheListsAnswersNeverOverAnOnboardingBanner)
{
    UserDefaults::standardUserDefaults().setBool(false, QString::fromLatin1(kShowedCoachMarkTutorialKey));
    serve({}, {}, {});
    for (const bool banner : {true, false}) {
        SCOPED_TRACE(banner ? "with a banner" : "without");
        main.reset();
        openMainWindow();
        ASSERT_TRUE(waitUntil([&] { return listsLoaded(); }));
        // The window made for these tests has the tips off; on now, the next answer offers the tour.
        me->profileSettings()->setDisableGettingStartedTips(false);
        if (banner) {
            // No mobile device: the banner offering the mobile application.
            ASSERT_TRUE(service().addRoute("GET", "/clients", FakeRestService::Response::json(QJsonArray{})));
            OnboardingTaskManager::sharedManager().checkForTasks(true);
            ASSERT_TRUE(waitUntil([] { return OnboardingTaskManager::sharedManager().isOnboardingTaskVisible(); }));
        }
        const qsizetype asked = requested("GET", "/joinable_meetings").size();
        mainNavigator()->loadJoinableMeetings();
        ASSERT_TRUE(waitUntil([&] { return requested("GET", "/joinable_meetings").size() == asked + 1; }));
        settle();
        EXPECT_EQ(main->coachMarkWindowController() != nullptr, !banner);
        if (CustomStickyNotificationController* shown = OnboardingTaskManager::sharedManager().banner())
            shown->close();
        ASSERT_TRUE(waitUntil([] { return !OnboardingTaskManager::sharedManager().isOnboardingTaskVisible(); }));
        OnboardingTaskManager::sharedManager().reset();
    }
}

} // namespace navigator_main_window_test
} // namespace kivo::test
