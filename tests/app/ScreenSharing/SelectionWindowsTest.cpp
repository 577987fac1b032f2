// The selection windows as the share-source selector drives them from the core's thread: one per
// screen, the grey mat with a clear hole and the frame (only on the screen that holds the source's
// top edge), the covered parts tinted, the hovered screen framed whole, the pointer's moves, clicks
// and Escape reported while the user chooses and not after, the red frame while remote-controlled,
// and another application coming forward bringing ours back.

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "tests/app/ScreenSharing/SharingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCursor>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <tuple>

namespace kivo {
namespace selection_windows_test {

using test::waitUntil;

using sharing_test::colorAt;
using sharing_test::near;

const QColor kMat(102, 102, 102, 153);
const QColor kFrame(248, 170, 0, 128);
const QColor kRed(193, 0, 0, 128);
const QColor kCovered(248, 170, 0, 51);

struct Recorder {
    std::mutex lock;
    std::vector<std::tuple<int, int, int>> pointer;
    std::vector<int> results;

    static void onPointer(int x, int y, int click, void* context)
    {
        auto* r = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> hold(r->lock);
        r->pointer.emplace_back(x, y, click);
    }
    static void onResult(int event, int, void* context)
    {
        auto* r = static_cast<Recorder*>(context);
        std::lock_guard<std::mutex> hold(r->lock);
        r->results.push_back(event);
    }
    std::vector<std::tuple<int, int, int>> pointers()
    {
        std::lock_guard<std::mutex> hold(lock);
        return pointer;
    }
    std::vector<int> resultEvents()
    {
        std::lock_guard<std::mutex> hold(lock);
        return results;
    }
};

class SelectionWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sharing_test::enableAutomation();
        selector.result = Recorder::onResult;
        selector.result_context = &recorder;
        source = ScreenClientSource::create();
        // As the selector does it: from the core's thread.
        onWorker([this] {
            source->setSelectorObject(&selector);
            source->setMouseCallback(Recorder::onPointer, &recorder);
            source->setupMaskWindow(&selector);
            source->startSelection();
        });
        ASSERT_TRUE(waitUntil([this] { return window(0) && window(1); }));
    }
    void TearDown() override
    {
        source->unshare();
        source.reset();
        ASSERT_TRUE(
            waitUntil([] { return !sharing_test::topLevel(QStringLiteral("window_selection0_shareSourceScreen")); }));
    }
    void onWorker(const std::function<void()>& work)
    {
        std::thread worker(work);
        worker.join();
    }
    // Waits until the windows have taken every request made so far.
    bool settled()
    {
        bool done = false;
        DispatchQueue::main()->async([&done] { done = true; });
        return waitUntil([&done] { return done; });
    }
    SelectionWindow* window(int i)
    {
        return qobject_cast<SelectionWindow*>(
            sharing_test::topLevel(QStringLiteral("window_selection%1_shareSourceScreen").arg(i)));
    }

    screen_client_source_selector_s selector{};
    Recorder recorder;
    std::shared_ptr<ScreenClientSource> source;
};

TEST_F(SelectionWindowsTest, OneWindowCoversEachScreenAboveTheOthersWithoutTakingTheFocus)
{
    for (int i : {0, 1}) {
        SelectionWindow* w = window(i);
        EXPECT_EQ(w->geometry(), QRect(0, 1080 * i, 1920, 1080));
        const Qt::WindowFlags flags = w->windowFlags();
        EXPECT_TRUE(flags & Qt::X11BypassWindowManagerHint);
        EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
        EXPECT_TRUE(flags & Qt::FramelessWindowHint);
        EXPECT_EQ(WindowCaptureVisibility::of(w)->kind(), WindowCaptureRegistry::Overlay);
        EXPECT_EQ(WindowCaptureVisibility::of(w)->sharingType(), 0) << "hidden from capture";
        EXPECT_TRUE(near(colorAt(w, QPoint(500, 1080 * i + 500)), kMat)) << "the grey mat while choosing";
    }
}

TEST_F(SelectionWindowsTest, AHoleIsFramedOnlyOnTheScreenHoldingTheSourcesTopEdge)
{
    // A window from y 1000 on the upper screen down into the lower one; a window in front covers
    // its part (300, 1020)–(340, 1060).
    struct Case {
        const char* what;
        QPoint root;
        int screen;
        QColor expected;
    };
    onWorker([this] { source->punchHole({100, 1000, 400, 300}, {{300, 1020, 40, 40}}); });
    ASSERT_TRUE(settled());
    const Case cases[] = {
        {"the hole on the upper screen is clear", {200, 1050}, 0, QColor(0, 0, 0, 0)},
        {"its left edge is framed", {102, 1050}, 0, kFrame},
        {"the covered part is tinted", {320, 1040}, 0, kCovered},
        {"the mat stays round the hole", {50, 1050}, 0, kMat},
        {"the lower screen keeps its mat over the window's lower part", {200, 1200}, 1, kMat},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(colorAt(window(c.screen), c.root), c.expected))
            << c.what << ": " << colorAt(window(c.screen), c.root).name(QColor::HexArgb).toStdString();
    EXPECT_EQ(window(0)->holeView()->hole(), QRect(100, 1000, 400, 80));
    EXPECT_TRUE(window(1)->holeView()->hole().isEmpty());

    // A window at the very top of a screen is framed on that screen.
    onWorker([this] { source->punchHole({0, 1080, 800, 600}, {}); });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(window(0)->holeView()->hole().isEmpty());
    EXPECT_EQ(window(1)->holeView()->hole(), QRect(0, 1080, 800, 600));
}

TEST_F(SelectionWindowsTest, HoveringAScreenClearsItsMatAndFramesItWhole)
{
    QCursor::setPos(QPoint(700, 1500));
    onWorker([this] { source->frameScreenAtRect({}); });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(near(colorAt(window(1), QPoint(700, 1500)), QColor(0, 0, 0, 0)));
    EXPECT_TRUE(near(colorAt(window(1), QPoint(1, 1500)), kFrame)) << "the frame runs along the screen's edge";
    EXPECT_TRUE(near(colorAt(window(0), QPoint(700, 500)), kMat)) << "the other screen stays grey";

    onWorker([this] { source->showAllSelectionWindows(); });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(near(colorAt(window(0), QPoint(700, 500)), QColor(0, 0, 0, 0)));
    EXPECT_TRUE(near(colorAt(window(0), QPoint(1, 500)), kFrame));
}

TEST_F(SelectionWindowsTest, MovesClicksAndEscapeAreReportedWhileChoosingOnly)
{
    QTest::mouseMove(window(1), QPoint(100, 50));
    QTest::mouseClick(window(1), Qt::LeftButton, {}, QPoint(30, 40));
    ASSERT_TRUE(waitUntil([this] { return recorder.pointers().size() >= 2; }));
    const auto reported = recorder.pointers();
    EXPECT_EQ(reported.front(), std::make_tuple(100, 1130, 0)) << "root pixels, top left";
    EXPECT_EQ(reported.back(), std::make_tuple(30, 1120, 1));

    QTest::keyClick(window(0), Qt::Key_Escape);
    EXPECT_EQ(recorder.resultEvents(), std::vector<int>{2}) << "Escape cancels while choosing";

    onWorker([this] { source->windowSelectionHasBeenSet(); });
    ASSERT_TRUE(settled());
    for (int i : {0, 1}) {
        EXPECT_FALSE(window(i)->isCapturing());
        EXPECT_TRUE(window(i)->windowHandle()->flags() & Qt::WindowTransparentForInput)
            << "the mouse passes through after a choice";
    }
    const size_t before = recorder.pointers().size();
    QTest::mouseMove(window(1), QPoint(300, 300));
    QTest::keyClick(window(0), Qt::Key_Escape);
    EXPECT_EQ(recorder.pointers().size(), before);
    EXPECT_EQ(recorder.resultEvents(), std::vector<int>{2}) << "Escape does nothing after a choice";

    // The frame stays round the shared source, without the mat.
    onWorker([this] { source->punchHole({100, 100, 400, 300}, {}); });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(near(colorAt(window(0), QPoint(50, 50)), QColor(0, 0, 0, 0)));
    EXPECT_TRUE(near(colorAt(window(0), QPoint(102, 200)), kFrame));

    // A handler cleared from the core's thread is not called again.
    onWorker([this] { source->setMouseCallback(nullptr, nullptr); });
    onWorker([this] { source->setupMaskWindow(&selector); });
    ASSERT_TRUE(settled());
    QTest::mouseMove(window(0), QPoint(10, 10));
    EXPECT_EQ(recorder.pointers().size(), before);
}

TEST_F(SelectionWindowsTest, RemoteControlTurnsTheFrameRedAndTheWindowsVisibleToCapture)
{
    onWorker([this] {
        source->windowSelectionHasBeenSet();
        source->punchHole({100, 100, 400, 300}, {});
        source->beginHostControlled();
    });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(near(colorAt(window(0), QPoint(102, 200)), kRed));
    EXPECT_EQ(WindowCaptureVisibility::of(window(0))->sharingType(), 1);
    onWorker([this] { source->endHostControlled(); });
    ASSERT_TRUE(settled());
    EXPECT_TRUE(near(colorAt(window(0), QPoint(102, 200)), kFrame));
    EXPECT_EQ(WindowCaptureVisibility::of(window(0))->sharingType(), 0);
}

TEST_F(SelectionWindowsTest, AnotherApplicationComingForwardAsksForTheWindowsAgainInWindowMode)
{
    selector.window_mode = 0;
    emit SharingDisplay::shared().restacked();
    EXPECT_TRUE(recorder.resultEvents().empty()) << "screens need no new read";
    selector.window_mode = 1;
    emit SharingDisplay::shared().restacked();
    EXPECT_EQ(recorder.resultEvents(), std::vector<int>{1});
    EXPECT_TRUE(window(0)->isVisible() && window(0)->isCapturing());

    onWorker([this] { source->windowSelectionHasBeenSet(); });
    ASSERT_TRUE(settled());
    emit SharingDisplay::shared().restacked();
    EXPECT_EQ(recorder.resultEvents(), std::vector<int>{1}) << "nothing once a source is chosen";
}

// The frame is 10 points wide round the hole whatever the screen's scale: on a screen of twice
// the pixels the view maps the same hole to the same place, framed alike.
TEST(HoleViewFrameTest, TheFrameKeepsItsWidthInPointsOnAScaledScreen)
{
    struct Row {
        const char* name;
        QRect rootFrame, hole;
    };
    const Row rows[] = {
        {"scale 1", QRect(0, 0, 1280, 800), QRect(100, 100, 400, 300)},
        {"scale 2", QRect(0, 0, 2560, 1600), QRect(200, 200, 800, 600)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HoleView view(row.rootFrame, false);
        view.resize(1280, 800);
        view.setHole(row.hole);
        // The stroke's outer edge 5 points outside the hole, its inner edge 5 points inside.
        const QRegion frame = view.frameRegion();
        EXPECT_EQ(frame.boundingRect(), QRect(95, 95, 410, 310));
        EXPECT_TRUE(frame.contains(QPoint(96, 300)));
        EXPECT_TRUE(frame.contains(QPoint(104, 300)));
        EXPECT_FALSE(frame.contains(QPoint(106, 300)));
    }
}

} // namespace selection_windows_test
} // namespace kivo
