// The main window offscreen: its launchpad toolbar, the navigator's width bounds, the home pane
// centred in the content area, the meeting-ongoing pane, the Room menu's recent rooms, the
// network banner driven by connectivity states on a test clock, the first-run tour shown once,
// and the application's one main window made, shown, brought back and dropped.

#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/CoachMarkWindowController.h"
#include "app/MainWindow/HomeScreenViewController.h"
#include "app/MainWindow/LearnMoreLinkView.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/MainWindow/MeetingOngoingViewController.h"
#include "app/MainWindow/TourButton.h"
#include "app/Shell/KivoAppDelegate.h"
#include "app/Shell/KivoDesktopHost.h"
#include "app/Shell/KivoMenuBar.h"
#include "app/SignIn/LoginManager.h"
#include "app/SignIn/NetworkAbnormalBannerWindowController.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/CustomBackground.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoColors.h"
#include "app/UIKit/KivoHoverButton.h"
#include "common/Models/Account/Session.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Services/KivoConnectivityManager.h"
#include "platform/ManualClock.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/MainWindow/ActionDoubles.h"
#include "tests/app/MainWindow/ConversationDoubles.h"
#include "tests/app/Shell/RecordingHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>
#include <QToolBar>

namespace kivo::test {
namespace main_window_test {

using namespace std::chrono_literals;

// SetUp turns this on before the controller is built and TearDown removes it, so the setting lasts
// only for one test. Most lookups below go through object names such as "button_home_mainWindow".
constexpr const char* kAutomationKey = "KivoSettingEnableAutomation";

// The model stores the opposite flag, so tips == true is written as disableGettingStartedTips ==
// false. A profile with no settings object is a third case, which this helper cannot make;
// TheTourWaitsForTipsAndAVisibleWindow builds that one by hand.
std::shared_ptr<Profile> profileWithTips(bool tips)
{
    auto profile = std::make_shared<Profile>();
    profile->setFullName(QStringLiteral("Demo User"));
    auto settings = std::make_shared<ProfileSettings>();
    settings->setDisableGettingStartedTips(!tips);
    profile->setProfileSettings(settings);
    return profile;
}

// A signed-in user's main window on a test clock, shown offscreen, with automation identifiers.
class MainWindowTest : public ::testing::Test {
protected:
    // Defaults, session and the host's session flag are put in place before the controller is
    // constructed, so it starts out with a signed-in user. The tour key is cleared first because a
    // showing recorded earlier would keep the tour from appearing. Tips start off, so only a test
    // that replaces the session can see the tour.
    void SetUp() override
    {
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.setBool(true, QString::fromLatin1(kAutomationKey));
        defaults.removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
        Session::setCurrentSession(profileWithTips(false));
        host.session = true;
        // The callback puts the menu bar on the controller's window and uses the fixture's
        // delegate, so the delegate has to outlive the controller.
        main = std::make_unique<MainWindowController>(
            clock, [this](QMainWindow& window) { installMenuBar(window, delegate); });
        // Only a raw pointer is registered here; ownership stays with the fixture's unique_ptr.
        MainWindowController::setCurrentMainWindowController(main.get());
        main->window()->resize(1024, 680);
    }
    // The window goes first, while the session and the defaults it was made with are still there.
    // Deferred deletes are then delivered explicitly, since no event loop runs between tests to do
    // it and widgets would otherwise linger into the next one.
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Session::setCurrentSession(nullptr);
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        defaults.removeObjectForKey(QString::fromLatin1(kAutomationKey));
        defaults.removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
    }

    // Tests that need the window hidden, or need pieces and a navigator in place first, do that
    // work before calling this. The fatal assertion returns from this helper only, not from the
    // test that called it.
    void showWindow()
    {
        main->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main->window()));
    }
    // Gives null both when nothing has the identifier and when the widget that has it is not a T,
    // so a test that names a type checks the type as well.
    template <typename T = QWidget>
    T* byIdentifier(const char* identifier) const
    {
        // findChild looks only at descendants, so the window's own identifier has to be compared
        // separately.
        if (main->window()->objectName() == QLatin1String(identifier))
            return qobject_cast<T*>(main->window());
        return main->window()->findChild<T*>(QString::fromLatin1(identifier));
    }
    // Without a banner this gives an empty string, so a text comparison fails cleanly instead of
    // following a null pointer.
    QString bannerText() const
    {
        NetworkAbnormalBannerWindowController* banner = main->networkAbnormalBannerWindowController();
        return banner ? banner->bannerView()->textInfoString() : QString();
    }
    // Goes through the notification center, so the controller's subscription and its unpacking of
    // the state are exercised too; handleConnectivityState is the direct way in. The state is a
    // QVariant so that a test can also send something that is not a number, such as "soon".
    void postConnectivity(const QVariant& state)
    {
        NotificationCenter::defaultCenter().postNotificationName(
            QString::fromLatin1(kKivoConnectivityManagerNotificationName), nullptr,
            {{QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState), state}});
    }

    // Shared with the controller, so advance() moves the banner's timer and fade along without any
    // real waiting.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // What the doubles of the actions' pieces were asked.
    QStringList actionLog;
    RecordingHost host;
    // Built from a reference to host, so host must stay declared above it. The controller comes
    // last because members are destroyed in reverse order and its menu bar was installed with this
    // delegate.
    KivoAppDelegate delegate{host};
    std::unique_ptr<MainWindowController> main;
};

TEST_F(MainWindowTest, LaunchpadButtonsCarryTheirTitlesToolTipsImagesAndIdentifiersInOrder)
{
    // Every action's pieces there: each button shows its own tool tip.
    ActionPieces pieces(actionLog);
    main->setNavigator(std::make_unique<NavigatorDouble>(actionLog));
    showWindow();
    // The title is a QString because the Meetings title ends in U+2335, which lies outside
    // Latin-1; the tool tips are plain ASCII and can go through fromLatin1.
    const struct {
        const char* identifier;
        QString title;
        const char* toolTip;
    } launchers[] = {
        {"button_home_mainWindow", "Home", "View common tasks"},
        {"button_message_mainWindow", "Message", "Message a contact"},
        {"button_call_mainWindow", "Call", "Call a contact"},
        {"button_rooms_mainWindow", "Rooms", "Open a chat room"},
        {"button_meetings_mainWindow", QStringLiteral("Meetings \u2335"), "Join, start, or schedule a meeting"},
        {"button_addContact_mainWindow", "Add Contact", "Add a new contact"},
    };
    // Starting at -1 lets the first button sit at x = 0 and still pass the strict comparison.
    // After that each button must begin to the right of the one before, so neither overlap nor a
    // changed order passes.
    int previousRight = -1;
    for (const auto& launcher : launchers) {
        SCOPED_TRACE(launcher.identifier);
        auto* button = byIdentifier<HoverButton>(launcher.identifier);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->title(), launcher.title);
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(launcher.toolTip));
        EXPECT_FALSE(button->normalImage().isNull());
        EXPECT_FALSE(button->hoverImage().isNull());
        EXPECT_FALSE(button->alternateImage().isNull());
        // Inside the toolbar, left to right, each title readable in full.
        EXPECT_TRUE(main->toolbar()->isAncestorOf(button));
        // Mapped to window coordinates because pos() is relative to the direct parent and could
        // not be compared between buttons in different containers.
        const QRect frame(button->mapTo(main->window(), QPoint()), button->size());
        EXPECT_GT(frame.left(), previousRight);
        previousRight = frame.right();
        // Measured with the font of the attributed title when it has one, otherwise with the
        // widget's own font; the wrong font would make the width check meaningless.
        const QFontMetrics metrics(button->attributedTitle().font.value_or(button->font()));
        EXPECT_LE(metrics.horizontalAdvance(launcher.title), button->width());
    }
    EXPECT_NE(byIdentifier("window_kivo_mainWindow"), nullptr);
    EXPECT_EQ(byIdentifier<QSplitter>("splitGroup_mainWindow"), main->splitView());
    EXPECT_EQ(byIdentifier("scrollArea_leftNav_mainWindow"), main->navigatorView());
    EXPECT_TRUE(main->toolbar()->isAncestorOf(main->searchField()));
    EXPECT_EQ(main->window()->windowTitle(), "Kivo");

    // The whole list is compared, so an extra entry fails as well; a separator would show up as an
    // empty string.
    QStringList items;
    for (QAction* action : main->meetingsMenu()->actions())
        items << action->text();
    EXPECT_EQ(items, QStringList({"Join a Meeting", "Start an Instant Meeting", "Schedule a Meeting"}));
    EXPECT_FALSE(main->isMeetingsMenuShowing());
}

TEST_F(MainWindowTest, MeetingsMenuOpensUnderTheMeetingsButton)
{
    ActionPieces pieces(actionLog);
    main->setNavigator(std::make_unique<NavigatorDouble>(actionLog));
    // Moved away from the screen's corner so that window and global coordinates differ; a menu
    // placed with the wrong kind would then miss the expected point.
    main->window()->move(40, 30);
    showWindow();
    QMenu* menu = main->meetingsMenu();
    HoverButton* button = main->meetingToolbarButton();
    button->click();
    // Polled rather than checked straight after the click, so the menu may also open from a later
    // turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(main->isMeetingsMenuShowing());
    // Its left edge on the button's, its top just under the toolbar.
    const QPoint buttonAt = button->mapToGlobal(QPoint(0, 0));
    // The expected top is that of the central widget, not the button's lower edge, so the menu
    // clears the whole toolbar even where the button is shorter than it. The next check confirms
    // that it does not cover the button.
    EXPECT_EQ(menu->geometry().topLeft(),
              QPoint(buttonAt.x(), main->window()->centralWidget()->mapToGlobal(QPoint(0, 0)).y()));
    EXPECT_GE(menu->geometry().top(), buttonAt.y() + button->height());
    menu->hide();
    EXPECT_FALSE(main->isMeetingsMenuShowing());
}

TEST_F(MainWindowTest, NavigatorStaysBetween200And400AndKeepsItsWidthWhenTheWindowResizes)
{
    showWindow();
    QSplitter* split = main->splitView();
    // The sum of both panes without the splitter's handle, so each request below adds up to the
    // space there is and only the navigator's bounds can alter the result.
    const int total = split->sizes().value(0) + split->sizes().value(1);
    // 50 is below the minimum and must be raised to it; 700 further down is above the maximum and
    // must be cut to it; 300 lies between them and is taken as asked.
    split->setSizes({50, total - 50});
    EXPECT_EQ(main->navigatorView()->width(), MainWindowController::kNavigatorMinimumWidth);
    split->setSizes({700, total - 700});
    EXPECT_EQ(main->navigatorView()->width(), MainWindowController::kNavigatorMaximumWidth);
    split->setSizes({300, total - 300});
    // Fatal, because the resize check below says nothing unless the navigator really starts at
    // 300.
    ASSERT_EQ(main->navigatorView()->width(), 300);

    main->window()->resize(1200, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(main->navigatorView()->width(), 300);
    // All the new width goes to the content area: 1200 less the navigator's 300 leaves 900, and
    // the 20 allows for the splitter's handle, so anything above 880 passes.
    EXPECT_GT(main->contentArea()->width(), 1200 - 300 - 20);
}

TEST_F(MainWindowTest, HomePaneShowsCommonTasksCentredAndStaysCentredOnResize)
{
    ActionPieces pieces(actionLog);
    main->setNavigator(std::make_unique<NavigatorDouble>(actionLog));
    showWindow();
    HomeScreenViewController* home = main->homeScreenViewController();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(main->contentView(), home);
    EXPECT_EQ(qobject_cast<QLabel*>(home->titleLabel())->text(), "Common Tasks");

    const struct {
        const char* identifier;
        KivoHoverButton* button;
        const char* title;
        const char* toolTip;
    } tasks[] = {
        {"button_joinMeeting_homeWindow", home->joinMeetingButton(), "Join Meeting",
         "Join an existing or upcoming meeting"},
        {"button_startMeeting_homeWindow", home->startMeetingButton(), "Instant Meeting",
         "Start a new unscheduled meeting now"},
        {"button_message_homeWindow", home->messageButton(), "Message", "Message a contact"},
    };
    int widths = 0;
    int previousRight = -1;
    for (const auto& task : tasks) {
        SCOPED_TRACE(task.identifier);
        EXPECT_EQ(byIdentifier(task.identifier), task.button);
        EXPECT_EQ(task.button->title(), task.title);
        EXPECT_EQ(task.button->toolTip(), task.toolTip);
        EXPECT_FALSE(task.button->image().isNull());
        EXPECT_GT(task.button->x(), previousRight);
        previousRight = task.button->geometry().right();
        widths += task.button->width();
    }
    // The group is exactly its three buttons plus 60 pixels in all, so it hugs its contents
    // instead of stretching with the pane. Centring depends on that: a stretched group would have
    // no free space to divide.
    EXPECT_EQ(home->contentView()->width(), widths + 60);

    // geometry() is in the parent's coordinates and rect() starts at 0,0, so the two centres
    // compare directly when the group lies in the background view. One pixel of slack covers
    // integer rounding: a width of 100 has its centre at 49, a width of 101 at 50. The last check
    // ties the background to the content area, so centred in one means centred in the other.
    const auto expectCentred = [&] {
        const QRect group = home->contentView()->geometry();
        const QRect background = home->backgroundView()->rect();
        EXPECT_NEAR(group.center().x(), background.center().x(), 1);
        EXPECT_NEAR(group.center().y(), background.center().y(), 1);
        EXPECT_EQ(home->backgroundView()->size(), main->contentArea()->size());
    };
    expectCentred();
    main->window()->resize(1400, 900);
    QCoreApplication::processEvents();
    expectCentred();
}

// Each axis is decided on its own. At 200 wide the background is narrower than the group, so x is
// left as it was; at 900 high there is room, so y is computed.
TEST(HomePaneTest, ABackgroundSmallerThanTheGroupLeavesThatCoordinateAlone)
{
    HomeScreenViewController home(nullptr);
    home.resize(200, 900);
    home.show();
    QCoreApplication::processEvents();
    QWidget* group = home.contentView();
    // The case exists only while the group is wider than 200, so a narrower one stops the test
    // instead of letting it pass for the wrong reason.
    ASSERT_GT(group->width(), 200);
    // Neither number can be mistaken for a centred one in x: (200 - width) / 2 is negative for a
    // group this wide, so finding 7 afterwards proves x was not touched.
    group->move(7, 3);
    home.centerHomeScreen();
    EXPECT_EQ(group->x(), 7);
    EXPECT_EQ(group->y(), (home.backgroundView()->height() - group->height()) / 2);
}

TEST_F(MainWindowTest, MeetingOngoingPaneIsReplacedForAnotherMeetingAndGoesWhenTheMeetingWindowCloses)
{
    showWindow();
    auto first = std::make_shared<Meeting>();
    first->setSummary(QStringLiteral("Design review"));
    auto second = std::make_shared<Meeting>();

    main->showMeetingOngoingViewControllerWithMeeting(first);
    // A QPointer turns null when its object is destroyed. The check after the second meeting
    // therefore proves that the old pane was deleted by then, not merely hidden, with no events
    // processed in between.
    QPointer<MeetingOngoingViewController> firstPane = main->meetingOngoingViewController();
    ASSERT_TRUE(firstPane);
    EXPECT_EQ(main->contentView(), firstPane.data());
    EXPECT_EQ(firstPane->meetingSummaryLabel()->text(), "Design review");
    EXPECT_EQ(firstPane->returnToMeetingButton()->title(), "Return to Meeting");
    EXPECT_EQ(firstPane->returnToMeetingButton()->toolTip(), "Return to this meeting");
    EXPECT_FALSE(main->homeScreenViewController()->isVisible());

    // Another meeting: a new pane in its place; a meeting without a summary keeps the default text.
    main->showMeetingOngoingViewControllerWithMeeting(second);
    MeetingOngoingViewController* secondPane = main->meetingOngoingViewController();
    EXPECT_FALSE(firstPane);
    ASSERT_NE(secondPane, nullptr);
    EXPECT_EQ(secondPane->meeting(), second);
    EXPECT_EQ(main->contentView(), secondPane);
    EXPECT_EQ(secondPane->meetingSummaryLabel()->text(), "Meeting in progress");
    const QRect group = secondPane->contentView()->geometry();
    EXPECT_NEAR(group.center().x(), secondPane->backgroundView()->rect().center().x(), 1);

    // Return to Meeting brings the meeting window forward, and does nothing once it has gone.
    {
        // The window is never shown by the test, so being visible after the click can only come
        // from the button. The lookup holds a reference to this local, which is why it is replaced
        // right after the block ends.
        QWidget meetingWindow;
        MeetingOngoingViewController::setMeetingWindowLookup([&] { return &meetingWindow; });
        secondPane->returnToMeetingButton()->click();
        EXPECT_TRUE(meetingWindow.isVisible());
    }
    MeetingOngoingViewController::setMeetingWindowLookup([] { return nullptr; });
    secondPane->returnToMeetingButton()->click();
    // The lookup is static and would outlive the fixture, so it is emptied again for the tests
    // that follow.
    MeetingOngoingViewController::setMeetingWindowLookup({});

    // Posting the notification is enough: the pane is dropped and the home pane is back as content
    // by the time the call returns.
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(kKivoMeetingWindowClosedNotification));
    EXPECT_EQ(main->meetingOngoingViewController(), nullptr);
    EXPECT_EQ(main->contentView(), main->homeScreenViewController());
    EXPECT_TRUE(main->homeScreenViewController()->isVisible());
}

TEST_F(MainWindowTest, RecentRoomsReplaceLoadingUnderTheHeaderAtMostTwenty)
{
    QMenu* rooms = MainWindowController::roomsMenu();
    ASSERT_NE(rooms, nullptr);
    // The flag is updated after the title is taken, so the header itself is left out and the list
    // starts with the entry just below it. Read afresh on each call, since the menu's actions are
    // replaced between calls.
    const auto underHeader = [rooms] {
        QStringList titles;
        bool below = false;
        for (QAction* action : rooms->actions()) {
            if (below)
                titles << action->text();
            below = below || action->property("tag").toInt() == MainWindowController::kRecentRoomsHeaderTag;
        }
        return titles;
    };
    // Kept to compare at the end: replacing the rooms must not disturb what stands above the
    // header. It must not be empty, or that comparison would prove nothing.
    QStringList above;
    for (QAction* action : rooms->actions()) {
        if (action->property("tag").toInt() == MainWindowController::kRecentRoomsHeaderTag)
            break;
        above << action->text();
    }
    ASSERT_FALSE(above.isEmpty());
    EXPECT_EQ(underHeader(), QStringList{"Loading..."});

    std::vector<std::shared_ptr<ChatRoom>> list;
    QStringList expected;
    // 25 rooms go in and the first 20 are expected, "Room 1" to "Room 20" in the order given; the
    // last five are dropped.
    for (int i = 1; i <= 25; ++i) {
        auto room = std::make_shared<ChatRoom>();
        room->setName(QStringLiteral("Room %1").arg(i));
        list.push_back(room);
        if (i <= 20)
            expected << room->name();
    }
    main->updateRecentRoomsMenuItemsWithRooms(list);
    EXPECT_EQ(underHeader(), expected);
    // An empty list clears the section completely; "Loading..." does not return.
    main->updateRecentRoomsMenuItemsWithRooms({});
    EXPECT_EQ(underHeader(), QStringList());

    QStringList stillAbove;
    for (QAction* action : rooms->actions()) {
        if (action->property("tag").toInt() == MainWindowController::kRecentRoomsHeaderTag)
            break;
        stillAbove << action->text();
    }
    EXPECT_EQ(stillAbove, above);
}

TEST_F(MainWindowTest, ConnectivityStatesDriveTheBannerTextsAndItsFades)
{
    showWindow();
    // The variable shares its name with a namespace. Before :: the compiler ignores variables, so
    // log::Level below still names the namespace while log.count uses the capture.
    LogCapture log;

    // Network back and connected while no banner exists: nothing shows; unknown states say nothing.
    postConnectivity(2);
    postConnectivity(3);
    postConnectivity(QStringLiteral("soon"));
    postConnectivity(7);
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), nullptr);
    // Four states were posted but only 2 and 3 are logged; the text "soon" and the unknown 7 leave
    // no line and make no banner.
    EXPECT_EQ(log.count("connectivity:"), 2);

    // 1: the banner shows, centred under the toolbar, and stays.
    postConnectivity(1);
    NetworkAbnormalBannerWindowController* banner = main->networkAbnormalBannerWindowController();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(bannerText(), "No Internet Connection");
    EXPECT_TRUE(banner->window()->isVisible());
    EXPECT_FALSE(main->hasNetworkBannerTimer());
    // Both rectangles are in the main window's coordinates. It is run again after the resize to
    // show that the banner follows the window's new width.
    const auto expectPlaced = [&] {
        const QRect frame = banner->window()->geometry();
        EXPECT_NEAR(frame.center().x(), main->window()->rect().center().x(), 1);
        EXPECT_EQ(frame.top(), main->window()->centralWidget()->geometry().top());
        EXPECT_GE(frame.top(), main->toolbar()->geometry().bottom());
    };
    expectPlaced();
    main->window()->resize(1300, 760);
    QCoreApplication::processEvents();
    expectPlaced();
    // No timer is set in this state, so even a minute on the clock leaves the same banner in
    // place.
    clock->advance(60s);
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), banner);

    // 2: "Connecting..." for five seconds, then a one-second fade.
    postConnectivity(2);
    EXPECT_EQ(bannerText(), "Connecting...");
    EXPECT_TRUE(main->hasNetworkBannerTimer());
    // The steps fall on either side of the limits: 4.9 s is before the five seconds, 5.1 s is just
    // after. The further 1.1 s covers the one-second fade, after which the controller holds no
    // banner. The same banner object is reused for the new text.
    clock->advance(4900ms);
    EXPECT_FALSE(banner->isFadingOut());
    clock->advance(200ms);
    EXPECT_TRUE(banner->isFadingOut());
    EXPECT_EQ(bannerText(), "Connecting...");
    clock->advance(1100ms);
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), nullptr);

    // 1 -> 2 -> 3 within five seconds: "Connected" and the fade at once; the timer never fires.
    postConnectivity(1);
    postConnectivity(2);
    // Two seconds in, the five-second timer is still pending, so reaching state 3 has to cancel it
    // as well as start the fade.
    clock->advance(2s);
    postConnectivity(3);
    banner = main->networkAbnormalBannerWindowController();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(bannerText(), "Connected");
    EXPECT_TRUE(banner->isFadingOut());
    EXPECT_FALSE(main->hasNetworkBannerTimer());
    clock->advance(1100ms);
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), nullptr);
    // The totals cover the whole test: state 1 was posted twice, state 2 three times and state 3
    // twice, counting the two posts made before any banner existed.
    EXPECT_EQ(log.count(log::Level::Info, "connectivity: kKivoConnectivityManagerStateNoInternetConnection"), 2);
    EXPECT_EQ(log.count(log::Level::Info, "connectivity: kKivoConnectivityManagerStateConnecting"), 3);
    EXPECT_EQ(log.count(log::Level::Info, "connectivity: kKivoConnectivityManagerStateConnected"), 2);
}

TEST_F(MainWindowTest, AFadeAskedForTwiceRunsOnce)
{
    showWindow();
    main->handleConnectivityState(1);
    main->fadeOutNetworkAbnormalBanner();
    // The second request comes at 600 ms and the check at 1100 ms. Counted from the first request
    // the one-second fade is over; had it been restarted, only 500 ms would have passed and the
    // banner would still be there.
    clock->advance(600ms);
    main->fadeOutNetworkAbnormalBanner(); // a second request does not start the second over
    clock->advance(500ms);
    EXPECT_EQ(main->networkAbnormalBannerWindowController(), nullptr);
}

TEST_F(MainWindowTest, ABannerMadeWhileTheWindowIsHiddenShowsWhenTheWindowDoes)
{
    // The banner is created at once, but a child widget counts as visible only when its ancestors
    // are, so it appears together with the window and needs no second state.
    main->handleConnectivityState(1);
    NetworkAbnormalBannerWindowController* banner = main->networkAbnormalBannerWindowController();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->window()->isVisible());
    showWindow();
    EXPECT_TRUE(banner->window()->isVisible());
    EXPECT_EQ(bannerText(), "No Internet Connection");
}

TEST_F(MainWindowTest, TheTourShowsOnceStepsWithNextTwiceAndEndsWithDone)
{
    // Replaces the profile from SetUp, whose tips are off and would keep the tour from starting.
    Session::setCurrentSession(profileWithTips(true));
    showWindow();
    main->showCoachMarkWindowController();
    CoachMarkWindowController* tour = main->coachMarkWindowController();
    ASSERT_NE(tour, nullptr);
    EXPECT_TRUE(main->isCoachMarkVisible());
    EXPECT_TRUE(UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey)));
    // The overlay covers the window's whole rectangle, toolbar included, not just the content
    // area.
    EXPECT_EQ(tour->window()->geometry(), main->window()->rect());
    EXPECT_EQ(tour->window()->objectName(), "window_coachmarks");
    EXPECT_EQ(main->window()->minimumSize(), main->window()->maximumSize()); // not resizable meanwhile
    EXPECT_EQ(tour->tourPanelsArray().size(), 3);
    for (const QPixmap& panel : tour->tourPanelsArray())
        EXPECT_FALSE(panel.isNull());

    // Checks one step in full: the index, the panel shown, and that Next and Done never appear
    // together, with the help link shown only beside Done. Cache keys are compared because copies
    // of a QPixmap share theirs, which identifies the panel without comparing pixels.
    const auto expectStep = [&](std::int64_t index, bool next) {
        SCOPED_TRACE(index);
        EXPECT_EQ(tour->tourIndex(), index);
        EXPECT_EQ(tour->imageView()->pixmap().cacheKey(), tour->tourPanelsArray().at(int(index)).cacheKey());
        EXPECT_EQ(tour->nextButton()->isVisible(), next);
        EXPECT_EQ(tour->doneButton()->isVisible(), !next);
        EXPECT_EQ(tour->learnMoreLinkView()->isVisible(), !next);
    };
    expectStep(0, true);
    // The caption reads on an opaque card: beside it the home pane no longer shows through.
    const QImage picture = main->window()->grab().toImage();
    const QPoint besideCaption =
        tour->captionLabel()->mapTo(main->window(), QPoint(-12, tour->captionLabel()->height() / 2));
    // The grabbed image is in device pixels and the point in logical ones, so the point is scaled
    // first: at a ratio of 2, (100, 50) is read at (200, 100).
    EXPECT_EQ(picture.pixelColor(besideCaption * picture.devicePixelRatio()).rgba(),
              KivoColors::tourCardBackgroundColor().rgba());
    tour->nextButton()->click();
    expectStep(1, true);
    tour->nextButton()->click();
    expectStep(2, false);
    tour->showNextTourButtonPressed(); // Next is gone; the index never passes the last panel
    expectStep(2, false);
    EXPECT_EQ(LearnMoreLinkView::helpSiteURL().scheme(), "https");

    // Taken before Done is pressed because tour must not be used afterwards. The deferred deletes
    // are delivered next, so that the null check sees the overlay really destroyed.
    QPointer<QWidget> overlay = tour->window();
    tour->doneButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main->coachMarkWindowController(), nullptr);
    EXPECT_FALSE(overlay);
    EXPECT_FALSE(main->isCoachMarkVisible());
    // During the tour the two sizes were equal; a minimum below the maximum shows that the window
    // can be resized again.
    EXPECT_LT(main->window()->minimumWidth(), main->window()->maximumWidth());

    // Shown once per user account, even after the window is made again.
    main->showCoachMarkWindowController();
    EXPECT_EQ(main->coachMarkWindowController(), nullptr);
}

// Takes the conditions one at a time: tips off, a profile without settings, then tips on with a
// hidden window. SetUp's profile serves for the first.
TEST_F(MainWindowTest, TheTourWaitsForTipsAndAVisibleWindow)
{
    // Tips turned off in the profile's settings.
    showWindow();
    main->showCoachMarkWindowController();
    EXPECT_EQ(main->coachMarkWindowController(), nullptr);
    // No settings at all.
    auto bare = std::make_shared<Profile>();
    Session::setCurrentSession(bare);
    main->showCoachMarkWindowController();
    EXPECT_EQ(main->coachMarkWindowController(), nullptr);
    // Tips on, but the window hidden.
    Session::setCurrentSession(profileWithTips(true));
    main->window()->hide();
    main->showCoachMarkWindowController();
    EXPECT_EQ(main->coachMarkWindowController(), nullptr);
    // A refused attempt must not use up the single showing, so the key is still unset and the tour
    // can appear later.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey)));
}

// Works without the fixture, so it sets the session and defaults itself. The tour key is set
// beforehand because the profile used here has tips on and the tour would otherwise be due.
TEST(DesktopHostMainWindowTest, MadeOnceForASignedInUserBroughtBackOnReopenAndDroppedAtSignOut)
{
    UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kShowedCoachMarkTutorialKey));
    // Prompted a moment ago: the window's onboarding check asks the service nothing.
    UserDefaults::standardUserDefaults().setObject(QDateTime::currentDateTimeUtc(),
                                                   QString::fromLatin1(kOnboardingDateOfLastPromptKey));
    // Declared before the host, which is given its address, so that it outlives the host.
    QMainWindow shell;
    KivoDesktopHost host(std::make_shared<LoginManager>(), &shell);
    KivoAppDelegate delegate(host);

    // Nobody signed in: no main window.
    Session::setCurrentSession(nullptr);
    host.showMainWindow();
    EXPECT_EQ(host.mainWindowController(), nullptr);
    EXPECT_EQ(MainWindowController::currentMainWindowController(), nullptr);

    Session::setCurrentSession(profileWithTips(true));
    // Creating and showing are separate steps. A second create keeps the existing controller, and
    // the later show uses that same one instead of making another.
    host.createMainWindow();
    MainWindowController* made = host.mainWindowController();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->window()->isVisible()); // loaded, not shown
    host.createMainWindow();
    EXPECT_EQ(host.mainWindowController(), made);
    host.showMainWindow();
    EXPECT_EQ(host.mainWindowController(), made);
    EXPECT_EQ(MainWindowController::currentMainWindowController(), made);
    EXPECT_TRUE(made->window()->isVisible());
    // The host now reports the controller's window, not the shell it was constructed with.
    EXPECT_EQ(host.mainWindow(), made->window());

    // Closed, then the program is started again: the window comes back.
    made->window()->hide();
    EXPECT_TRUE(delegate.shouldBringMainWindowToFront());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_TRUE(made->window()->isVisible());
    EXPECT_FALSE(delegate.shouldBringMainWindowToFront());

    // Going to sign-in drops the controller and clears the registered current one, so made must
    // not be used from here on.
    host.showSignInWindow();
    EXPECT_EQ(host.mainWindowController(), nullptr);
    EXPECT_EQ(MainWindowController::currentMainWindowController(), nullptr);
    Session::setCurrentSession(nullptr);
    UserDefaults::standardUserDefaults().removeObjectForKey(QString::fromLatin1(kShowedCoachMarkTutorialKey));
}

} // namespace main_window_test
} // namespace kivo::test
