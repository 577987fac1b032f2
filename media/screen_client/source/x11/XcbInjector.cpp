/*
 * Turns each remote input call into XTest requests queued on a private X connection, then flushes
 * them before the call returns. Buttons and keys pass through one pair of helpers that send the
 * event and also record it under its owner, and releaseAll() later replays that record as
 * releases. Keys first go through a name lookup in a cached keymap, which is brought up to date
 * from pending server events just before each lookup. If the connection or XTest is lacking, the
 * injecting calls do nothing, while warping and reading the pointer need the connection alone.
 */
#include "media/screen_client/source/x11/XcbInjector.h"

#include "media/screen_client/source/x11/XcbReply.h"

#include <xcb/xcb.h>
// The XKB header names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

constexpr uint32_t kVkFn = 93;
constexpr uint32_t kVkCapsLock = 20;

// The symbol a key usually has, for keymaps that name the key otherwise.
xkb_keysym_t usualSymbol(const char* name)
{
    // Names are compared exactly. A name outside this table yields no symbol, so a letter or digit
    // key is dropped when the keymap does not know its name.
    static const struct {
        const char* name;
        xkb_keysym_t sym;
    } table[] = {
        {"LWIN", XKB_KEY_Super_L},   {"RWIN", XKB_KEY_Super_R},   {"LFSH", XKB_KEY_Shift_L}, {"RTSH", XKB_KEY_Shift_R},
        {"LCTL", XKB_KEY_Control_L}, {"RCTL", XKB_KEY_Control_R}, {"LALT", XKB_KEY_Alt_L},   {"RALT", XKB_KEY_Alt_R},
        {"CAPS", XKB_KEY_Caps_Lock}, {"RTRN", XKB_KEY_Return},    {"TAB", XKB_KEY_Tab},      {"SPCE", XKB_KEY_space},
        {"BKSP", XKB_KEY_BackSpace}, {"ESC", XKB_KEY_Escape},     {"DELE", XKB_KEY_Delete},  {"HOME", XKB_KEY_Home},
        {"END", XKB_KEY_End},        {"PGUP", XKB_KEY_Prior},     {"PGDN", XKB_KEY_Next},    {"LEFT", XKB_KEY_Left},
        {"RGHT", XKB_KEY_Right},     {"UP", XKB_KEY_Up},          {"DOWN", XKB_KEY_Down},
    };
    for (const auto& entry : table)
        if (std::strcmp(entry.name, name) == 0)
            return entry.sym;
    return XKB_KEY_NoSymbol;
}

// Carries the wanted symbol into the keymap walk and the first matching key out of it, through the
// walk's untyped data pointer.
struct SymbolSearch {
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    xkb_keycode_t found = XKB_KEYCODE_INVALID;
};

// Called by xkb_keymap_key_for_each for each key of the keymap. The walk cannot be broken off, so
// once a key is found the remaining calls return at once and the first match stands.
void searchKey(xkb_keymap* keymap, xkb_keycode_t key, void* data)
{
    auto* search = static_cast<SymbolSearch*>(data);
    if (search->found != XKB_KEYCODE_INVALID)
        return;
    const xkb_keysym_t* syms = nullptr;
    // Layout 0 and level 0 are what the key gives in the first layout with no modifier. A key that
    // yields the symbol only with Shift is therefore not a match.
    const int n = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
        if (syms[i] == search->sym)
            search->found = key;
}

} // namespace

// The connection, the keymap and the record of what is held. The helpers here only queue requests;
// the public methods check usability first and flush at the end.
struct XcbInjector::Impl {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    // Stays negative when XKB could not be set up or no core keyboard was found; loadKeymap() then
    // leaves the keymap null and keys are dropped.
    int32_t keyboard = -1;
    uint8_t xkbEvent = 0;
    bool xtest = false;
    // What each owner holds down: buttons and key codes.
    std::map<uint8_t, std::set<uint8_t>> buttons;
    // Sets, so that repeated downs of one key make one entry and need one release.
    std::map<uint8_t, std::set<uint8_t>> keys;

    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0, xcb_window_t window = XCB_NONE)
    {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, window, x, y, XCB_NONE);
    }

    // Detail 0 makes the motion absolute. The protocol carries 16-bit coordinates, so values are
    // clamped: 40000 becomes 32767, where a plain cast would wrap to -25536.
    void motion(int32_t x, int32_t y)
    {
        fake(XCB_MOTION_NOTIFY, 0, int16_t(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)),
             int16_t(std::clamp<int32_t>(y, INT16_MIN, INT16_MAX)), root);
    }

    // A release is sent even when the owner has no press on record; erasing a missing entry does
    // nothing.
    void press(uint8_t owner, uint8_t button, bool down)
    {
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
        if (down)
            buttons[owner].insert(button);
        else
            buttons[owner].erase(button);
    }

    void pressKey(uint8_t owner, uint8_t keycode, bool down)
    {
        fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
        if (down)
            keys[owner].insert(keycode);
        else
            keys[owner].erase(keycode);
    }

    // The old keymap is dropped before the new one is compiled. If compiling fails the pointer
    // stays null, and keys are dropped until a later keyboard change loads one.
    void loadKeymap()
    {
        if (keymap)
            xkb_keymap_unref(keymap);
        keymap = nullptr;
        if (keyboard >= 0)
            keymap = xkb_x11_keymap_new_from_device(context, c, keyboard, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }

    // Rebuilds the keymap when the server has announced a new keyboard or a changed map.
    void takeKeyboardChanges()
    {
        bool changed = false;
        // Nothing else reads this connection's events, so the queue is emptied here, including
        // those of no interest. XKB events share one event code, and the mask removes the bit that
        // marks an event sent by another client. Several notices in the queue cause a single
        // rebuild.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if (xkbEvent && (event->response_type & 0x7f) == xkbEvent)
                changed = true;
            free(event);
        }
        if (changed)
            loadKeymap();
    }

    // Looks the key up by name, then by symbol. If the keymap has no key named RTRN, for example,
    // the table gives Return and the first key producing Return is used.
    xkb_keycode_t keycodeOf(const char* name)
    {
        takeKeyboardChanges();
        if (!keymap)
            return XKB_KEYCODE_INVALID;
        xkb_keycode_t code = xkb_keymap_key_by_name(keymap, name);
        if (code != XKB_KEYCODE_INVALID)
            return code;
        SymbolSearch search;
        search.sym = usualSymbol(name);
        if (search.sym == XKB_KEY_NoSymbol)
            return XKB_KEYCODE_INVALID;
        xkb_keymap_key_for_each(keymap, searchKey, &search);
        return search.found;
    }
};

XcbInjector::XcbInjector(const std::string& display) : d(std::make_unique<Impl>())
{
    // xcb_connect returns an object even on failure, so d->c can be tested for an error here and
    // must be disconnected in the destructor either way.
    d->c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(d->c))
        return;
    d->root = xcb_setup_roots_iterator(xcb_get_setup(d->c)).data->root;
    XcbReply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(d->c, xcb_test_get_version(d->c, 2, 2), nullptr));
    // No reply leaves this false, and usable() then turns the injecting calls away.
    d->xtest = bool(version);
    d->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    uint8_t firstEvent = 0;
    if (d->context
        && xkb_x11_setup_xkb_extension(d->c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                       XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr)) {
        d->xkbEvent = firstEvent;
        d->keyboard = xkb_x11_get_core_keyboard_device_id(d->c);
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        // Selected before the first keymap is loaded, so a change made during loading is still
        // announced and picked up at the next key.
        xcb_xkb_select_events(d->c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
        d->loadKeymap();
    }
    xcb_flush(d->c);
}

XcbInjector::~XcbInjector()
{
    if (d->keymap)
        xkb_keymap_unref(d->keymap);
    if (d->context)
        xkb_context_unref(d->context);
    xcb_disconnect(d->c);
}

bool XcbInjector::usable() const
{
    // Asked again on every injecting call, because a connection that was good at creation can
    // break later.
    return !xcb_connection_has_error(d->c) && d->xtest;
}

int XcbInjector::scrollClicks(int32_t delta)
{
    if (delta == 0)
        return 0;
    // Worked in double because the magnitude of the lowest int32_t does not fit in one. A delta of
    // 120 gives 3 clicks, 10 rounds to 0 and is raised to 1, and 400 gives 10 and is cut to 5.
    const double notches = std::round(std::fabs(double(delta)) / 40.0);
    return int(std::clamp(notches, 1.0, 5.0));
}

void XcbInjector::moveTo(uint8_t owner, int32_t x, int32_t y, bool dragging)
{
    (void)owner, (void)dragging; // a drag is the motion of a held button
    if (!usable())
        return;
    d->motion(x, y);
    xcb_flush(d->c);
}

void XcbInjector::button(uint8_t owner, int button, bool down, int32_t x, int32_t y)
{
    // Other button numbers are turned away before the cast to a byte below.
    if (!usable() || (button != REMOTE_CONTROL_BUTTON_LEFT && button != REMOTE_CONTROL_BUTTON_RIGHT))
        return;
    // The motion is queued first so that the press or release happens at the given point, not
    // where the pointer was.
    d->motion(x, y);
    d->press(owner, uint8_t(button), down);
    xcb_flush(d->c);
}

void XcbInjector::doubleClick(uint8_t owner, int32_t x, int32_t y)
{
    if (!usable())
        return;
    d->motion(x, y);
    // Both pairs go out in one flush with no delay between them and no motion in between, so they
    // fall at the same point.
    for (int i = 0; i < 2; ++i) {
        d->press(owner, REMOTE_CONTROL_BUTTON_LEFT, true);
        d->press(owner, REMOTE_CONTROL_BUTTON_LEFT, false);
    }
    xcb_flush(d->c);
}

void XcbInjector::scroll(uint8_t owner, int32_t horizontal, int32_t vertical)
{
    if (!usable())
        return;
    // X has no wheel amount in core button events, so each click is a press and release of a
    // button. A vertical delta of -120 makes three clicks of button 5. A delta of 0 picks a button
    // but makes no clicks.
    const auto clicks = [&](int32_t delta, uint8_t positive, uint8_t negative) {
        const uint8_t button = delta > 0 ? positive : negative;
        for (int i = scrollClicks(delta); i > 0; --i) {
            d->press(owner, button, true);
            d->press(owner, button, false);
        }
    };
    clicks(vertical, 4, 5);
    clicks(horizontal, 6, 7);
    xcb_flush(d->c);
}

void XcbInjector::key(uint8_t owner, uint32_t vk, const char* key_name, bool down, uint64_t modifiers)
{
    (void)modifiers; // the server derives its own from the keys held
    if (!usable() || !key_name || vk == kVkFn)
        return;
    const xkb_keycode_t code = d->keycodeOf(key_name);
    // XTest carries the key code in one byte; a larger code would be cut down to that of a
    // different key.
    if (code == XKB_KEYCODE_INVALID || code > 255)
        return;
    // The tap ignores the direction and leaves nothing on the owner's record, so releaseAll()
    // never toggles the lock again.
    if (vk == kVkCapsLock) {
        d->pressKey(owner, uint8_t(code), true);
        d->pressKey(owner, uint8_t(code), false);
    } else {
        d->pressKey(owner, uint8_t(code), down);
    }
    xcb_flush(d->c);
}

void XcbInjector::warp(int32_t x, int32_t y)
{
    if (xcb_connection_has_error(d->c))
        return;
    // With no source window the zero source rectangle plays no part and the move is unconditional.
    // This is a core request, so it works without XTest.
    xcb_warp_pointer(d->c, XCB_NONE, d->root, 0, 0, 0, 0, int16_t(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)),
                     int16_t(std::clamp<int32_t>(y, INT16_MIN, INT16_MAX)));
    xcb_flush(d->c);
}

void XcbInjector::releaseAll(uint8_t owner)
{
    if (!usable())
        return;
    // A copy, because press() erases from the owner's set while this loop walks it. Looking up an
    // owner that holds nothing creates an empty entry, which is erased below.
    const std::set<uint8_t> held = d->buttons[owner];
    for (uint8_t button : held)
        d->press(owner, button, false);
    const std::set<uint8_t> keys = d->keys[owner];
    for (uint8_t code : keys)
        d->pressKey(owner, code, false);
    d->buttons.erase(owner);
    d->keys.erase(owner);
    xcb_flush(d->c);
}

bool XcbInjector::pointerLocation(int32_t* x, int32_t* y)
{
    if (xcb_connection_has_error(d->c))
        return false;
    // Waits for the server's answer. On failure the outputs are left as they were, and either
    // output may be null.
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(d->c, xcb_query_pointer(d->c, d->root), nullptr));
    if (!reply)
        return false;
    if (x)
        *x = reply->root_x;
    if (y)
        *y = reply->root_y;
    return true;
}
