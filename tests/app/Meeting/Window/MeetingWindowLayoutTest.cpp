#include "app/Meeting/Window/MeetingWindowController.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/UIKit/ApplicationImages.h"
#include "app/UIKit/BannerView.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/KivoFonts.h"
#include "app/UIKit/KivoGeometrics.h"
#include "app/UIKit/MeetingPinButton.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QTest>
#include <QToolBar>

#include <cmath>

namespace kivo::test::meeting_window_layout_test {

using namespace meeting_window_test_support;

// Plain stand-ins for the panes that come with their own code.
class StandInVideoPane : public MeetingVideoPane {
public:
    // The height the split view has to give the video when a screen is shown below it; the
    // content-area table expects this same 120 as its divider.
    int grid = 120;
    bool constrained = false;
    bool myVideo = false;
    // Counts calls that turn the camera off, even when it was off already, so a repeated call by
    // the window shows up in the count.
    int cameraOffCount = 0;
    int minimumGridHeight() const override { return grid; }
    void setShouldConstrainVideoTilesToMinimumSize(bool constrain) override { constrained = constrain; }
    bool isMyVideoEnabled() const override { return myVideo; }
    void enableMyVideo(bool enable) override
    {
        myVideo = enable;
        cameraOffCount += enable ? 0 : 1;
    }
};

class StandInChatPane : public MeetingChatPane {
public:
    std::shared_ptr<ChatRoom> room;
    int reloads = 0;
    // The count is read from the room at each call, so a test changes it through the room; without
    // a room it is 0.
    qint64 unreadMessageCount() const override { return room ? qint64(room->localUnreadMessagesCount()) : 0; }
    std::shared_ptr<ChatRoom> chatRoom() const override { return room; }
    void reloadDataAndScrollToBottom() override { ++reloads; }
};

// A one-to-one call (the kinds that are one come with the call's own rules).
class OneToOneMeeting : public Meeting {
public:
    bool isOneToOneCall() const override { return true; }
};

class MeetingWindowLayoutTest : public MeetingWindowTest {
protected:
    // Starts from the base fixture's environment and replaces only the hooks these tests observe.
    // The lambdas capture the fixture, so a window made with them must not outlive it.
    MeetingWindowController::Environment layoutEnvironment()
    {
        MeetingWindowController::Environment e = environment();
        e.showPreviewForMyOwnVideo = [] { return true; };
        e.roomWasRead = [this](const std::shared_ptr<ChatRoom>& room) {
            log << QStringLiteral("navigator read room %1").arg(room->modelId().value_or(0));
        };
        e.showFeatureDisabledAlert = [this](const QString& text) { log << "feature disabled: " + text; };
        e.panes.makeVideoPane = [this](const std::shared_ptr<Call>&, bool myVideo) {
            auto* pane = new StandInVideoPane;
            // Set directly and not through enableMyVideo(), so a pane that is created with its
            // video off does not count as a camera being turned off.
            pane->myVideo = myVideo;
            video = pane;
            return pane;
        };
        e.panes.makeScreenPane = [](const std::shared_ptr<Call>&) { return new MeetingScreenPane; };
        e.panes.makeSideVideoWindow = [](MeetingVideoPane* pane) {
            auto* side = new MeetingSideVideoWindow;
            side->resize(320, 240);
            // The pane becomes a child of the side window and is owned by it from here on; the
            // window under test still refers to the same pane.
            pane->setParent(side);
            return side;
        };
        e.panes.makeChatPane = [this](const std::shared_ptr<ChatRoom>& room) {
            auto* pane = new StandInChatPane;
            pane->room = room;
            chat = pane;
            return pane;
        };
        return e;
    }

    // A window over `joined`, shown (offscreen) and laid out.
    std::unique_ptr<MeetingWindowController> open(const std::shared_ptr<Meeting>& joined)
    {
        // The audio starts are compared with the count before, since a test may open several
        // windows over the same fake media. Waiting merely for one start would be satisfied by an
        // earlier window.
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, joined, false, MeetingWindow::Callbacks{},
                                                                layoutEnvironment());
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    // Takes its call from an ordinary meeting made with the same id 710, so only the answer to
    // isOneToOneCall() sets it apart from a group meeting.
    std::shared_ptr<Meeting> oneToOne()
    {
        auto made = std::make_shared<OneToOneMeeting>();
        made->setModelId(710);
        made->setSummary(QStringLiteral("Ada Park"));
        made->setCall(meeting(710, 4712)->call());
        return made;
    }

    // The room's id 55 is the one that appears in the log line "navigator read room 55" once the
    // chat counts as read.
    std::shared_ptr<Meeting> meetingWithRoom(quint64 unread)
    {
        std::shared_ptr<Meeting> made = meeting();
        auto room = std::make_shared<ChatRoom>();
        room->setModelId(55);
        room->setLocalUnreadMessagesCount(unread);
        made->setChatRoom(room);
        return made;
    }

    // Finds a descendant by type and object name and returns null if either does not match. The
    // object names in the window are therefore part of what these tests depend on.
    template <class T>
    static T* child(QWidget* window, const char* name)
    {
        return window->findChild<T*>(QLatin1String(name));
    }
    // The size of a splitter's first pane, which is where its divider stands. A splitter without
    // panes gives 0.
    static int divider(QWidget* window, const char* split) { return child<QSplitter>(window, split)->sizes().value(0); }
    // Compares the pixels, because two pixmaps with the same picture need not be the same object.
    // A null pixmap is refused first, so that two missing images do not pass as equal.
    static bool sameImage(const QPixmap& shown, const char* name)
    {
        return !shown.isNull() && shown.toImage() == applicationImage(QLatin1String(name)).toImage();
    }

    // The window owns the panes, so these turn null when it destroys them. They refer to the pane
    // made last, which matters when a test opens more than one window.
    QPointer<StandInVideoPane> video;
    QPointer<StandInChatPane> chat;
};

TEST_F(MeetingWindowLayoutTest, SizesFollowTheCallKindAndOpeningABareOneToOnesPanelWidensIt)
{
    int minSizeNotices = 0;
    const ObserverToken observer = NotificationCenter::defaultCenter().addObserverForName(
        QLatin1String(kMeetingWindowDidUpdateWindowMinSizeNotification), nullptr, nullptr,
        [&minSizeNotices](const Notification& notice) {
            EXPECT_EQ(notice.object(), nullptr);
            ++minSizeNotices;
        });
    {
        // The inner block destroys the group window before the one-to-one window opens. A group
        // opens at 972 with its 320 panel showing, and collapsing the panel leaves the minimum
        // size as it was.
        auto group = open(meeting());
        EXPECT_EQ(group->centralWidget()->width(), 972);
        EXPECT_EQ(group->centralWidget()->minimumSize(), QSize(972, 508));
        EXPECT_FALSE(group->isRightPanelCollapsed());
        EXPECT_EQ(group->rightPanelView()->width(), 320);
        group->expandOrCollapseRightPanel();
        EXPECT_EQ(group->centralWidget()->minimumSize(), QSize(972, 508));
        group->cleanUp();
    }
    // The observer is not tied to one window, so notices from the group window are dropped here.
    minSizeNotices = 0;
    auto single = open(oneToOne());
    EXPECT_EQ(single->centralWidget()->width(), 652);
    EXPECT_TRUE(single->isRightPanelCollapsed());
    EXPECT_EQ(single->centralWidget()->minimumSize(), QSize(652, 508));
    // Opening the window may post notices of its own. Taking the count after that makes the last
    // check cover only the one caused by the click.
    const int before = minSizeNotices;
    // The window grows by the width of the panel, 652 + 320 = 972, so the content keeps its width.
    // The minimum grows with it, or the user could shrink the window until the panel took space
    // from the content.
    child<HoverButton>(single.get(), "expandButton")->click();
    EXPECT_FALSE(single->isRightPanelCollapsed());
    EXPECT_EQ(single->centralWidget()->width(), 972);
    EXPECT_EQ(single->rightPanelView()->width(), 320);
    EXPECT_EQ(single->centralWidget()->minimumSize(), QSize(972, 508));
    EXPECT_EQ(minSizeNotices, before + 1);
    single->cleanUp();
    // The observer's lambda refers to a local counter, so it has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(observer);
}

// What keeps a control of the toolbar's bar from being seen whole: hidden, cut by one of the
// widgets it sits in, or overlapping another control; empty when every one is whole. A guest's bar
// has no more button.
QString controlsNotSeenWhole(MeetingWindowController& window, bool guest)
{
    MeetingControlsViewController* bar = window.meetingControlsViewController();
    if (!bar)
        return QStringLiteral("no bar");
    QStringList problems;
    // Rectangles in the window's coordinates of what has been handled so far; each further control
    // is compared with them.
    QList<std::pair<QString, QRect>> placed;
    QList<std::pair<QString, QWidget*>> controls{{"meeting ID", bar->meetingPinButton()},
                                                 {"audio", bar->audioOrMuteButton()},
                                                 {"video", bar->videoButton()},
                                                 {"screen", bar->screenButton()},
                                                 {"more", bar->moreButton()},
                                                 {"settings", bar->settingsButton()},
                                                 {"end", bar->endButton()}};
    // An icon that has been hidden on purpose is no problem and is left out. One that is meant to
    // show joins the list under its tooltip and has to pass the same checks as the buttons.
    for (QLabel* icon :
         {bar->lockMeetingIconImageView(), bar->recordMeetingIconImageView(), bar->eventModeIconImageView()})
        if (icon && !icon->isHidden())
            controls.append({icon->toolTip(), icon});
    // The panel's buttons are entered only as things a control must not overlap. They are not
    // themselves checked for being cut.
    for (const char* name : {"expandButton", "unreadCountIndicatorButton"})
        if (auto* other = window.findChild<QWidget*>(QLatin1String(name)); other && other->isVisible())
            placed.append({QLatin1String(name), QRect(other->mapTo(&window, QPoint(0, 0)), other->size())});
    for (const auto& [name, control] : controls) {
        if (!control) {
            if (!(guest && name == QLatin1String("more")))
                problems << name + " missing";
            continue;
        }
        if (!control->isVisible()) {
            problems << name + " hidden";
            continue;
        }
        // Starts with the control's own rectangle and moves it into its parent's coordinates, one
        // level at a time up to the window. Any parent that does not contain it cuts it off: a
        // control 40 wide at x 90 does not fit a parent 100 wide. If it passes every level, the
        // result is in window coordinates, as the comparison below needs.
        QRect shown = control->rect();
        for (QWidget* widget = control; widget != &window; widget = widget->parentWidget()) {
            shown.translate(widget->pos());
            if (!widget->parentWidget()->rect().contains(shown)) {
                problems << QStringLiteral("%1 cut by %2").arg(name, widget->parentWidget()->objectName());
                break;
            }
        }
        // Only the controls placed earlier are compared, so an overlapping pair is reported once,
        // under the name of the later one.
        for (const auto& [otherName, other] : std::as_const(placed))
            if (other.intersects(shown))
                problems << QStringLiteral("%1 over %2").arg(name, otherName);
        placed.append({name, shown});
    }
    return problems.join(", ");
}

TEST_F(MeetingWindowLayoutTest, TheControlBarIsSeenWholeAtEverySizeTheWindowAllows)
{
    struct Case {
        bool oneToOne;
        bool guest;
        bool locked;
    };
    // The guest case comes last because signing in as a guest is not undone within the loop, and
    // the cases before it need a signed-in user. A locked case is recorded as well, so the bar
    // also has to find room for those icons.
    for (const Case& c : {Case{true, false, false}, Case{true, false, true}, Case{false, false, false},
                          Case{false, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "one-to-one " << c.oneToOne << ", guest " << c.guest << ", locked "
                                        << c.locked);
        if (c.guest)
            signInAsGuest();
        std::shared_ptr<Meeting> joined = c.oneToOne ? oneToOne() : meeting();
        joined->setMeetingIdForDisplay(QStringLiteral("1234567890"));
        joined->setBridgeLocked(c.locked);
        joined->call()->setRecording(c.locked);
        auto window = open(joined);
        window->updateLayout();
        MeetingControlsViewController* bar = window->meetingControlsViewController();
        ASSERT_NE(bar, nullptr);
        const int opened = window->width();
        EXPECT_EQ(opened, c.oneToOne ? 652 : 972);
        // The size it opens at, the narrowest it allows, and a wide one.
        for (const int width : {opened, window->centralWidget()->minimumWidth(), 1400}) {
            SCOPED_TRACE(width);
            window->resize(width, window->height());
            // The layout follows a resize through events, so the check is repeated until the width
            // is right and no problem is left. If it never gets there, the same helper supplies
            // the text of the failure.
            EXPECT_TRUE(waitUntil([&] {
                return window->width() == width && controlsNotSeenWhole(*window, c.guest).isEmpty();
            })) << "window "
                << window->width() << ": " << controlsNotSeenWhole(*window, c.guest).toStdString();
        }
        // With room to spare the meeting-ID button shows its whole title.
        const QString title = bar->meetingPinButton()->title();
        // The loop above ends at 1400, so the window is at its widest here. At the narrow sizes
        // the title may be shortened; the button only has to be whole.
        EXPECT_GE(bar->meetingPinButton()->width(),
                  QFontMetrics(KivoFonts::helveticaNeueNormal(12.0)).horizontalAdvance(title))
            << title.toStdString();
        window->cleanUp();
    }
}

TEST_F(MeetingWindowLayoutTest, TheContentAreaFollowsTheAreaTableAndAResizeChangesOnlyTheScreen)
{
    struct Row {
        bool video, screen, side;
        bool splitShown;
        int divider; // -1: the split view's height; -2: not checked (hidden)
        bool constrained;
    };
    const Row rows[] = {
        {false, false, false, false, -2, false}, {true, false, true, false, -2, false},
        {true, false, false, true, -1, false},   {false, true, false, true, 0, false},
        {true, true, true, true, 0, false},      {true, true, false, true, 120, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("V %1 S %2 W %3").arg(row.video).arg(row.screen).arg(row.side).toStdString());
        auto window = open(meeting());
        // The order matters for a row that has all three: the video must exist before it can move
        // to the side window, and the screen comes when the video has already left.
        if (row.video)
            window->showVideoWindowWithMyVideoEnabled(true);
        if (row.side)
            window->showSideVideoWindow();
        if (row.screen)
            window->showScreenViewWindow();
        auto* split = child<QSplitter>(window.get(), "videoAndScreenSplitView");
        EXPECT_EQ(!split->isHidden(), row.splitShown);
        EXPECT_EQ(!child<QWidget>(window.get(), "homeContentView")->isHidden(), !row.splitShown);
        if (row.divider != -2) {
            // With video alone the first pane takes the full height less the splitter's handle,
            // which still uses up its own width.
            EXPECT_EQ(divider(window.get(), "videoAndScreenSplitView"),
                      row.divider == -1 ? split->height() - split->handleWidth() : row.divider);
        }
        if (row.video) {
            ASSERT_TRUE(video);
            EXPECT_EQ(video->constrained, row.constrained);
        }
        if (row.video && row.screen && !row.side) {
            const QList<int> before = split->sizes();
            // The height grows by 90 and all of it goes to the screen: the video stays at its
            // earlier height and only the second pane gains. The extra 40 in width must not affect
            // the division.
            window->resize(window->width() + 40, window->height() + 90);
            ASSERT_TRUE(waitUntil([&] { return split->sizes() != before; }));
            EXPECT_EQ(split->sizes().value(0), before.value(0));
            EXPECT_EQ(split->sizes().value(1), before.value(1) + 90);
        }
        window->cleanUp();
    }
}

TEST_F(MeetingWindowLayoutTest, OnlyTheRosterAndChatDividerMovesAndOnlyForAUserWhoMayMessage)
{
    // Sends press, move and release straight to the splitter's handle. The move names no button as
    // its cause but has the left one held, since a splitter handle follows the mouse only while
    // that button is down. A disabled handle ignores all three events, which is what keeps a fixed
    // divider in place.
    const auto drag = [](QSplitter* split, QPoint by) {
        QSplitterHandle* handle = split->handle(1);
        const QPoint at = handle->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, at + by, handle->mapToGlobal(at + by), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at + by, handle->mapToGlobal(at + by), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &press);
        QCoreApplication::sendEvent(handle, &move);
        QCoreApplication::sendEvent(handle, &release);
    };
    for (const bool permitted : {true, false}) {
        SCOPED_TRACE(permitted);
        // The permission is in force before the window opens, because the window decides then
        // whether to make a chat pane. Declared before the window, this object also outlives it
        // within each pass.
        ScopedCurrentProfile user{Session::modelWithDictionary(
            {{"id", kUserId}, {"full_name", "Mira Tessel"}, {"permissions", QJsonObject{{"messaging", permitted}}}})};
        auto window = open(meetingWithRoom(0));
        auto* rosterAndChat = child<QSplitter>(window.get(), "rosterAndChatSplitView");
        EXPECT_EQ(window->meetingChatViewController() != nullptr, permitted);
        EXPECT_EQ(!child<QWidget>(window.get(), "chatContrainerView")->isHidden(), permitted);
        // In a splitter, handle 0 is never shown; handle 1 is the one between the first and the
        // second pane.
        for (const char* name : {"splitView", "videoAndScreenSplitView"})
            EXPECT_FALSE(child<QSplitter>(window.get(), name)->handle(1)->isEnabled()) << name;
        EXPECT_EQ(rosterAndChat->handle(1)->isEnabled(), permitted);
        if (permitted) {
            const int before = divider(window.get(), "rosterAndChatSplitView");
            drag(rosterAndChat, QPoint(0, 40));
            // Only the direction is checked, since the panes' size limits may stop the divider
            // short of the full 40.
            EXPECT_GT(divider(window.get(), "rosterAndChatSplitView"), before);
        }
        const int panel = divider(window.get(), "splitView");
        drag(child<QSplitter>(window.get(), "splitView"), QPoint(-60, 0));
        EXPECT_EQ(divider(window.get(), "splitView"), panel);
        window->cleanUp();
    }
}

TEST_F(MeetingWindowLayoutTest, ThePanelsButtonShowsItsImagesAndTooltipsAndOpeningMarksTheChatRead)
{
    struct Case {
        bool withChat;
        const char* openTip;
        const char* closedTip;
    };
    for (const Case& c : {Case{true, "Hide list of attendees and chat", "Show list of attendees and chat"},
                          Case{false, "Hide list of attendees", "Show list of attendees"}}) {
        SCOPED_TRACE(c.withChat);
        // The log is shared by the fixture, so it is emptied for each case; the one without a chat
        // must end with nothing in it.
        log.clear();
        auto window = open(c.withChat ? meetingWithRoom(5) : meeting());
        auto* expand = child<HoverButton>(window.get(), "expandButton");
        auto* badge = child<HoverButton>(window.get(), "unreadCountIndicatorButton");
        EXPECT_EQ(expand->toolTip(), QLatin1String(c.openTip));
        EXPECT_TRUE(sameImage(expand->image(), "close_sidebar"));
        expand->click();
        EXPECT_TRUE(window->isRightPanelCollapsed());
        EXPECT_EQ(expand->toolTip(), QLatin1String(c.closedTip));
        EXPECT_TRUE(sameImage(expand->image(), "open_sidebar"));
        EXPECT_TRUE(sameImage(expand->hoverImage(), "open_sidebar_hover"));
        if (c.withChat) {
            EXPECT_EQ(badge->toolTip(), QStringLiteral("Click to view chat messages"));
            // Five messages are still unread although the panel was open at the start: showing the
            // window does not mark them read, opening the panel does.
            window->updateMeetingChatUnreadCount();
            EXPECT_EQ(badge->title(), QStringLiteral("5"));
        }
        // The badge opens the panel as the expand button does.
        badge->click();
        EXPECT_FALSE(window->isRightPanelCollapsed());
        EXPECT_EQ(expand->toolTip(), QLatin1String(c.openTip));
        if (c.withChat) {
            // Opening the panel does four things for the chat: the room's count goes to 0, the
            // navigator is told once, the pane reloads once and the badge hides. Exact numbers are
            // checked, so doing any of it twice fails.
            EXPECT_EQ(window->meeting()->chatRoom()->localUnreadMessagesCount(), 0U);
            EXPECT_EQ(log, QStringList{QStringLiteral("navigator read room 55")});
            EXPECT_EQ(chat->reloads, 1);
            EXPECT_TRUE(badge->isHidden());
        } else {
            EXPECT_TRUE(log.isEmpty()) << log.join(", ").toStdString();
        }
        window->cleanUp();
    }
}

TEST_F(MeetingWindowLayoutTest, TheUnreadBadgeShowsTheCountUpToNinetyNine)
{
    auto window = open(meetingWithRoom(0));
    auto* badge = child<HoverButton>(window.get(), "unreadCountIndicatorButton");
    // The count stops at 99, so 150 shows "99" with no sign that there are more. The final 0
    // checks that the badge goes away again after it has been shown.
    const struct {
        quint64 unread;
        const char* title;
    } cases[] = {{0, ""}, {7, "7"}, {99, "99"}, {150, "99"}, {0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unread);
        window->meeting()->chatRoom()->setLocalUnreadMessagesCount(c.unread);
        window->updateMeetingChatUnreadCount();
        EXPECT_EQ(badge->title(), QLatin1String(c.title));
        EXPECT_EQ(window->unreadCountText(), QLatin1String(c.title));
        EXPECT_EQ(badge->isHidden(), c.unread == 0);
    }
    window->cleanUp();
}

TEST_F(MeetingWindowLayoutTest, TheHomeButtonsFollowTheCameraTheSharingAndThePresenter)
{
    auto window = open(meeting());
    auto* webcam = child<HoverButton>(window.get(), "startVideoButton");
    auto* share = child<HoverButton>(window.get(), "shareScreenButton");
    EXPECT_FALSE(child<QWidget>(window.get(), "meetingButtonsContainerView")->isHidden());
    EXPECT_TRUE(child<QWidget>(window.get(), "anonymousMeetingButtonsContainerView")->isHidden());
    EXPECT_EQ(child<HoverButton>(window.get(), "addAttendeesButton")->title(), QStringLiteral("Invite Others"));

    // Title, action, image and tooltip have to change together; a button with a new title and its
    // old action would do something other than what it says.
    const auto expect = [](HoverButton* button, const char* title, const char* action, const char* image,
                           const QString& tooltip) {
        EXPECT_EQ(button->title(), QLatin1String(title));
        EXPECT_EQ(button->action(), QByteArray(action));
        EXPECT_TRUE(sameImage(button->image(), image)) << image;
        EXPECT_EQ(button->toolTip(), tooltip);
    };
    expect(webcam, "Start Webcam", "startVideo", "home_start_video", QStringLiteral("Start my webcam"));
    window->showVideoWindowWithMyVideoEnabled(true);
    // The button is brought up to date explicitly here, so what is checked is the state it takes
    // from the video pane and not when the window refreshes it.
    window->updateStartVideoButton();
    expect(webcam, "Stop Webcam", "stopVideo", "home_stop_video", QStringLiteral("Stop my webcam"));

    expect(share, "Share Screen", "userTouchedShareScreenButton", "home_start_screen",
           QStringLiteral("Share my screen"));
    // Another presenter: the title changes and the button is refitted about its centre.
    share->setGeometry(300, 10, 150, 150);
    auto presenter = std::make_shared<Profile>();
    presenter->setModelId(102);
    presenter->setFullName(QStringLiteral("Ada Park"));
    window->setScreenPresenter(presenter);
    window->updateStateForButton(share);
    expect(share, "View Shared Screen", "userTouchedViewSharedScreenButton", "home_view_screen",
           QStringLiteral("View Ada Park's shared screen"));
    const QFont font = share->attributedTitle().font.value_or(share->font());
    const int width = int(std::ceil(KivoGeometrics::sizeForDrawingString("View Shared Screen", font, 150, 4)));
    EXPECT_EQ(share->width(), width);
    // One pixel of tolerance, because an odd change in width cannot be split evenly between the
    // two sides.
    EXPECT_NEAR(share->geometry().center().x(), 375, 1);
    EXPECT_EQ(share->y(), 10);
    // Ada is still set as presenter at this point, so this also shows that the user's own sharing
    // takes precedence over someone else's screen.
    window->setIsSharing(true);
    window->updateStateForButton(share);
    expect(share, "Stop Sharing", "userTouchedShareScreenButton", "home_stop_screen",
           QStringLiteral("Stop sharing my screen"));
    window->cleanUp();

    // Signing in as a guest comes after the first window has been cleaned up. The second meeting
    // has ids of its own, so it does not share a call with the first.
    signInAsGuest();
    auto guest = open(meeting(701, 4713));
    EXPECT_TRUE(child<QWidget>(guest.get(), "meetingButtonsContainerView")->isHidden());
    EXPECT_FALSE(child<QWidget>(guest.get(), "anonymousMeetingButtonsContainerView")->isHidden());
    EXPECT_EQ(child<HoverButton>(guest.get(), "anonymousStartVideoButton")->title(), QStringLiteral("Start Webcam"));
    EXPECT_EQ(child<HoverButton>(guest.get(), "anonymousShareScreenButton")->title(), QStringLiteral("Share Screen"));
    guest->cleanUp();
}

TEST_F(MeetingWindowLayoutTest, EventModeTurnsAListenersCameraOffOnceAndTheReconnectingAlertWaitsForThePresentUser)
{
    auto window = open(meeting());
    window->showVideoWindowWithMyVideoEnabled(true);
    ASSERT_TRUE(video);
    window->call()->meeting()->setIsEventMode(true);
    // The layout runs twice on purpose: it is called for many reasons, and only the first run
    // after event mode begins may turn the camera off.
    window->updateLayout();
    window->updateLayout();
    EXPECT_EQ(video->cameraOffCount, 1);
    window->call()->meeting()->setIsEventMode(false);
    window->updateLayout();
    // Leaving and entering event mode again counts as a new start, so the camera is turned off a
    // second time and the count goes from 1 to 2.
    window->call()->meeting()->setIsEventMode(true);
    window->updateLayout();
    EXPECT_EQ(video->cameraOffCount, 2);

    // The user's own participation is present: the reconnecting alert goes, except while failed.
    for (const int state : {kCallStateFailed, kCallStateJoined}) {
        SCOPED_TRACE(state);
        window->showCallReconnecting();
        window->call()->setState(state);
        window->updateLayout();
        EXPECT_EQ(window->meetingReconnectingAlert() != nullptr, state == kCallStateFailed);
        EXPECT_EQ(alertsFor(window.get()).size(), state == kCallStateFailed ? 1 : 0);
    }
    window->cleanUp();
}

TEST_F(MeetingWindowLayoutTest, AMeetingRefusedWith403OrAsDisabledClosesOnlyItsJoinPanel)
{
    // The HTTP status is the error's code, and the server's answer travels as JSON text under the
    // recovery-suggestion key. The permission code 8001 in that text marks the feature as
    // disabled; without it the body stays empty.
    const auto error = [](int status, bool disabled) {
        QVariantMap body;
        if (disabled)
            body.insert(NSLocalizedRecoverySuggestionErrorKey,
                        QStringLiteral(R"({"errors": {"permissions": [{"code": 8001}]}})"));
        return DravoModelError(Error(kHTTPErrorDomain, status, body));
    };
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled);
        log.clear();
        std::shared_ptr<Meeting> joined = meeting();
        manager->showJoinPanelForMeeting(joined, nullptr);
        ASSERT_FALSE(panels.empty());
        auto window = open(joined);
        // The two errors reach the same end by different ways: a 403 closes the panel by its
        // status alone, while a 422 does so because of the code in its body. Only the second also
        // shows the alert about the administrator.
        window->didFailWithError(joined, error(disabled ? 422 : 403, disabled));
        EXPECT_TRUE(log.contains(QStringLiteral("panel 700 closed"))) << log.join(", ").toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("feature disabled: Your administrator has disabled starting a meeting.")),
                  disabled);
        // The window goes on.
        EXPECT_TRUE(window->isDisplaySleepInhibited());
        window->cleanUp();
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(nullptr);
    }
}

TEST_F(MeetingWindowLayoutTest, FullScreenHidesTheToolbarCollapsesThePanelAndFadesTheBannerThenLeavesOnEachWay)
{
    auto window = open(meeting());
    QStringList order;
    window->setFullScreenObserver([&order](const QString& step) { order << step; });
    // The shortcut works only in the active window, so activation has to be complete before it is
    // used.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* toolbar = child<QToolBar>(window.get(), "toolBar");
    auto* banner = child<BannerView>(window.get(), "fullScreenBannerView");

    window->userPressedFullScreenShortCut();
    // Entering full screen is finished by the window system, so the mode is waited for. The order
    // of the steps is checked only after that.
    ASSERT_TRUE(waitUntil([&] { return window->isWindowInFullScreenMode(); }));
    EXPECT_EQ(order, (QStringList{"will enter", "did enter"}));
    EXPECT_TRUE(toolbar->isHidden());
    EXPECT_TRUE(window->isRightPanelCollapsed());
    EXPECT_FALSE(banner->isHidden());
    EXPECT_EQ(banner->textInfoString(), QStringLiteral("Press ESC or double-click to exit Full Screen mode"));
    QPropertyAnimation* fade = window->fullScreenBannerAnimation();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 4000);
    EXPECT_EQ(fade->startValue().toDouble(), 1.0);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    // Setting the time to the full 4000 ends the fade at once and spares the test four seconds.
    // Reaching the end also hides the banner, so it is not left there as an invisible widget over
    // the content.
    fade->setCurrentTime(4000);
    EXPECT_EQ(effect->opacity(), 0.0);
    EXPECT_TRUE(banner->isHidden());

    // A single click stays, a double click leaves.
    QWidget* content = child<QWidget>(window.get(), "contentAreaView");
    // The single click is tested first, while the window is still in full screen; a click that
    // left it would make the double click below pointless.
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(window->isWindowInFullScreenMode());
    QTest::mouseDClick(content, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return !window->isWindowInFullScreenMode(); }));
    EXPECT_EQ(order.last(), QStringLiteral("did exit"));
    EXPECT_FALSE(toolbar->isHidden());
    EXPECT_TRUE(banner->isHidden());
    // Stays collapsed after full screen.
    EXPECT_TRUE(window->isRightPanelCollapsed());

    // Escape, then the notification, leave as well; the keys toggle only while the window is active.
    const std::function<void()> leaves[] = {
        [&] { QTest::keyClick(window.get(), Qt::Key_Escape); },
        [&] { NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kEscKeyPressedNotification)); },
    };
    // Each pass enters with F11 and waits, so both ways out start from a window that is really in
    // full screen. The notification covers an Escape press that does not arrive as a key event of
    // this window.
    for (const auto& leave : leaves) {
        QTest::keyClick(window.get(), Qt::Key_F11);
        ASSERT_TRUE(waitUntil([&] { return window->isWindowInFullScreenMode(); }));
        leave();
        ASSERT_TRUE(waitUntil([&] { return !window->isWindowInFullScreenMode(); }));
    }
    // Not active: the shortcut does nothing. The floating controls that full screen brought are
    // closed; their window's pending events are through before another window is activated.
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);
    QCoreApplication::processEvents();
    // Deferred deletes are not delivered by processEvents() here, so they are sent by hand. This
    // way the closed controls are gone before the other window asks to be activated.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window->userPressedFullScreenShortCut();
    EXPECT_FALSE(window->isWindowInFullScreenMode());
    window->cleanUp();
}

} // namespace kivo::test::meeting_window_layout_test
