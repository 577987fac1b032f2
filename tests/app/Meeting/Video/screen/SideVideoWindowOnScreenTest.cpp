// The side video window on a real X server (run under xvfb-run, 1600 x 1000): how it fits its rows,
// what screen capture may see of it in each phase, full screen in and out, its keys and double
// click, its close button and its pop-in button.

#include "app/Meeting/Video/MeetingSideVideoTableCellView.h"
#include "app/Meeting/Video/MeetingSideVideoWindowController.h"
#include "app/UIKit/HoverButton.h"
#include "app/UIKit/WindowCaptureRegistry.h"
#include "app/UIKit/WindowCaptureVisibility.h"
#include "platform/UserDefaults.h"
#include "tests/app/Meeting/Video/VideoTestSupport.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kivo::test::side_video_window_on_screen_test {

using namespace video_test_support;

// The strip above the panel; no window manager draws a frame here.
constexpr int kChrome = 22;

// Gives the connection Qt itself uses, or null when the application does not run on X11, so
// callers check it first. Qt owns it and it must not be closed here.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet. The call waits for the
    // reply, which is null on failure and then gives XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // An xcb reply is allocated with malloc and belongs to the caller; free accepts the null of a
    // failed request.
    free(reply);
    return result;
}

// What a window manager sends when the user clicks a window's close button.
void sendCloseButton(xcb_connection_t* c, QWidget* window)
{
    xcb_client_message_event_t event;
    // The structure goes to the server as raw bytes, so fields not set below must be zero and not
    // stack leftovers.
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 makes the data five 32-bit words: the first names the protocol, the second holds
    // the time.
    event.format = 32;
    event.window = xcb_window_t(window->winId());
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is this process.
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush the message could stay here while the test waits
    // for its effect.
    xcb_flush(c);
}

// The top-level windows in the server's stacking order, bottom first.
QList<quint64> stackingOrder(xcb_connection_t* c)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    QList<quint64> order;
    if (tree) {
        // The children live inside the reply, so they are copied out before it is freed. A failed
        // query leaves the list empty.
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            order << children[i];
    }
    free(tree);
    return order;
}

// Stands in for the capture registry and keeps the latest sharing type per window id, plus one
// history over the windows together. The mutex guards both, so calls may come from different
// threads.
class RecordingRegistry : public WindowCaptureRegistry {
public:
    void add(quint64 id, Kind, int type) override { set(id, type); }
    void setSharingType(quint64 id, int type) override { set(id, type); }
    // Drops the current type but leaves the history, so a test can still read what was set before.
    void remove(quint64 id) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_types.remove(id);
    }
    int type(quint64 id) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Gives -1 for an id that was not added or has been removed, which cannot be mistaken for
        // the types 0 and 1.
        return m_types.value(id, -1);
    }
    // Every type set, repeats left out.
    QList<int> history() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_history;
    }

private:
    void set(quint64 id, int type)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_types[id] = type;
        // Compares with the last entry whichever window it came from: 0, 0, 1, 1, 0 is kept as 0,
        // 1, 0.
        if (m_history.isEmpty() || m_history.last() != type)
            m_history << type;
    }

    // Mutable, because the const readers have to lock as well.
    mutable std::mutex m_lock;
    QMap<quint64, int> m_types;
    QList<int> m_history;
};

// The meeting window's side of things: it remembers the frame, brings its own window forward,
// takes the video back and ends it.
class SideHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;

    // Holds the floating frame that the side window hands over when it enters full screen; it is a
    // null rectangle until then.
    QRect previousSideVideoWindowFrame() const override { return frame; }
    void setPreviousSideVideoWindowFrame(const QRect& f) override { frame = f; }
    void showMeetingWindow() override
    {
        *log << QStringLiteral("host showMeetingWindow");
        // A real window is shown and raised, so the stacking test can find it in the server's
        // order.
        meetingWindow.show();
        meetingWindow.raise();
    }
    QWidget* sideVideoWindow() const override { return side; }
    void showVideoWindowWithMyVideoEnabled(bool myVideo) override
    {
        *log << QStringLiteral("host showVideoWindow %1").arg(myVideo);
    }
    void finalizeVideoWindow() override
    {
        *log << QStringLiteral("host finalizeVideoWindow");
        // Ending the video finalises the panel, which stops the client. The pointer turns null if
        // the panel is already destroyed.
        if (pane)
            pane->finalizeViewController();
    }

    std::shared_ptr<QStringList> log;
    QRect frame;
    QWidget meetingWindow;
    QPointer<QWidget> side;
    QPointer<VideoViewController> pane;
};

// Builds a panel in a real side window next to a real meeting window and starts its session. The
// tests then act on the window and wait for the result, because the X server answers later.
class SideVideoWindowOnScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the side window exists, so the window's first sharing type is recorded
        // too.
        WindowCaptureRegistry::install(registry);
        UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("KivoSettingEnableAutomation"));
        DravoModel::setCurrentSessionCookie(QStringLiteral("relay-cookie-1"));
        video.factory->cameras << VideoDevice{QStringLiteral("cam-0"), QStringLiteral("Camera"), true};
        // The inherited constructor passes its argument to the base class and leaves SideHost's
        // own pointer null, which its overrides would then dereference.
        host.log = log;
        // The panel picks its layout from this flag, so it is set before the panel is made.
        host.sideWindowShown = true;
        host.meetingWindow.setGeometry(600, 100, 400, 300);
        host.meetingWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.meetingWindow));

        VideoViewController::Environment environment;
        environment.host = &host;
        environment.clock = clock;
        environment.showPreviewForMyOwnVideo = [] { return true; };
        pane = new VideoViewController(makeCall(3), true, environment);
        host.pane = pane;
        controller = new MeetingSideVideoWindowController(pane);
        window = controller->window();
        host.side = window;
        // What the meeting window does with a new side window.
        window->setGeometry(100, 100, 240, 300);
        pane->titleBarView()->hide();
        controller->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Tests deliver reports straight to the client, so the session must have been started
        // before they begin.
        ASSERT_TRUE(waitUntil([this] { return log->filter(QStringLiteral("start ")).size() > 0; }));
    }

    void TearDown() override
    {
        if (pane)
            pane->finalizeViewController();
        // A null pointer is fine here, in case the window is already gone. The panel is finalised
        // first, while its window still exists.
        delete window.data();
        // Taken out after the window is deleted, so whatever the window reports on its way out
        // still finds a registry.
        WindowCaptureRegistry::install(nullptr);
        // The standard defaults are shared by the process, so the setting is switched back for the
        // tests that follow.
        UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("KivoSettingEnableAutomation"));
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(nullptr);
    }

    RecordingVideoClient* client() const { return video.factory->client(); }
    // Returns once the panel has handled the report. A marker is queued behind it on the main
    // queue, which runs blocks in order, so a reached marker means a handled report. The flag is
    // shared so that a marker running after a timeout still writes to live memory.
    void deliverTracks(const QList<qint64>& tracks)
    {
        client()->deliverTracks(tracks);
        auto reached = std::make_shared<bool>(false);
        DispatchQueue::main()->async([reached] { *reached = true; });
        ASSERT_TRUE(waitUntil([reached] { return *reached; }));
    }
    // Asks for the window id at each call, so the lookup still works if the native window is
    // replaced.
    int sharingType() const { return registry->type(window->captureVisibility()->windowId()); }
    bool staysOnTop() const { return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
    // Visibility is part of the condition because Qt hides a window whose flags change until it is
    // shown again, and the stay-on-top flag differs between floating and full screen.
    bool waitForFullScreen(bool fullScreen)
    {
        return waitUntil([&] { return window->isFullScreen() == fullScreen && window->isVisible(); });
    }

    std::shared_ptr<RecordingRegistry> registry = std::make_shared<RecordingRegistry>();
    ScopedVideoFactory video;
    ScopedCurrentProfile signedIn{signedInProfile(kUserId, "Mira Tessel", {})};
    // Taken from the factory, so client and host entries land in one list. It must stay between
    // video and host, since members are initialised in the order they are declared.
    const std::shared_ptr<QStringList> log = video.factory->log;
    SideHost host{log};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // These three pointers own nothing; they turn null when their object is destroyed, which
    // TearDown relies on.
    QPointer<VideoViewController> pane;
    QPointer<MeetingSideVideoWindowController> controller;
    QPointer<SideVideoWindow> window;
};

TEST_F(SideVideoWindowOnScreenTest, GrowsDownwardWithItsTopFixedWithinTheScreenAndFollowsTheUsersWidth)
{
    ASSERT_TRUE(pane->isShowingTableViewLayout());
    auto* list = qobject_cast<VideoTableView*>(pane->videoGridView());
    ASSERT_TRUE(list);
    const int available = window->screen()->availableGeometry().height();
    // The frames below are worked out for this height, so another screen size stops the test here
    // instead of giving puzzling differences.
    ASSERT_EQ(available, 1000);
    // The steps share one window, so each starts from the frame before. Five rows are 22 + 900 =
    // 922 high, which moves the top to 78. Seven rows would need 1282, so the height stops at 1000
    // and the top at 0. Going back to three rows keeps the top at 0.
    struct Step {
        QList<qint64> tracks;
        QRect frame;
    };
    // Rows of 240 x 0.75 = 180 under the strip; the own tile comes first.
    const Step steps[] = {
        {{}, {100, 100, 240, kChrome + 180}},
        {{1, 2}, {100, 100, 240, kChrome + 3 * 180}},
        // 922 high from 100 would end below the screen: moved up just enough.
        {{1, 2, 3, 4}, {100, 1000 - (kChrome + 5 * 180), 240, kChrome + 5 * 180}},
        {{1, 2, 3, 4, 5, 6}, {100, 0, 240, 1000}},
        {{1, 2}, {100, 0, 240, kChrome + 3 * 180}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tracks.size());
        deliverTracks(step.tracks);
        EXPECT_TRUE(waitUntil([&] { return window->geometry() == step.frame; }))
            << window->geometry().y() << " " << window->geometry().height();
        EXPECT_EQ(list->cells().size(), step.tracks.size() + 1);
    }
    // The user makes it wider: rows of 320 x 0.75 = 240, and the height follows.
    window->resize(320, window->height());
    // The new height is 22 + 3 x 240 = 742, while the top stays where the last step left it.
    EXPECT_TRUE(waitUntil([&] { return window->geometry() == QRect(100, 0, 320, kChrome + 3 * 240); }))
        << window->geometry().width() << " x " << window->geometry().height();
    // The third cell starts below two rows of 240, at 480, and is as wide as the list's viewport.
    EXPECT_EQ(list->cells().last()->geometry(), QRect(0, 480, list->tableView()->viewport()->width(), 240));
    EXPECT_FALSE(list->isProgrammaticResize());
}

TEST_F(SideVideoWindowOnScreenTest, ScreenCaptureSeesItOnlyWhileMinimisedOrInFullScreen)
{
    // Type 0 keeps the floating window out of screen capture; type 1 lets capture see it.
    EXPECT_EQ(sharingType(), 0);
    EXPECT_TRUE(staysOnTop());
    // Minimised with the panel's button: captured from the start, the spinner stopped.
    pane->startLoadingAnimation();
    pane->userDidClickMinimizeButton();
    ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
    // Not waited for: the type must already be 1 by the time the window reports itself minimised.
    EXPECT_EQ(sharingType(), 1);
    EXPECT_TRUE(pane->loadingIndicator()->isHidden());
    // Restored: out of capture again, the spinner waits for the next frame.
    window->showNormal();
    ASSERT_TRUE(waitUntil([&] { return !window->isMinimized(); }));
    EXPECT_EQ(sharingType(), 0);
    EXPECT_FALSE(pane->loadingIndicator()->isHidden());

    window->setFullScreen(true);
    ASSERT_TRUE(waitForFullScreen(true));
    EXPECT_EQ(sharingType(), 1);
    window->setFullScreen(false);
    ASSERT_TRUE(waitForFullScreen(false));
    EXPECT_EQ(sharingType(), 0);
    // The full sequence is compared, so a brief wrong type between two phases would show up:
    // floating, minimised, restored, full screen, floating again.
    EXPECT_EQ(registry->history(), (QList<int>{0, 1, 0, 1, 0}));
}

TEST_F(SideVideoWindowOnScreenTest, FullScreenShowsTheGridAndLeavingRestoresFrameLevelAndSideListMeetingWindowFirst)
{
    deliverTracks({1, 2});
    // Two tracks and the own tile make three rows, so the height is 22 + 540 = 562.
    const QRect floating(100, 100, 240, kChrome + 3 * 180);
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == floating; }));
    xcb_connection_t* c = connection();
    ASSERT_TRUE(c);

    window->setFullScreen(true);
    ASSERT_TRUE(waitForFullScreen(true));
    // The floating frame was handed to the host on the way in; leaving full screen has to bring
    // back exactly this one.
    EXPECT_EQ(host.frame, floating);
    EXPECT_FALSE(staysOnTop());
    EXPECT_TRUE(pane->isShowingGridLayout());
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(pane->videoGridView()->videoViews().size(), 3);

    // The meeting window on top before leaving: leaving raises it, then the side window above it.
    host.meetingWindow.raise();
    // Emptied so that the single showMeetingWindow counted below belongs to leaving full screen.
    log->clear();
    window->setFullScreen(false);
    ASSERT_TRUE(waitForFullScreen(false));
    EXPECT_TRUE(waitUntil([&] { return window->geometry() == floating; }))
        << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << " x "
        << window->geometry().height();
    EXPECT_TRUE(staysOnTop());
    EXPECT_TRUE(pane->isShowingTableViewLayout());
    EXPECT_EQ(log->filter(QStringLiteral("host showMeetingWindow")).size(), 1);
    EXPECT_TRUE(waitUntil([&] {
        const QList<quint64> order = stackingOrder(c);
        const qsizetype side = order.indexOf(window->winId());
        const qsizetype meeting = order.indexOf(host.meetingWindow.winId());
        // The list runs from bottom to top, so a larger index means above. Both must be found,
        // since a missing meeting window has index -1 and would otherwise pass as lying below.
        return side >= 0 && meeting >= 0 && side > meeting;
    })) <<
        [&] {
            // gtest evaluates the streamed text only when the expectation fails, so the extra
            // query of the server costs nothing otherwise.
            QStringList ids;
            for (quint64 id : stackingOrder(c))
                ids << QString::number(id);
            return QStringLiteral("%1 side %2 handle %3 registry %4 meeting %5")
                .arg(ids.join(','))
                .arg(window->winId())
                .arg(window->windowHandle() ? window->windowHandle()->winId() : 0)
                .arg(window->captureVisibility()->windowId())
                .arg(host.meetingWindow.winId())
                .toStdString();
        }();
}

TEST_F(SideVideoWindowOnScreenTest, EscapeAndDoubleClickLeaveFullScreenOnlyThereTheShortcutTogglesBoth)
{
    window->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    // While the window floats, this point lies in the 22 high strip above the panel and not on a
    // tile.
    const QPoint background(10, 10);

    // Floating: Escape and a double click change nothing.
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::mouseDClick(window, Qt::LeftButton, {}, background);
    EXPECT_FALSE(window->isFullScreen());

    // A way into full screen paired with a way out. Together the rows cover both shortcuts, Escape
    // and the double click.
    struct Way {
        const char* name;
        std::function<void()> enter;
        std::function<void()> leave;
    };
    const auto controlCommandF = [this] { QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier); };
    const Way ways[] = {
        {"Ctrl+Meta+F, then Escape", controlCommandF, [this] { QTest::keyClick(window, Qt::Key_Escape); }},
        {"F11, then a double click", [this] { QTest::keyClick(window, Qt::Key_F11); },
         [&] { QTest::mouseDClick(window, Qt::LeftButton, {}, background); }},
        {"Ctrl+Meta+F both ways", controlCommandF, controlCommandF},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        way.enter();
        ASSERT_TRUE(waitForFullScreen(true));
        // Activation is requested again on each try, because a request made before the full screen
        // window is ready can be lost. Escape needs the active window.
        ASSERT_TRUE(waitUntil([&] {
            window->activateWindow();
            return window->isActiveWindow();
        }));
        way.leave();
        ASSERT_TRUE(waitForFullScreen(false));
        window->activateWindow();
    }
}

TEST_F(SideVideoWindowOnScreenTest, TheCloseButtonEndsTheVideoThePopInButtonBringsItBack)
{
    // The pop-in button: the panel's way back into the meeting window.
    QTest::mouseClick(controller->accessoryButton(), Qt::LeftButton);
    // The 1 says that the user's own video is still on when the panel goes back to the meeting
    // window.
    EXPECT_EQ(log->filter(QStringLiteral("host showVideoWindow")), QStringList{"host showVideoWindow 1"});
    EXPECT_EQ(controller->accessoryButton()->toolTip(), "Pop-in to meeting window");
    EXPECT_EQ(controller->accessoryButton()->objectName(), "button_popIn_videoSidebar");
    EXPECT_EQ(window->objectName(), "window_videoSidebar");

    // The program closing the window only closes it.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(log->contains("host finalizeVideoWindow"));
    // The same controller can show its window again, so closing it from the program did not
    // destroy it.
    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The close button: the video ends, camera off and client stopped.
    ASSERT_TRUE(pane->isMyVideoEnabled());
    log->clear();
    xcb_connection_t* c = connection();
    ASSERT_TRUE(c);
    sendCloseButton(c, window);
    // The event travels through the X server, so its effect is waited for. The window tells the
    // host, the host finalises the panel, and the panel stops its client and lets go of it.
    ASSERT_TRUE(waitUntil([&] { return log->contains("host finalizeVideoWindow"); }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(log->contains("stop"));
    EXPECT_FALSE(pane->isMyVideoEnabled());
    EXPECT_FALSE(pane->videoClient());
}

} // namespace kivo::test::side_video_window_on_screen_test
