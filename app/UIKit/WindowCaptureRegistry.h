#pragma once

// Where the application's windows tell the screen-sharing side who they are: each top-level
// window's native id, its kind (an ordinary window, or an overlay such as the selection frames)
// and its capture visibility (0 hidden from screen capture, 1 visible). The kit knows nothing of
// the capture itself: the application installs the registry of the display layer at start; until
// then (and in tests that install none) the calls go nowhere. Any thread; install() is meant for
// start-up and for tests.

#include <QtGlobal>

#include <memory>

namespace kivo {

class WindowCaptureRegistry {
public:
    enum Kind { Window = 0, Overlay = 1 };

    virtual ~WindowCaptureRegistry() = default;
    virtual void add(quint64 windowId, Kind kind, int sharingType) = 0;
    virtual void setSharingType(quint64 windowId, int sharingType) = 0;
    virtual void remove(quint64 windowId) = 0;

    static void install(std::shared_ptr<WindowCaptureRegistry> registry);
    // The installed registry, or null.
    static std::shared_ptr<WindowCaptureRegistry> installed();
};

} // namespace kivo
