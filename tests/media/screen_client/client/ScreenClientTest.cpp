// Two ScreenClients in one process through the fake screen relay, the presenter sharing a screen
// of an Xvfb server of the test's own that shows four coloured quarters: the viewer's frames, the
// order of the delegate calls, a lost connection, a share the relay revokes, a close while
// reconnecting; the viewer's input blocks while a (recording) viewer manager holds control; and a
// viewer controlling the presenter's X display end to end, until its connection ends or it leaves.

#include "media/screen_client/client/ScreenClient.h"

#include "media/screen_client/source/remote_control_platform.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_control_message.pb.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_packet.h"
#include "media/screen_client/source/screen_client_worker.h"
#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/core/CoreDoubles.h"
#include "tests/media/screen_client/x11/XTestClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/core/ScopedEnvironment.h"
#include "tests/support/core/XvfbServer.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace kivo::test {
namespace screen_client_test {

using namespace std::chrono_literals;

// The "320x240x24" passed to XvfbServer must name the same size. Each quarter is then 160 by 120
// pixels, and a full frame of four bytes a pixel is 320 * 240 * 4 = 307200 bytes.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Notes every delegate call as a word in one list, so a test can check both that a call came and
// what came before it. Nothing here is locked, unlike g_inputs below, so the calls must not run at
// the same moment as a test reads the fields.
class RecordingDelegate : public ScreenClientDelegate {
public:
    void didReceiveFrame(ScreenClient*, int width, int height, const QByteArray& pixels) override
    {
        // A run of frames makes a single entry: open and three frames read "open", "frame".
        // Without this the list would depend on how many frames came before the test looked.
        if (calls.isEmpty() || calls.last() != "frame")
            calls << "frame";
        ++frames;
        lastWidth = width;
        lastHeight = height;
        lastPixels = pixels;
        // Runs last, so the hook already sees this frame in frames, lastPixels and pixel().
        if (onFrame)
            onFrame();
    }
    void screenClientDidOpen(ScreenClient*) override { calls << "open"; }
    void screenClientIsReconnecting(ScreenClient*) override { calls << "reconnecting"; }
    void screenClientDidClose(ScreenClient*) override { calls << "close"; }
    void screenClientDidStartSharing(ScreenClient* client) override
    {
        calls << "start sharing";
        // Sampled inside the call, which shows whether the activity is held at the moment the
        // delegate hears of sharing and not merely some time later.
        activityWhileSharing = client->activity() != nullptr;
    }
    void screenClientDidStopSharing(ScreenClient*) override { calls << "stop sharing"; }
    void screenClientDidCancelSelection(ScreenClient*) override { calls << "cancel selection"; }
    void screenClientDidFail(ScreenClient*) override { calls << "fail"; }
    void screenClientDidAcceptRemoteControl(ScreenClient*, ScreenClientMouseBlock m, ScreenClientKeyBlock k) override
    {
        // The two blocks stay stored after control ends, so that a test can call them once more
        // and check that nothing goes through.
        calls << "accept";
        mouse = std::move(m);
        key = std::move(k);
    }
    void screenClientRemoteControlEnded(ScreenClient*) override { calls << "control ended"; }
    void screenClientDidStartRemoteControlled(ScreenClient*) override { calls << "controlled"; }
    void screenClientDidEndRemoteControlled(ScreenClient*) override { calls << "no longer controlled"; }
    void screenClientShowJoinRequestDialog(ScreenClient*, quint32 profileId, const QString& name,
                                           std::function<void(bool)> done) override
    {
        calls << "asked";
        // The second entry carries the details, for example "asked by 101 Mira Tessel"; the plain
        // "asked" serves tests that don't care who asks.
        calls << QStringLiteral("asked by %1 %2").arg(profileId).arg(name);
        // Without allowControl the request is left unanswered, which is not the same as
        // done(false).
        if (allowControl)
            done(true);
    }

    // The pixel's colour, red, green and blue.
    std::array<int, 3> pixel(int x, int y) const
    {
        // Rows follow each other without padding: in a 320 wide frame pixel (280, 30) starts at
        // byte (30 * 320 + 280) * 4 = 39520. Nothing checks the range, so a frame that contains
        // the point must have arrived first.
        const auto* p = reinterpret_cast<const uint8_t*>(lastPixels.constData()) + (size_t(y) * lastWidth + x) * 4;
        return {p[0], p[1], p[2]};
    }

    QStringList calls;
    int frames = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    QByteArray lastPixels;
    bool activityWhileSharing = false;
    bool allowControl = false;
    std::function<void()> onFrame; // after each frame is kept
    ScreenClientMouseBlock mouse;
    ScreenClientKeyBlock key;
};

// A viewer manager that grants control at once and keeps the input it is handed.
std::mutex g_inputLock;
// Global because onInput is a plain function that gets a null context. It outlives a test, so a
// test that counts entries clears it first.
std::vector<screen_client_input_event_s> g_inputs;
// Replaces the viewer's side of remote control through a table of functions. The lambdas capture
// nothing, so each finds the core through data and from there the glue that starts and stops local
// input.
struct GrantingViewer {
    static screen_client_viewer_manager_s* make(const screen_client_module_context_s& context)
    {
        auto* v = new screen_client_viewer_manager_s{};
        v->data = context.core;
        v->handle = [](screen_client_viewer_manager_s*, uint8_t, const screen_client_remote_control_event*) {
            return 0;
        };
        v->join_request = [](screen_client_viewer_manager_s* v, screen_client_join_result_fn result, void* context) {
            const screen_client_glue_s* glue = screen_client_get_glue(static_cast<screen_client_s*>(v->data));
            // Started before the result is reported, so input already goes to onInput when the
            // viewer hears that it has control.
            glue->start_local_input(glue->worker, onInput, nullptr);
            result(2, context);
            return 0;
        };
        v->cancel_join = [](screen_client_viewer_manager_s*) { return 0; };
        v->leave = [](screen_client_viewer_manager_s* v) {
            const screen_client_glue_s* glue = screen_client_get_glue(static_cast<screen_client_s*>(v->data));
            // Ends the delivery to onInput; the last check of
            // InputBlocksForwardOnlyWhileControlIsHeld rests on the blocks doing nothing from here
            // on.
            glue->stop_local_input(glue->worker);
            return 0;
        };
        v->end_control = [](screen_client_viewer_manager_s*) {};
        v->destroy = [](screen_client_viewer_manager_s* v) { delete v; };
        return v;
    }
    static void onInput(const void* event, void*)
    {
        std::lock_guard<std::mutex> hold(g_inputLock);
        // Copies the event, so the entry does not depend on how long the caller keeps its own.
        g_inputs.push_back(*static_cast<const screen_client_input_event_s*>(event));
    }
};

// Returns a copy taken under the lock, so a test can poll the size and index the entries while
// more input arrives.
std::vector<screen_client_input_event_s> inputs()
{
    std::lock_guard<std::mutex> hold(g_inputLock);
    return g_inputs;
}

class ScreenClientTest : public ::testing::Test {
protected:
    // One X server serves the whole suite. If it does not start, this returns with s_painter still
    // null and the first assertion in SetUp fails each test of the fixture.
    static void SetUpTestSuite()
    {
        s_xvfb = new XvfbServer("320x240x24");
        if (s_xvfb->display().empty())
            return;
        // An X server normally destroys a client's windows when its connection closes, so the
        // painter has to live as long as any test looks at the quarters.
        s_painter = new XTestClient(s_xvfb->display());
        // Four quarters: red, green / blue, white.
        s_painter->window(0, 0, kWidth / 2, kHeight / 2, 0xff0000, true);
        s_painter->window(kWidth / 2, 0, kWidth / 2, kHeight / 2, 0x00ff00, true);
        s_painter->window(0, kHeight / 2, kWidth / 2, kHeight / 2, 0x0000ff, true);
        s_painter->window(kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, 0xffffff, true);
        ScreenClient::globalInitialize();
        ScreenClient::installDisplay(QString::fromStdString(s_xvfb->display()));
    }
    static void TearDownTestSuite()
    {
        // Moves the client class to another display name before the server behind the old one is
        // deleted. Deleting s_painter is harmless when no server started, as it is null then.
        ScreenClient::installDisplay(QStringLiteral(":none"));
        delete s_painter;
        delete s_xvfb;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_xvfb->display().empty()) << "no Xvfb";
        screen_client_network_io_periods periods;
        // 100'000 microseconds are a tenth of a second, so several reconnect attempts fit into the
        // waits of the tests.
        periods.reconnect_short_usec = 100'000;
        screen_client_network_io_set_periods(&periods);
        ASSERT_TRUE(relay.start());
        activities = 0;
        // Keeps activities equal to the number of activities alive: the source adds one and the
        // deleter takes it away. The int is only something non-null to point to.
        ScreenClient::setActivitySource([this](const QString&) {
            ++activities;
            return ScreenClient::Activity(new int(0), [this](void* p) {
                --activities;
                delete static_cast<int*>(p);
            });
        });
    }
    void TearDown() override
    {
        // The clients go first, while the relay and this fixture still exist: the deleter of an
        // activity they hold captures this fixture and counts down its member.
        presenter.reset();
        viewer.reset();
        ScreenClient::setActivitySource({});
        // Drops the modules a test put in, so that the next one does not get its granting viewer
        // manager or recording toaster.
        screen_client_modules_install({});
        // Some tests leave ":none" or a display refused as Wayland behind. By now the Wayland
        // test's scoped environment is gone, so the Xvfb display is installed normally for the
        // next test.
        ScreenClient::installDisplay(QString::fromStdString(s_xvfb->display()));
        screen_client_network_io_set_periods(nullptr);
        relay.stop();
    }

    std::shared_ptr<ScreenClient> make(const char* type, const std::shared_ptr<RecordingDelegate>& delegate)
    {
        // The role is part of the path, as in /screen/viewer/4711. Both roles get the same profile
        // id and name, and the control test expects exactly these in the join request.
        auto client = ScreenClient::create(QString::fromStdString(relay.url(std::string("/screen/") + type + "/4711")),
                                           QStringLiteral("token"), 101, QStringLiteral("Mira Tessel"), nullptr);
        client->setDelegate(delegate);
        return client;
    }

    // Both open, the presenter sharing the whole Xvfb screen and the viewer seeing frames.
    void shareAndView()
    {
        presenter = make("presenter", presenterCalls);
        viewer = make("viewer", viewerCalls);
        ASSERT_TRUE(presenter->open());
        ASSERT_TRUE(viewer->open());
        // Waiting for both sides before anything is viewed or shared is what lets tests expect
        // "open" as the first call of each delegate.
        ASSERT_TRUE(waitUntil(
            [&] { return presenterCalls->calls.contains("open") && viewerCalls->calls.contains("open"); }, 10s));
        ASSERT_TRUE(viewer->view());
        // The values are positional and the height stands before the width; swapping them would
        // describe an area of 240 by 320.
        const screen_client_source_s screen{0, 0, 0, kHeight, kWidth, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
        presenter->startSharingWithSource(&screen);
        // A second frame shows that the stream goes on after the first. A failed ASSERT returns
        // from this helper only, so the calling test continues with its next line.
        ASSERT_TRUE(waitUntil([&] { return viewerCalls->frames >= 2; }, 20s))
            << viewerCalls->calls.join(", ").toStdString();
    }

    // The open connection that shares.
    int presenterConnection() const
    {
        // Presenter and viewer are told apart by the share packet that only a sharing connection
        // has sent. The result is 0 when no open connection has shared, and tests use that to see
        // that the presenter is gone. Look it up before dropping a connection, since only open
        // ones are searched.
        for (int connection : relay.openConnections())
            if (!relay.received(connection, SCREEN_CLIENT_PACKET_SHARE).empty())
                return connection;
        return 0;
    }

    static inline XvfbServer* s_xvfb = nullptr;
    static inline XTestClient* s_painter = nullptr;
    fakes::FakeScreenRelay relay;
    // Atomic because the deleter runs on whichever thread lets go of an activity last.
    std::atomic<int> activities{0};
    // Held by the fixture as well as handed to the client, so the recorded calls stay readable
    // after the client is reset.
    std::shared_ptr<RecordingDelegate> presenterCalls = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingDelegate> viewerCalls = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ScreenClient> presenter;
    std::shared_ptr<ScreenClient> viewer;
};

TEST_F(ScreenClientTest, TheViewerSeesThePresentersScreen)
{
    shareAndView();
    EXPECT_EQ(viewerCalls->lastWidth, kWidth);
    EXPECT_EQ(viewerCalls->lastHeight, kHeight);
    ASSERT_EQ(viewerCalls->lastPixels.size(), kWidth * kHeight * 4);
    // One point in each quarter, at least 90 pixels from the borders at x = 160 and y = 120, so
    // that blurring along an edge cannot reach it. With the tolerance of 40 a full channel may
    // arrive as 215 to 255 and an empty one as 0 to 40.
    const struct {
        int x, y;
        std::array<int, 3> colour;
    } points[] = {{40, 30, {255, 0, 0}}, {280, 30, {0, 255, 0}}, {40, 210, {0, 0, 255}}, {280, 210, {255, 255, 255}}};
    for (const auto& p : points) {
        const std::array<int, 3> seen = viewerCalls->pixel(p.x, p.y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(seen[i], p.colour[i], 40) << "at " << p.x << "," << p.y << " channel " << i;
    }
    // Delegate calls in the core's order; the sharing activity held while sharing.
    EXPECT_EQ(presenterCalls->calls.mid(0, 2), (QStringList{"open", "start sharing"}));
    // Holds for any number of frames, because the delegate merges a run of them into one entry.
    EXPECT_EQ(viewerCalls->calls.mid(0, 2), (QStringList{"open", "frame"}));
    EXPECT_TRUE(presenterCalls->activityWhileSharing);
    EXPECT_EQ(activities.load(), 2); // the open presenter's activity was replaced by the sharing one
}

// Several refused attempts must still give a single "reconnecting", and the presenter must share
// again by itself once the relay accepts it; the test never repeats startSharingWithSource.
TEST_F(ScreenClientTest, ALostConnectionIsReportedOnceAndTheShareResumes)
{
    shareAndView();
    const int connection = presenterConnection();
    // Set before the drop, so that already the first attempt to reconnect is refused.
    relay.setUpgradeStatus(503);
    ASSERT_TRUE(relay.drop(connection));
    // Two upgrades opened the two clients, so the fourth means that the presenter has been refused
    // twice. Only then does status 101 let the next attempt through.
    ASSERT_TRUE(relay.waitForUpgrades(4));
    relay.setUpgradeStatus(101);
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.count("open") == 2; }, 10s));
    EXPECT_EQ(presenterCalls->calls.count("reconnecting"), 1);
    // Shared again on the new connection (which may take the old one's number).
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::vector<fakes::RelayPacket> all = relay.received();
            return std::count_if(all.begin(), all.end(),
                                 [](const fakes::RelayPacket& p) {
                                     // A packet begins with a four byte header whose first byte is
                                     // its type; the size is checked before that byte is read.
                                     return p.bytes.size() >= 4 && p.bytes[0] == SCREEN_CLIENT_PACKET_SHARE;
                                 })
                == 2;
        },
        10s));
    // Taken after the second share packet was seen, so only frames the viewer gets from then on
    // satisfy the wait.
    const int frames = viewerCalls->frames;
    EXPECT_TRUE(waitUntil([&] { return viewerCalls->frames > frames; }, 10s));
}

TEST_F(ScreenClientTest, ARevokedShareStopsSharingAndACloseWhileReconnectingClosesAtOnce)
{
    shareAndView();
    EXPECT_TRUE(ScreenClient::isSharingScreen());
    const int connection = presenterConnection();
    // A bare header: type, flag and two zero bytes, with no payload after it.
    ASSERT_TRUE(relay.send(connection, {SCREEN_CLIENT_PACKET_SHARE_REVOKED, SCREEN_CLIENT_PACKET_FLAG_SIGNAL, 0, 0}));
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("stop sharing"); }, 10s));
    // The presenter answers the revocation with an unshare packet of its own, on the connection
    // that is still open.
    EXPECT_TRUE(relay.waitForReceived(connection, SCREEN_CLIENT_PACKET_UNSHARE, 1));
    // Although the connection is still open, no activity is held once sharing has stopped.
    EXPECT_EQ(presenter->activity(), nullptr);
    EXPECT_FALSE(ScreenClient::isSharingScreen());

    // Refusing upgrades keeps the presenter in its reconnecting state, which is the state close()
    // has to be called in here.
    relay.setUpgradeStatus(503);
    ASSERT_TRUE(relay.drop(connection));
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("reconnecting"); }, 10s));
    ASSERT_TRUE(presenter->close());
    // Two seconds instead of the usual ten, as closing must not wait for a connection that never
    // comes.
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("close"); }, 2s));
    // Neither a late "open" nor another "reconnecting" may follow the close.
    EXPECT_EQ(presenterCalls->calls.last(), "close");
}

// Runs without a presenter, since the granting manager answers the request by itself. Five block
// calls are made, of which two carry unknown actions, and three events must come out.
TEST_F(ScreenClientTest, InputBlocksForwardOnlyWhileControlIsHeld)
{
    {
        std::lock_guard<std::mutex> hold(g_inputLock);
        g_inputs.clear();
    }
    // Starts from the installed modules and replaces just one factory. It has to be installed
    // before the viewer is made, so that this client gets the granting manager.
    screen_client_modules_s modules = screen_client_modules_installed();
    modules.makeViewerManager = GrantingViewer::make;
    screen_client_modules_install(modules);
    viewer = make("viewer", viewerCalls);
    ASSERT_TRUE(viewer->open());
    ASSERT_TRUE(waitUntil([&] { return viewerCalls->calls.contains("open"); }, 10s));
    ASSERT_TRUE(viewer->joinRemoteControl());
    ASSERT_TRUE(waitUntil([&] { return viewerCalls->calls.contains("accept"); }, 10s));

    // The block's action numbers differ from those of the event: mouse action 0 arrives as kind 1,
    // action 2, mouse action 5 as kind 1, action 6 with the scroll amount in extra, and key action
    // 1 as kind 2, action 2.
    viewerCalls->mouse(0, 10, 20, 0);
    viewerCalls->mouse(5, 10, 20, -3);
    viewerCalls->mouse(9, 10, 20, 0); // no such action
    viewerCalls->key(2, 65, 0);       // neither down nor up
    // Both numbers have bit 32 set, which does not fit the event's 32 bit values. The low halves
    // remain: 0x41 and 4.
    viewerCalls->key(1, 0x1'0000'0041, 0x1'0000'0004);
    // The last valid call comes after the two unknown ones, so had those been forwarded, the
    // checks of the third entry below would meet the wrong event.
    ASSERT_TRUE(waitUntil([&] { return inputs().size() == 3; }, 5s));
    const std::vector<screen_client_input_event_s> seen = inputs();
    EXPECT_EQ(std::vector<int32_t>({seen[0].kind, seen[0].action, seen[0].value1, seen[0].value2}),
              std::vector<int32_t>({1, 2, 10, 20}));
    EXPECT_EQ(std::vector<int32_t>({seen[1].kind, seen[1].action, seen[1].extra}), std::vector<int32_t>({1, 6, -3}));
    EXPECT_EQ(std::vector<int32_t>({seen[2].kind, seen[2].action, seen[2].value1, seen[2].value2}),
              std::vector<int32_t>({2, 2, 0x41, 4}));

    ASSERT_TRUE(viewer->leaveRemoteControl());
    ASSERT_TRUE(waitUntil([&] { return viewerCalls->calls.contains("control ended"); }, 5s));
    // Calls the blocks kept from the "accept" although control is over.
    viewerCalls->mouse(0, 1, 1, 0);
    viewerCalls->key(0, 65, 0);
    // The condition is never true, so this simply lets 200 ms pass in which a wrongly forwarded
    // event could arrive; the false it returns is expected and not checked.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(inputs().size(), 3u);
}

// A window of the presenter's screen that turns green when clicked and keeps the keys typed into it.
class ClickTarget {
public:
    ClickTarget(const std::string& display, int x, int y, int w, int h)
    {
        // A connection of its own, separate from the painter's and from the one the client under
        // test uses, so the target sees input just as another application on that display would.
        c = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        window = xcb_generate_id(c);
        // X reads these values in the order of the mask bits, not of the names in the call: the
        // grey background, override-redirect, then the events. A value added for another bit has
        // to go in at that bit's place.
        const uint32_t values[] = {0x808080, 1,
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window);
        // Key presses go to the focused window. The window has to be mapped first, as X refuses
        // the focus to one that is not viewable.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        // Waiting for any reply makes the server work through the requests before it, so the
        // window is up and focused when the constructor returns. The reply itself is only freed.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    // Closing the connection also destroys the window, which uncovers the painted quarters again.
    ~ClickTarget() { xcb_disconnect(c); }

    // Handles what arrived: a press turns the window green, keys are kept.
    void pump()
    {
        // Polling returns null at once when nothing has arrived, so a test has to call pump()
        // repeatedly while it waits. Each event belongs to the caller and is freed below.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client; without the mask such a press
            // would not match its type.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_BUTTON_PRESS) {
                ++pressed;
                const uint32_t green = 0x00ff00;
                // A new background does not repaint what is shown. Clearing with width and height
                // 0 covers the whole window and paints it in the new colour, and the flush sends
                // both requests now.
                xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &green);
                xcb_clear_area(c, 0, window, 0, 0, 0, 0);
                xcb_flush(c);
            } else if (type == XCB_KEY_PRESS) {
                // For a key event detail is the X key code, the number that the viewer's key block
                // was given.
                keys.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
            }
            free(event);
        }
    }

    // No key down and no button held on the display.
    bool nothingHeld()
    {
        // Asks the server for its own state, so it also notices input that never reached this
        // window. The keymap has one bit per key code: 50 is bit 2 of byte 6. Bits 8 to 12 of the
        // pointer mask (0x1f00) are buttons 1 to 5; the modifier bits below are left out. A
        // missing reply gives false.
        xcb_query_keymap_reply_t* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const bool none = keymap && pointer && (pointer->mask & 0x1f00) == 0
            && std::all_of(keymap->keys, keymap->keys + 32, [](uint8_t b) { return b == 0; });
        free(keymap);
        free(pointer);
        return none;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    std::vector<uint8_t> keys;
    int pressed = 0;
};

TEST_F(ScreenClientTest, AViewerClicksAndTypesOnThePresentersDisplay)
{
    // Covers x 100 to 160 and y 80 to 120, inside the red quarter, so its middle is (130, 100).
    ClickTarget target(s_xvfb->display(), 100, 80, 60, 40);
    // Set before the viewer asks, since the delegate decides inside the call whether to answer.
    presenterCalls->allowControl = true;
    shareAndView();
    ASSERT_TRUE(viewer->joinRemoteControl());
    ASSERT_TRUE(waitUntil([&] { return viewerCalls->calls.contains("accept"); }, 10s))
        << viewerCalls->calls.join(", ").toStdString();
    EXPECT_TRUE(presenterCalls->calls.contains("asked"));
    // The request names the viewer's profile id and its name, for the meeting to show.
    EXPECT_TRUE(presenterCalls->calls.contains("asked by 101 Mira Tessel"));

    // A click in the target's middle, in the viewer's image pixels (the capture is not scaled).
    viewerCalls->mouse(2, 130, 100, 0);
    // Action 0 presses and action 1 releases, both at the place the pointer was moved to first.
    viewerCalls->mouse(0, 130, 100, 0);
    viewerCalls->mouse(1, 130, 100, 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Nothing else reads the window's events, so without pumping in the wait the press
            // would never be counted nor the window turn green.
            target.pump();
            return target.pressed > 0;
        },
        10s));
    // The window is green from here on: the frames the presenter has sent so far may show it grey,
    // the third one after them shows it green at the latest.
    const size_t sentBeforeGreen = relay.received(presenterConnection(), SCREEN_CLIENT_PACKET_FRAME).size();
    int firstGreen = 0; // the number of the first frame that shows it green
    // Looks at each frame as it arrives. A polling wait would see only the latest pixels and could
    // miss the first green frame.
    viewerCalls->onFrame = [&] {
        // Left of and above the pointer, which the picture shows at the click.
        const std::array<int, 3> p = viewerCalls->pixel(110, 88);
        // The limits fit 0x00ff00 with some loss. Neither the window's first grey, 0x80 = 128 in
        // each channel, nor the red quarter passes them, and firstGreen keeps the first match.
        if (firstGreen == 0 && p[0] < 40 && p[1] > 215 && p[2] < 40)
            firstGreen = viewerCalls->frames;
    };
    EXPECT_TRUE(waitUntil([&] { return firstGreen > 0; }, 10s));
    // The hook refers to locals of this test, so it must not stay in the delegate, which lives
    // longer.
    viewerCalls->onFrame = nullptr;
    // If the relay had received 7 frames when the click was seen, the viewer's 10th must be green
    // at the latest.
    EXPECT_LE(size_t(firstGreen), sentBeforeGreen + 3);

    // "o" and "k" by the viewer's X key codes reach the focused window as the same keys.
    for (quint64 code : {32, 45}) {
        viewerCalls->key(0, code, 0);
        viewerCalls->key(1, code, 0);
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            target.pump();
            return target.keys.size() >= 2;
        },
        10s));
    // Compares the order too, and rejects a repeated or extra key.
    EXPECT_EQ(target.keys, (std::vector<uint8_t>{32, 45}));

    // The viewer's connection ends unexpectedly while it holds the button and Shift: nothing stays
    // pressed, and with the last viewer gone control ends.
    viewerCalls->mouse(0, 130, 100, 0);
    viewerCalls->key(0, 50, 0);
    // Waits until the server really shows something held; otherwise the final check could succeed
    // before the presses had even arrived.
    EXPECT_TRUE(waitUntil([&] { return !target.nothingHeld(); }, 10s));
    ScreenClientControlMessage message;
    message.set_message_type(ScreenClientControlMessage::UNEXPARTCLOSE);
    // Only two connections are open, so the one that does not share is the viewer's.
    const int presenterAt = presenterConnection();
    const std::vector<int> open = relay.openConnections();
    const auto viewerAt = std::find_if(open.begin(), open.end(), [&](int c) { return c != presenterAt; });
    ASSERT_NE(viewerAt, open.end());
    // The third header byte names the connection the message is about, here the viewer's. The
    // relay sends the packet to the presenter, while the viewer's real connection stays open.
    fakes::RelayBytes bytes{SCREEN_CLIENT_PACKET_CONTROL, SCREEN_CLIENT_PACKET_FLAG_MEDIA, uint8_t(*viewerAt), 0};
    const std::string payload = message.SerializeAsString();
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    ASSERT_TRUE(relay.send(presenterAt, bytes));
    EXPECT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("no longer controlled"); }, 10s))
        << presenterCalls->calls.join(", ").toStdString();
    // A wait of its own, because the releases may reach the X server after the delegate has been
    // called.
    EXPECT_TRUE(waitUntil([&] { return target.nothingHeld(); }, 10s));
}

TEST_F(ScreenClientTest, TheLastViewerLeavingEndsControlWithCloseAToastAndNothingHeld)
{
    CoreRecorder toasts;
    // Only the toaster is replaced, so the installed remote-control managers still do the real
    // work. This comes before shareAndView(), which makes the clients.
    screen_client_modules_s modules = screen_client_modules_installed();
    modules.makeToaster = recordingModules(&toasts).makeToaster;
    screen_client_modules_install(modules);
    ClickTarget target(s_xvfb->display(), 100, 80, 60, 40);
    presenterCalls->allowControl = true;
    shareAndView();
    ASSERT_TRUE(viewer->joinRemoteControl());
    ASSERT_TRUE(waitUntil([&] { return viewerCalls->calls.contains("accept"); }, 10s));

    // The viewer leaves holding the button and Shift.
    viewerCalls->mouse(0, 130, 100, 0);
    viewerCalls->key(0, 50, 0);
    // Leaving has to find input held, or the check for nothing held would prove little.
    ASSERT_TRUE(waitUntil([&] { return !target.nothingHeld(); }, 10s));
    ASSERT_TRUE(viewer->leaveRemoteControl());
    EXPECT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("no longer controlled"); }, 10s))
        << presenterCalls->calls.join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return target.nothingHeld(); }, 10s));
    // The text must match exactly, and a second toast with the same text would not be accepted as
    // one.
    EXPECT_TRUE(waitUntil([&] { return toasts.toastCount("Control is no longer shared") == 1; }, 10s));
    // The presenter tells everyone that control is closed.
    const auto closeSent = [&] {
        // Goes through all control packets of the presenter, since the earlier ones belong to the
        // join and the input.
        for (const fakes::RelayPacket& packet : relay.received(presenterConnection(), SCREEN_CLIENT_PACKET_CONTROL)) {
            ScreenClientControlMessage message;
            // A packet with nothing behind its header is skipped before the remaining length is
            // worked out; what does not parse counts as no match.
            if (packet.bytes.size() > 4 && message.ParseFromArray(packet.bytes.data() + 4, int(packet.bytes.size() - 4))
                && message.message_type() == ScreenClientControlMessage::CLOSE)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(closeSent, 10s));
}

TEST_F(ScreenClientTest, InAWaylandSessionThePresenterCanNeitherShareNorBeControlled)
{
    // Shows that the injector was there beforehand, so that its absence below is due to the second
    // installation.
    EXPECT_TRUE(remote_control_platform_installed().makeInjector);
    {
        // With a null session type, WAYLAND_DISPLAY alone has to be enough to recognise the
        // session.
        ScopedEnvironment session("XDG_SESSION_TYPE", nullptr);
        ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
        LogCapture log;
        ScreenClient::installDisplay(QString::fromStdString(s_xvfb->display()));
        EXPECT_EQ(log.count("a Wayland session"), 1);
    }
    // The environment is restored by now, so the refusal comes from what installDisplay() decided
    // and not from a later look at the variables.
    EXPECT_FALSE(remote_control_platform_installed().makeInjector);
    presenter = make("presenter", presenterCalls);
    ASSERT_TRUE(presenter->open());
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("open"); }, 10s));
    const screen_client_source_s screen{0, 0, 0, kHeight, kWidth, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
    presenter->startSharingWithSource(&screen);
    EXPECT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("fail"); }, 10s))
        << presenterCalls->calls.join(", ").toStdString();
}

// Another display installed while a client shares: the client, whose capturer holds the display
// it was made on, goes cleanly afterwards (the display is released after its capturer).
TEST_F(ScreenClientTest, AClientKeepsItsDisplayWhenAnotherIsInstalled)
{
    shareAndView();
    ScreenClient::installDisplay(QStringLiteral(":none"));
    // The presenter is still connected as the sharing side after the switch, so the reset below
    // takes down a client in use.
    ASSERT_NE(presenterConnection(), 0);
    presenter.reset();
    // The relay notices the end of the connection later than the reset, hence the wait for 0.
    EXPECT_TRUE(waitUntil([&] { return presenterConnection() == 0; }, 10s));
}

TEST_F(ScreenClientTest, SelectingOnADisplayThatCannotBeUsedFails)
{
    ScreenClient::installDisplay(QStringLiteral(":none"));
    presenter = make("presenter", presenterCalls);
    // The request is accepted even though the display is unusable; the failure arrives later
    // through the delegate.
    ASSERT_TRUE(presenter->selectDefault());
    ASSERT_TRUE(presenter->open());
    ASSERT_TRUE(waitUntil([&] { return presenterCalls->calls.contains("fail"); }, 10s));
    // The selection was asked for before opening, so its failure also comes before any "open".
    EXPECT_EQ(presenterCalls->calls.front(), "fail");
}

// Uses no fixture, as it needs neither the X server nor the relay.
TEST(ScreenClientClass, RequestsOfAClientWithoutWorkerFailAndEmptyReachabilityHolds)
{
    // A URL without a host makes no connection, so no worker.
    const auto client =
        ScreenClient::create(QStringLiteral("not a url"), QStringLiteral("token"), 1, QStringLiteral("Name"), nullptr);
    EXPECT_FALSE(client->hasWorker());
    EXPECT_FALSE(client->open());
    EXPECT_EQ(client->activity(), nullptr);
    EXPECT_FALSE(client->view());
    EXPECT_FALSE(client->setFramerate(0));
    // The object's address differs from run to run, so only the text around it is compared.
    EXPECT_TRUE(client->description().startsWith("<ScreenClient: 0x"));
    EXPECT_TRUE(client->description().endsWith(" URL: not a url>"));
    EXPECT_TRUE(ScreenClient::reachabilityForURLs({}, nullptr));

    // A null source tells the delegate that the selection was cancelled.
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    client->startSharingWithSource(nullptr);
    // Compares the whole list: the cancellation arrives even without a worker, and no "fail" or
    // "start sharing" comes with it.
    EXPECT_TRUE(waitUntil([&] { return delegate->calls == QStringList{"cancel selection"}; }));
}

} // namespace screen_client_test
} // namespace kivo::test
