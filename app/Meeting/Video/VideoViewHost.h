#pragma once

// VideoViewHost: what the video panel asks of the window that hosts it. The panel's default host
// is the meeting window it is given (MeetingViewController::meetingWindowController()); without a
// meeting window every request does nothing and every question answers no. Tests give their own.
//
// Main thread only.

#include <QRect>

class QWidget;

namespace kivo {

class VideoViewHost {
public:
    virtual ~VideoViewHost() = default;
    // The meeting window (alerts are its sheets); null without one.
    virtual QWidget* window() const { return nullptr; }
    // Tells the user when sending video is not allowed here; answers whether it did.
    virtual bool showShareVideoDisabledAlert() { return false; }
    virtual void updateStartVideoButton() { }
    virtual void adjustVideoAndScreenWindow() { }
    virtual void showVideoViewToMeetingWindow() { }
    virtual void hideVideoViewFromMeetingWindow() { }
    virtual bool isShowingVideoSideWindow() const { return false; }
    virtual bool hasScreenViewController() const { return false; }
    virtual void showVideoWindowWithMyVideoEnabled(bool myVideoEnabled) { (void)myVideoEnabled; }
    virtual void showSideVideoWindow() { }
    // The side video window while it is shown.
    virtual QWidget* sideVideoWindow() const { return nullptr; }
    // The side window's frame as last remembered (null: none); the side window writes it when it
    // enters full screen.
    virtual QRect previousSideVideoWindowFrame() const { return {}; }
    virtual void setPreviousSideVideoWindowFrame(const QRect& frame) { (void)frame; }
    // Brings the meeting window forward.
    virtual void showMeetingWindow() { }
    // Closes the video: the host finalises and drops the panel.
    virtual void finalizeVideoWindow() { }
    // A proxy asked for a password: the user leaves the meeting and the proxy settings open.
    virtual void proxyAuthRequired() { }
};

} // namespace kivo
