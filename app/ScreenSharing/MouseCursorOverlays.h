#pragma once

// The remote-control session's pointer overlays on our windows: per controller slot (0 the
// presenter, 1 to 7 the viewers) a MouseCursorWindow and a pointer LabelWindow with the
// controller's name (plain text), both at the pointers' level. The label's lower-left corner sits
// 18 points right of and 4 points above the pointer window's lower-left corner. The session calls
// the operations on the screen-sharing worker; each only queues its work to the main thread, in
// order, so a slot's windows are made before any move, raise or lock that follows reaches them
// (the worker never waits for the main thread, which may itself be waiting for the worker to
// stop). Windows start hidden: raise shows them, hide hides them. The windows still open when the
// overlays go are closed and deleted on the main thread.
//
// create() answers null, after the log line "failed to load image <name>", when the pointer artwork
// is missing from the application's resources.

#include "media/screen_client/source/remote_control_platform.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

namespace kivo {

class LabelWindow;
class MouseCursorWindow;

class MouseCursorOverlays : public RemoteControlOverlays {
public:
    static constexpr int kSlots = 8;

    static std::unique_ptr<MouseCursorOverlays> create();
    ~MouseCursorOverlays() override;

    void create(int slot, const std::string& name, bool presenter) override;
    void raise(int slot, bool pointer) override;
    void hide(int slot) override;
    void move(int slot, int32_t x, int32_t y) override;
    void setLocked(int slot, bool locked) override;
    void close(int slot) override;

    // Main thread: the slot's windows, null when none.
    MouseCursorWindow* pointerWindow(int slot) const;
    LabelWindow* labelWindow(int slot) const;

    // The label's top-left corner (logical) for a pointer window's frame and a label's size.
    static QPoint labelOrigin(const QRect& pointerFrame, const QSize& labelSize);

    struct Windows;

private:
    MouseCursorOverlays();

    std::shared_ptr<Windows> m_windows;
};

} // namespace kivo
