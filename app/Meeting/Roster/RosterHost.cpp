/*
 * Carries out the roster's requests by finding the target object anew for each one: manager()
 * gives the call manager, the manager leads to the meeting window, and the window to its control
 * bar. No window or bar is stored, so a window that closes or is replaced between two requests
 * leaves no stale pointer here. Only the given manager and the clock are kept.
 */
#include "app/Meeting/Roster/RosterHost.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "platform/Clock.h"

#include <QMainWindow>

namespace kivo {

namespace {

// Null at the first missing link, be it the manager, the window or the bar, so each action needs a
// single check.
MeetingControlsViewController* controlBarOf(ConferenceCallManager* manager)
{
    MeetingWindowController* window = manager ? MeetingWindowController::current(*manager) : nullptr;
    return window ? window->meetingControlsViewController() : nullptr;
}

} // namespace

// The manager is not owned and must outlive the host. The clock is shared and never stays at the
// null default, because the system clock takes its place.
RosterHost::RosterHost(ConferenceCallManager* manager, std::shared_ptr<Clock> clock)
    : m_manager(manager), m_clock(clock ? std::move(clock) : Clock::system())
{
}

RosterHost::~RosterHost() = default;

// The shared instance is looked up at each call and not in the constructor, so a host made before
// that instance exists still finds it later. The result can be null.
ConferenceCallManager* RosterHost::manager() const
{
    return m_manager ? m_manager : ConferenceCallManager::sharedInstance().get();
}

// Local wall time, separate from clock(), which drives the timers; a derived class can replace it
// alone.
QDateTime RosterHost::now() const
{
    return QDateTime::currentDateTime();
}

// Asks the window the manager holds, through the MeetingWindow type, while windowCall goes through
// MeetingWindowController::current. Either can be null without the other, so callers check both.
std::shared_ptr<Meeting> RosterHost::windowMeeting() const
{
    ConferenceCallManager* calls = manager();
    const std::shared_ptr<MeetingWindow> window = calls ? calls->meetingWindowController() : nullptr;
    return window ? window->meeting() : nullptr;
}

std::shared_ptr<Call> RosterHost::windowCall() const
{
    ConferenceCallManager* calls = manager();
    MeetingWindowController* window = calls ? MeetingWindowController::current(*calls) : nullptr;
    return window ? window->call() : nullptr;
}

void RosterHost::audioOrMuteAction(QObject* sender)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->audioOrMuteAction(sender);
}

// False also when there is no control bar, so the caller cannot tell a missing bar from a refused
// mute.
bool RosterHost::muteCall(QObject* sender)
{
    MeetingControlsViewController* bar = controlBarOf(manager());
    return bar && bar->muteCall(sender);
}

void RosterHost::startOrStopRecordMeeting(bool start)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->startOrStopRecordMeeting(start);
}

void RosterHost::userTouchedLockUnlockMeetingMenuItem(QObject* sender)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->userTouchedLockUnlockMeetingMenuItem(sender);
}

void RosterHost::userClickedEventModeMenuItem(QObject* sender)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->userClickedEventModeMenuItem(sender);
}

void RosterHost::userTouchedMuteAllMenuItem(QObject* sender)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->userTouchedMuteAllMenuItem(sender);
}

void RosterHost::userClickedAttendeeUnmute(QObject* sender)
{
    if (MeetingControlsViewController* bar = controlBarOf(manager()))
        bar->userClickedAttendeeUnmute(sender);
}

void RosterHost::addCaller(QObject* sender)
{
    if (ConferenceCallManager* calls = manager())
        calls->addCaller(sender);
}

void RosterHost::userTouchedRemoteMuteProfile(const std::shared_ptr<Profile>& profile)
{
    ConferenceCallManager* calls = manager();
    if (MeetingWindowController* window = calls ? MeetingWindowController::current(*calls) : nullptr)
        window->userTouchedRemoteMuteProfile(profile);
}

// The conversation is chosen first and the window brought forward after it.
void RosterHost::showConversationWithProfiles(const QList<std::shared_ptr<Profile>>& profiles)
{
    MainWindowController* main = MainWindowController::currentMainWindowController();
    if (!main)
        return;
    main->showConversationWithProfiles(profiles);
    // show alone does not put an already visible window in front; raise does that, and
    // activateWindow asks for the keyboard focus.
    if (QMainWindow* window = main->window()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

} // namespace kivo
