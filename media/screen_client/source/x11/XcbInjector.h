#pragma once

// XcbInjector: remote control's input on an X server, through XTest on a connection of its own.
// Pointer motion is absolute in root coordinates; buttons 1 (left) and 3 (right), a drag being
// motion with the button held; a double click is two press and release pairs; a scroll is clicks of
// buttons 4 and 5 (positive = up → 4) and 6 and 7 (positive = left → 6), min(5, max(1,
// round(|delta| / 40))) clicks for a delta other than 0. Keys go by key code: the XKB key name is
// looked up in the core keyboard's keymap (rebuilt when the server announces a new keyboard), else
// the key's usual symbol is searched in the keymap, else the key is dropped. The Fn key (VK 93) is
// dropped; Caps Lock is tapped for each of its downs and ups (a viewer sends down when its lock
// turns on and up when it turns off); modifiers are real key presses. Moves of the system pointer
// are WarpPointer requests.
//
// Every button and key is tracked per owner while it is down, so that releaseAll() lets go of what
// one owner holds (XTest state outlives a session). One owner at a time: every call is made on
// the screen-sharing client's worker thread. Each call is flushed before it returns.

#include "media/screen_client/source/remote_control_platform.h"

#include <memory>
#include <string>

class XcbInjector : public RemoteControlInjector {
public:
    // Connects to `display` (empty: $DISPLAY). usable() tells whether it can inject.
    explicit XcbInjector(const std::string& display = {});
    ~XcbInjector() override;
    XcbInjector(const XcbInjector&) = delete;
    XcbInjector& operator=(const XcbInjector&) = delete;

    bool usable() const;

    void moveTo(uint8_t owner, int32_t x, int32_t y, bool dragging) override;
    void button(uint8_t owner, int button, bool down, int32_t x, int32_t y) override;
    void doubleClick(uint8_t owner, int32_t x, int32_t y) override;
    void scroll(uint8_t owner, int32_t horizontal, int32_t vertical) override;
    void key(uint8_t owner, uint32_t vk, const char* key_name, bool down, uint64_t modifiers) override;
    void warp(int32_t x, int32_t y) override;
    void releaseAll(uint8_t owner) override;
    bool pointerLocation(int32_t* x, int32_t* y) override;

    // The clicks a scroll delta makes on its axis: 0 for 0, else 1 to 5.
    static int scrollClicks(int32_t delta);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
