// The presenter's remote-control session over recording doubles of the desktop: viewers' pixels
// turned into display points, who drives the system pointer and who holds the button, what is
// injected and what is refused, the presenter's own mouse, and what removal and the end release.

#include "media/screen_client/source/remote_control_host_session.h"

#include "tests/media/screen_client/core/RemoteControlDoubles.h"
#include "tests/support/media/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace remote_control_session_test {

using remote_control_doubles::RecordingPlatform;
using Calls = std::vector<std::string>;

constexpr uint8_t kA = 5;
constexpr uint8_t kB = 6;

class HostSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(remote_control_host_session_create(&session, doubles.platform(), log.logger()), 0);
        doubles.injector->pointerX = 300;
        doubles.injector->pointerY = 200;
        ASSERT_EQ(begin_remote_control_session(session, &source, "Presenter", nullptr, nullptr), 0);
        ASSERT_EQ(remote_control_host_session_add_controller(session, "Ann", kA), 0);
        ASSERT_EQ(remote_control_host_session_add_controller(session, "Bob", kB), 0);
        doubles.injector->taken();
    }
    void TearDown() override { remote_control_host_session_destroy(session); }

    void pointer(uint8_t id, int kind, int32_t x, int32_t y, int32_t delta = 0)
    {
        const remote_control_input_event_s event{REMOTE_CONTROL_CATEGORY_POINTER, kind, x, y, delta};
        remote_control_host_session_handle_event(session, id, &event);
    }
    void key(uint8_t id, int kind, uint32_t vk)
    {
        const remote_control_input_event_s event{REMOTE_CONTROL_CATEGORY_KEY, kind, int32_t(vk), 0, 0};
        remote_control_host_session_handle_event(session, id, &event);
    }
    void presenter(int kind, int32_t dx, int32_t dy, int32_t x, int32_t y)
    {
        remote_control_presenter_event_s event;
        event.kind = kind;
        event.dx = dx;
        event.dy = dy;
        event.x = x;
        event.y = y;
        remote_control_host_session_handle_presenter_event(session, &event);
    }
    int state(int slot) const { return remote_control_host_session_slot_state(session, slot); }
    Calls calls() { return doubles.injector->taken(); }

    // Shared: the screen at (200, 100) of 400 × 300.
    const screen_client_source_s source{1, 100, 200, 400, 600, 0, SCREEN_CLIENT_SOURCE_SCREEN, 0, 1.0f};
    RecordingPlatform doubles;
    CollectingLogger log;
    remote_control_host_session_s* session = nullptr;
};

TEST_F(HostSession, ViewerPixelsBecomeDisplayPointsInsideTheSharedRectangle)
{
    pointer(kA, 1, 1, 1); // takes the system pointer over
    EXPECT_EQ(calls(), (Calls{"warp 201,101"}));
    struct Case {
        float scale;
        int32_t x, y;
        const char* expected;
    };
    const Case cases[] = {
        {1.0f, 0, 0, "move 5 200,100"},     {0.6f, 60, 30, "move 5 300,150"},
        {0.6f, 61, 31, "move 5 301,151"},   {0.0f, 61, 31, "move 5 301,151"}, // a scale of 0 is ignored
        {NAN, 60, 30, "move 5 300,150"},    {1.0f, 5000, 5000, "move 5 599,399"},
        {0.5f, 250, 160, "move 5 599,399"}, {1.0f, -1, -1, "move 5 599,399"}, // unsigned on the wire
        {2.0f, 3, 3, "move 5 201,101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        remote_control_host_session_set_capture_scale(session, c.scale);
        pointer(kA, 1, c.x, c.y);
        EXPECT_EQ(calls(), (Calls{c.expected}));
    }
    EXPECT_EQ(doubles.overlays->slot(1).x, 201);
}

TEST_F(HostSession, TheDriverHoldsTheButtonAndTheOthersAreLockedOutSilently)
{
    pointer(kA, 2, 10, 10); // overlay: takes over, then the button
    EXPECT_EQ(calls(), (Calls{"warp 210,110", "down 5 1 210,110"}));
    EXPECT_EQ(state(1), REMOTE_CONTROL_SLOT_DRIVING);
    EXPECT_EQ(state(0), REMOTE_CONTROL_SLOT_OVERLAY);
    EXPECT_EQ(remote_control_host_session_button_owner(session), kA);
    EXPECT_TRUE(doubles.overlays->slot(0).locked);
    EXPECT_TRUE(doubles.overlays->slot(2).locked);
    EXPECT_FALSE(doubles.overlays->slot(1).locked);

    log.clear();
    pointer(kB, 2, 50, 50); // a foreign holder: nothing injected, nothing logged
    pointer(kB, 1, 60, 60); // only Bob's overlay moves
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(state(2), REMOTE_CONTROL_SLOT_OVERLAY);
    EXPECT_EQ(doubles.overlays->slot(2).x, 260);

    pointer(kA, 1, 20, 20);
    pointer(kA, 3, 20, 20);
    EXPECT_EQ(calls(), (Calls{"drag 5 220,120", "up 5 1 220,120"}));
    EXPECT_EQ(remote_control_host_session_button_owner(session), 0u);
    EXPECT_FALSE(doubles.overlays->slot(2).locked);
    // Now Bob takes over with his next event.
    pointer(kB, 7, 30, 30);
    pointer(kB, 1, 31, 31);
    EXPECT_EQ(calls(), (Calls{"warp 230,130", "down 6 3 230,130", "drag 6 231,131"}));
    EXPECT_FALSE(doubles.overlays->slot(1).hidden);
    EXPECT_TRUE(doubles.overlays->slot(2).hidden);
}

TEST_F(HostSession, ASecondPressAndForeignDoubleClicksAreRefusedWithTheirLines)
{
    pointer(kA, 2, 10, 10);
    pointer(kA, 2, 10, 10);
    EXPECT_EQ(calls(), (Calls{"warp 210,110", "down 5 1 210,110"}));
    EXPECT_TRUE(log.has("handle_master_mouse_down_event -  Locked out on master!"));
    pointer(kA, 4, 10, 10);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.has("handle_master_mouse_doubleclick_event - Locked out on master!"));

    // Bob's double click from the overlay moves the system pointer before it is refused.
    pointer(kB, 4, 40, 40);
    EXPECT_EQ(calls(), (Calls{"warp 240,140"}));
    EXPECT_TRUE(log.has("Locked out in dummy!"));

    // Once the button is free it goes through, and the button is free again after it.
    pointer(kA, 3, 10, 10);
    calls();
    pointer(kB, 4, 40, 40);
    EXPECT_EQ(calls(), (Calls{"warp 240,140", "warp 240,140", "dclick 6 240,140"}));
    EXPECT_EQ(remote_control_host_session_button_owner(session), 0u);
}

TEST_F(HostSession, ViewersKeysAndScrollsAreInjectedWhateverTheirPointer)
{
    key(kB, 1, 160); // Bob is an overlay
    key(kB, 1, 161);
    key(kB, 2, 160);
    // Shift's flag is the record of the keys held, not a count of both Shift keys.
    EXPECT_EQ(remote_control_host_session_modifier_flags(session) & REMOTE_CONTROL_FLAG_SHIFT, 0u);
    key(kB, 2, 161);
    pointer(kA, 1, 0, 0);
    key(kA, 1, 65);
    key(kA, 2, 65);
    pointer(kA, 6, 0, 0, -3);
    pointer(kB, 5, 0, 0, 40);
    EXPECT_EQ(calls(),
              (Calls{"keydown 6 160 LFSH", "keydown 6 161 RTSH", "keyup 6 160 LFSH", "keyup 6 161 RTSH", "warp 200,100",
                     "keydown 5 65 AC01", "keyup 5 65 AC01", "scroll 5 0,-3", "warp 200,100", "scroll 6 40,0"}));
    EXPECT_EQ(state(2), REMOTE_CONTROL_SLOT_DRIVING);
}

TEST_F(HostSession, ThePresentersMouseTakesOverUnlessTheDriverHoldsTheButton)
{
    doubles.mouse->screens = {{0, 0, 1000, 800}};
    pointer(kA, 2, 100, 100); // Ann drives with the button: (300, 200)
    calls();
    presenter(1, 5, 5, 305, 205); // the physical mouse moved the system pointer
    EXPECT_EQ(calls(), (Calls{"warp 300,200"}));
    EXPECT_EQ(state(1), REMOTE_CONTROL_SLOT_DRIVING);
    EXPECT_EQ(doubles.overlays->slot(0).x, 305);

    pointer(kA, 3, 100, 100);
    calls();
    presenter(1, 10, 0, 310, 200); // the button is free: the presenter takes over at its own point
    EXPECT_EQ(calls(), (Calls{"warp 315,205"}));
    EXPECT_EQ(state(0), REMOTE_CONTROL_SLOT_DRIVING);
    EXPECT_EQ(state(1), REMOTE_CONTROL_SLOT_OVERLAY);
    EXPECT_FALSE(doubles.overlays->slot(1).hidden);

    // The presenter's press is its own (the desktop delivers it): owned, never injected.
    presenter(2, 0, 0, 315, 205);
    EXPECT_EQ(remote_control_host_session_button_owner(session), uint32_t(REMOTE_CONTROL_BUTTON_OWNER_PRESENTER));
    pointer(kA, 1, 10, 10); // Ann's overlay moves, the system pointer does not
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(doubles.overlays->slot(1).x, 210);
    presenter(3, 0, 0, 315, 205);
    EXPECT_EQ(remote_control_host_session_button_owner(session), 0u);
}

TEST_F(HostSession, ThePresentersPointerStopsAtTheEdgeOfTheScreens)
{
    doubles.mouse->screens = {{0, 0, 400, 300}, {400, 0, 800, 200}};
    presenter(1, 0, 0, 450, 250); // below the smaller screen: dropped
    EXPECT_EQ(doubles.overlays->slot(0).x, 300);
    presenter(1, 0, 0, 450, 150);
    EXPECT_EQ(doubles.overlays->slot(0).x, 450);
    pointer(kA, 1, 0, 0); // Ann drives; the presenter's pointer now follows its own moves
    presenter(1, 400, 0, 0, 0);
    EXPECT_EQ(doubles.overlays->slot(0).x, 450);
    presenter(1, 300, 0, 0, 0);
    EXPECT_EQ(doubles.overlays->slot(0).x, 750);
    EXPECT_EQ(state(0), REMOTE_CONTROL_SLOT_DRIVING);
}

TEST_F(HostSession, RemovalAndTheEndReleaseWhatControllersHold)
{
    pointer(kA, 2, 10, 10);
    key(kA, 1, 65);
    key(kB, 1, 160);
    calls();
    EXPECT_EQ(remote_control_host_session_remove_controller(session, kA), 2);
    EXPECT_EQ(calls(), (Calls{"release 5"}));
    EXPECT_TRUE(doubles.injector->heldBy(kA).empty());
    EXPECT_EQ(remote_control_host_session_button_owner(session), 0u);
    EXPECT_FALSE(doubles.overlays->slot(0).locked);
    EXPECT_FALSE(doubles.overlays->slot(1).exists);
    pointer(kA, 1, 0, 0); // gone
    EXPECT_TRUE(log.has("NO SESSION CURSOR for"));
    pointer(kB, 2, 20, 20); // the button is free for Bob
    EXPECT_EQ(calls(), (Calls{"warp 220,120", "down 6 1 220,120"}));

    presenter(1, 0, 0, 0, 0); // Bob holds the button: the system pointer goes back to his
    EXPECT_EQ(calls(), (Calls{"warp 220,120"}));
    end_remote_control_session(session);
    EXPECT_EQ(calls(), (Calls{"warp 300,200", "release 6"}));
    EXPECT_TRUE(doubles.injector->nothingHeld());
    EXPECT_TRUE(doubles.overlays->slots.empty());
    EXPECT_FALSE(doubles.mouse->reading());
    EXPECT_FALSE(remote_control_host_session_is_running(session));
}

TEST_F(HostSession, PeerZeroIsNeverAViewerAndTheSlotsEndAtSeven)
{
    EXPECT_EQ(remote_control_host_session_add_controller(session, "Zero", 0), -1);
    EXPECT_EQ(remote_control_host_session_remove_controller(session, 0), 3);
    EXPECT_EQ(state(0), REMOTE_CONTROL_SLOT_DRIVING);
    pointer(0, 2, 0, 0);
    EXPECT_TRUE(calls().empty());
    for (uint8_t id = 10; id < 15; ++id)
        EXPECT_EQ(remote_control_host_session_add_controller(session, "V", id), 0);
    EXPECT_EQ(remote_control_host_session_add_controller(session, "Eighth", 20), -1);
    EXPECT_EQ(remote_control_host_session_remove_controller(session, 12), 7);
    EXPECT_EQ(remote_control_host_session_add_controller(session, "Eighth", 20), 0);
}

TEST_F(HostSession, AViewerHoldsOneSlotHoweverOftenItIsAddedAndOneRemovalFreesIt)
{
    // Ann, in control already, is added six more times: she keeps her one slot and label, and
    // the five slots left stay free for other viewers.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(remote_control_host_session_add_controller(session, "Ann again", kA), 0) << i;
    EXPECT_EQ(doubles.overlays->slot(1).name, "Ann");
    for (uint8_t id = 10; id < 15; ++id)
        EXPECT_EQ(remote_control_host_session_add_controller(session, "V", id), 0) << int(id);
    EXPECT_EQ(remote_control_host_session_add_controller(session, "Eighth", 20), -1);

    // One removal, and Ann holds nothing: her input no longer reaches the desktop.
    EXPECT_EQ(remote_control_host_session_remove_controller(session, kA), 7);
    EXPECT_FALSE(remote_control_host_session_has_controller(session, kA));
    calls();
    pointer(kA, 1, 5, 5);
    pointer(kA, 2, 5, 5);
    key(kA, 1, 65);
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(remote_control_host_session_add_controller(session, "Eighth", 20), 0);
}

} // namespace remote_control_session_test
