#include "app/Navigator/NavigatorServices.h"

#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Meetings/JoinableMeeting.h"

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>

namespace kivo {

namespace {

QPointer<QSystemTrayIcon> g_trayIcon;

class MainWindowCallHost : public NavigatorCallHost {
public:
    void presentJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting, bool forceShow) override
    {
        if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager(); calls && meeting)
            calls->presentJoinPanelForMeeting(meeting, forceShow);
    }
    bool hasJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        const std::shared_ptr<CallManager> calls = MainWindowController::callManager();
        return calls && calls->hasJoinPanelForMeeting(meeting);
    }
    bool isJoinPanelVisibleForMeeting(const std::shared_ptr<Meeting>& meeting) override
    {
        const std::shared_ptr<CallManager> calls = MainWindowController::callManager();
        return calls && calls->isJoinPanelVisibleForMeeting(meeting);
    }
    std::shared_ptr<Meeting> meetingWindowMeeting() override
    {
        const std::shared_ptr<CallManager> calls = MainWindowController::callManager();
        return calls ? calls->meetingWindowMeeting() : nullptr;
    }
    void showMeetingWindow() override
    {
        if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager())
            calls->showMeetingWindow();
    }
    void updateCallsThatHaveRungWithJoinableMeetings(const QList<std::shared_ptr<JoinableMeeting>>& list) override
    {
        if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager())
            calls->updateCallsThatHaveRungWithJoinableMeetings(list);
    }
};

class WindowBadgeSink : public NavigatorBadgeSink {
public:
    void setBadgeCount(quint64 total) override
    {
        const QString name = applicationString("Kivo");
        const QString text = total ? QStringLiteral("%1 (%2)").arg(name).arg(total) : name;
        if (MainWindowController* main = MainWindowController::currentMainWindowController())
            if (QMainWindow* window = main->window())
                window->setWindowTitle(text);
        if (g_trayIcon)
            g_trayIcon->setToolTip(text);
    }
};

} // namespace

std::shared_ptr<NavigatorCallHost> NavigatorCallHost::mainWindowCallHost()
{
    return std::make_shared<MainWindowCallHost>();
}

std::shared_ptr<NavigatorBadgeSink> NavigatorBadgeSink::windowBadgeSink()
{
    return std::make_shared<WindowBadgeSink>();
}

void NavigatorBadgeSink::setTrayIcon(QSystemTrayIcon* trayIcon)
{
    g_trayIcon = trayIcon;
}

} // namespace kivo
