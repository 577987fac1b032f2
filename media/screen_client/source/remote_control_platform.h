#pragma once

// What remote control of this machine needs of the desktop, behind three interfaces that the
// display layer implements (and tests replace with recording doubles):
//
// - RemoteControlInjector makes input as if from the presenter's own devices: pointer motion,
//   left and right buttons, double clicks, scrolls and keys (by XKB key name, see
//   screen_client_keymap), moves of the system pointer, and the release of everything an owner
//   (a viewer's session id) still holds down.
// - RemoteControlPresenterInput reads the presenter's own mouse on a thread of its own while
//   control lasts and hands every event to a sink; the remote-control host posts them to the
//   worker, so that the presenter's and the viewers' input are handled one at a time, in order.
// - RemoteControlOverlays shows one pointer with a name label per controller (slots 0 to 7, 0 the
//   presenter), locked or not, in front of everything.
//
// Coordinates are display pixels, origin at the top-left of the first screen, y down (as the
// share-source record's). Every call is made on the screen-sharing client's worker thread, except
// the presenter input's sink, which its own thread calls. Each interface's methods have empty
// default bodies: a missing part does nothing.
//
// The factories are installed once per process (the application's side installs the display
// layer's; tests install their doubles). Without an injector the presenter cannot be controlled
// and the core keeps its stand-in, which takes no control message. The clock, in milliseconds,
// is what the host measures the waits between a viewer's requests on: the steady clock unless one
// is installed (tests move theirs by hand); it is called on the worker thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A pointer button of the injector.
enum {
    REMOTE_CONTROL_BUTTON_LEFT = 1,
    REMOTE_CONTROL_BUTTON_RIGHT = 3,
};

class RemoteControlInjector {
public:
    virtual ~RemoteControlInjector() = default;
    // Moves the pointer to the point; `dragging`: a button of the owner's is down.
    virtual void moveTo(uint8_t owner, int32_t x, int32_t y, bool dragging)
    {
        (void)owner, (void)x, (void)y, (void)dragging;
    }
    virtual void button(uint8_t owner, int button, bool down, int32_t x, int32_t y)
    {
        (void)owner, (void)button, (void)down, (void)x, (void)y;
    }
    virtual void doubleClick(uint8_t owner, int32_t x, int32_t y) { (void)owner, (void)x, (void)y; }
    // Positive: up or left, as the viewer's wheel reported it.
    virtual void scroll(uint8_t owner, int32_t horizontal, int32_t vertical)
    {
        (void)owner, (void)horizontal, (void)vertical;
    }
    // A key by its VK and XKB key name (screen_client_keymap_vk_to_name). `modifiers`: the
    // modifier flags the controllers hold, for the record only (the desktop derives its own from
    // the keys held).
    virtual void key(uint8_t owner, uint32_t vk, const char* key_name, bool down, uint64_t modifiers)
    {
        (void)owner, (void)vk, (void)key_name, (void)down, (void)modifiers;
    }
    // Moves the system pointer without making input.
    virtual void warp(int32_t x, int32_t y) { (void)x, (void)y; }
    // Releases every button and key the owner holds down.
    virtual void releaseAll(uint8_t owner) { (void)owner; }
    // Where the system pointer is: false when unknown.
    virtual bool pointerLocation(int32_t* x, int32_t* y)
    {
        (void)x, (void)y;
        return false;
    }
};

// One event of the presenter's own mouse: a pointer kind of the session (1 move, 2 and 3 left
// down and up, 5 and 6 horizontal and vertical scroll of `delta`, 7 and 8 right down and up), the
// relative motion (dx, dy) and where the system pointer was when the event was read.
struct remote_control_presenter_event_s {
    int32_t kind = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t delta = 0;
    int32_t x = 0;
    int32_t y = 0;
};

struct remote_control_rect_s {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0; // exclusive
    int32_t bottom = 0;
};

class RemoteControlPresenterInput {
public:
    using Sink = std::function<void(const remote_control_presenter_event_s&)>;
    virtual ~RemoteControlPresenterInput() = default;
    // Starts reading; the sink is called on the input's own thread. False when it cannot read.
    virtual bool start(Sink sink)
    {
        (void)sink;
        return false;
    }
    // Stops reading: once it returns, the sink is not called again.
    virtual void stop() { }
    // The screens' rectangles; none when unknown (every point then counts as on a screen).
    virtual std::vector<remote_control_rect_s> screens() { return {}; }
};

class RemoteControlOverlays {
public:
    virtual ~RemoteControlOverlays() = default;
    // Makes the slot's pointer and its label with the name (may wait for the GUI thread).
    virtual void create(int slot, const std::string& name, bool presenter) { (void)slot, (void)name, (void)presenter; }
    // Brings the slot's label, and its pointer too when `pointer`, to the front.
    virtual void raise(int slot, bool pointer) { (void)slot, (void)pointer; }
    // Hides the slot's pointer and label (the system pointer stands for it).
    virtual void hide(int slot) { (void)slot; }
    // Moves the slot's pointer to the point; its label follows at (18, 4) from it.
    virtual void move(int slot, int32_t x, int32_t y) { (void)slot, (void)x, (void)y; }
    // Draws the slot's pointer as locked out of the button or not.
    virtual void setLocked(int slot, bool locked) { (void)slot, (void)locked; }
    // Closes and forgets the slot's windows.
    virtual void close(int slot) { (void)slot; }
};

struct remote_control_platform_s {
    std::function<std::unique_ptr<RemoteControlInjector>()> makeInjector;
    std::function<std::unique_ptr<RemoteControlPresenterInput>()> makePresenterInput;
    std::function<std::unique_ptr<RemoteControlOverlays>()> makeOverlays;
    std::function<int64_t()> monotonicMsec;
};

// Replaces the installed factories (any thread); an empty set uninstalls them.
void remote_control_platform_install(const remote_control_platform_s& platform);
remote_control_platform_s remote_control_platform_installed();
