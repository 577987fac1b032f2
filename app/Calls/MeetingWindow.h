#pragma once

// What the call manager asks of the window of a running meeting or call: the meeting it holds, its
// window, showing it (which announces the join), full screen, ending and leaving, and the add-caller
// and add-presenter sheets. The meeting window's own code installs a factory on the call manager
// (ConferenceCallManager::setMeetingWindowFactory); the manager keeps the one window it made and
// nothing else keeps it: panes and bars ask the manager each time.
//
// Main thread only. The callbacks given to the factory run on the main thread, each at most once,
// with the window that was made; a window made without them (an empty Callbacks) is a plain join.

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace kivo {

class ConferenceCallManager;
class Meeting;
struct VideoDevice;

class MeetingWindow {
public:
    virtual ~MeetingWindow() = default;

    // The meeting being joined or held (never null for a window the factory made).
    virtual std::shared_ptr<Meeting> meeting() const = 0;
    // The window itself, or null before it is loaded.
    virtual QWidget* window() const = 0;
    // Shows the window; the window announces the join each time it is shown.
    virtual void showWindow() = 0;
    virtual void toggleFullScreen() = 0;
    // Ends the meeting for everybody (where the user may) and closes; leaving closes for the user
    // only. A closing window clears the manager's reference to it when it is still the manager's.
    virtual void endMeeting() = 0;
    virtual void leaveMeeting() = 0;
    virtual void showAddCallersWindow(QObject* sender) = 0;
    virtual void showAddPresentersWindow(QObject* sender) = 0;
    // The call of the meeting is being recorded.
    virtual bool isRecording() const = 0;
    // The window's video pane switches its running video to the camera `device`; a window
    // without video does nothing.
    virtual void setVideoDevice(const VideoDevice& device) { (void)device; }

    // What a new outgoing one-to-one call reports while the other person is rung.
    struct Callbacks {
        std::function<void(MeetingWindow&)> callWasCreated;
        std::function<void(MeetingWindow&)> callDidJoin;
        std::function<void(MeetingWindow&)> callDidConnect;
        std::function<void(MeetingWindow&)> callDidDecline;
    };
    // Makes the window for `meeting` with computer audio on or off; it is loaded, not shown.
    using Factory = std::function<std::shared_ptr<MeetingWindow>(ConferenceCallManager& manager,
                                                                 const std::shared_ptr<Meeting>& meeting,
                                                                 bool audioEnabled, Callbacks callbacks)>;
};

} // namespace kivo
