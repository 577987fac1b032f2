#pragma once

// What a chat view needs of the windows around it: the main window (its navigator, which chat view
// it shows, its attached sheet, its feature-disabled alert, the room the user has just created),
// the call manager (calls, join panels, the meeting window and its chat pane) and whether the
// application is active. MainWindowChatViewHost answers it from the current main window and the
// registered call manager; tests give the chat view a host of their own.
//
// Main thread only. The chat view keeps its host for its whole life; the host keeps nothing of the
// chat view. Logs nothing.

#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace kivo {

class AbstractTextConversation;
class ChatRoom;
class ChatView;
class ConversationNavigator;
class Meeting;

class ChatViewHost {
public:
    virtual ~ChatViewHost() = default;

    // The main window's navigator, or null (no main window, or none made yet).
    virtual ConversationNavigator* navigator() = 0;
    // Whether `view` is the chat view the main window shows now.
    virtual bool isCurrentChatView(const ChatView* view) = 0;
    // Whether `window` is the main window, or a meeting window.
    virtual bool isMainWindow(const QWidget* window) = 0;
    virtual bool isMeetingWindow(const QWidget* window) = 0;
    virtual bool isApplicationActive() = 0;
    // The main window: the parent of its sheets, and whether a sheet is attached to it now.
    virtual QWidget* mainWindow() = 0;
    virtual bool mainWindowHasAttachedSheet() = 0;
    virtual void showFeatureDisabledAlert(const QString& text) = 0;
    // The room the user has just created in the main window; cleared once its chat view took it.
    virtual std::shared_ptr<ChatRoom> createdNewRoom() = 0;
    virtual void clearCreatedNewRoom() = 0;

    // Calls. The meeting id of the call the user is in, if any.
    virtual std::optional<qint64> activeCallMeetingId() = 0;
    // Leaves the active call and closes the join panels and the audio-choice window.
    virtual void closeEverything() = 0;
    // The join panel of `meeting` (made when needed), shown.
    virtual void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;
    virtual void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;

    // The meeting window's chat pane: its room (null without a meeting window), whether its right
    // panel is collapsed, and its unread count to refresh.
    virtual std::shared_ptr<ChatRoom> meetingWindowChatRoom() = 0;
    virtual bool isMeetingWindowRightPanelCollapsed() = 0;
    virtual void updateMeetingChatUnreadCount() = 0;
};

} // namespace kivo
