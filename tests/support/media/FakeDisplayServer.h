/*
 * Stands in for a DisplayServer by returning whatever the test last stored. The code under test
 * calls the overrides while the test uses the setters and reads back trackers() and watcher(). One
 * mutex guards all the state, and queries return copies, so a result does not change when the test
 * stores something new. The setters do not notify the watcher; a test that wants a notification
 * has to fetch watcher() and call it itself.
 */
#pragma once

// A display the test sets up by hand: monitors, pointer and windows (front-most first), with the
// watcher and the tracking calls recorded. Thread-safe like the real one.

#include "media/screen_client/source/x11/DisplayServer.h"

#include <algorithm>
#include <mutex>

class FakeDisplayServer : public DisplayServer {
public:
    bool isUsable() const override { return true; }
    std::vector<DisplayMonitor> monitors() const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_monitors;
    }
    // The coordinates are written even when the result is false.
    bool pointer(int32_t& x, int32_t& y) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        x = m_pointerX;
        y = m_pointerY;
        return m_pointerKnown;
    }
    // Leaves out windows marked ownHidden, while stack() and window() still report them; the order
    // is kept.
    std::vector<DisplayWindow> windows() const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<DisplayWindow> offered;
        std::copy_if(m_windows.begin(), m_windows.end(), std::back_inserter(offered),
                     [](const DisplayWindow& w) { return !w.ownHidden; });
        return offered;
    }
    std::vector<DisplayWindow> stack() const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_windows;
    }
    // Leaves out untouched when no window has the id.
    bool window(uint32_t id, DisplayWindow& out) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (const DisplayWindow& w : m_windows)
            if (w.id == id) {
                out = w;
                return true;
            }
        return false;
    }
    void startTracking() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_trackers;
    }
    void stopTracking() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // The count is not held at zero, so a stop without a start shows as a negative number.
        --m_trackers;
    }
    void setWatcher(DisplayWatcher* watcher) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_watcher = watcher;
    }

    void setMonitors(std::vector<DisplayMonitor> monitors)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_monitors = std::move(monitors);
    }
    void setWindows(std::vector<DisplayWindow> windows)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_windows = std::move(windows);
    }
    void setPointer(int32_t x, int32_t y, bool known = true)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_pointerX = x;
        m_pointerY = y;
        m_pointerKnown = known;
    }
    int trackers() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_trackers;
    }
    // The lock is released on return, so a watcher called through this pointer can query the
    // server without deadlocking on the non-recursive mutex.
    DisplayWatcher* watcher() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_watcher;
    }

private:
    // Mutable because the const queries lock it too.
    mutable std::mutex m_lock;
    std::vector<DisplayMonitor> m_monitors;
    std::vector<DisplayWindow> m_windows;
    int32_t m_pointerX = 0;
    int32_t m_pointerY = 0;
    bool m_pointerKnown = true;
    int m_trackers = 0;
    // Not owned: it is never deleted here, and whoever sets it must keep it alive while it is in
    // use.
    DisplayWatcher* m_watcher = nullptr;
};
