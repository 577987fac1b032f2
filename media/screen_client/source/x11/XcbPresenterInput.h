#pragma once

// XcbPresenterInput: the presenter's own mouse on an X server, read as XInput 2 (2.1 or later) raw
// motion and raw button events on the root window, on a connection and a thread of its own. Events
// from a device with the "XTEST Device" property are ignored, so that remote control's own
// injections never count as the presenter's. Buttons 1 and 3 give kinds 2 and 3 and 7 and 8 (down,
// up), buttons 4 and 5 a vertical scroll (kind 6) of +1 and -1, buttons 6 and 7 a horizontal one
// (kind 5); valuators 0 and 1 give the relative motion of kind 1. The system pointer's position is
// read by one QueryPointer for each batch of events read together and stamped on each of them.
//
// screens() are the monitors' rectangles in root coordinates (RandR), or the whole root window.
// start() and stop() are called on one thread (the worker); the sink runs on the input's thread.

#include "media/screen_client/source/remote_control_platform.h"

#include <memory>
#include <string>

class XcbPresenterInput : public RemoteControlPresenterInput {
public:
    // `acceptXTest`: events of the XTest device count as well (tests only).
    explicit XcbPresenterInput(const std::string& display = {}, bool acceptXTest = false);
    ~XcbPresenterInput() override;
    XcbPresenterInput(const XcbPresenterInput&) = delete;
    XcbPresenterInput& operator=(const XcbPresenterInput&) = delete;

    bool start(Sink sink) override;
    void stop() override;
    std::vector<remote_control_rect_s> screens() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
