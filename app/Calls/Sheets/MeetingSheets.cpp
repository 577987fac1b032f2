/*
 * Ties four sheet kinds of the main window to factories that build them. Each factory ignores its
 * arguments and returns a new sheet of which no pointer is kept here. The join and start sheets
 * are also given a presenter, through which their meetings reach the call manager.
 */
#include "app/Calls/Sheets/MeetingSheets.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/Calls/Sheets/EnableMeetAtKivoWindowController.h"
#include "app/Calls/Sheets/JoinMeetingWindowController.h"
#include "app/Calls/Sheets/ScheduleWithYourCalendarAppWindowController.h"
#include "app/Calls/Sheets/StartMeetingWindowController.h"
#include "app/MainWindow/MainWindowController.h"

namespace kivo {

namespace {

// The shared instance is looked up at each call, so registering the sheets does not touch the call
// manager.
void presentWithCallManager(const std::shared_ptr<Meeting>& meeting, bool forceShow, bool shouldSkipAnswerView)
{
    ConferenceCallManager::sharedInstance()->presentJoinPanelForMeeting(meeting, forceShow, shouldSkipAnswerView);
}

} // namespace

void registerMeetingSheets()
{
    using Kind = MainWindowController::SheetKind;
    MainWindowController::registerSheetFactory(Kind::JoinMeeting, [](MainWindowController&, const auto&) {
        // The cast makes the lambda return QWidget* and not the concrete sheet type.
        return static_cast<QWidget*>(new JoinMeetingWindowController(presentWithCallManager));
    });
    MainWindowController::registerSheetFactory(Kind::StartMeeting, [](MainWindowController&, const auto&) {
        return static_cast<QWidget*>(new StartMeetingWindowController(presentWithCallManager));
    });
    MainWindowController::registerSheetFactory(Kind::ScheduleMeeting, [](MainWindowController&, const auto&) {
        return static_cast<QWidget*>(new ScheduleWithYourCalendarAppWindowController);
    });
    MainWindowController::registerSheetFactory(Kind::EnableScheduling, [](MainWindowController&, const auto&) {
        return static_cast<QWidget*>(new EnableMeetAtKivoWindowController);
    });
}

} // namespace kivo
