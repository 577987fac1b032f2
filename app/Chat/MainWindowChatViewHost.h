#pragma once

// The surroundings of a chat view in the running application: the current main window (its
// navigator, chat view, sheets, feature-disabled alert and just-created room) and the registered
// call manager (calls, join panels, the meeting window). Every answer is "nothing" while there is
// no main window or no call manager.
//
// Main thread only. Holds nothing; asks the main window and the call manager at each call. Logs
// nothing.

#include "app/Chat/ChatViewHost.h"

namespace kivo {

class MainWindowChatViewHost : public ChatViewHost {
public:
    ConversationNavigator* navigator() override;
    bool isCurrentChatView(const ChatView* view) override;
    bool isMainWindow(const QWidget* window) override;
    bool isMeetingWindow(const QWidget* window) override;
    bool isApplicationActive() override;
    QWidget* mainWindow() override;
    bool mainWindowHasAttachedSheet() override;
    void showFeatureDisabledAlert(const QString& text) override;
    std::shared_ptr<ChatRoom> createdNewRoom() override;
    void clearCreatedNewRoom() override;
    std::optional<qint64> activeCallMeetingId() override;
    void closeEverything() override;
    void showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    void joinCallForMeeting(const std::shared_ptr<Meeting>& meeting) override;
    std::shared_ptr<ChatRoom> meetingWindowChatRoom() override;
    bool isMeetingWindowRightPanelCollapsed() override;
    void updateMeetingChatUnreadCount() override;
};

} // namespace kivo
