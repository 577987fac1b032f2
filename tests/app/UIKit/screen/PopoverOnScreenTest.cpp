// The popover on a real X server (run under xvfb-run): where the X server puts it beside its spot
// (on the preferred side, on the other side at the screen's top), and what a click outside it does
// when the click comes through the X server's own input: it closes the transient kind and leaves
// the kind that stays.

#include "app/UIKit/KivoPopover.h"

#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace kivo::test::popover_on_screen_test {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Where the X server has `widget`'s window, in root coordinates.
QRect serverFrame(xcb_connection_t* c, QWidget* widget)
{
    const xcb_window_t window = xcb_window_t(widget->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_translate_coordinates_reply_t* origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    QRect frame;
    if (geometry && origin)
        frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(geometry);
    free(origin);
    return frame;
}

// A left click at `global` through the X server's test input, as a user's mouse makes it.
void clickThroughServer(xcb_connection_t* c, QPoint global)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(global.x()), int16_t(global.y()), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

class PopoverOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
        c = connection();
        ASSERT_NE(c, nullptr);
        available = QGuiApplication::primaryScreen()->availableGeometry();
    }

    // A window of 300 x 60 whose top left is at `at` on the X server.
    void placeAnchor(QPoint at)
    {
        anchor.setGeometry(QRect(at, QSize(300, 60)));
        anchor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchor));
        ASSERT_TRUE(waitUntil([&] { return serverFrame(c, &anchor).topLeft() == at; }))
            << "the anchor is not where it was put";
    }

    xcb_connection_t* c = nullptr;
    QRect available;
    QWidget anchor;
};

TEST_F(PopoverOnScreenTest, GoesAboveItsSpotAndBelowItAtTheScreensTop)
{
    KivoPopover popover(KivoPopover::Behavior::Transient);
    popover.setContentWidget(new QWidget);
    popover.setContentSize({180, 4 * 30 + 6});
    const QRect spot(100, 10, 120, 30); // in the anchor

    struct Case {
        const char* what;
        QPoint anchorAt;
        Qt::Edge shown;
    };
    const Case cases[] = {
        {"with room above", available.topLeft() + QPoint(200, 400), Qt::TopEdge},
        {"at the screen's top", available.topLeft() + QPoint(200, 0), Qt::BottomEdge},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        placeAnchor(row.anchorAt);
        popover.showRelativeToRect(spot, &anchor, Qt::TopEdge);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        EXPECT_EQ(popover.shownEdge(), row.shown);
        const QRect globalSpot(row.anchorAt + spot.topLeft(), spot.size());
        QRect frame;
        ASSERT_TRUE(waitUntil([&] {
            frame = serverFrame(c, &popover);
            return row.shown == Qt::TopEdge ? frame.bottom() == globalSpot.top() - 1
                                            : frame.top() == globalSpot.bottom() + 1;
        })) << "at "
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.height(), 4 * 30 + 6 + 2 + KivoPopover::kArrowHeight);
        EXPECT_LE(std::abs(frame.center().x() - globalSpot.center().x()), 1) << "centred on its spot";
        EXPECT_TRUE(available.contains(frame));
        popover.close();
        ASSERT_TRUE(waitUntil([&] { return !popover.isVisible(); }));
    }
}

// Notes the releases of the left button that reach a widget.
class ReleaseCounter : public QObject {
public:
    int releases = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
};

TEST_F(PopoverOnScreenTest, AClickOutsideClosesATransientPopoverAndLeavesOneThatStays)
{
    placeAnchor(available.topLeft() + QPoint(200, 400));
    const QPoint outside = anchor.mapToGlobal(QPoint(280, 50));
    ReleaseCounter counter;
    anchor.installEventFilter(&counter);
    struct Case {
        const char* what;
        KivoPopover::Behavior behavior;
        bool closes;
    };
    const Case cases[] = {
        {"transient", KivoPopover::Behavior::Transient, true},
        {"application-defined", KivoPopover::Behavior::ApplicationDefined, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        KivoPopover popover(row.behavior);
        popover.setContentWidget(new QWidget);
        popover.setContentSize({180, 96});
        int closed = 0;
        QObject::connect(&popover, &KivoPopover::popoverDidClose, [&closed] { ++closed; });
        popover.showRelativeToRect(QRect(20, 10, 40, 30), &anchor, Qt::TopEdge);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&popover));
        ASSERT_FALSE(popover.geometry().contains(outside));
        const int releasesBefore = counter.releases;
        clickThroughServer(c, outside);
        if (row.closes) {
            EXPECT_TRUE(waitUntil([&] { return !popover.isVisible(); }));
            EXPECT_EQ(closed, 1);
        } else {
            // The click reaches the window under it; the popover is still shown after it.
            EXPECT_TRUE(waitUntil([&] { return counter.releases > releasesBefore; }));
            EXPECT_TRUE(popover.isVisible());
            EXPECT_EQ(closed, 0);
            popover.close();
        }
    }
    anchor.removeEventFilter(&counter);
}

} // namespace kivo::test::popover_on_screen_test
