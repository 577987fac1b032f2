// The meeting window with the real video panel and its own side window, offscreen: the video pops
// out into the side window and back into the meeting window.

#include "app/Meeting/Video/MeetingSideVideoWindowController.h"
#include "app/Meeting/Video/VideoViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QTest>

namespace kivo::test::meeting_window_side_video_test {

using namespace meeting_window_test_support;

class MeetingWindowSideVideoTest : public MeetingWindowTest { };

TEST_F(MeetingWindowSideVideoTest, TheVideoPopsOutIntoTheSideWindowAndBackIn)
{
    MeetingWindowController::Environment e = environment();
    e.showPreviewForMyOwnVideo = [] { return true; };
    const qsizetype before = media.audio->starts.size();
    auto window = std::make_unique<MeetingWindowController>(*manager, meeting(), false, MeetingWindow::Callbacks{}, e);
    ASSERT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    window->showVideoWindowWithMyVideoEnabled(false);
    QPointer<VideoViewController> pane = qobject_cast<VideoViewController*>(window->videoViewController());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->window(), window.get());

    // Out: the panel in a side window of its own, without its strip, with the side list.
    pane->userDidClickDockOrUndockButton();
    QPointer<SideVideoWindow> side = qobject_cast<SideVideoWindow*>(window->meetingSideVideoWindowController());
    ASSERT_TRUE(side);
    EXPECT_EQ(pane->window(), side.data());
    EXPECT_TRUE(side->isVisible());
    EXPECT_TRUE(pane->titleBarView()->isHidden());
    EXPECT_TRUE(pane->isShowingTableViewLayout());
    EXPECT_EQ(pane->contentView()->geometry(), pane->rect());
    const QRect frame = side->geometry();

    // In again through the side window's own button.
    MeetingSideVideoWindowController* controller = MeetingSideVideoWindowController::of(side);
    ASSERT_TRUE(controller);
    QTest::mouseClick(controller->accessoryButton(), Qt::LeftButton);
    EXPECT_FALSE(window->isShowingVideoSideWindow());
    ASSERT_TRUE(side);
    EXPECT_FALSE(side->isVisible());
    // Released after the click that closed it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(side.isNull());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->window(), window.get());
    EXPECT_FALSE(pane->titleBarView()->isHidden());
    EXPECT_FALSE(pane->isShowingTableViewLayout());
    EXPECT_EQ(window->previousSideVideoWindowFrame(), frame);
    window->cleanUp();
}

} // namespace kivo::test::meeting_window_side_video_test
