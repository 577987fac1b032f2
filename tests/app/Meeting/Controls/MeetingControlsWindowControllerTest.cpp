#include "app/Meeting/Controls/MeetingControlsWindowController.h"

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "platform/ManualClock.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>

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
    static void hover(QWidget* area, bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QCoreApplication::sendEvent(area, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(area, &leave);
        }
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
    EXPECT_EQ(floating->meetingControlsAnimationState(), 0);
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
    // A request while sliding in only restarts the timer.
    floating->showMeetingControls();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 1);
    finishSlide();
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);

    // The pointer on the controls keeps them past the timer.
    hover(floating->controlsTrackingView(), true);
    clock->advance(2100ms);
    EXPECT_EQ(floating->meetingControlsAnimationState(), 2);
    // Leaving: 0.1 s later they slide out.
    hover(floating->controlsTrackingView(), false);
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

TEST_F(FloatingControlsTest, ChromeTurnsRedForRemoteControlAndBackToYellowWithoutTheValue)
{
    open(true);
    const auto post = [](const QVariantMap& info) {
        NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kScreenClientStartedSharingNotification),
                                                                 nullptr, info);
    };
    post({{QLatin1String(kIsRemoteControllingKey), true}});
    ASSERT_TRUE(waitUntil([&] { return floating->isRemoteControlling(); }));
    EXPECT_EQ(floating->statusLabel()->text(), "Sharing Screen Control");
    EXPECT_EQ(floating->stopButtonImage(), "screen_stop_light");
    EXPECT_EQ(floating->stopButton()->toolTip(), "Stop sharing screen control");
    post({});
    ASSERT_TRUE(waitUntil([&] { return !floating->isRemoteControlling(); }));
    EXPECT_EQ(floating->statusLabel()->text(), "Sharing Your Screen");
    EXPECT_EQ(floating->expandedBackgroundImage(), "fullscreen+call_bar_yellow");
    EXPECT_EQ(floating->stopButtonImage(), "screen_stop_dark");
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
