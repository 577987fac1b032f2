#pragma once

// What the main window hands meetings and calls to: the call manager, which owns the join panels
// and the one meeting window. The call manager itself comes with its own window code; until one is
// registered (MainWindowController::registerCallManager) the main window's call and meeting
// actions stay disabled. The main window never opens a panel or a meeting window itself.
//
// The call manager lives for the whole process once registered; the main window only calls it.
// Main thread only.

#include <QList>
#include <QtGlobal>

#include <memory>
#include <optional>

class QObject;
class QWidget;

namespace kivo {

class ChatRoom;
class JoinableMeeting;
class Meeting;

class CallManager {
public:
    virtual ~CallManager() = default;

    // Shows the join panel of `meeting` (the open one of that meeting, or a new one), which carries
    // the call on from there; `sender` is the main window controller.
    virtual void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, QObject* sender) = 0;
    // Joins the call of a saved meeting the user started.
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio) = 0;
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting, QWidget* joinWindow, bool withAudio,
                                    bool withAddCaller) = 0;

    // What the chat views ask (each answers "nothing" until the call manager takes it up).
    // Leaves the active call and closes the join panels and the audio-choice window.
    virtual void closeEverything() { }
    // The meeting id of the call the user is in.
    virtual std::optional<qint64> activeCallMeetingId() const { return std::nullopt; }
    // The meeting window: whether `window` is it, the room its chat pane shows (null without one),
    // whether its right panel is collapsed, and its chat's unread count to refresh.
    virtual bool isMeetingWindow(const QWidget* window) const { return (void)window, false; }
    virtual std::shared_ptr<ChatRoom> meetingWindowChatRoom() const { return nullptr; }
    virtual bool isMeetingWindowRightPanelCollapsed() const { return true; }
    virtual void updateMeetingChatUnreadCount() { }

    // What the navigator and the program ask (each answers "nothing" until the call manager takes
    // it up). Shows or rings the meeting's join panel; without `forceShow` only when it rings.
    virtual void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow)
    {
        (void)meeting, (void)forceShow;
    }
    virtual bool hasJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) { return (void)meeting, false; }
    virtual bool isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>& meeting) { return (void)meeting, false; }
    // The meeting of the meeting window, null without one; and that window shown.
    virtual std::shared_ptr<Meeting> meetingWindowMeeting() const { return nullptr; }
    virtual void showMeetingWindow() { }
    // A new joinable-meetings list: calls no longer in it are forgotten as having rung.
    virtual void updateCallsThatHaveRungWithJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& meetings)
    {
        (void)meetings;
    }
    // Sign-out: everything closed and the call settings of the user removed.
    virtual void reset() { }
};

} // namespace kivo
