// The screen-sharing core on the test's thread, against the fake screen relay, a display set up by
// hand, a synthetic capturer and recording neighbours: its states through connection losses and
// closes, the transmit tick's screen check, the share toasts, the routing of control messages, and
// the selection half (quick and interactive selection, occluders, window tracking).

#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_network_io.h"
#include "media/screen_client/source/screen_client_private.h"
#include "media/screen_client/source/x11/WindowVisibility.h"

#include "tests/fakes/screen_relay/FakeScreenRelay.h"
#include "tests/media/screen_client/core/CoreDoubles.h"
#include "tests/media/screen_client/vp8/SyntheticCapturer.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/media/FakeDisplayServer.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace screen_core_test {

using namespace std::chrono_literals;

// The source fields run id, top, left, bottom, right, so edges go in rather than sizes. screen(1,
// 160) spans x 160 to 320 and y 0 to 90, which is the second monitor of SetUp.
screen_client_source_s screen(int64_t id, int32_t left, int32_t width = 160)
{
    return {id, 0, left, 90, left + width, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 0.0f};
}

// Takes a position and a size and stores edges: windowSource(42, 10, 10, 50, 40) has right 60 and
// bottom 50.
screen_client_source_s windowSource(int64_t id, int32_t left, int32_t top, int32_t w, int32_t h, uint32_t flags = 0)
{
    return {id, top, left, top + h, left + w, 1, SCREEN_CLIENT_SOURCE_WINDOW, flags, 0.0f};
}

// The frame id equals the window id, and all windows share one title and owner. A test that
// depends on the owner rules has to overwrite both.
DisplayWindow displayWindow(uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h, bool onScreen = true)
{
    DisplayWindow window;
    window.id = id;
    window.frame = id;
    window.bounds = {x, y, w, h};
    window.title = "window";
    window.owner = "editor";
    window.onScreen = onScreen;
    return window;
}

// SetUp installs the display, selector and modules but makes no core, so a test can arrange
// windows and pointer first. Only one core is held at a time: a test that makes a second one
// destroys the first and clears the pointer before it.
class ScreenCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen_client_network_io_global_initialize();
        // Reconnects after 100 ms and heartbeats each 200 ms let the tests see several of both
        // within their waits.
        screen_client_network_io_periods periods;
        periods.reconnect_short_usec = 100'000;
        periods.heartbeat_usec = 200'000;
        screen_client_network_io_set_periods(&periods);
        ASSERT_TRUE(relay.start());
        // Two 160 by 90 monitors side by side. The tests address them by position in this list: id
        // 0 covers x 0 to 160, id 1 covers x 160 to 320.
        display->setMonitors({{{0, 0, 160, 90}, true}, {{160, 0, 160, 90}, false}});
        display->setPointer(10, 10);
        // The lambda captures a copy of the shared pointer, not the fixture, so it shares
        // ownership of the windows. The visibility object is passed by address and has to stay
        // alive until TearDown installs an empty selector.
        auto windows = this->windows;
        screen_client_source_selector_install({display, [windows] { return windows; }, &visibility});
        screen_client_modules_install(recordingModules(&recorder));
    }

    void TearDown() override
    {
        // The core goes first, while the capturer, logger, modules and relay it was given still
        // exist. It is null when a test has already destroyed it or when init refused, and then
        // there is nothing to destroy.
        if (core)
            ops()->destroy(core);
        screen_client_modules_install({});
        screen_client_source_selector_install({});
        screen_client_network_io_set_periods(nullptr);
        relay.stop();
        screen_client_network_io_global_terminate();
    }

    // Hands back the result of init instead of asserting it, so that a test can check a refusal.
    // The fixture itself is the context that onEvent receives.
    int make(uint32_t frameRate = 5)
    {
        return screen_client_init(&core, 7, "Presenter", relay.url("/screen/presenter/4711").c_str(), "token",
                                  frameRate, onEvent, this, &capturer, log.logger(), nullptr);
    }

    const screen_client_ops_s* ops() const { return screen_client_operations(core); }
    uint32_t state() const { return screen_client_get_state(core); }
    // True when at least one of the bits is set; a mask of several bits does not ask for all of
    // them.
    bool has(uint32_t bits) const { return (state() & bits) != 0; }

    // Drives the core by hand: each step is one service call and a 2 ms pause. The result is false
    // on timeout, so a condition that stays false turns this into "keep the core running for this
    // long", which is how the tests show that something does not happen.
    template <typename Done>
    bool serviceUntil(Done&& done, std::chrono::milliseconds timeout = 10s)
    {
        return kivo::test::stepUntil(
            [&] {
                ops()->service(core);
                std::this_thread::sleep_for(2ms);
            },
            done, timeout);
    }

    // Started and open, on connection `connection`.
    void open()
    {
        // ASSERT needs a function returning void, so the connection number is handed over through
        // the member and not as a result.
        ASSERT_EQ(make(), 0);
        ASSERT_EQ(ops()->start(core), 0);
        ASSERT_TRUE(serviceUntil([&] { return has(SCREEN_CLIENT_PRIVATE_STATE_OPENED); }));
        // The number belongs to the connection opened here. It is not updated when the core
        // reconnects by itself.
        connection = relay.openConnections().back();
    }

    size_t count(int event) const { return size_t(std::count(events.begin(), events.end(), event)); }

    static void onEvent(int event, const void*, void* context)
    {
        // The list has no lock, so the tests count on events arriving on the thread that services
        // the core.
        static_cast<ScreenCore*>(context)->events.push_back(event);
    }

    // A null source means the selection was cancelled and is stored as -2. That keeps it apart
    // from -1, no callback yet, and from screen ids, which start at 0.
    static void onSelection(const screen_client_source_s* source, void* context)
    {
        auto* self = static_cast<ScreenCore*>(context);
        ++self->selections;
        self->chosen = source ? source->id : -2;
    }

    fakes::FakeScreenRelay relay;
    std::shared_ptr<FakeDisplayServer> display = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<PointerWindows> windows = std::make_shared<PointerWindows>();
    WindowVisibility visibility;
    CoreRecorder recorder;
    CollectingLogger log;
    SyntheticCapturer capturer;
    // Owned by the fixture through the raw pointer and released in TearDown; set it to null after
    // destroying it in a test.
    screen_client_s* core = nullptr;
    int connection = 0;
    std::vector<int> events;
    int selections = 0;
    int64_t chosen = -1;
};

TEST_F(ScreenCore, AReconnectSendsViewAndShareAgainWithAKeyFrame)
{
    open();
    ASSERT_EQ(ops()->view(core), 0);
    const screen_client_source_s first = screen(0, 0);
    ASSERT_EQ(ops()->share(core, &first), 0);
    // Waiting for a frame makes sure the share is really running before the connection is cut.
    ASSERT_TRUE(serviceUntil([&] { return !relay.received(connection, SCREEN_CLIENT_PACKET_FRAME).empty(); }));

    // Lost, and the first attempts to come back refused: one report, one toast.
    relay.setUpgradeStatus(503);
    // The refusal status is set before the drop, so that even the first attempt to come back meets
    // it.
    ASSERT_TRUE(relay.drop(connection));
    // At most one of these requests, the one from open(), was accepted. Three or more therefore
    // mean at least two refused attempts, enough to show that the report and the toast are not
    // repeated for each attempt.
    ASSERT_TRUE(serviceUntil([&] { return relay.upgrades().size() >= 3; }));
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_RECONNECTING), 1u);
    EXPECT_TRUE(has(SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING));
    EXPECT_FALSE(has(SCREEN_CLIENT_PRIVATE_STATE_OPENED));
    EXPECT_TRUE(has(SCREEN_CLIENT_PRIVATE_STATE_SHARED | SCREEN_CLIENT_PRIVATE_STATE_VIEWING));
    EXPECT_EQ(recorder.toastCount("Screen share has disconnected. Reconnecting..."), 1u);

    // 101 is the HTTP status that accepts a WebSocket upgrade, so the next attempt succeeds.
    relay.setUpgradeStatus(101);
    ASSERT_TRUE(serviceUntil([&] { return count(SCREEN_CLIENT_EVENT_OPEN) == 2; }));
    // The new connection (it may take the old one's number) gets share and view again, and its
    // first frame is a key frame.
    auto sent = [&](uint8_t type) {
        // Collects by packet type over all connections, since filtering by number could mix up old
        // and new. The type is the first byte; anything shorter than the four header bytes is
        // skipped.
        std::vector<fakes::RelayPacket> packets;
        for (const fakes::RelayPacket& p : relay.received())
            if (p.bytes.size() >= 4 && p.bytes[0] == type)
                packets.push_back(p);
        return packets;
    };
    ASSERT_TRUE(serviceUntil([&] { return sent(SCREEN_CLIENT_PACKET_SHARE).size() == 2; }));
    // The arrival time of the second share packet divides the frames: those with a later time came
    // over the new connection.
    const auto resumed = sent(SCREEN_CLIENT_PACKET_SHARE).back().at;
    auto framesAfter = [&] {
        std::vector<fakes::RelayPacket> frames;
        for (const fakes::RelayPacket& p : sent(SCREEN_CLIENT_PACKET_FRAME))
            if (p.at > resumed)
                frames.push_back(p);
        return frames;
    };
    ASSERT_TRUE(serviceUntil([&] { return !framesAfter().empty(); }));
    EXPECT_EQ(sent(SCREEN_CLIENT_PACKET_VIEW).size(), 2u);
    // Copied by value because framesAfter() returns a temporary vector; a reference into it would
    // dangle before the packet is parsed.
    const fakes::RelayBytes frame = framesAfter().front().bytes;
    screen_client_packet packet;
    ASSERT_EQ(screen_client_packet_parse(&packet, frame.data(), frame.size()), 0);
    EXPECT_TRUE(screen_client_packet_is_key_frame(&packet));
    EXPECT_EQ(recorder.toastCount("Reconnected."), 1u);
    EXPECT_FALSE(has(SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING));
}

TEST_F(ScreenCore, ARevokedShareStopsSharingAsTheUsersUnshareDoes)
{
    open();
    const screen_client_source_s first = screen(0, 0);
    ASSERT_EQ(ops()->share(core, &first), 0);
    // The relay has to know the share before it revokes it, otherwise the revocation could
    // overtake the share.
    ASSERT_TRUE(serviceUntil([&] { return !relay.received(connection, SCREEN_CLIENT_PACKET_SHARE).empty(); }));

    // The message is a bare header of four bytes with no payload.
    ASSERT_TRUE(relay.send(connection, {SCREEN_CLIENT_PACKET_SHARE_REVOKED, SCREEN_CLIENT_PACKET_FLAG_SIGNAL, 0, 0}));
    ASSERT_TRUE(serviceUntil([&] { return !has(SCREEN_CLIENT_PRIVATE_STATE_SHARED); }));
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SHARING_STOPPED), 1u);
    // The client answers a revocation with an unshare packet of its own. Frames sent ahead of that
    // packet have arrived by then, so the count taken next is final.
    ASSERT_TRUE(serviceUntil([&] { return !relay.received(connection, SCREEN_CLIENT_PACKET_UNSHARE).empty(); }));
    // No frame leaves once the share is gone.
    const size_t frames = relay.received(connection, SCREEN_CLIENT_PACKET_FRAME).size();
    // At the default 5 frames a second, 400 ms covers two frame intervals, so a share that went on
    // would show up here.
    serviceUntil([] { return false; }, 400ms);
    EXPECT_EQ(relay.received(connection, SCREEN_CLIENT_PACKET_FRAME).size(), frames);
}

TEST_F(ScreenCore, CloseReportsClosedWhenTheConnectionIsClosedAndAtOnceWhileReconnecting)
{
    ASSERT_EQ(make(), 0);
    // A core that was not started has nothing to close: the call returns -1 and reports no event.
    EXPECT_EQ(ops()->close(core), -1);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_CLOSED), 0u);
    ops()->destroy(core);
    // Cleared so that init starts from a null pointer and TearDown does not destroy the same core
    // twice.
    core = nullptr;

    // Closed while still opening: the connection does not open afterwards.
    ASSERT_EQ(make(), 0);
    ASSERT_EQ(ops()->start(core), 0);
    // The result is -1 here too, as no open connection exists yet, but the call still has an
    // effect: it ends the attempt under way.
    EXPECT_EQ(ops()->close(core), -1);
    serviceUntil([] { return false; }, 500ms);
    EXPECT_TRUE(relay.openConnections().empty());
    EXPECT_FALSE(has(SCREEN_CLIENT_PRIVATE_STATE_OPENED));
    ops()->destroy(core);
    core = nullptr;

    open();
    ASSERT_EQ(ops()->close(core), 0);
    // With an open connection the close only begins in the call. The closed event comes during
    // later service calls, and all state bits are gone by then.
    ASSERT_TRUE(serviceUntil([&] { return count(SCREEN_CLIENT_EVENT_CLOSED) == 1; }));
    EXPECT_EQ(state(), 0u);
    ops()->destroy(core);
    core = nullptr;
    // The previous core left a closed event in the list, which would spoil the counts for the next
    // one.
    events.clear();

    open();
    // Refused upgrades hold the core in the reconnecting state, so the close is sure to meet it
    // there.
    relay.setUpgradeStatus(503);
    ASSERT_TRUE(relay.drop(connection));
    ASSERT_TRUE(serviceUntil([&] { return has(SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING); }));
    ops()->close(core);
    // No service call lies between close and this check, so the event has to come from within
    // close itself.
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_CLOSED), 1u);
    EXPECT_EQ(state() & (SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING | SCREEN_CLIENT_PRIVATE_STATE_CLOSING), 0u);
    // No reconnect follows the close.
    const size_t upgrades = relay.upgrades().size();
    // Four times the short reconnect period, long enough for a leftover retry to reach the relay.
    serviceUntil([] { return false; }, 400ms);
    EXPECT_EQ(relay.upgrades().size(), upgrades);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_CLOSED), 1u);
}

TEST_F(ScreenCore, ASharesFirstFrameIsCapturedAtTheNextServiceNotAFrameIntervalLater)
{
    // At one frame a second the timer is next due a second after the rate was set.
    open();
    ASSERT_EQ(ops()->set_frame_rate(core, 1), 0);
    const screen_client_source_s first = screen(0, 0);
    ASSERT_EQ(ops()->share(core, &first), 0);
    // Sharing alone captures nothing; the capture belongs to the service call.
    ASSERT_TRUE(capturer.rectsAsked.empty());
    ops()->service(core);
    // Exactly one service call has run since the share. If the share waited for the timer, the
    // list would still be empty for up to a second.
    EXPECT_EQ(capturer.rectsAsked.size(), 1u);
    EXPECT_TRUE(serviceUntil([&] { return !relay.received(connection, SCREEN_CLIENT_PACKET_FRAME).empty(); }));
}

TEST_F(ScreenCore, ARemovedMonitorStopsSharingWithItsToast)
{
    open();
    const screen_client_source_s second = screen(1, 160);
    ASSERT_EQ(ops()->share(core, &second), 0);
    ASSERT_TRUE(serviceUntil([&] { return !relay.received(connection, SCREEN_CLIENT_PACKET_FRAME).empty(); }));

    // Only monitor 0 is left, so the check in the transmit tick no longer finds the shared id 1.
    display->setMonitors({{{0, 0, 160, 90}, true}});
    ASSERT_TRUE(serviceUntil([&] { return !has(SCREEN_CLIENT_PRIVATE_STATE_SHARED); }));
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SHARING_STOPPED), 1u);
    // Asserted, not merely expected, because back() below needs at least one recorded toast.
    ASSERT_EQ(recorder.toastCount("The shared screen is unavailable."), 1u);
    std::lock_guard<std::mutex> hold(recorder.lock);
    // The toast is placed on the remaining monitor, x 0 to 160, and not where the removed one was,
    // x 160 to 320.
    EXPECT_EQ(recorder.toastPlaces.back().left, 0);
    EXPECT_EQ(recorder.toastPlaces.back().right, 160);
}

TEST_F(ScreenCore, EachKindOfShareHasItsToastAndANullShareChangesNoState)
{
    // The core is made but not started: share, unshare, their events and their toasts work without
    // a connection.
    ASSERT_EQ(make(), 0);
    const struct {
        screen_client_source_s source;
        const char* toast;
    } cases[] = {
        {{0, 0, 0, 90, 320, 0, SCREEN_CLIENT_SOURCE_ALL_SCREENS, 0, 1.0f}, "All screens  are being shared."},
        {windowSource(42, 10, 10, 50, 40), "This window is being shared."},
        {screen(1, 160), "This screen is being shared."},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ops()->share(core, &c.source), 0);
        EXPECT_TRUE(has(SCREEN_CLIENT_PRIVATE_STATE_SHARED));
        // The text is compared exactly, including the two spaces in the message for all screens.
        EXPECT_EQ(recorder.toastTexts().back(), c.toast);
        // Each case ends unshared, so the next one counts as a new start. That gives three started
        // and three stopped events.
        ASSERT_EQ(ops()->unshare(core), 0);
    }
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SHARING_STARTED), 3u);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SHARING_STOPPED), 3u);
    const uint32_t before = state();
    // A null source is accepted with 0 but shares nothing, and the current source stays at none,
    // which reads as -1.
    ASSERT_EQ(ops()->share(core, nullptr), 0);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(screen_client_current_source(core, nullptr), -1);
}

TEST_F(ScreenCore, ControlMessagesReachTheirManagerAndAnErrorIsToasted)
{
    open();
    // Messages for the two managers are interleaved. Each manager should see just its own kinds,
    // in the order they were sent, which the two expected lists below spell out.
    const std::vector<std::pair<screen_client_packet, bool>> sent = [] {
        std::vector<std::pair<screen_client_packet, bool>> list;
        auto add = [&](bool presenter, auto build) {
            screen_client_packet packet;
            EXPECT_EQ(build(&packet), 0);
            list.emplace_back(std::move(packet), presenter);
        };
        add(true, [](screen_client_packet* p) { return screen_client_control_message_open(p, 0, 5, "Viewer"); });
        add(false, [](screen_client_packet* p) { return screen_client_control_message_ack(p, 0, "Presenter"); });
        add(false, [](screen_client_packet* p) { return screen_client_control_message_nack(p, 0, "Presenter"); });
        add(true, [](screen_client_packet* p) { return screen_client_control_message_keyup(p, 0, 4, 0); });
        add(true, [](screen_client_packet* p) { return screen_client_control_message_mousemove(p, 0, 3, 4); });
        add(true, [](screen_client_packet* p) { return screen_client_control_message_partclose(p, 0); });
        add(false, [](screen_client_packet* p) { return screen_client_control_message_close(p, 0); });
        add(true, [](screen_client_packet* p) { return screen_client_control_message_vscroll(p, 0, 3, 4, -2); });
        add(true, [](screen_client_packet* p) { return screen_client_control_message_right_mousedown(p, 0, 3, 4, 0); });
        return list;
    }();
    for (const auto& [packet, presenter] : sent)
        ASSERT_TRUE(relay.send(connection, fakes::RelayBytes(packet.bytes, packet.bytes + packet.length)));
    // An error message: kind 15 with its text.
    const std::string text = "Remote control is not available.";
    // The last byte before the text is its length, 32 here. It is a single byte, so a replacement
    // text has to stay short.
    fakes::RelayBytes error = {SCREEN_CLIENT_PACKET_CONTROL, SCREEN_CLIENT_PACKET_FLAG_MEDIA, 3, 0, 0x08, 15, 0x52,
                               uint8_t(text.size())};
    error.insert(error.end(), text.begin(), text.end());
    ASSERT_TRUE(relay.send(connection, error));

    // Nine messages are sent, six for the presenter side and three for the viewer side. Waiting
    // for the sum means that a message routed to the wrong side shows up in the comparison and not
    // as a timeout.
    ASSERT_TRUE(serviceUntil([&] { return recorder.presenter().size() + recorder.viewer().size() == sent.size(); }));
    ASSERT_TRUE(serviceUntil([&] { return recorder.toastCount(text) == 1; }));
    EXPECT_EQ(
        recorder.presenter(),
        (std::vector<uint32_t>{SCREEN_CLIENT_REMOTE_CONTROL_OPEN, SCREEN_CLIENT_REMOTE_CONTROL_KEYUP,
                               SCREEN_CLIENT_REMOTE_CONTROL_MOUSEMOVE, SCREEN_CLIENT_REMOTE_CONTROL_PARTCLOSE,
                               SCREEN_CLIENT_REMOTE_CONTROL_VSCROLL, SCREEN_CLIENT_REMOTE_CONTROL_RIGHT_MOUSEDOWN}));
    EXPECT_EQ(recorder.viewer(),
              (std::vector<uint32_t>{SCREEN_CLIENT_REMOTE_CONTROL_ACK, SCREEN_CLIENT_REMOTE_CONTROL_NACK,
                                     SCREEN_CLIENT_REMOTE_CONTROL_CLOSE}));
}

TEST_F(ScreenCore, AFrameRateBelowOneIsRefused)
{
    EXPECT_EQ(make(0), -1);
    // A refused init leaves the pointer null, so make can be called again without a destroy in
    // between.
    EXPECT_EQ(core, nullptr);
    ASSERT_EQ(make(3), 0);
    EXPECT_EQ(ops()->set_frame_rate(core, 0), -1);
    EXPECT_EQ(ops()->set_frame_rate(core, 5), 0);
}

TEST_F(ScreenCore, SelectDefaultTakesTheScreenUnderThePointerOrFails)
{
    ASSERT_EQ(make(), 0);
    // x 200 lies in the second monitor, hence id 1. The callback runs inside the call, with no
    // service needed.
    display->setPointer(200, 10);
    ASSERT_EQ(ops()->select_default(core, onSelection, this), 0);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(chosen, 1);

    display->setPointer(500, 500);
    // (500, 500) is on neither monitor: the call fails and the callback is not run, so the count
    // stays at 1.
    EXPECT_EQ(ops()->select_default(core, onSelection, this), -1);
    EXPECT_EQ(selections, 1);

    // The whole desktop becomes one source whose edges enclose both monitors: 160 + 160 gives
    // right 320, and bottom stays 90.
    ASSERT_EQ(ops()->select_virtual_desktop(core, onSelection, this), 0);
    screen_client_source_s all;
    ASSERT_EQ(screen_client_current_source(core, &all), 0);
    EXPECT_EQ(all.type, SCREEN_CLIENT_SOURCE_ALL_SCREENS);
    EXPECT_EQ(all.right, 320);
    EXPECT_EQ(all.bottom, 90);
}

TEST_F(ScreenCore, SelectDesktopHintsAtTheHoveredScreenAndTakesTheClickedOne)
{
    open();
    ASSERT_EQ(ops()->select_desktop(core, onSelection, this), 0);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SELECTION_STARTED), 1u);
    // Starting a selection installs the pointer handler; the pointer calls below depend on it.
    ASSERT_TRUE(windows->hasHandler());

    // The last argument is 0 for a hover and 1 for a click. Hovering already makes the screen the
    // current source, before anything is chosen.
    ASSERT_TRUE(windows->pointer(200, 20, 0));
    ASSERT_TRUE(serviceUntil([&] { return screen_client_current_source(core, nullptr) == 1; }));
    EXPECT_EQ(recorder.toastTexts().back(), "Click anywhere on this screen to share it.");
    ASSERT_TRUE(windows->pointer(900, 900, 0));
    // Leaving all screens takes the hovered source back to none while the selection goes on.
    ASSERT_TRUE(serviceUntil([&] { return screen_client_current_source(core, nullptr) == -1; }));

    // The click decides by its own position: screen 0 is taken although the last hover was outside
    // both screens.
    ASSERT_TRUE(windows->pointer(20, 20, 1));
    ASSERT_TRUE(serviceUntil([&] { return selections == 1; }));
    EXPECT_EQ(chosen, 0);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SELECTION_ENDED), 1u);
    EXPECT_FALSE(has(SCREEN_CLIENT_PRIVATE_STATE_SELECTING));

    // A click outside every screen cancels.
    ASSERT_EQ(ops()->select_desktop(core, onSelection, this), 0);
    ASSERT_TRUE(windows->pointer(900, 900, 1));
    ASSERT_TRUE(serviceUntil([&] { return selections == 2; }));
    // Cancelling still runs the callback, with a null source, and ends the selection with the same
    // event as a choice does.
    EXPECT_EQ(chosen, -2);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SELECTION_ENDED), 2u);
    EXPECT_FALSE(has(SCREEN_CLIENT_PRIVATE_STATE_SELECTING));
}

TEST_F(ScreenCore, AHoveredWindowIsMaskedWithTheWindowsInFrontThatOverlapIt)
{
    // Front-most first: three windows over the target's parts and one that only touches its edge.
    display->setWindows({displayWindow(11, 80, 0, 40, 20), displayWindow(12, 0, 60, 20, 40),
                         displayWindow(13, 40, 30, 20, 20), displayWindow(14, 100, 0, 40, 80),
                         displayWindow(20, 0, 0, 100, 80)});
    // This point is outside all the windows and both monitors, so nothing lies under the pointer
    // when the selection starts.
    display->setPointer(300, 300);
    open();
    ASSERT_EQ(ops()->select_window(core, onSelection, this), 0);
    // (10, 10) misses windows 11 to 14 and falls through to window 20, the last in the list.
    ASSERT_TRUE(windows->pointer(10, 10, 0));
    ASSERT_TRUE(serviceUntil([&] { return screen_client_current_source(core, nullptr) == 20; }));
    ASSERT_FALSE(windows->holes().empty());
    const PointerWindows::Hole hole = windows->holes().back();
    EXPECT_EQ(hole.hole, (SelectionRect{0, 0, 100, 80}));
    // Occluders are cut to the target, 100 wide and 80 high. Window 11 reaches x 120 and loses 20
    // in width, window 12 reaches y 100 and loses 20 in height, and window 13 lies inside and
    // stays whole. Window 14 begins at x 100, where the target ends, so its overlap is empty and
    // it is left out.
    ASSERT_EQ(hole.occlusions.size(), 3u);
    EXPECT_EQ(hole.occlusions[0], (SelectionRect{80, 0, 20, 20}));
    EXPECT_EQ(hole.occlusions[1], (SelectionRect{0, 60, 20, 20}));
    EXPECT_EQ(hole.occlusions[2], (SelectionRect{40, 30, 20, 20}));
}

TEST_F(ScreenCore, AWindowOffScreenIsToastedOnceAndStaysShared)
{
    display->setWindows({displayWindow(20, 10, 10, 100, 60)});
    // The capturer has its own table of windows by id, separate from the display's list; a shared
    // window needs an entry in both.
    capturer.windows[20] = {10, 10, 100, 60};
    open();
    const screen_client_source_s shared = windowSource(20, 10, 10, 100, 60);
    ASSERT_EQ(ops()->share(core, &shared), 0);
    // The first hole shows that tracking has found the window, so the change below is seen as a
    // change.
    ASSERT_TRUE(serviceUntil([&] { return !windows->holes().empty(); }));

    // The window is still listed but not on screen. This differs from a closed window, which is
    // missing from the list and ends the share after a number of misses.
    display->setWindows({displayWindow(20, 10, 10, 100, 60, false)});
    ASSERT_TRUE(serviceUntil([&] { return recorder.toastCount("The shared window is unavailable.") == 1; }));
    // Two more frame intervals at 5 frames a second, in which a toast repeated on each check would
    // be counted.
    serviceUntil([] { return false; }, 400ms);
    EXPECT_EQ(recorder.toastCount("The shared window is unavailable."), 1u);
    EXPECT_TRUE(has(SCREEN_CLIENT_PRIVATE_STATE_SHARED));
}

TEST_F(ScreenCore, AClosedWindowIsLookedForThirtyTimesWhileHeartbeatsGoOn)
{
    display->setWindows({displayWindow(20, 10, 10, 100, 60)});
    capturer.windows[20] = {10, 10, 100, 60};
    open();
    const screen_client_source_s shared = windowSource(20, 10, 10, 100, 60);
    ASSERT_EQ(ops()->share(core, &shared), 0);
    ASSERT_TRUE(serviceUntil([&] { return !windows->holes().empty(); }));

    display->setWindows({});
    const auto closed = std::chrono::steady_clock::now();
    // The limit is raised from the default 10 s because the share ends only after all thirty
    // misses.
    ASSERT_TRUE(serviceUntil([&] { return !has(SCREEN_CLIENT_PRIVATE_STATE_SHARED); }, 20s));
    const auto elapsed = std::chrono::steady_clock::now() - closed;
    std::vector<std::string> misses;
    for (const std::string& line : log.texts())
        if (line.rfind("Not found count is", 0) == 0)
            misses.push_back(line);
    // The log line carries the running count and then the window id, so the first and last lines
    // show that the count went from 1 to 30 without a restart.
    ASSERT_EQ(misses.size(), 30u);
    EXPECT_EQ(misses.front(), "Not found count is 1 20\n");
    EXPECT_EQ(misses.back(), "Not found count is 30 20\n");
    // Thirty misses in under 3 s would be less than 100 ms apart on average. The lower bound shows
    // that a closed window gets time to come back.
    EXPECT_GE(elapsed, 3000ms);
    EXPECT_EQ(recorder.toastCount("The shared window is unavailable."), 1u);
    EXPECT_EQ(count(SCREEN_CLIENT_EVENT_SHARING_STOPPED), 1u);
    // The connection was served all along: heartbeats went out and were answered.
    EXPECT_GE(count(SCREEN_CLIENT_EVENT_HEARTBEAT_RESPONSE_RECEIVED), 5u);
}

TEST_F(ScreenCore, ASlideShowTakesOverASharedPresentationAndHandsItBackWhenItCloses)
{
    // The presentation program of the window filter's rules; its slide show's title starts with
    // the program's last name word.
    const std::string owner = screen_client_owner_rules[0].owner;
    DisplayWindow deck = displayWindow(30, 0, 0, 150, 90);
    deck.owner = owner;
    deck.title = "Deck";
    DisplayWindow show = displayWindow(31, 0, 0, 320, 90);
    show.owner = owner;
    // Takes what follows the last space of the owner: "Some Program" gives "Program". Without a
    // space, rfind returns npos, and adding 1 wraps to 0, which takes the whole name.
    show.title = owner.substr(owner.rfind(' ') + 1) + " Slide Show - Deck";
    display->setWindows({deck});
    capturer.windows[30] = {0, 0, 150, 90};
    // Registered up front because the core moves its capture to window 31 as soon as the show
    // takes over.
    capturer.windows[31] = {0, 0, 320, 90};
    open();
    // The presentation flag on the source marks it as one that a slide show may replace; the last
    // part of the test shares a window without it.
    const screen_client_source_s shared = windowSource(30, 0, 0, 150, 90, SCREEN_CLIENT_SOURCE_FLAG_PRESENTATION);
    ASSERT_EQ(ops()->share(core, &shared), 0);

    display->setWindows({show, deck});
    ASSERT_TRUE(serviceUntil([&] { return screen_client_current_source(core, nullptr) == 31; }));
    display->setWindows({deck});
    // When the show closes, the core goes back to the deck it came from and keeps sharing, instead
    // of ending the share as for an ordinary closed window.
    ASSERT_TRUE(serviceUntil([&] { return screen_client_current_source(core, nullptr) == 30; }));
    EXPECT_TRUE(log.has("Not found count is 1 31"));
    EXPECT_TRUE(has(SCREEN_CLIENT_PRIVATE_STATE_SHARED));

    // A slide show in front of a window that is not a presentation takes nothing over.
    ASSERT_EQ(ops()->unshare(core), 0);
    display->setWindows({displayWindow(20, 0, 0, 150, 90)});
    const screen_client_source_s other = windowSource(20, 0, 0, 150, 90);
    ASSERT_EQ(ops()->share(core, &other), 0);
    display->setWindows({show, displayWindow(20, 0, 0, 150, 90)});
    // Longer than one 200 ms frame interval, so at least one check has the chance to see the show
    // in front.
    serviceUntil([] { return false; }, 300ms);
    EXPECT_EQ(screen_client_current_source(core, nullptr), 20);
}

} // namespace screen_core_test
