// The shared-screen viewer hosted in the meeting window's screen area: the screen client asked to
// view, the pointer mapped from the viewer's own place in the window, the close button's way back,
// and the no-connection view with its alert while the client has never reached its server.

#include "app/Meeting/Screen/ScreenView.h"
#include "app/Meeting/Screen/ScreenViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "common/Models/People/Profile.h"
#include "tests/app/Meeting/Window/MeetingWindowTestSupport.h"

#include <QSplitter>
#include <QTest>

namespace kivo::test::meeting_window_screen_test {

using namespace meeting_window_test_support;

class MeetingWindowScreenTest : public MeetingWindowTest {
protected:
    // A window over the program's own panes, shown (offscreen) and laid out.
    std::unique_ptr<MeetingWindowController> open()
    {
        const qsizetype before = media.audio->starts.size();
        auto window = std::make_unique<MeetingWindowController>(*manager, meeting(), false, MeetingWindow::Callbacks{},
                                                                environment());
        EXPECT_TRUE(waitUntil([&] { return media.audio->starts.size() > before; }));
        window->resize(1100, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    QStringList screenRequests() const { return media.audio->log.filter(QStringLiteral("screen ")); }
};

TEST_F(MeetingWindowScreenTest, TheViewerIsHostedInTheScreenAreaAndMapsThePointerFromItsOwnPlace)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    auto presenter = std::make_shared<Profile>();
    presenter->setFullName(QStringLiteral("Ada Park"));
    window->setScreenPresenter(presenter);
    media.audio->log.clear();
    window->showScreenViewWindow();

    EXPECT_TRUE(screenRequests().contains(QStringLiteral("screen view")));
    const QPointer<ScreenViewController> viewer = qobject_cast<ScreenViewController*>(window->screenViewController());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->parentWidget(), window->findChild<QWidget*>(QStringLiteral("screenContainerView")));
    EXPECT_EQ(viewer->meetingWindowController(), window.get());
    EXPECT_EQ(viewer->viewTitle(), QStringLiteral("Screen Share - Ada Park"));
    EXPECT_TRUE(viewer->isVisibleTo(window.get()));
    EXPECT_FALSE(viewer->isShowingNoConnection());

    // Below the toolbar and the strips, the pointer still lands on the picture's own pixel.
    QImage picture(400, 200, QImage::Format_RGBX8888);
    picture.fill(Qt::darkCyan);
    viewer->presentImage(picture);
    QStringList sent;
    viewer->setMouseTracking(
        [&sent](int type, int x, int y, int delta) {
            sent << QStringLiteral("%1 %2 %3 %4").arg(type).arg(x).arg(y).arg(delta);
        },
        [](int, quint64, quint64) {});
    const double m = viewer->magnification();
    ASSERT_GT(m, 0.0);
    const QPoint inView(30, 24);
    const QPoint inWindow = viewer->screenView()->mapTo(window.get(), inView);
    ASSERT_GT(inWindow.y() - inView.y(), 40);
    QTest::mouseMove(window->windowHandle(), inWindow);
    ASSERT_TRUE(waitUntil([&sent] { return !sent.isEmpty(); }));
    EXPECT_EQ(sent.last(), QStringLiteral("2 %1 %2 0").arg(int(inView.x() / m)).arg(int(inView.y() / m)));

    // Its close button: the client stops viewing, then the screen area closes.
    media.audio->log.clear();
    viewer->closeButton()->click();
    EXPECT_EQ(screenRequests(), QStringList{QStringLiteral("screen unview")});
    EXPECT_EQ(window->screenViewController(), nullptr);
    EXPECT_TRUE(window->findChild<QSplitter*>(QStringLiteral("videoAndScreenSplitView"))->isHidden());
    // The pane goes once the click that closed it is over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());
    window->cleanUp();
}

TEST_F(MeetingWindowScreenTest, ShownWhileTheClientHasNeverReachedItsServerItSaysSoOnce)
{
    const std::unique_ptr<MeetingWindowController> window = open();
    window->setIsScreenClientReconnecting(true);
    window->showScreenViewWindow();
    auto* viewer = qobject_cast<ScreenViewController*>(window->screenViewController());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isShowingNoConnection());
    EXPECT_FALSE(viewer->isLoading());
    const QString alert = QStringLiteral("Unable to Connect to Screen Share Server");
    EXPECT_EQ(alertsFor(window.get()).filter(alert).size(), 1);
    window->closeScreenViewWindow();
    window->showScreenViewWindow();
    EXPECT_EQ(alertsFor(window.get()).filter(alert).size(), 1);

    // Once the server was reached, a reconnect shows the picture's place as usual.
    window->closeScreenViewWindow();
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(window.get());
    window->setHasReachedScreenServer(true);
    window->showScreenViewWindow();
    viewer = qobject_cast<ScreenViewController*>(window->screenViewController());
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->isShowingNoConnection());
    EXPECT_TRUE(alertsFor(window.get()).isEmpty());
    window->cleanUp();
}

} // namespace kivo::test::meeting_window_screen_test
