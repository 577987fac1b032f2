#pragma once

// ScreenViewHost: what the shared-screen viewer asks of the window that hosts it, when that is not
// the meeting window the viewer is linked to (a window of its own, as for pictures and
// measurements). The host places the viewer in its layout and calls updateLayout() after placing it.
//
// Main thread only. The viewer holds its host by a plain pointer: the host outlives the viewer.

namespace kivo {

class ScreenViewHost {
public:
    virtual ~ScreenViewHost() = default;
    // A double click or a key press while the user does not control the presenter's screen.
    virtual void exitFullScreen() { }
    // The viewer's close button, after the client was told to stop viewing: the host drops the
    // viewer (finalizeViewController() first) and closes its screen area.
    virtual void closeScreenViewWindow() { }
};

} // namespace kivo
