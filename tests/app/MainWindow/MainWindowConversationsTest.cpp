// The main window over doubles of its navigator and chat views: the content area switching to a
// chat view only after the draft was saved, the old chat view cleaned up, home on an empty content
// area; the main window's menu rules and the actions it hands on; Close through the installed menu;
// the idle device it observes; tear-down clearing every delegate it holds; and the order in which
// the signed-in user's windows close when the sign-in window comes back.

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/SignIn/LoginManager.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/WindowSheets.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Services/KivoConnectivityManager.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>

namespace kivo::test {
namespace main_window_conversations_test {

template <typename T>
std::shared_ptr<T> record(qint64 id)
{
    auto made = std::make_shared<T>();
    if (id)
        made->setModelId(id);
    return made;
}

// A signed-in user's main window with the application's menu bar, shown offscreen, the navigator
// and chat views doubles writing into `log`.
class MainWindowConversationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
        main = makeSignedInMainWindow(host, delegate, QStringLiteral("Demo User"));
        main->window()->resize(1024, 680);
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }
    void TearDown() override
    {
        if (main)
            if (QWidget* sheet = WindowSheets::attachedSheet(main->window()))
                WindowSheets::endSheet(sheet, 0);
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Session::setCurrentSession(nullptr);
        UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
    }

    // Gives the window its navigator and chat-view factory doubles.
    void attachDoubles()
    {
        auto made = std::make_unique<NavigatorDouble>(log);
        navigator = made.get();
        main->setNavigator(std::move(made));
        main->setChatViewFactory(std::make_shared<ChatViewFactoryDouble>(log));
        log.clear();
    }
    void select(const std::shared_ptr<AbstractTextConversation>& conversation)
    {
        log.clear();
        main->navigatorDidSelectConversation(*navigator, conversation);
    }
    QAction* menuItem(const char* action) const
    {
        for (QAction* item : main->window()->menuBar()->findChildren<QAction*>())
            if (item->property("action").toString() == QLatin1String(action))
                return item;
        return nullptr;
    }

    QStringList log;
    RecordingHost host;
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
    NavigatorDouble* navigator = nullptr;
    const std::shared_ptr<TextConversation> text = record<TextConversation>(501);
    const std::shared_ptr<ChatRoom> room = record<ChatRoom>(601);
    const std::shared_ptr<SearchResultsList> results = record<SearchResultsList>(701);
};

TEST_F(MainWindowConversationsTest, SwitchingSavesTheDraftFirstAndCleansUpTheChatViewItLeaves)
{
    // Without a navigator the left pane keeps its label, and a conversation opens nothing.
    auto* label = main->navigatorView()->findChild<QLabel*>(QStringLiteral("navigatorHeaderLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), "Conversations");

    attachDoubles();
    EXPECT_EQ(navigator->delegate, main.get());
    auto* pane = qobject_cast<QScrollArea*>(main->navigatorView());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->widget(), navigator->view());
    EXPECT_TRUE(navigator->view()->isVisible());
    EXPECT_FALSE(label->isVisible());
    navigator->tabs = {text, room};

    select(text);
    EXPECT_EQ(log, (QStringList{"make text conversation 501", "reloadDataAndScrollToBottom 501"}));
    ASSERT_NE(main->chatView(), nullptr);
    QPointer<QWidget> first = main->chatView()->view();
    EXPECT_EQ(main->contentView(), first.data());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(main->window()->focusWidget(), main->chatView()->messageTextView());
    EXPECT_FALSE(static_cast<ChatViewDouble*>(main->chatView())->messageTextEdit()->document()->isUndoAvailable());

    // Another conversation: the draft is kept before the new chat view is made; then the old one
    // gives up its roster, cleans up and goes with its view.
    select(room);
    EXPECT_EQ(log,
              (QStringList{"saveEditingMessage 501", "make chat room 601", "removeRoomRoster 501", "cleanUp 501",
                           "reloadDataAndScrollToBottom 601"}));
    EXPECT_FALSE(first);
    EXPECT_EQ(main->contentView(), main->chatView()->view());

    // Search results open in a search chat view; a chat view whose conversation has no tab keeps no
    // draft; nothing selected changes nothing.
    select(results);
    EXPECT_EQ(log,
              (QStringList{"saveEditingMessage 601", "make search results 701", "removeRoomRoster 601", "cleanUp 601",
                           "reloadDataAndScrollToBottom 701"}));
    select(text);
    EXPECT_EQ(log,
              (QStringList{"make text conversation 501", "removeRoomRoster 701", "cleanUp 701",
                           "reloadDataAndScrollToBottom 501"}));
    select(nullptr);
    EXPECT_TRUE(log.isEmpty());

    // A new conversation gets an editable chat view with the recipients field focused; only a text
    // conversation can be new.
    const auto fresh = record<TextConversation>(0);
    log.clear();
    main->navigatorDidCreateNewConversation(*navigator, room);
    EXPECT_TRUE(log.isEmpty());
    main->navigatorDidCreateNewConversation(*navigator, fresh);
    EXPECT_EQ(log, (QStringList{"saveEditingMessage 501", "make new conversation new", "cleanUp 501"}));
    EXPECT_EQ(main->window()->focusWidget(), main->chatView()->toTextView());

    // Home: the tabs deselected, the draft kept, the chat view cleaned up and dropped.
    navigator->tabs << fresh;
    log.clear();
    main->showHomeScreenView();
    EXPECT_EQ(log, (QStringList{"deselectAnyTab", "saveEditingMessage new", "cleanUp new"}));
    EXPECT_EQ(main->chatView(), nullptr);
    EXPECT_EQ(main->contentView(), main->homeScreenViewController());
}

TEST_F(MainWindowConversationsTest, HomeShowsOnAnEmptyContentAreaAChatViewStaysWhenTheMeetingWindowCloses)
{
    attachDoubles();
    navigator->tabs = {text};
    const auto closeMeetingWindow = [] {
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(kKivoMeetingWindowClosedNotification));
    };

    // The meeting pane takes the place of a chat view, after its draft; its end leaves home.
    select(text);
    log.clear();
    main->showMeetingOngoingViewControllerWithMeeting(std::make_shared<Meeting>());
    EXPECT_EQ(log, (QStringList{"saveEditingMessage 501", "cleanUp 501"}));
    EXPECT_EQ(main->chatView(), nullptr);
    log.clear();
    closeMeetingWindow();
    EXPECT_EQ(log, (QStringList{"deselectCallTab", "deselectAnyTab"}));
    EXPECT_EQ(main->contentView(), main->homeScreenViewController());

    // A chat view opened while the meeting window is still there stays when it closes.
    main->showMeetingOngoingViewControllerWithMeeting(std::make_shared<Meeting>());
    select(text);
    log.clear();
    closeMeetingWindow();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(main->meetingOngoingViewController(), nullptr);
    ASSERT_NE(main->chatView(), nullptr);
    EXPECT_EQ(main->contentView(), main->chatView()->view());
}

TEST_F(MainWindowConversationsTest, MenuRulesAndTheActionsHandedToTheNavigatorAndTheChatView)
{
    // Without a navigator, its actions reach nobody and its rules say no.
    main->activateNextTab();
    main->inviteToChatRoom();
    EXPECT_FALSE(main->validateMenuItem("inviteToChatRoom", 0));

    attachDoubles();
    navigator->tabs = {room};
    select(room);
    const struct {
        const char* action;
        int tag;
        bool navigatorEnables;
        bool openRoomOrAdmin;
        bool enabled;
    } rules[] = {
        // No rooms sheet in these windows.
        {"createChatRoom", 0, false, false, false},
        {"openChatRoom", 0, false, false, false},
        {"openRecentRoom", 0, false, false, true},
        {"", MainWindowController::kRecentRoomsLoadingTag, true, false, false},
        {"inviteToChatRoom", 0, false, false, false},
        {"inviteToChatRoom", 0, false, true, true},
        {"activateNextTab", 0, false, false, false},
        {"activateNextTab", 0, true, false, true},
        {"userSelectedAbout", 0, false, false, false},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(testing::Message() << rule.action << " tag " << rule.tag << " navigator "
                                        << rule.navigatorEnables);
        navigator->enabledActions =
            rule.navigatorEnables ? QStringList{QString::fromLatin1(rule.action)} : QStringList();
        navigator->openRoomOrAdmin = rule.openRoomOrAdmin;
        EXPECT_EQ(main->validateMenuItem(rule.action, rule.tag), rule.enabled);
    }

    log.clear();
    main->activateNextTab();
    main->activatePreviousTab();
    main->inviteToChatRoom();
    main->showChatRoomWithRoom(room);
    main->showConversationWithProfiles({std::make_shared<Profile>(), std::make_shared<Profile>()});
    QAction withRoom;
    withRoom.setData(QVariant::fromValue<ModelPtr>(record<ChatRoom>(602)));
    main->openRecentRoom(&withRoom);
    QAction empty;
    main->openRecentRoom(&empty);
    EXPECT_EQ(log,
              (QStringList{"activateNextTab", "activatePreviousTab", "inviteToChatRoom 601", "showConversation 601",
                           "showConversationForProfiles 2", "showConversation 602"}));

    // New settings of the shown room reach its chat view; another room's only reload the list.
    const auto renamed = record<ChatRoom>(601);
    renamed->setName(QStringLiteral("Design reviews"));
    log.clear();
    main->updateChatRoomSettings(renamed);
    main->updateChatRoomSettings(record<ChatRoom>(602));
    EXPECT_EQ(log, (QStringList{"updateHeader 601", "reloadTable", "reloadTable"}));
    EXPECT_EQ(room->name(), "Design reviews");

    // Signing out first closes the chat view's contact picker.
    log.clear();
    delegate.userSelectedSignOut();
    EXPECT_EQ(log, QStringList{"removeContactsController 601"});
    EXPECT_NE(WindowSheets::attachedSheet(main->window()), nullptr);
}

TEST_F(MainWindowConversationsTest, CloseTakesTheActiveConversationFirstElseTheActiveWindowOnTheNextTurn)
{
    // Closing the last window here must not end the test program.
    const bool quitOnLastWindowClosed = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    const auto restore = qScopeGuard([=] { QApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosed); });
    attachDoubles();
    QAction* close = menuItem("userCloseActiveConversationOrWindow");
    ASSERT_NE(close, nullptr);
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));

    // The active conversation, not a favourite, with the main window active.
    navigator->active = text;
    close->trigger();
    EXPECT_EQ(log, QStringList{"closeActiveConversation 501"});
    EXPECT_TRUE(main->window()->isVisible());

    // A favourite stays open: the window closes instead, on the next turn of the event loop.
    navigator->favorites = {text};
    log.clear();
    close->trigger();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_TRUE(waitUntil([this] { return !main->window()->isVisible(); }));

    // Another window active: that one closes, the conversation stays.
    main->window()->show();
    navigator->favorites.clear();
    QWidget other;
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    log.clear();
    ASSERT_TRUE(delegate.performMenuAction("userCloseActiveConversationOrWindow", close));
    EXPECT_TRUE(waitUntil([&other] { return !other.isVisible(); }));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(main->window()->isVisible());

    // With a sheet on the main window, the sheet is what Close would take, and a sheet is not
    // closed this way: neither the conversation nor a window closes.
    auto* alert = new KivoAlert;
    alert->setMessageText(QStringLiteral("Sheet"));
    alert->addButtonWithTitle(QStringLiteral("OK"));
    main->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->window()));
    alert->beginSheetModalForWindow(main->window(), [alert](int) { alert->deleteLater(); });
    ASSERT_EQ(WindowSheets::attachedSheet(main->window()), alert);
    main->closeActiveConversationOrWindow();
    // A close would come on the next turn of the event loop; two turns pass.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(main->window()->isVisible());
    EXPECT_EQ(WindowSheets::attachedSheet(main->window()), alert);
}

TEST_F(MainWindowConversationsTest, TheIdleDelegateFollowsTheDeviceAndTearDownClearsEveryDelegateItHolds)
{
    const auto first = std::make_shared<OsxDevice>();
    const auto second = std::make_shared<OsxDevice>();
    main->observeUserIdleStatus(first);
    ASSERT_NE(main->idleDelegate(), nullptr);
    EXPECT_EQ(first->idleDelegate().lock(), main->idleDelegate());
    main->observeUserIdleStatus(second);
    EXPECT_EQ(first->idleDelegate().lock(), nullptr);
    EXPECT_EQ(second->idleDelegate().lock(), main->idleDelegate());

    attachDoubles();
    navigator->tabs = {text};
    select(text);
    HomeScreenViewController* home = main->homeScreenViewController();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->delegate(), main.get());

    log.clear();
    main->tearDown();
    EXPECT_EQ(log, (QStringList{"navigator delegate cleared", "cleanUp 501"}));
    EXPECT_EQ(navigator->delegate, nullptr);
    EXPECT_EQ(second->idleDelegate().lock(), nullptr);
    EXPECT_EQ(home->delegate(), nullptr);
    EXPECT_EQ(main->chatView(), nullptr);
    // Its observers are gone: the network state no longer reaches it, and nothing more is asked.
    NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(kKivoConnectivityManagerNotificationName), nullptr,
        {{QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState), 1}});
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), nullptr);
    main->tearDown();
    main.reset();
    EXPECT_EQ(log, (QStringList{"navigator delegate cleared", "cleanUp 501"}));
    EXPECT_EQ(MainWindowController::currentMainWindowController(), nullptr);
}

TEST(MainWindowFactoriesTest, MainWindowsMadeAfterARegistrationGetItsNavigatorAndChatViews)
{
    QStringList log;
    MainWindowController::registerNavigatorFactory([&log] { return std::make_unique<NavigatorDouble>(log); });
    MainWindowController::registerChatViewFactory(std::make_shared<ChatViewFactoryDouble>(log));
    const auto unregister = qScopeGuard([] {
        MainWindowController::registerNavigatorFactory({});
        MainWindowController::registerChatViewFactory(nullptr);
    });
    MainWindowController main;
    ASSERT_NE(main.navigator(), nullptr);
    EXPECT_EQ(static_cast<NavigatorDouble*>(main.navigator())->delegate, &main);
    main.navigatorDidSelectConversation(*main.navigator(), record<TextConversation>(501));
    EXPECT_EQ(log,
              (QStringList{"navigator delegate set", "make text conversation 501", "reloadDataAndScrollToBottom 501"}));
    ASSERT_NE(main.chatView(), nullptr);
    EXPECT_EQ(main.contentView(), main.chatView()->view());
}

TEST(DesktopHostUserWindowsTest, TheSignInWindowClosesTheUsersWindowsInTheirOrderMainWindowFirst)
{
    UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
    // Prompted a moment ago: the window's onboarding check asks the service nothing.
    UserDefaults::standardUserDefaults().setObject(QDateTime::currentDateTimeUtc(),
                                                   QString::fromLatin1(kOnboardingDateOfLastPromptKey));
    QMainWindow shell;
    KivoDesktopHost host(std::make_shared<LoginManager>(), &shell);
    Session::setCurrentSession(std::make_shared<Profile>());
    host.showMainWindow();
    ASSERT_NE(host.mainWindowController(), nullptr);

    QStringList closed;
    using Window = KivoDesktopHost::UserWindow;
    // Registered out of order; closed in the fixed one, after the main window.
    host.registerUserWindowCloser(Window::About, [&] { closed << "about"; });
    host.registerUserWindowCloser(Window::Preferences, [&] {
        closed << (host.mainWindowController() ? "preferences, main window still there" : "preferences");
    });
    host.registerUserWindowCloser(Window::NetworkDiagnostic, [&] { closed << "network diagnostic"; });
    host.showSignInWindow();
    EXPECT_EQ(closed, (QStringList{"preferences", "about", "network diagnostic"}));
    EXPECT_EQ(host.mainWindowController(), nullptr);
    EXPECT_TRUE(host.signInWindowExists());

    Session::setCurrentSession(nullptr);
    UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
}

} // namespace main_window_conversations_test
} // namespace kivo::test
