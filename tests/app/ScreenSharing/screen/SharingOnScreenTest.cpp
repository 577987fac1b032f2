// The sharing windows on a real X server: while the user chooses, the pointer and keyboard grabs
// bring every click and Escape to the selector and nothing reaches the windows below; after a
// choice a click goes through to the window below; our windows are grey in a root picture while
// hidden from capture and show as themselves once revealed (also one made after the reveal); and a
// compositor, when one runs, makes the selection windows translucent. The remote pointers let
// clicks through, take the outline of their picture and stay above the selection windows; a
// viewer's double click reaches a window as a double click, and its image pixels land where the
// capture scale puts them, through the remote-control session and the XTest injector.

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/LabelWindow.h"
#include "app/ScreenSharing/MouseCursorOverlays.h"
#include "app/ScreenSharing/MouseCursorWindow.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/ScreenSharingWindows.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/KivoWindow.h"
#include "media/screen_client/source/remote_control_host_session.h"
#include "media/screen_client/source/x11/OwnWindowRegistry.h"
#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/XcbInjector.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ChildProcess.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace kivo {
namespace sharing_on_screen_test {

using test::waitUntil;

// Synthetic input on a connection of the test's own, as the user's devices give it.
class FakeInput {
public:
    FakeInput() : m_c(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~FakeInput() { xcb_disconnect(m_c); }
    void move(int x, int y)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, int16_t(x), int16_t(y), 0);
        sync();
    }
    void click(int x, int y)
    {
        move(x, y);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void escape()
    {
        const uint8_t keycode = 9; // Escape in the server's default keymap
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

private:
    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
    xcb_connection_t* m_c;
    xcb_window_t m_root;
};

// A window that counts the presses it gets (the second press of a double click too), and keeps the
// mouse events' kinds and the last press's position.
class Target : public KivoWindow {
public:
    int presses = 0;
    std::vector<QEvent::Type> events;
    QPoint lastPress{-1, -1};

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        events.push_back(event->type());
        lastPress = event->position().toPoint();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { events.push_back(event->type()); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
};

// The whole root window's picture.
QImage rootPicture()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, 0, 0, screen->geometry().width(), screen->geometry().height()).toImage();
}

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
    bool clicked(int x, int y)
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(pointer.begin(), pointer.end(), std::make_tuple(x, y, 1)) != pointer.end();
    }
    std::vector<int> resultEvents()
    {
        std::lock_guard<std::mutex> hold(lock);
        return results;
    }
};

bool settled()
{
    auto done = std::make_shared<bool>(false);
    DispatchQueue::main()->async([done] { *done = true; });
    return waitUntil([done] { return *done; });
}

void onWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

class SharingOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
        installScreenSharingWindows();
    }
    void startChoosing()
    {
        selector.result = Recorder::onResult;
        selector.result_context = &recorder;
        source = ScreenClientSource::create();
        onWorker([this] {
            source->setSelectorObject(&selector);
            source->setMouseCallback(Recorder::onPointer, &recorder);
            source->setupMaskWindow(&selector);
            source->startSelection();
        });
        ASSERT_TRUE(waitUntil([this] {
            return !source->selectionWindows().empty()
                && QTest::qWaitForWindowExposed(source->selectionWindows().front(), 10);
        }));
    }
    void TearDown() override
    {
        if (source) {
            source->unshare();
            source.reset();
            settled();
        }
    }

    screen_client_source_selector_s selector{};
    Recorder recorder;
    std::shared_ptr<ScreenClientSource> source;
    FakeInput input;
};

TEST_F(SharingOnScreenTest, ClicksGoToTheSelectorWhileChoosingAndToTheWindowBelowAfter)
{
    Target below;
    below.setGeometry(200, 200, 300, 200);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    startChoosing();

    input.click(300, 280);
    ASSERT_TRUE(waitUntil([this] { return recorder.clicked(300, 280); })) << "root pixels of the click";
    input.escape();
    ASSERT_TRUE(waitUntil([this] { return recorder.resultEvents() == std::vector<int>{2}; }))
        << "Escape reaches the selector through the keyboard grab";
    EXPECT_EQ(below.presses, 0);

    onWorker([this] {
        source->windowSelectionHasBeenSet();
        source->punchHole({200, 200, 300, 200}, {});
    });
    ASSERT_TRUE(settled());
    input.click(350, 300);
    EXPECT_TRUE(waitUntil([&] { return below.presses == 1; })) << "the click goes through to the window below";
    // Escape after the choice does nothing: the click that follows it arrives, and still no cancel.
    input.escape();
    input.click(350, 300);
    EXPECT_TRUE(waitUntil([&] { return below.presses == 2; }));
    EXPECT_EQ(recorder.resultEvents(), std::vector<int>{2});
}

TEST_F(SharingOnScreenTest, HiddenWindowsAreGreyInARootPictureAndRevealedOnesShowThemselves)
{
    X11DisplayServer display(nullptr, nullptr, &OwnWindowRegistry::shared());
    ASSERT_TRUE(display.isUsable());
    display.startTracking();
    X11Capturer capturer(display);
    // The pixel at (x, y) of a root picture, as 0xRRGGBB.
    auto pixel = [&](int x, int y) -> uint32_t {
        CaptureImage image;
        if (capturer.captureRect({x, y, 1, 1}, image) != 0)
            return 0xffffffff;
        const uint8_t* p = image.row(0);
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    auto blueWindow = [](QWidget& w, int x) {
        w.setGeometry(x, 300, 200, 150);
        QPalette palette = w.palette();
        palette.setColor(QPalette::Window, Qt::blue);
        w.setPalette(palette);
        w.setAutoFillBackground(true);
        w.show();
        return QTest::qWaitForWindowExposed(&w);
    };
    KivoWindow hidden;
    ASSERT_TRUE(blueWindow(hidden, 100));
    EXPECT_TRUE(waitUntil([&] { return pixel(200, 375) == 0x808080; })) << std::hex << pixel(200, 375);

    KivoAppearanceUtility::showKivoWindows();
    KivoAppearanceUtility::sharedInstance().showingQueue()->sync([] {});
    KivoWindow madeAfter;
    ASSERT_TRUE(blueWindow(madeAfter, 500));
    EXPECT_TRUE(waitUntil([&] { return pixel(600, 375) == 0x0000ff && pixel(200, 375) == 0x0000ff; }))
        << std::hex << pixel(600, 375) << " " << pixel(200, 375);

    KivoAppearanceUtility::hideKivoWindows();
    KivoAppearanceUtility::sharedInstance().showingQueue()->sync([] {});
    EXPECT_TRUE(waitUntil([&] { return pixel(600, 375) == 0x808080; })) << std::hex << pixel(600, 375);
    display.stopTracking();
}

// The stacking position of `window` among the root's children, bottom first (-1 when not there).
int stackingIndex(quint64 window)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    int found = -1;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (children[i] == window)
                found = i;
        free(tree);
    }
    xcb_disconnect(c);
    return found;
}

TEST_F(SharingOnScreenTest, AnotherWindowComingOverOursBringsOursBackAndAsksForTheWindowsAgain)
{
    selector.window_mode = 1;
    startChoosing();
    const quint64 selection = source->selectionWindows().front()->winId();
    QWidget other(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    other.setGeometry(100, 100, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.raise();
    ASSERT_TRUE(waitUntil([&] { return recorder.resultEvents() == std::vector<int>{1}; }))
        << "in window mode the core reads the windows again";
    EXPECT_TRUE(waitUntil([&] { return stackingIndex(selection) > stackingIndex(other.winId()); }))
        << "our selection window is on top again";
}

TEST_F(SharingOnScreenTest, SelectionWindowsAreTranslucentOnlyUnderACompositor)
{
    EXPECT_FALSE(SharingDisplay::shared().isComposited());
    startChoosing();
    EXPECT_FALSE(source->selectionWindows().front()->holeView()->isTranslucent());
    source->unshare();
    source.reset();
    ASSERT_TRUE(settled());

    ChildProcess compositor({"xcompmgr"});
    ASSERT_TRUE(compositor.started());
    ASSERT_TRUE(waitUntil([] { return SharingDisplay::shared().isComposited(); }, std::chrono::seconds(10)));
    startChoosing();
    EXPECT_TRUE(source->selectionWindows().front()->holeView()->isTranslucent());
}

TEST_F(SharingOnScreenTest, ARemotePointerLetsClicksThroughAndTakesTheOutlineOfItsPicture)
{
    Target below;
    below.setGeometry(200, 200, 300, 200);
    QPalette palette = below.palette();
    palette.setColor(QPalette::Window, Qt::blue);
    below.setPalette(palette);
    below.setAutoFillBackground(true);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    ASSERT_FALSE(SharingDisplay::shared().isComposited());
    std::unique_ptr<MouseCursorOverlays> overlays = MouseCursorOverlays::create();
    ASSERT_TRUE(overlays);
    overlays->create(1, "Ann", false);
    overlays->move(1, 300, 280);
    overlays->raise(1, true);
    ASSERT_TRUE(waitUntil(
        [&] { return overlays->pointerWindow(1) && QTest::qWaitForWindowExposed(overlays->pointerWindow(1), 10); }));
    // The arrow's body at (4, 12) of the picture shows; its empty part at (12, 3) (left of the
    // label) shows the window below.
    const auto pointerShows = [] {
        const QImage root = rootPicture();
        const QColor body = root.pixelColor(304, 292);
        const QColor corner = root.pixelColor(312, 283);
        return body.blue() > 150 && body.red() < 80 && body.green() > 100 && corner == QColor(Qt::blue);
    };
    EXPECT_TRUE(waitUntil(pointerShows)) << "body " << qPrintable(rootPicture().pixelColor(304, 292).name())
                                         << " corner " << qPrintable(rootPicture().pixelColor(312, 283).name());

    input.click(304, 292);
    EXPECT_TRUE(waitUntil([&] { return below.presses == 1; })) << "the click reaches the window below the pointer";
    EXPECT_EQ(below.lastPress, QPoint(104, 92));
}

TEST_F(SharingOnScreenTest, RemotePointersStayAboveTheSelectionWindows)
{
    std::unique_ptr<MouseCursorOverlays> overlays = MouseCursorOverlays::create();
    ASSERT_TRUE(overlays);
    overlays->create(1, "Ann", false);
    overlays->move(1, 300, 280);
    overlays->raise(1, true);
    ASSERT_TRUE(waitUntil([&] { return overlays->labelWindow(1) && overlays->labelWindow(1)->isVisible(); }));
    // The selection windows come after the pointer and are raised by level.
    startChoosing();
    const quint64 selection = source->selectionWindows().front()->winId();
    EXPECT_TRUE(waitUntil([&] {
        return stackingIndex(overlays->pointerWindow(1)->winId()) > stackingIndex(selection)
            && stackingIndex(overlays->labelWindow(1)->winId()) > stackingIndex(selection);
    }));
}

// A viewer's input through the presenter's remote-control session and the XTest injector, on the
// test's own display.
class RemoteInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        target.setGeometry(200, 150, 400, 300);
        target.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
        remote_control_platform_s platform;
        platform.makeInjector = [] { return std::make_unique<XcbInjector>(); };
        ASSERT_EQ(remote_control_host_session_create(&session, platform, nullptr), 0);
        // The shared source is the target window, in root pixels.
        const QPoint topLeft = target.geometry().topLeft();
        const screen_client_source_s shared{
            0, topLeft.y(), topLeft.x(), topLeft.y() + 300, topLeft.x() + 400, 0, SCREEN_CLIENT_SOURCE_WINDOW, 0, 0.0f};
        ASSERT_EQ(begin_remote_control_session(session, &shared, "Presenter", nullptr, nullptr), 0);
        ASSERT_EQ(remote_control_host_session_add_controller(session, "Viewer", kViewer), 0);
    }
    void TearDown() override { remote_control_host_session_destroy(session); }

    void send(int kind, int x, int y)
    {
        const remote_control_input_event_s event{REMOTE_CONTROL_CATEGORY_POINTER, kind, x, y, 0};
        remote_control_host_session_handle_event(session, kViewer, &event);
    }

    static constexpr uint8_t kViewer = 5;
    Target target;
    remote_control_host_session_s* session = nullptr;
};

TEST_F(RemoteInputTest, ADoubleClickArrivesAsADoubleClick)
{
    send(4, 100, 100);
    ASSERT_TRUE(waitUntil([&] { return target.events.size() >= 4; }));
    EXPECT_EQ(target.events,
              (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                         QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}));
    EXPECT_EQ(target.lastPress, QPoint(100, 100));
}

TEST_F(RemoteInputTest, ImagePixelsLandWhereTheCaptureScalePutsThem)
{
    struct Case {
        float scale;
        QPoint image;
        QPoint expected;
    };
    const Case cases[] = {
        {1.0f, {0, 0}, {0, 0}},           // the source's top-left corner
        {0.6f, {60, 30}, {100, 50}},      // a picture scaled to 0.6
        {0.6f, {239, 179}, {398, 298}},   //
        {1.0f, {5000, 5000}, {399, 299}}, // beyond the picture: held inside the source
    };
    int presses = 0;
    for (const Case& c : cases) {
        remote_control_host_session_set_capture_scale(session, c.scale);
        send(2, c.image.x(), c.image.y());
        send(3, c.image.x(), c.image.y());
        ++presses;
        ASSERT_TRUE(waitUntil([&] { return target.presses == presses; })) << c.image.x() << "," << c.image.y();
        EXPECT_EQ(target.lastPress, c.expected) << c.scale << ": " << c.image.x() << "," << c.image.y();
    }
}

} // namespace sharing_on_screen_test
} // namespace kivo
