#include "media/screen_client/source/x11/XcbInjector.h"
#include "media/screen_client/source/x11/XcbPresenterInput.h"
#include "tests/support/core/StepUntil.h"
#include "tests/support/core/XvfbServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// The XKB header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace xcb_input_test {

using namespace std::chrono_literals;

// A client of the test's server that sees every pointer and key event of one window covering the
// root, and reads the keys it gets through its own copy of the keymap.
class Observer {
public:
    explicit Observer(const std::string& display)
    {
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        root = screen->root;
        window = xcb_generate_id(c);
        const uint32_t values[] = {1,
                                   XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                       | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, window);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xkb_x11_setup_xkb_extension(c, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap = xkb_x11_keymap_new_from_device(context, c, xkb_x11_get_core_keyboard_device_id(c),
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
        sync();
    }
    ~Observer()
    {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        xcb_disconnect(c);
    }

    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // The events that reached the window since the last call, once the injector's requests are
    // done (its pointer query is a round trip).
    std::vector<xcb_generic_event_t> events(XcbInjector& injector)
    {
        injector.pointerLocation(nullptr, nullptr);
        sync();
        std::vector<xcb_generic_event_t> out;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            out.push_back(*event);
            free(event);
        }
        return out;
    }

    // The symbols the key presses among `events` type.
    std::vector<xkb_keysym_t> typed(const std::vector<xcb_generic_event_t>& events)
    {
        std::vector<xkb_keysym_t> out;
        for (const xcb_generic_event_t& event : events) {
            if ((event.response_type & 0x7f) != XCB_KEY_PRESS)
                continue;
            const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
            xkb_state* state = xkb_state_new(keymap);
            xkb_state_update_mask(state, key.state & 0xff, 0, 0, 0, 0, 0);
            out.push_back(xkb_state_key_get_one_sym(state, key.detail));
            xkb_state_unref(state);
        }
        return out;
    }

    bool capsLocked()
    {
        xcb_xkb_get_state_reply_t* state =
            xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
        const bool locked = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
        free(state);
        return locked;
    }

    // Nothing held: no key in the keymap, no button in the pointer's mask.
    bool nothingHeld()
    {
        xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const bool noKey = keys && std::all_of(keys->keys, keys->keys + 32, [](uint8_t b) { return b == 0; });
        const bool noButton = pointer && (pointer->mask & 0x1f00) == 0;
        free(keys);
        free(pointer);
        return noKey && noButton;
    }

    uint16_t buttonMask()
    {
        xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
        const uint16_t mask = pointer ? pointer->mask & 0x1f00 : 0xffff;
        free(pointer);
        return mask;
    }

    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_window_t window = 0;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
};

int pressesOf(const std::vector<xcb_generic_event_t>& events, uint8_t button)
{
    return int(std::count_if(events.begin(), events.end(), [button](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7f) == XCB_BUTTON_PRESS
            && reinterpret_cast<const xcb_button_press_event_t&>(e).detail == button;
    }));
}

class XcbInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (xvfb.display().empty())
            GTEST_SKIP() << "no Xvfb";
        observer = std::make_unique<Observer>(xvfb.display());
        injector = std::make_unique<XcbInjector>(xvfb.display());
        ASSERT_TRUE(injector->usable());
    }

    XvfbServer xvfb{"640x480x24"};
    std::unique_ptr<Observer> observer;
    std::unique_ptr<XcbInjector> injector;
};

TEST_F(XcbInputTest, PointerGoesWhereToldAndADoubleClickIsTwoClicks)
{
    injector->moveTo(1, 120, 70, false);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(injector->pointerLocation(&x, &y));
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 70);
    injector->warp(5, 6);
    ASSERT_TRUE(injector->pointerLocation(&x, &y));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    observer->events(*injector);

    injector->doubleClick(1, 300, 200);
    const std::vector<xcb_generic_event_t> events = observer->events(*injector);
    std::vector<uint8_t> kinds;
    for (const xcb_generic_event_t& e : events) {
        kinds.push_back(e.response_type & 0x7f);
        const auto& b = reinterpret_cast<const xcb_button_press_event_t&>(e);
        EXPECT_EQ(b.detail, 1);
        EXPECT_EQ(b.root_x, 300);
        EXPECT_EQ(b.root_y, 200);
    }
    EXPECT_EQ(kinds,
              (std::vector<uint8_t>{XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}));

    // A right drag stays right: the button is held through the motion.
    injector->button(1, REMOTE_CONTROL_BUTTON_RIGHT, true, 10, 10);
    injector->moveTo(1, 40, 30, true);
    injector->pointerLocation(nullptr, nullptr);
    EXPECT_EQ(observer->buttonMask(), XCB_BUTTON_MASK_3);
    injector->button(1, REMOTE_CONTROL_BUTTON_RIGHT, false, 40, 30);
    const std::vector<xcb_generic_event_t> drag = observer->events(*injector);
    ASSERT_EQ(drag.size(), 2u);
    EXPECT_EQ(reinterpret_cast<const xcb_button_release_event_t&>(drag[1]).root_x, 40);
    EXPECT_EQ(reinterpret_cast<const xcb_button_release_event_t&>(drag[1]).detail, 3);
}

TEST_F(XcbInputTest, ScrollDeltasBecomeBoundedClicksOnTheirAxis)
{
    const struct {
        int32_t delta;
        int clicks;
    } cases[] = {{1, 1}, {40, 1}, {100, 3}, {1000000, 5}, {0, 0}, {-1, 1}, {-100, 3}, {-1000000, 5}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.delta);
        injector->scroll(2, 0, each.delta);
        const std::vector<xcb_generic_event_t> vertical = observer->events(*injector);
        EXPECT_EQ(pressesOf(vertical, each.delta >= 0 ? 4 : 5), each.clicks);
        EXPECT_EQ(int(vertical.size()), 2 * each.clicks);
        injector->scroll(2, each.delta, 0);
        const std::vector<xcb_generic_event_t> horizontal = observer->events(*injector);
        EXPECT_EQ(pressesOf(horizontal, each.delta >= 0 ? 6 : 7), each.clicks);
        EXPECT_EQ(int(horizontal.size()), 2 * each.clicks);
    }
    EXPECT_TRUE(observer->nothingHeld());
}

TEST_F(XcbInputTest, KeysTypeByTheirPlaceAndCapsLockTaps)
{
    // Shift, A, Shift up: "A"; the key right of L: ";"; Super by the left Windows key's VK.
    injector->key(3, 16, "LFSH", true, 0);
    injector->key(3, 65, "AC01", true, 0);
    injector->key(3, 65, "AC01", false, 0);
    injector->key(3, 16, "LFSH", false, 0);
    injector->key(3, 186, "AC10", true, 0);
    injector->key(3, 186, "AC10", false, 0);
    injector->key(3, 91, "LWIN", true, 0);
    injector->key(3, 91, "LWIN", false, 0);
    // The Fn key is nobody's; an unknown name is dropped.
    injector->key(3, 93, "COMP", true, 0);
    injector->key(3, 1, "NOPE", true, 0);
    EXPECT_EQ(observer->typed(observer->events(*injector)),
              (std::vector<xkb_keysym_t>{XKB_KEY_Shift_L, XKB_KEY_A, XKB_KEY_semicolon, XKB_KEY_Super_L}));

    ASSERT_FALSE(observer->capsLocked());
    injector->key(3, 20, "CAPS", true, 0);
    observer->events(*injector);
    EXPECT_TRUE(observer->capsLocked());
    injector->key(3, 20, "CAPS", false, 0);
    observer->events(*injector);
    EXPECT_FALSE(observer->capsLocked());
    EXPECT_TRUE(observer->nothingHeld());
}

TEST_F(XcbInputTest, ReleaseAllLetsGoOfWhatOneOwnerHolds)
{
    injector->button(5, REMOTE_CONTROL_BUTTON_LEFT, true, 50, 50);
    injector->key(5, 17, "LCTL", true, 0);
    injector->key(5, 65, "AC01", true, 0);
    injector->button(6, REMOTE_CONTROL_BUTTON_RIGHT, true, 50, 50);
    observer->events(*injector);
    EXPECT_EQ(observer->buttonMask(), XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3);

    injector->releaseAll(5);
    observer->events(*injector);
    EXPECT_EQ(observer->buttonMask(), XCB_BUTTON_MASK_3);
    injector->releaseAll(6);
    observer->events(*injector);
    EXPECT_TRUE(observer->nothingHeld());
}

// The server's own mouse: its buttons, pressed through XTest's device form (an XInput 1 event of
// that device), are what a physical mouse would send.
class ServersMouse {
public:
    explicit ServersMouse(xcb_connection_t* connection) : c(connection)
    {
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
        firstEvent = xi ? xi->first_event : 0;
        xcb_input_xi_query_device_reply_t* reply =
            xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply); reply && it.rem;
             xcb_input_xi_device_info_next(&it)) {
            const std::string name(xcb_input_xi_device_info_name(it.data),
                                   xcb_input_xi_device_info_name_length(it.data));
            if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER && name.find("XTEST") == std::string::npos)
                id = uint8_t(it.data->deviceid);
        }
        free(reply);
    }

    void click(uint8_t button)
    {
        // XInput 1's DeviceButtonPress and DeviceButtonRelease.
        xcb_test_fake_input(c, uint8_t(firstEvent + 3), button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, id);
        xcb_test_fake_input(c, uint8_t(firstEvent + 4), button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, id);
    }

    xcb_connection_t* c;
    uint8_t firstEvent = 0;
    uint8_t id = 0;
};

class PresenterEvents {
public:
    RemoteControlPresenterInput::Sink sink()
    {
        return [this](const remote_control_presenter_event_s& event) {
            std::lock_guard<std::mutex> hold(lock);
            seen.push_back(event);
        };
    }
    std::vector<remote_control_presenter_event_s> events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return seen;
    }
    std::vector<int> kinds()
    {
        std::vector<int> out;
        for (const remote_control_presenter_event_s& e : events())
            out.push_back(e.kind);
        return out;
    }
    bool waitFor(size_t count)
    {
        return kivo::test::stepUntil([] { std::this_thread::sleep_for(5ms); }, [&] { return events().size() >= count; },
                                     10s);
    }

private:
    std::mutex lock;
    std::vector<remote_control_presenter_event_s> seen;
};

TEST_F(XcbInputTest, PresenterInputReadsThePhysicalMouseAndNeverOurInjections)
{
    XcbPresenterInput input(xvfb.display());
    PresenterEvents presenter;
    ASSERT_TRUE(input.start(presenter.sink()));
    const std::vector<remote_control_rect_s> screens = input.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].right, 640);
    EXPECT_EQ(screens[0].bottom, 480);

    // Our injections first: none of them may be read as the presenter's.
    injector->moveTo(1, 100, 100, false);
    injector->button(1, REMOTE_CONTROL_BUTTON_LEFT, true, 100, 100);
    injector->button(1, REMOTE_CONTROL_BUTTON_LEFT, false, 100, 100);
    injector->scroll(1, 0, 40);
    injector->pointerLocation(nullptr, nullptr);

    ServersMouse mouse(observer->c);
    ASSERT_NE(mouse.id, 0);
    mouse.click(3);
    mouse.click(1);
    observer->sync();
    EXPECT_TRUE(presenter.waitFor(4));
    input.stop();
    EXPECT_EQ(presenter.kinds(), (std::vector<int>{7, 8, 2, 3}));
    const std::vector<remote_control_presenter_event_s> seen = presenter.events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].x, 100);
    EXPECT_EQ(seen[0].y, 100);
}

// The server's mouse has three buttons and no valuators XTest's single event could carry: with
// XTest's own device accepted, plain XTest motion and wheel buttons stand in for a real mouse's.
TEST_F(XcbInputTest, PresenterMotionIsRelativeAndWheelButtonsScroll)
{
    injector->warp(50, 60);
    XcbPresenterInput input(xvfb.display(), true);
    PresenterEvents presenter;
    ASSERT_TRUE(input.start(presenter.sink()));
    xcb_connection_t* c = observer->c;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, 7, -3, XCB_NONE);
    for (uint8_t button : {4, 5, 6, 7}) {
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    }
    observer->sync();
    EXPECT_TRUE(presenter.waitFor(5));
    input.stop();
    const std::vector<remote_control_presenter_event_s> seen = presenter.events();
    EXPECT_EQ(presenter.kinds(), (std::vector<int>{1, 6, 6, 5, 5}));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].dx, 7);
    EXPECT_EQ(seen[0].dy, -3);
    EXPECT_EQ(seen[0].x, 57);
    EXPECT_EQ(seen[0].y, 57);
    EXPECT_EQ((std::vector<int>{seen[1].delta, seen[2].delta, seen[3].delta, seen[4].delta}),
              (std::vector<int>{1, -1, 1, -1}));
}

} // namespace xcb_input_test
