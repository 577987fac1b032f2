// The remote pointers as the remote-control session drives them from its worker thread: made,
// moved, shown and locked in the order asked, the pointer's top-left corner at the root pixel on
// either screen (at scale 1 and 2), the name label beside it, never taking a click, visible to
// capture; hidden, closed and gone with their overlays.

#include "app/ScreenSharing/LabelWindow.h"
#include "app/ScreenSharing/MouseCursorOverlays.h"
#include "app/ScreenSharing/MouseCursorWindow.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "tests/app/ScreenSharing/SharingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace mouse_cursor_test {

using sharing_test::colorAtLogical;
using sharing_test::near;
using test::waitUntil;

// Runs `work` on a thread of its own, as the session calls the overlays on the worker.
void onWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

class MouseCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sharing_test::enableAutomation();
        overlays = MouseCursorOverlays::create();
        ASSERT_TRUE(overlays) << "the pointer artwork is in the resources";
    }
    void TearDown() override
    {
        if (overlays) {
            overlays.reset();
            EXPECT_TRUE(waitUntil(
                [] { return !sharing_test::topLevel(QStringLiteral("window_mouseCursor1_shareSourceScreen")); }));
        }
    }
    // Makes slot 1's windows for "Ann", moves them to the root pixel and shows them.
    MouseCursorWindow* shownAt(const QPoint& root)
    {
        onWorker([&] {
            overlays->create(1, "Ann", false);
            overlays->move(1, root.x(), root.y());
            overlays->raise(1, true);
        });
        MouseCursorWindow* pointer = nullptr;
        waitUntil([&] {
            pointer = overlays->pointerWindow(1);
            return pointer && pointer->isVisible() && pointer->mouseLocation() == root;
        });
        return pointer;
    }

    std::unique_ptr<MouseCursorOverlays> overlays;
};

TEST_F(MouseCursorTest, ThePointersCornerIsAtTheRootPixelAndItsLabelBesideIt)
{
    const qreal scale = QGuiApplication::screens().at(0)->devicePixelRatio();
    struct Case {
        QPoint root;
        QPoint atScale1;
        QPoint atScale2;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, {0, 0}},                // the top-left corner of the first screen
        {{900, 500}, {900, 500}, {450, 250}},    //
        {{300, 1280}, {300, 1280}, {150, 1180}}, // the lower screen, its origin at root y 1080
    };
    for (const Case& c : cases) {
        MouseCursorWindow* pointer = shownAt(c.root);
        ASSERT_TRUE(pointer) << c.root.x() << "," << c.root.y();
        const QPoint expected = scale == 1.0 ? c.atScale1 : c.atScale2;
        EXPECT_EQ(pointer->geometry().topLeft(), expected) << c.root.x() << "," << c.root.y();
        EXPECT_EQ(pointer->size(), MouseCursorView::cursorImage().size());
        LabelWindow* label = overlays->labelWindow(1);
        ASSERT_TRUE(label && label->isVisible());
        EXPECT_EQ(label->label(), QStringLiteral("Ann"));
        // The label's lower-left corner: 18 right of, 4 above the pointer's.
        EXPECT_EQ(label->geometry().left(), expected.x() + 18);
        EXPECT_EQ(label->geometry().bottom(), pointer->geometry().bottom() - 4);
    }
    MouseCursorWindow* pointer = overlays->pointerWindow(1);
    EXPECT_EQ(pointer->objectName(), QStringLiteral("window_mouseCursor1_shareSourceScreen"));
    EXPECT_EQ(overlays->labelWindow(1)->objectName(), QStringLiteral("window_mouseCursorLabel1_shareSourceScreen"));
    // Never a click or the focus; both seen by the viewers.
    for (QWidget* window : {static_cast<QWidget*>(pointer), static_cast<QWidget*>(overlays->labelWindow(1))}) {
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_EQ(WindowCaptureVisibility::of(window)->sharingType(), 1);
    }
}

TEST_F(MouseCursorTest, ALockedPointerShowsTheLockedPictureUntilUnlocked)
{
    MouseCursorWindow* pointer = shownAt({400, 300});
    ASSERT_TRUE(pointer);
    const QPointF corner = pointer->geometry().topLeft();
    const QColor blue(41, 130, 190, 255);
    // The sign's red, smoothed at twice the scale.
    const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; };
    // The arrow's body at (4, 12) of the picture; the no-entry sign's centre at (12, 17).
    const auto body = [&] { return colorAtLogical(pointer, corner + QPointF(4.5, 12.5)); };
    const auto sign = [&] { return colorAtLogical(pointer, corner + QPointF(12.5, 17.5)); };
    EXPECT_TRUE(near(body(), blue, 6));
    EXPECT_FALSE(red(sign()));
    for (bool locked : {true, true, false}) {
        onWorker([&] { overlays->setLocked(1, locked); });
        ASSERT_TRUE(waitUntil([&] { return pointer->mouseCursorView()->isLocked() == locked; }));
        EXPECT_EQ(red(sign()), locked) << qPrintable(sign().name());
        EXPECT_EQ(near(body(), blue, 6), !locked) << qPrintable(body().name());
    }
}

TEST_F(MouseCursorTest, HiddenPointersComeBackWhenRaisedAndClosedOnesAreGone)
{
    ASSERT_TRUE(shownAt({400, 300}));
    onWorker([&] {
        overlays->create(2, "Ben", false);
        overlays->move(2, 500, 300);
        overlays->raise(2, false); // the label only: its pointer is the system pointer
        overlays->hide(1);
    });
    ASSERT_TRUE(waitUntil([&] { return overlays->labelWindow(2) && overlays->labelWindow(2)->isVisible(); }));
    EXPECT_FALSE(overlays->pointerWindow(2)->isVisible());
    EXPECT_FALSE(overlays->pointerWindow(1)->isVisible());
    EXPECT_FALSE(overlays->labelWindow(1)->isVisible());

    onWorker([&] {
        overlays->raise(1, true);
        overlays->close(2);
    });
    ASSERT_TRUE(waitUntil([&] { return !overlays->pointerWindow(2) && !overlays->labelWindow(2); }));
    EXPECT_TRUE(overlays->pointerWindow(1)->isVisible());
    EXPECT_TRUE(overlays->labelWindow(1)->isVisible());
}

} // namespace mouse_cursor_test
} // namespace kivo
