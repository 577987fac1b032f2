#pragma once

// The display on an X server, through plain XCB (no Qt). One connection of its own; XCB lets any
// thread ask on it. While tracking, a thread of its own refreshes the window list 15 times a
// second (and at once after a desktop, active-window or monitor change it is told of) and calls
// the watcher; readers copy the last list under its lock. Window properties are kept until their
// PropertyNotify. Windows come from _NET_CLIENT_LIST_STACKING, or without a window manager from
// the root's viewable children that are not override-redirect. Monitors come from RandR 1.5.
// A display that cannot be used (no DISPLAY, a Wayland session, missing extensions, a visual other
// than TrueColor 24/32) is logged once at creation and answers empty lists. Titles are never
// logged.

#include "media/screen_client/source/x11/DisplayServer.h"
#include "media/screen_client/source/x11/OwnWindowRegistry.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <xcb/xcb.h>

struct qlog_s;

class X11DisplayServer : public DisplayServer {
public:
    // `display` nullptr: $DISPLAY. `log` nullptr: nothing is logged. Neither is owned.
    explicit X11DisplayServer(qlog_s* log = nullptr, const char* display = nullptr,
                              OwnWindowRegistry* registry = &OwnWindowRegistry::shared());
    ~X11DisplayServer() override;
    X11DisplayServer(const X11DisplayServer&) = delete;
    X11DisplayServer& operator=(const X11DisplayServer&) = delete;

    bool isUsable() const override { return m_usable; }
    // Why the display cannot be used; empty when it can.
    const std::string& unusableReason() const { return m_reason; }
    std::vector<DisplayMonitor> monitors() const override;
    bool pointer(int32_t& x, int32_t& y) const override;
    std::vector<DisplayWindow> windows() const override;
    std::vector<DisplayWindow> stack() const override;
    bool window(uint32_t id, DisplayWindow& out) const override;
    void startTracking() override;
    void stopTracking() override;
    void setWatcher(DisplayWatcher* watcher) override;

    // One refresh of the window list on the calling thread.
    void refreshNow();

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    uint8_t rootDepth() const { return m_rootDepth; }

private:
    struct Properties {
        std::string title;
        std::string owner;
        int32_t pid = 0;
        bool hidden = false;
        bool above = false;
        bool dock = false;
        bool desktop = false;
        bool hasDesktopNumber = false;
        uint32_t desktopNumber = 0;
        int32_t extents[4] = {0, 0, 0, 0}; // left, right, top, bottom
    };

    void connect(const char* display);
    void fail(const std::string& reason);
    void run();
    bool handleEvents();
    const Properties& properties(xcb_window_t window);
    std::map<xcb_window_t, xcb_window_t> topLevels(const std::vector<xcb_window_t>& clients);

    qlog_s* m_log;
    OwnWindowRegistry* m_registry;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    uint8_t m_rootDepth = 0;
    uint8_t m_randrEvent = 0;
    bool m_usable = false;
    bool m_monitorsByRandr = false;
    std::string m_reason;
    xcb_atom_t m_atoms[16] = {};

    mutable std::mutex m_lock; // the lists
    std::vector<DisplayWindow> m_windows;
    std::vector<DisplayWindow> m_stack;
    std::mutex m_watcherLock; // held while the watcher is called
    DisplayWatcher* m_watcher = nullptr;

    std::mutex m_refreshLock; // the property cache and one refresh at a time
    std::map<xcb_window_t, Properties> m_cache;

    std::mutex m_trackLock;
    int m_trackers = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_wake[2] = {-1, -1};
};
