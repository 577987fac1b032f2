#pragma once

// The presenter's display as the screen-sharing client sees it: whether it can be used at all,
// its monitors, the pointer, its top-level windows front-most first, and a watcher told of
// desktop, active-window and monitor changes. Coordinates are root pixels, origin top-left, y
// down. Implementations are safe to call from any thread; readers get copies. Window titles are
// user data and are never logged.

#include <cstdint>
#include <string>
#include <vector>

struct DisplayRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const DisplayRect&) const = default;
};

// The intersection of two rectangles (empty when they do not overlap).
DisplayRect intersectDisplayRects(const DisplayRect& a, const DisplayRect& b);

struct DisplayMonitor {
    DisplayRect bounds;
    bool primary = false;
};

// Synthetic layers of the window list: only 0 and kDisplayLayerAbove are offered for sharing.
enum {
    kDisplayLayerDesktop = -1000,
    kDisplayLayerNormal = 0,
    kDisplayLayerAbove = 3,
    kDisplayLayerDock = 20,
    kDisplayLayerOverrideRedirect = 101,
    kDisplayLayerOwnOverlay = 1000,
};

struct DisplayWindow {
    uint32_t id = 0;    // the client window
    uint32_t frame = 0; // its top-level ancestor (the manager's frame, or the client itself)
    DisplayRect bounds; // the frame less the client's own shadow margins
    std::string title;
    std::string owner;
    int32_t pid = 0;
    int32_t layer = kDisplayLayerNormal;
    bool onScreen = false;
    bool ownHidden = false; // one of ours, hidden from capture: never offered, blanked in pictures
};

class DisplayWatcher {
public:
    virtual ~DisplayWatcher() = default;
    virtual void desktopChanged() { }
    virtual void activeWindowChanged() { }
    virtual void monitorsChanged() { }
};

class DisplayServer {
public:
    virtual ~DisplayServer() = default;
    virtual bool isUsable() const { return false; }
    virtual std::vector<DisplayMonitor> monitors() const { return {}; }
    // false when the pointer is on another screen or the display is gone.
    virtual bool pointer(int32_t& x, int32_t& y) const
    {
        (void)x;
        (void)y;
        return false;
    }
    // The windows that may be offered (ours hidden from capture left out), front-most first.
    virtual std::vector<DisplayWindow> windows() const { return {}; }
    // Every top-level window, ours and override-redirect ones included, front-most first.
    virtual std::vector<DisplayWindow> stack() const { return {}; }
    virtual bool window(uint32_t id, DisplayWindow& out) const
    {
        (void)id;
        (void)out;
        return false;
    }
    // Keeps the window list fresh until stopTracking (calls nest).
    virtual void startTracking() { }
    virtual void stopTracking() { }
    // The watcher is called on the display's own thread; nullptr stops it. Not owned.
    virtual void setWatcher(DisplayWatcher* watcher) { (void)watcher; }
};
