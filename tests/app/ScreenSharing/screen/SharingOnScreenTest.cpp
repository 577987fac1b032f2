// The sharing windows on a real X server: while the user chooses, the pointer and keyboard grabs
// bring every click and Escape to the selector and nothing reaches the windows below; after a
// choice a click goes through to the window below; our windows are grey in a root picture while
// hidden from capture and show as themselves once revealed (also one made after the reveal); and a
// compositor, when one runs, makes the selection windows translucent.

#include "app/ScreenSharing/HoleView.h"
#include "app/ScreenSharing/ScreenClientSource.h"
#include "app/ScreenSharing/ScreenSharingWindows.h"
#include "app/ScreenSharing/SelectionWindow.h"
#include "app/ScreenSharing/SharingDisplay.h"
#include "app/UIKit/KivoAppearanceUtility.h"
#include "app/UIKit/KivoWindow.h"
#include "media/screen_client/source/x11/OwnWindowRegistry.h"
#include "media/screen_client/source/x11/X11Capturer.h"
#include "media/screen_client/source/x11/X11DisplayServer.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ChildProcess.h"

#include <QApplication>
#include <QMouseEvent>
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

// A window that counts the presses it gets.
class Target : public KivoWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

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

} // namespace sharing_on_screen_test
} // namespace kivo
