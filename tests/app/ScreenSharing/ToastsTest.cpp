// Toasts and labels: the toaster's operations from the core's thread put a toast where the core
// asks (a point, a source's centre, every screen), each toast keeps its whole duration even when
// an earlier one's timer fires, a multi toast covers every screen, texts are UTF-8 data, and the
// label rectangle takes its height from a taller image.

#include "app/ScreenSharing/LabelView.h"
#include "app/ScreenSharing/LabelWindow.h"
#include "app/ScreenSharing/ScreenClientToaster.h"
#include "app/ScreenSharing/ToastWindow.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "media/screen_client/source/screen_client_modules.h"
#include "platform/ManualClock.h"
#include "tests/app/ScreenSharing/SharingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace toasts_test {

using test::waitUntil;

using namespace std::chrono_literals;
using sharing_test::colorAtLogical;
using sharing_test::near;

// Calls the toaster from a worker thread, then looks on the test's own thread at the toast windows
// that result, while a manual clock decides when they close. The clock, the current toast and the
// multi toasts are static in ToastWindow and outlive a test, so TearDown has to empty them. A
// toaster call may return before its window exists: a test waits with waitUntil first, and then
// reads geometry or advances the clock. The label test at the end needs neither toaster nor clock
// and builds its views directly.
class ToastsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sharing_test::enableAutomation();
        // Set before any toast can start a timer, so that the durations run on the manual clock.
        ToastWindow::setClock(clock);
        toaster = screen_client_toaster_create();
    }
    void TearDown() override
    {
        toaster->destroy(toaster);
        // Every toast closes.
        clock->advance(1h);
        // Taken away only after the advance, because toasts still open have their timers on this
        // clock. The longest duration used here, 60000 ms, is well inside the hour.
        ToastWindow::setClock(nullptr);
        // A toast left over would satisfy the next test's wait for a non-null currentToast().
        ASSERT_TRUE(waitUntil([] { return !ToastWindow::currentToast() && ToastWindow::multiToasts().isEmpty(); }));
    }
    // Runs `work` on a thread of its own, as the core's worker calls the toaster.
    static void onWorker(const std::function<void()>& work)
    {
        std::thread worker(work);
        // Joining keeps whatever `work` captured by reference alive until the toaster call has
        // returned.
        worker.join();
    }
    // QRectF, because QRect::center() works in whole pixels: for 1920 × 1080 at the origin it
    // gives (959, 539), not (960, 540).
    static QPointF centerOf(const QWidget* window) { return QRectF(window->geometry()).center(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    screen_client_toaster_s* toaster = nullptr;
};

TEST_F(ToastsTest, AToastOverASourceIsCentredOnItInTheToastStyle)
{
    // Fields not set below stay 0, left and top included, so the source is the upper screen in
    // root pixels.
    screen_client_source_s source{};
    source.bottom = 1080;
    source.right = 1920;
    onWorker([this, &source] { toaster->toast_over(toaster, &source, "This screen is being shared.", 5000); });
    ASSERT_TRUE(waitUntil([] { return ToastWindow::currentToast() != nullptr; }));
    ToastWindow* toast = ToastWindow::currentToast();
    EXPECT_EQ(toast->objectName(), QStringLiteral("window_toast_shareSourceScreen"));
    EXPECT_EQ(toast->label(), QStringLiteral("This screen is being shared."));
    // Root pixels (960, 540): the upper screen's centre, whatever its scale.
    const QRectF upper = QGuiApplication::screens().at(0)->geometry();
    EXPECT_NEAR(centerOf(toast).x(), upper.center().x(), 1);
    EXPECT_NEAR(centerOf(toast).y(), upper.center().y(), 1);
    // Root and logical pixels agree only at scale 1; at scale 2 the same centre would be at x 480.
    if (QGuiApplication::screens().at(0)->devicePixelRatio() == 1.0) {
        EXPECT_NEAR(centerOf(toast).x(), 960, 1);
    }
    EXPECT_EQ(WindowCaptureVisibility::of(toast)->sharingType(), 0) << "toasts stay out of capture";
    // The box in its colour, inside the rounded corners; outside them nothing.
    const QPoint topLeft = toast->geometry().topLeft();
    // Alpha 204 is 0.8 of 255, and near() allows a difference of 3 in each component.
    EXPECT_TRUE(near(colorAtLogical(toast, topLeft + QPoint(12, 12)), QColor(248, 170, 0, 204)));
    EXPECT_EQ(colorAtLogical(toast, topLeft).alpha(), 0);
    EXPECT_GT(toast->height(), 50 + 10) << "the margin of 25 on both sides of an 18 pt line";
}

TEST_F(ToastsTest, EachToastKeepsItsWholeDuration)
{
    onWorker([this] { toaster->toast_at(toaster, 300, 300, "first", 5000); });
    ASSERT_TRUE(waitUntil([] { return ToastWindow::currentToast() != nullptr; }));
    // A QPointer turns null when the window is deleted, so the checks below hold whether the old
    // toast is hidden or already gone.
    QPointer<ToastWindow> first = ToastWindow::currentToast();
    // The first toast is due at 5 s, the second starts at 4 s and is due at 9 s. The steps below
    // look at 5 s, 8.9 s and 9.1 s.
    clock->advance(4s);
    onWorker([this] { toaster->toast_at(toaster, 300, 300, "second", 5000); });
    ASSERT_TRUE(waitUntil([&] { return ToastWindow::currentToast() && ToastWindow::currentToast() != first; }));
    QPointer<ToastWindow> second = ToastWindow::currentToast();
    EXPECT_TRUE(!first || !first->isVisible()) << "a new toast closes the current one at once";

    clock->advance(1s); // the first toast's timer fires
    EXPECT_TRUE(second && second->isVisible());
    clock->advance(3900ms);
    EXPECT_TRUE(second && second->isVisible()) << "still within its own 5 s";
    clock->advance(200ms);
    EXPECT_TRUE(!second || !second->isVisible());
    EXPECT_EQ(ToastWindow::currentToast(), nullptr);

    // An empty text of 0 ms clears a shown hint.
    onWorker([this] { toaster->toast_at(toaster, 300, 300, "hint", 60000); });
    ASSERT_TRUE(waitUntil([] { return ToastWindow::currentToast() != nullptr; }));
    onWorker([this] { toaster->toast_at(toaster, 0, 0, "", 0); });
    // Even 0 ms goes through the clock: the empty toast replaces the hint and stays current until
    // advance(0s) runs its timer.
    ASSERT_TRUE(
        waitUntil([] { return ToastWindow::currentToast() && ToastWindow::currentToast()->label().isEmpty(); }));
    clock->advance(0s);
    EXPECT_EQ(ToastWindow::currentToast(), nullptr);
}

TEST_F(ToastsTest, AMultiToastPutsOneToastOnEachScreenAndReplacesThePreviousOne)
{
    onWorker([this] { toaster->toast_every_screen(toaster, "Control is no longer shared", 3000); });
    // The 2 stands for the two stacked screens the test programs run on.
    ASSERT_TRUE(waitUntil([] { return ToastWindow::multiToasts().size() == 2; }));
    const QList<ToastWindow*> toasts = ToastWindow::multiToasts();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(toasts[i]->objectName(), QStringLiteral("window_toast%1_shareSourceScreen").arg(i));
        EXPECT_NEAR(centerOf(toasts[i]).x(), QRectF(screens[i]->geometry()).center().x(), 1);
        EXPECT_NEAR(centerOf(toasts[i]).y(), QRectF(screens[i]->geometry()).center().y(), 1);
    }
    QPointer<ToastWindow> old = toasts[0];
    onWorker([this] { toaster->toast_every_screen(toaster, "again", 3000); });
    // The count is 2 before and after the replacement, so the wait looks for the old window's
    // absence instead.
    ASSERT_TRUE(waitUntil([&] { return !ToastWindow::multiToasts().contains(old.data()); }));
    EXPECT_EQ(ToastWindow::multiToasts().size(), 2);
    // The clock has not moved in this test, so this lands exactly on the deadline, where the
    // toasts must already close.
    clock->advance(3s);
    EXPECT_TRUE(ToastWindow::multiToasts().isEmpty());
}

TEST_F(ToastsTest, TextsAreUtf8AndNamesAreOnlyData)
{
    // As a printf format, %s and %n would be taken as conversions; ë and ✓ need several bytes, so
    // a Latin-1 reading would give another label.
    const char* name = "Zoë ✓ %s %n";
    onWorker([this, name] { toaster->toast_main_screen(toaster, name, 2000); });
    ASSERT_TRUE(waitUntil([] { return ToastWindow::currentToast() != nullptr; }));
    EXPECT_EQ(ToastWindow::currentToast()->label(), QString::fromUtf8(name));
    const QRectF primary = QGuiApplication::primaryScreen()->geometry();
    EXPECT_NEAR(centerOf(ToastWindow::currentToast()).x(), primary.center().x(), 1);
}

TEST(LabelTest, ATallerImageSetsTheLabelsHeightAndAMissingMessageDrawsNothing)
{
    const LabelStyle style = LabelWindow::pointerLabelStyle();
    QImage image(20, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::blue);
    LabelView withImage(QStringLiteral("Ann"), image, QPointF(100, 100), style);
    LabelView textOnly(QStringLiteral("Ann"), QImage(), QPointF(100, 100), style);
    EXPECT_DOUBLE_EQ(withImage.labelFrame().height(), 64 + 2 * style.margin);
    EXPECT_LT(textOnly.labelFrame().height(), 64);
    // The image adds its own width of 20 and one margin as the gap to the text; the outer margins
    // are in both widths.
    EXPECT_DOUBLE_EQ(withImage.labelFrame().width(), textOnly.labelFrame().width() + 20 + style.margin);
    // Centred on its centre.
    EXPECT_EQ(withImage.frameFromLine(true).center(), QPointF(100, 100));

    LabelView none(QString(), QImage(), QPointF(50, 50), style);
    // Sized by hand so that grab() has pixels to look at; (20, 10) is the middle.
    none.resize(40, 20);
    const QImage picture = none.grab().toImage();
    EXPECT_EQ(picture.pixelColor(20, 10).alpha(), 0);

    // A pointer label: white text on black.
    LabelWindow pointer(QStringLiteral("Ann"), QImage(), QPointF(400, 300), style);
    pointer.show();
    // Near the left edge at half height the point is clear of the text and the corners, so it
    // shows the background.
    EXPECT_TRUE(near(colorAtLogical(&pointer, pointer.geometry().topLeft() + QPoint(2, pointer.height() / 2)),
                     QColor(0, 0, 0, 255)));
}

} // namespace toasts_test
} // namespace kivo
