#pragma once

// ScreenViewHost: what the shared-screen viewer asks of the window that hosts it. The meeting
// window implements it and hands itself to the viewer it makes; it places the viewer's view() in
// its screen area and calls updateLayout() after placing it.
//
// Main thread only. The viewer holds its host by a plain pointer: the host outlives the viewer.

#include <QString>

namespace kivo {

class ScreenViewHost {
public:
    virtual ~ScreenViewHost() = default;
    // A double click or a key press while the user does not control the presenter's screen.
    virtual void exitFullScreen() { }
    // The viewer's close button, after the client was told to stop viewing: the host drops the
    // viewer (finalizeViewController() first) and closes its screen area.
    virtual void closeScreenViewWindow() { }
    // The link of the no-connection view: the help article on firewall settings.
    virtual void userClickedCheckFirewallSettingsButton() { }
};

} // namespace kivo
