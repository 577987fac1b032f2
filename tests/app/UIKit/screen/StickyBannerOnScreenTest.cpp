// The sticky banner on a real X server (run under xvfb-run): where it lands in the screen's usable
// area, what the screen then shows, and that pressing its buttons through the X server leaves the
// keyboard focus where it was. When KIVO_SCREENSHOTS_DIR is set, the screen is saved there as
// "sticky_banner.png" for review.

#include "app/UIKit/Button.h"
#include "app/UIKit/CustomStickyNotificationController.h"
#include "app/UIKit/CustomStickyNotificationPanel.h"

#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>

using namespace kivo;

namespace {

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// Announces a work area on the root window, as a desktop's panels do.
void setWorkArea(xcb_connection_t* c, const QRect& area)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t workArea = atom(c, "_NET_WORKAREA");
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    const uint32_t values[4] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                                uint32_t(area.height())};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supported, XCB_ATOM_ATOM, 32, 1, &workArea);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, workArea, XCB_ATOM_CARDINAL, 32, 4, values);
    xcb_flush(c);
}

// A press and release of the left button sent through the X server to `widget`'s window.
void pressThroughServer(xcb_connection_t* c, QWidget* widget, QPoint local)
{
    QWidget* window = widget->window();
    const QPoint inWindow = widget->mapTo(window, local);
    const QPoint global = widget->mapToGlobal(local);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
        xcb_button_press_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = type;
        event.detail = 1;
        event.time = XCB_CURRENT_TIME;
        event.root = root;
        event.event = xcb_window_t(window->winId());
        event.child = XCB_NONE;
        event.root_x = int16_t(global.x());
        event.root_y = int16_t(global.y());
        event.event_x = int16_t(inWindow.x());
        event.event_y = int16_t(inWindow.y());
        event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        event.same_screen = 1;
        xcb_send_event(c, 0, event.event,
                       type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
}

bool greyAsTheBanner(const QColor& pixel)
{
    // (59, 59, 59) at 98% over the black root window.
    for (int channel : {pixel.red(), pixel.green(), pixel.blue()})
        if (channel < 56 || channel > 60)
            return false;
    return true;
}

TEST(StickyBannerOnScreenTest, BottomRightOfTheUsableAreaWithoutTakingTheFocus)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
    xcb_connection_t* c = connection();
    ASSERT_NE(c, nullptr);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect full = screen->geometry();
    // A panel along the bottom and one along the right edge.
    const QRect usable(full.x(), full.y(), full.width() - 40, full.height() - 48);
    setWorkArea(c, usable);
    ASSERT_TRUE(test::waitUntil([&] { return screen->availableGeometry() == usable; }))
        << "available area stays " << screen->availableGeometry().width() << "x"
        << screen->availableGeometry().height();

    // A window where the user is typing.
    QWidget editor;
    auto* layout = new QVBoxLayout(&editor);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    editor.setGeometry(60, 60, 360, 120);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    field->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return field->hasFocus(); }));

    int closes = 0, unmutes = 0;
    CustomStickyNotificationController banner(
        "You are muted", "Others in the meeting can't hear you.", "Close", "Unmute", [&] { ++closes; },
        [&] { ++unmutes; });
    banner.showWindow();
    QWidget* window = banner.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->frameGeometry().bottomRight(), usable.bottomRight());
    EXPECT_NE(window->frameGeometry().bottomRight(), full.bottomRight());

    // What the screen shows: the two stacked buttons in the banner's grey.
    QImage shot;
    const QPoint topButton = banner.topButton()->mapToGlobal(QPoint(5, banner.topButton()->height() / 2));
    const QPoint bottomButton = banner.bottomButton()->mapToGlobal(QPoint(5, banner.bottomButton()->height() / 2));
    ASSERT_TRUE(test::waitUntil([&] {
        shot = screen->grabWindow(0).toImage();
        return greyAsTheBanner(shot.pixelColor(topButton)) && greyAsTheBanner(shot.pixelColor(bottomButton));
    })) << "top "
        << shot.pixelColor(topButton).name().toStdString() << ", bottom "
        << shot.pixelColor(bottomButton).name().toStdString();
    EXPECT_LT(banner.topButton()->mapToGlobal(QPoint(0, 0)).y(), banner.bottomButton()->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_FALSE(greyAsTheBanner(shot.pixelColor(usable.bottomRight() + QPoint(10, 10)))) << "outside the banner";
    const QString folder = qEnvironmentVariable("KIVO_SCREENSHOTS_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(QDir().mkpath(folder) && shot.save(QDir(folder).filePath("sticky_banner.png")));
    }

    EXPECT_EQ(QApplication::activeWindow(), &editor) << "showing the banner took the focus";
    pressThroughServer(c, banner.topButton(), QPoint(10, 10));
    pressThroughServer(c, banner.bottomButton(), QPoint(10, 10));
    ASSERT_TRUE(test::waitUntil([&] { return closes == 1 && unmutes == 1; }));
    test::spinFor(std::chrono::milliseconds(200)); // let any focus change the presses caused arrive
    EXPECT_EQ(QApplication::activeWindow(), &editor) << "clicking the banner took the focus";
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), "still typing");
    EXPECT_EQ(field->text(), "still typing");
}

} // namespace
