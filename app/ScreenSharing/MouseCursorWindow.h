#pragma once

// The window of one remote controller's pointer: a small frameless window the size of the pointer
// image that floats above the other windows (at the pointers' sharing level, see SharingDisplay),
// never takes the focus, and lets every click through to the window beneath it. It holds one
// MouseCursorView. Translucent with a compositor; shaped to the image without one (redone when the
// view changes between its pointer and its locked picture). Visible to screen capture, so that the
// viewers see each other's pointers.
//
// The mouse location is a root pixel (the X root window's, origin at its top left, y down); the
// window's top-left corner goes there through SharingCoordinates, so the image's top-left corner,
// the pointer's hot spot, is at the location. Created hidden. Main thread only.

#include "app/ScreenSharing/MouseCursorView.h"
#include "app/UIKit/KivoWindow.h"

#include <QPoint>

namespace kivo {

class MouseCursorWindow : public KivoWindow {
    Q_OBJECT

public:
    MouseCursorWindow();

    QPoint mouseLocation() const { return m_mouseLocation; }
    // Stores the location and moves the window's top-left corner to it.
    void setMouseLocation(const QPoint& root);
    MouseCursorView* mouseCursorView() const { return m_mouseCursorView; }

private:
    void reshape();

    QPoint m_mouseLocation;
    MouseCursorView* m_mouseCursorView;
    bool m_shaped = false;
};

} // namespace kivo
