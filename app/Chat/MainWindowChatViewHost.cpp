/*
 * Answers a chat view's questions about its surroundings by forwarding them to two sources looked
 * up afresh at each call: the current main window and the call manager. Each source may be absent,
 * so the methods test it before use and fall back to null, false or an empty optional, while
 * commands do nothing. Application activity comes from Qt, and the feature-disabled alert goes
 * straight to a static function, so neither needs a source.
 */
#include "app/Chat/MainWindowChatViewHost.h"

#include "app/MainWindow/CallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/UIKit/WindowSheets.h"

#include <QGuiApplication>
#include <QMainWindow>

namespace kivo {
namespace {

// Null while there is no main window. Callers ask again instead of keeping the pointer, so a
// replaced window is noticed at the next call.
MainWindowController* currentMain()
{
    return MainWindowController::currentMainWindowController();
}

} // namespace

ConversationNavigator* MainWindowChatViewHost::navigator()
{
    return currentMain() ? currentMain()->navigator() : nullptr;
}

bool MainWindowChatViewHost::isCurrentChatView(const ChatView* view)
{
    // The test of the view matters: without it a null argument would match a main window whose
    // chat view is null.
    return currentMain() && view && currentMain()->chatView() == view;
}

bool MainWindowChatViewHost::isMainWindow(const QWidget* window)
{
    // As with the chat view, a null window never counts as the main one.
    return currentMain() && window && currentMain()->window() == window;
}

bool MainWindowChatViewHost::isMeetingWindow(const QWidget* window)
{
    const auto calls = MainWindowController::callManager();
    return calls && calls->isMeetingWindow(window);
}

bool MainWindowChatViewHost::isApplicationActive()
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

QWidget* MainWindowChatViewHost::mainWindow()
{
    return currentMain() ? currentMain()->window() : nullptr;
}

bool MainWindowChatViewHost::mainWindowHasAttachedSheet()
{
    QWidget* window = mainWindow();
    return window && WindowSheets::attachedSheet(window);
}

void MainWindowChatViewHost::showFeatureDisabledAlert(const QString& text)
{
    MainWindowController::showFeatureDisabledAlert(text);
}

std::shared_ptr<ChatRoom> MainWindowChatViewHost::createdNewRoom()
{
    return currentMain() ? currentMain()->createdNewRoom() : nullptr;
}

void MainWindowChatViewHost::clearCreatedNewRoom()
{
    // Forgets the room by storing null, so createdNewRoom() then has nothing left to report.
    if (currentMain())
        currentMain()->setCreatedNewRoom(nullptr);
}

std::optional<qint64> MainWindowChatViewHost::activeCallMeetingId()
{
    const auto calls = MainWindowController::callManager();
    return calls ? calls->activeCallMeetingId() : std::nullopt;
}

void MainWindowChatViewHost::closeEverything()
{
    if (const auto calls = MainWindowController::callManager())
        calls->closeEverything();
}

void MainWindowChatViewHost::showJoinPanelForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    // The call manager alone decides whether the panel is requested; the main window passed along
    // may be null.
    if (const auto calls = MainWindowController::callManager())
        calls->showJoinPanelForMeeting(meeting, currentMain());
}

void MainWindowChatViewHost::joinCallForMeeting(const std::shared_ptr<Meeting>& meeting)
{
    if (const auto calls = MainWindowController::callManager())
        calls->joinCallForMeeting(meeting);
}

std::shared_ptr<ChatRoom> MainWindowChatViewHost::meetingWindowChatRoom()
{
    const auto calls = MainWindowController::callManager();
    return calls ? calls->meetingWindowChatRoom() : nullptr;
}

bool MainWindowChatViewHost::isMeetingWindowRightPanelCollapsed()
{
    const auto calls = MainWindowController::callManager();
    // The fallback here is true, not false: with no call manager there is no open panel, so it
    // counts as collapsed.
    return !calls || calls->isMeetingWindowRightPanelCollapsed();
}

void MainWindowChatViewHost::updateMeetingChatUnreadCount()
{
    if (const auto calls = MainWindowController::callManager())
        calls->updateMeetingChatUnreadCount();
}

} // namespace kivo
