#pragma once

// What the navigator reaches outside the main window: the call manager's join panels and meeting
// window (NavigatorCallHost), and where the unread total shows (NavigatorBadgeSink). The defaults
// hand join panels to the main window's registered call manager and show the total in the main
// window's title and the tooltip of the tray icon when one is set; tests give doubles.
//
// Main thread only. Nothing here logs.

#include <QList>

#include <memory>

class QSystemTrayIcon;

namespace kivo {

class JoinableMeeting;
class Meeting;

class NavigatorCallHost {
public:
    virtual ~NavigatorCallHost() = default;
    // Shows the meeting's join panel; without `forceShow` the call manager decides whether it rings.
    virtual void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow) = 0;
    // Whether a join panel exists for the meeting, and whether it is on screen.
    virtual bool hasJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;
    virtual bool isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>& meeting) = 0;
    // The meeting of the meeting window, or null when there is none.
    virtual std::shared_ptr<Meeting> meetingWindowMeeting() = 0;
    virtual void showMeetingWindow() = 0;
    virtual void updateCallsThatHaveRungWithJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& list) = 0;

    // Over MainWindowController::callManager() (nothing while none is registered).
    static std::shared_ptr<NavigatorCallHost> mainWindowCallHost();
};

class NavigatorBadgeSink {
public:
    virtual ~NavigatorBadgeSink() = default;
    // The unread total; 0 removes the badge.
    virtual void setBadgeCount(quint64 total) = 0;

    // The current main window's title ("Kivo", or "Kivo (3)") and the tray icon's tooltip.
    static std::shared_ptr<NavigatorBadgeSink> windowBadgeSink();
    // The tray icon whose tooltip carries the total (null: none).
    static void setTrayIcon(QSystemTrayIcon* trayIcon);
};

} // namespace kivo
