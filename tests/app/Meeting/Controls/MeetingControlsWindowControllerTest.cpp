#include "app/Meeting/Controls/MeetingControlsWindowController.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "platform/ManualClock.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <thread>

namespace kivo::test::meeting_controls_window_controller_test {

using namespace meeting_window_test_support;
using namespace std::chrono_literals;

class FloatingControlsTest : public MeetingWindowTest {
protected:
    MeetingWindowController* window = nullptr;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<MeetingControlsWindowController> floating;

    void open(bool sharing, qint64 id = 0)
    {
        window = join(meeting(700 + id, 4711 + id));
        ASSERT_NE(window, nullptr);
        window->setIsSharing(sharing);
        floating = std::make_unique<MeetingControlsWindowController>(window, clock, manager.get());
    }
    // Runs the slide under way to its end.
    void finishSlide()
    {
        QPropertyAnimation* animation = floating->slideAnimation();
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(animation->duration());
    }
    // Shows the panel and waits until it is on the screen.
    bool shown()
    {
        floating->window()->show();
        return waitUntil([&] {
            const QWindow* handle = floating->window()->windowHandle();
            return handle && handle->isExposed();
        });
    }
    // Puts the pointer on the middle of `area`, or on a spot of the screen far from the panel, and
    // waits until the area has heard of it.
    static bool hover(MeetingControlsWindowTrackingView* area, bool inside)
    {
        QCursor::setPos(inside ? area->mapToGlobal(area->rect().center()) : QPoint(5, 590));
        return waitUntil([&] { return area->isHovered() == inside; });
    }
    // The colour of the panel's body where the status strip is: "yellow", "red" or "plain".
    static QString tint(const QLabel* background)
    {
        const QImage image = background->pixmap().toImage();
        if (image.isNull())
            return QStringLiteral("no picture");
        const QColor colour = image.pixelColor(image.width() / 2, image.height() - 20);
        if (colour.red() > 180 && colour.green() > 150 && colour.blue() < 110)
            return QStringLiteral("yellow");
        if (colour.red() > 180 && colour.green() < 110 && colour.blue() < 110)
            return QStringLiteral("red");
        return QStringLiteral("plain");
    }
};

TEST_F(FloatingControlsTest, PanelIsTallerWhileSharingAndSlidesAtThreeTenthsOfASecondPer85Points)
{
    struct Row {
        bool sharing;
        int height;
        int hidden;
        int duration;
    };
    qint64 id = 0;
    for (const Row& row : {Row{true, 135, -85, 300}, Row{false, 100, -100, 353}}) {
        SCOPED_TRACE(row.sharing ? "sharing" : "full screen");
        open(row.sharing, ++id);
        if (!row.sharing)
            window->showFullScreen();
        floating->updateLayout();
        floating->updateContainerView(!row.sharing);
        EXPECT_EQ(floating->window()->height(), row.height);
        EXPECT_EQ(floating->containerView()->y(), row.hidden);
        EXPECT_EQ(floating->stopButton()->isHidden(), !row.sharing);
        floating->showMeetingControls();
        ASSERT_NE(floating->slideAnimation(), nullptr);
        EXPECT_EQ(floating->slideAnimation()->duration(), row.duration);
        finishSlide();
        EXPECT_EQ(floating->containerView()->y(), 0);
        floating.reset();
        window->showNormal();
        manager->setMeetingWindowController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FloatingControlsTest, StateMachineFollowsTheTimerAndTheHotAreas)
{
    open(true);
    // The pointer reaches the panel only, the meeting window out of the way.
    window->hide();
    ASSERT_TRUE(shown());
    ASSERT_TRUE(hover(floating->controlsTrackingView(), false));
    EXPECT_EQ(floating->meetingControlsAnimationState(), 0);
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
    // A request while sliding in only restarts the timer.
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
    finishSlide();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);

    // The pointer on the controls (a button of the bar) keeps them past the timer.
    ASSERT_TRUE(hover(floating->controlsTrackingView(), true));
    clock->advance(2100ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);
    // Leaving: 0.1 s later they slide out.
    ASSERT_TRUE(hover(floating->controlsTrackingView(), false));
    clock->advance(50ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);
    clock->advance(60ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 3);
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 3);
    finishSlide();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 0);
    EXPECT_EQ(floating->containerView()->y(), -85);
    EXPECT_FALSE(floating->collapsedBackground()->isHidden());

    // Without the pointer, shown controls go 2.0 s after the slide ends.
    floating->showMeetingControlsToolbarAndStartDismissCountdown();
    finishSlide();
    clock->advance(1900ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);
    clock->advance(200ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 3);

    floating->closeMeetingControls();
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 3);
}

TEST_F(FloatingControlsTest, PointerWhereTheSlidOutBarShowsBringsItBack)
{
    // A spot of the panel that nothing covers while the bar is slid out (below the status strip
    // while sharing, anywhere in the full-screen panel), beside the bar once it is in.
    struct Row {
        bool sharing;
        QPoint spot;
    };
    qint64 id = 0;
    for (const Row& row : {Row{true, {10, 70}}, Row{false, {10, 40}}}) {
        SCOPED_TRACE(row.sharing ? "sharing" : "full screen");
        open(row.sharing, ++id);
        // The pointer reaches the panel only, the meeting window out of the way.
        window->hide();
        if (!row.sharing) {
            // Without the window's own floating controls, which full screen brings.
            window->setWindowState(Qt::WindowFullScreen);
            window->closeMeetingControlsWindow();
        }
        floating->updateLayout();
        floating->updateContainerView(!row.sharing);
        ASSERT_TRUE(shown());
        ASSERT_TRUE(hover(floating->controlsTrackingView(), false));
        ASSERT_EQ(floating->meetingControlsAnimationState(), 0);
        ASSERT_EQ(floating->window()->childAt(row.spot), nullptr);

        QCursor::setPos(floating->window()->mapToGlobal(row.spot));
        ASSERT_TRUE(waitUntil([&] { return floating->meetingControlsAnimationState() == 1; }));
        finishSlide();
        // Slid in under the pointer, the bar stays while it rests there.
        EXPECT_TRUE(floating->controlsTrackingView()->isMouseInsideView());
        clock->advance(2100ms);
        EXPECT_EQ(floating->meetingControlsAnimationState(), 2);

        QCursor::setPos(5, 590);
        floating.reset();
        window->setWindowState(Qt::WindowNoState);
        manager->setMeetingWindowController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FloatingControlsTest, WithoutACompositorThePanelIsCutToWhatItShowsAndAStripAlongItsTop)
{
    qint64 id = 0;
    for (const bool sharing : {true, false}) {
        SCOPED_TRACE(sharing ? "sharing" : "full screen");
        open(sharing, ++id);
        if (!sharing)
            window->setWindowState(Qt::WindowFullScreen);
        floating->updateLayout();
        floating->updateContainerView(!sharing);
        bool composited = false;
        floating->setDesktopComposited([&composited] { return composited; });
        // On the screen, so that the areas under a spot are there; the pointer far from it.
        QCursor::setPos(5, 590);
        ASSERT_TRUE(shown());
        QWidget* panel = floating->window();
        const int middle = panel->width() / 2;
        // Slid out: the top row, and while sharing the status strip, nothing under it.
        const auto slidOut = [&] {
            EXPECT_TRUE(panel->mask().contains(QPoint(middle, 0)));
            if (sharing) {
                EXPECT_TRUE(panel->mask().contains(QPoint(middle, 30)));
                EXPECT_FALSE(panel->mask().contains(QPoint(middle, 70)));
            } else {
                EXPECT_EQ(panel->mask(), QRegion(0, 0, panel->width(), 1));
            }
        };
        slidOut();

        // Slid in, the bar is in the shape.
        floating->showMeetingControls();
        finishSlide();
        EXPECT_TRUE(panel->mask().contains(QPoint(middle, 40)));
        EXPECT_TRUE(panel->mask().contains(QPoint(middle, 70)));

        // Slid out again, the shape follows the container back, and the pointer on the strip along
        // the top brings the bar.
        clock->advance(2100ms);
        ASSERT_EQ(floating->meetingControlsAnimationState(), 3);
        finishSlide();
        slidOut();
        ASSERT_EQ(floating->meetingControlsAnimationState(), 0);
        emit floating->window()->pointerMoved(QPoint(middle, 0));
        EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
        finishSlide();

        // With a compositor the panel is whole: its see-through parts blend with the desktop.
        composited = true;
        floating->updateLayout();
        EXPECT_TRUE(panel->mask().isEmpty());

        floating.reset();
        window->setWindowState(Qt::WindowNoState);
        manager->setMeetingWindowController(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FloatingControlsTest, ChromeTurnsRedForRemoteControlAndBackToYellowWithoutTheValue)
{
    open(true);
    const auto post = [](const QVariantMap& info) {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kScreenClientStartedSharingNotification),
                                                                 nullptr, info);
    };
    floating->updateContainerView(false);
    EXPECT_EQ(tint(floating->expandedBackground()), "yellow");
    EXPECT_EQ(tint(floating->collapsedBackground()), "yellow");
    post({{QLatin1String(kIsRemoteControllingKey), true}});
    ASSERT_TRUE(waitUntil([&] { return floating->isRemoteControlling(); }));
    EXPECT_EQ(tint(floating->expandedBackground()), "red");
    EXPECT_EQ(tint(floating->collapsedBackground()), "red");
    EXPECT_EQ(floating->statusLabel()->text(), "Sharing Screen Control");
    EXPECT_EQ(floating->stopButtonImage(), "screen_stop_light");
    EXPECT_EQ(floating->stopButton()->toolTip(), "Stop sharing screen control");
    post({});
    ASSERT_TRUE(waitUntil([&] { return !floating->isRemoteControlling(); }));
    EXPECT_EQ(floating->statusLabel()->text(), "Sharing Your Screen");
    EXPECT_EQ(floating->expandedBackgroundImage(), "fullscreen+call_bar_yellow");
    EXPECT_EQ(tint(floating->expandedBackground()), "yellow");
    EXPECT_EQ(floating->stopButtonImage(), "screen_stop_dark");
    // In full screen with nothing shared the body is plain.
    window->setIsSharing(false);
    floating->updateContainerView(true);
    EXPECT_EQ(tint(floating->expandedBackground()), "plain");
}

TEST_F(FloatingControlsTest, EscapeIsIgnoredAndTheRequestForControlAnswersThroughItsButtons)
{
    open(true);
    // A widget that does not take a key ignores it; the panel swallows Escape.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    escape.ignore();
    QCoreApplication::sendEvent(floating->window(), &escape);
    EXPECT_TRUE(escape.isAccepted());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    other.ignore();
    QCoreApplication::sendEvent(floating->window(), &other);
    EXPECT_FALSE(other.isAccepted());

    QList<bool> answers;
    for (int button : {0, 1}) {
        floating->screenClientShowJoinRequestDialog("Ada Park", [&](bool allowed) { answers << allowed; });
        EXPECT_EQ(alertsFor(floating->window()).value(0),
                  "Ada Park is requesting control of your shared screen. |  | Allow, Deny");
        ASSERT_TRUE(answer(floating->window(), button));
    }
    EXPECT_EQ(answers, (QList<bool>{true, false}));
}

TEST_F(FloatingControlsTest, TheMeetingWindowHoldsItsBarAndBringsTheFloatingControlsForFullScreenAndSharing)
{
    window = join(meeting());
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    // The bar in the toolbar: centred in its container, or, in a container narrower than the bar (a
    // long summary beside it in the narrowest window), as wide as the container with its buttons whole.
    MeetingControlsViewController* bar = window->meetingControlsViewController();
    ASSERT_NE(bar, nullptr);
    const QWidget* container = bar->parentWidget();
    window->meeting()->setSummary(
        QStringLiteral("A weekly review of the whole quarter's plans and its open questions"));
    window->updateLayout();
    for (const int width : {1400, 972}) {
        SCOPED_TRACE(width);
        window->resize(width, window->height());
        ASSERT_TRUE(waitUntil([&] { return window->width() == width; }));
        QCoreApplication::processEvents();
        const QRect placed = bar->geometry();
        if (width == 1400) {
            EXPECT_LE(std::abs(placed.left() - (container->width() - 1 - placed.right())), 1);
        } else {
            EXPECT_EQ(placed, QRect(0, 0, container->width(), bar->height()));
        }
        const QRect end(bar->endButton()->mapTo(container, QPoint(0, 0)), bar->endButton()->size());
        const QRect audio(bar->audioOrMuteButton()->mapTo(container, QPoint(0, 0)), bar->audioOrMuteButton()->size());
        EXPECT_LT(end.right(), container->width());
        EXPECT_GE(audio.left(), 0);
    }
    // The window's refresh reaches the bars: a locked meeting shows in both.
    window->meeting()->setBridgeLocked(true);
    window->showMeetingControlsWindow();
    MeetingControlsWindowController* floating = window->existingMeetingControlsWindowController();
    ASSERT_NE(floating, nullptr);
    window->updateLayout();
    EXPECT_EQ(bar->meetingPinButton()->title(), "Meeting Locked");
    EXPECT_EQ(floating->meetingControlsViewController()->meetingPinButton()->title(), "Meeting Locked");
    window->closeMeetingControlsWindow();
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);

    // Full screen brings them, 100 high, sliding in; gone, any move of the pointer over the window
    // (over its content, not the window itself) brings them back.
    window->setFullScreen(true);
    ASSERT_TRUE(waitUntil([&] { return window->isWindowInFullScreenMode(); }));
    floating = window->existingMeetingControlsWindowController();
    ASSERT_NE(floating, nullptr);
    EXPECT_TRUE(floating->window()->isVisible());
    EXPECT_EQ(floating->window()->height(), 100);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
    QCursor::setPos(5, 590);
    floating->slideAnimation()->setCurrentTime(floating->slideAnimation()->duration());
    controlsClock->advance(2100ms);
    ASSERT_EQ(floating->meetingControlsAnimationState(), 3);
    floating->slideAnimation()->setCurrentTime(floating->slideAnimation()->duration());
    ASSERT_EQ(floating->meetingControlsAnimationState(), 0);
    QCursor::setPos(300, 400);
    EXPECT_TRUE(waitUntil([&] { return floating->meetingControlsAnimationState() == 1; }));
    // Leaving full screen with nothing shared lets them go.
    window->setFullScreen(false);
    ASSERT_TRUE(waitUntil([&] { return !window->isWindowInFullScreenMode(); }));
    EXPECT_EQ(window->existingMeetingControlsWindowController(), nullptr);

    // While sharing they stay when full screen ends, 135 high with the stop button.
    window->setIsSharing(true);
    window->showMeetingControlsWindow();
    floating = window->existingMeetingControlsWindowController();
    window->setFullScreen(true);
    ASSERT_TRUE(waitUntil([&] { return window->isWindowInFullScreenMode(); }));
    window->setFullScreen(false);
    ASSERT_TRUE(waitUntil([&] { return !window->isWindowInFullScreenMode(); }));
    EXPECT_EQ(window->existingMeetingControlsWindowController(), floating);
    EXPECT_EQ(floating->window()->height(), 135);
    EXPECT_FALSE(floating->stopButton()->isHidden());
    window->closeMeetingControlsWindow();
    window->setIsSharing(false);
}

// Two monitors side by side, the right one lower (side_by_side_screens.json): the drag through the
// panel's own mouse events and the bar's menus opened on the lower monitor.
TEST_F(FloatingControlsTest, DraggedSidewaysOnSideBySideScreensAndMenusHangRightAlignedFromTheirButtons)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() != 2 || screens[0]->geometry().top() == screens[1]->geometry().top())
        GTEST_SKIP() << "needs two side-by-side screens of different tops";
    QScreen* upper = screens[0]->geometry().top() < screens[1]->geometry().top() ? screens[0] : screens[1];
    QScreen* lower = upper == screens[0] ? screens[1] : screens[0];
    ASSERT_LT(upper->geometry().left(), lower->geometry().left());
    const QRect both = upper->geometry().united(lower->geometry());

    open(true);
    KivoMeetingControlPanel* panel = floating->window();
    ASSERT_TRUE(shown());
    const int width = panel->width();
    // Presses on the status strip (not a button), moves the pointer by `dx` and 30 down, lets go.
    const auto drag = [&](int dx) {
        QWindow* handle = panel->windowHandle();
        const QPoint from = floating->statusLabel()->mapToGlobal(floating->statusLabel()->rect().center());
        const QPoint to = from + QPoint(dx, 30);
        QTest::mousePress(handle, Qt::LeftButton, {}, from - panel->geometry().topLeft());
        QTest::mouseMove(handle, to - panel->geometry().topLeft());
        QTest::mouseRelease(handle, Qt::LeftButton, {}, to - panel->geometry().topLeft());
    };
    const auto placeOn = [&](QScreen* screen, int x) {
        panel->move(x, screen->geometry().top());
        return waitUntil([&] { return panel->screen() == screen; });
    };
    struct Row {
        const char* name;
        QScreen* screen;
        int startX, dx;
        int x, y;
    };
    const int upperTop = upper->geometry().top() + 23;
    const int lowerTop = lower->geometry().top() + 23;
    const Row rows[] = {
        // The upper monitor's panel stays on it: the lower one is not as high.
        {"upper, rightwards past its edge", upper, 100, 3000, upper->geometry().right() + 1 - width, upperTop},
        {"upper, leftwards past x 0", upper, 100, -500, 0, upperTop},
        {"upper, within", upper, 100, 200, 300, upperTop},
        // The lower monitor's panel may go over both, at its own top + 23.
        {"lower, leftwards onto the upper monitor", lower, lower->geometry().left() + 200, -1000,
         lower->geometry().left() - 800, lowerTop},
        {"lower, leftwards past x 0", lower, lower->geometry().left() + 200, -5000, 0, lowerTop},
        {"lower, rightwards past its edge", lower, lower->geometry().left() + 200, 5000, both.right() + 1 - width,
         lowerTop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(placeOn(row.screen, row.startX));
        drag(row.dx);
        EXPECT_EQ(panel->geometry(), QRect(row.x, row.y, width, panel->height()));
    }

    // On the lower monitor, away from its edges, each menu's right edge is its button's, its top
    // the button's bottom.
    ASSERT_TRUE(placeOn(lower, lower->geometry().center().x()));
    // The drags over the strip may have brought the bar already (without a compositor the strip
    // does), its slide then under way or, on a slow machine, over.
    floating->showMeetingControls();
    if (floating->slideAnimation())
        finishSlide();
    ASSERT_TRUE(waitUntil([&] { return floating->containerView()->pos() == QPoint(0, 0); }));
    MeetingControlsViewController* bar = floating->meetingControlsViewController();
    struct MenuRow {
        const char* name;
        HoverButton* button;
        QMenu* menu;
    };
    for (const MenuRow& row : {MenuRow{"screen", bar->screenButton(), bar->screenMenu()},
                               MenuRow{"more", bar->moreButton(), bar->moreMenu()},
                               MenuRow{"settings", bar->settingsButton(), bar->settingsMenu()}}) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.button, nullptr);
        ASSERT_NE(row.menu, nullptr);
        QTest::mouseClick(row.button, Qt::LeftButton, {}, row.button->rect().center());
        ASSERT_TRUE(waitUntil([&] { return row.menu->isVisible(); }));
        const QPoint corner = row.button->mapToGlobal(QPoint(row.button->width(), row.button->height()));
        EXPECT_EQ(row.menu->geometry().right() + 1, corner.x());
        EXPECT_EQ(row.menu->geometry().top(), corner.y());
        EXPECT_EQ(row.menu->screen(), lower);
        row.menu->hide();
        ASSERT_TRUE(waitUntil([&] { return !row.menu->isVisible(); }));
    }
}

TEST(FloatingControlsDrag, StaysBelowTheTopAndWithinTheScreensAsHigh)
{
    // Two monitors side by side, a third lower one to the right that does not count.
    const QList<QRect> screens{{0, 0, 1000, 800}, {1000, 0, 600, 800}, {1600, 200, 800, 600}};
    const QRect start(500, 40, 348, 135);
    struct Row {
        int dx;
        int x;
    };
    for (const Row& row : {Row{100, 600}, Row{-700, 0}, Row{2000, 1600 - 348}}) {
        SCOPED_TRACE(row.dx);
        EXPECT_EQ(KivoMeetingControlPanel::draggedFrame(start, row.dx, screens[0], screens),
                  QRect(row.x, 23, 348, 135));
    }
    // From the lower screen every screen counts.
    EXPECT_EQ(KivoMeetingControlPanel::draggedFrame(QRect(1700, 230, 348, 135), 2000, screens[2], screens),
              QRect(2400 - 348, 223, 348, 135));
}

} // namespace kivo::test::meeting_controls_window_controller_test
