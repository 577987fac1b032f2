// The meeting window's answers to its call's events: people added and changing status, the
// user's presenter role, screen presentations, audio levels for the roster, being muted, video
// connections, recording and the audio engine's status reports.

#include "app/Meeting/Controls/MeetingControlsViewController.h"
#include "app/Meeting/Roster/CallParticipationDecorator.h"
#include "app/Meeting/Window/MeetingWindowController.h"
#include "app/Shell/NotificationManager.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/People/Profile.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace kivo {

namespace {

// Asks isEqualTo rather than comparing pointers. A missing profile on either side gives false, so
// callers that want "somebody else" test for a null profile themselves.
bool isCurrentUser(const std::shared_ptr<Profile>& profile)
{
    const std::shared_ptr<Profile> current = Session::currentProfile();
    return profile && current && profile->isEqualTo(current.get());
}

} // namespace

// The gate for notifications about other people. The user's setting is asked first, then event
// mode on both the window's meeting and the meeting of its call, either of which is enough to
// silence them. Notices about the user's own role, about being muted and about recording do not
// pass through here.
bool MeetingWindowController::mayNotifyAboutOthers() const
{
    if (UserDefaults::standardUserDefaults().boolForKey(QLatin1String(kDoNotNotifyForAllCallEvents)))
        return false;
    return !(m_meeting && m_meeting->isEventMode()) && !isMeetingInEventMode();
}

void MeetingWindowController::presentMeetingNotification(const QString& subtitle)
{
    if (NotificationManager* notifications = NotificationManager::sharedInstance())
        notifications->presentMeetingNotification(m_meeting ? m_meeting->summary() : QString(), subtitle);
}

// Whether `call` is the meeting's call (the same record).
static bool isMeetingCall(const std::shared_ptr<Meeting>& meeting, const std::shared_ptr<Call>& call)
{
    const std::shared_ptr<Call> own = meeting ? meeting->call() : nullptr;
    // isSameModel also accepts a second object for the same call record. True implies that the
    // meeting is not null, which lets callers use m_meeting right after this check.
    return call && own && (call == own || call->isSameModel(own.get()));
}

void MeetingWindowController::didAddParticipation(const std::shared_ptr<Call>& call,
                                                  const std::shared_ptr<CallParticipation>& participation)
{
    // Asked for on every arrival, since the roster is refreshed by the layout whether or not a
    // notification follows.
    setNeedsLayout();
    const std::shared_ptr<Profile> profile = participation ? participation->profile() : nullptr;
    if (mayNotifyAboutOthers() && isMeetingCall(m_meeting, call) && profile && !isCurrentUser(profile))
        presentMeetingNotification(stringWithFormat(applicationString("%@ - Added"), {profile->fullName()}));
    // Someone the user invited has come: the roster shows them.
    const bool invitedByUser = profile
        && std::any_of(m_attendeesAddedByCurrentUser.begin(), m_attendeesAddedByCurrentUser.end(),
                       [&profile](const std::shared_ptr<Profile>& added) {
                           return added && added->isEqualTo(profile.get());
                       });
    if (invitedByUser && !isWindowInFullScreenMode())
        showRightPanelView();
}

// Reduces the participation's status to one text and notifies only when it differs from the last
// text shown for that person, kept in m_oldStatus by profile id. "Invited" is neither shown nor
// stored, so the texts Joined, Invited, Joined in a row give one notification.
void MeetingWindowController::didUpdateStatusForParticipation(const std::shared_ptr<Call>& call,
                                                              const std::shared_ptr<CallParticipation>& participation)
{
    const std::shared_ptr<Profile> profile = participation ? participation->profile() : nullptr;
    if (mayNotifyAboutOthers() && isMeetingCall(m_meeting, call) && !m_meeting->isEnding() && profile
        && !isCurrentUser(profile)) {
        QString text = participation->statusString();
        // Presence wins over the status text, so being present and being checked in read the same
        // and a change between them is not announced.
        if (participation->isPresent() || participation->isCheckedIn())
            text = applicationString("Joined");
        // The minutes become part of the compared text: a later report that goes from "3 mins" to
        // "2 mins" counts as a change and notifies again.
        if (text == commonString("Running Late"))
            text = stringWithFormat(
                QStringLiteral("%@ %@"),
                {commonString("Running Late"), CallParticipationDecorator(participation).runningLateString()});
        const qint64 id = profile->profileId().value_or(0);
        if (text != commonString("Invited") && m_oldStatus.value(id) != text) {
            m_oldStatus.insert(id, text);
            presentMeetingNotification(stringWithFormat(applicationString("%@ - %@"), {profile->fullName(), text}));
        }
    }
    setNeedsLayout();
}

void MeetingWindowController::didUpdateCurrentUserIsPresenter(const std::shared_ptr<Call>& call, bool isPresenter)
{
    if (!m_meeting || !m_meeting->isEventMode() || !isMeetingCall(m_meeting, call) || m_meeting->isEnding())
        return;
    presentMeetingNotification(isPresenter ? applicationString("You are now a presenter")
                                           : applicationString("You are no longer a presenter"));
    // From here on the role was lost: sharing or remote control and the video stop, and the user
    // is muted only when the meeting keeps attendees from unmuting.
    if (isPresenter)
        return;
    stopSharingScreenOrRemoteControl(false);
    stopVideo(nullptr);
    if (m_meeting->disableAttendeeUnmute() && m_call)
        m_call->setMuted(true);
}

void MeetingWindowController::screenPresentationStartedByCallParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    const std::shared_ptr<Profile> presenter = participation ? participation->profile() : nullptr;
    // Stored even when it is null or the user, because updateLayout takes the screen pane's title
    // from it.
    m_screenPresenter = presenter;
    if (presenter && !isCurrentUser(presenter)) {
        // The window takes its screen's free area for the shared screen.
        if (const QScreen* screen = this->screen()) {
            // setGeometry sets the area inside the window frame, so the frame's margins are taken
            // off first; otherwise the title bar would land outside the free area. With 1920 by
            // 1040 free and a title bar of 30 as the only margin, the content gets 1920 by 1010.
            const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
            setGeometry(screen->availableGeometry().marginsRemoved(frame));
        }
        showScreenViewWindow();
        updateShareScreenButton();
        if (mayNotifyAboutOthers())
            presentMeetingNotification(
                stringWithFormat(applicationString("%@ - Sharing Screen"), {presenter->fullName()}));
    }
    if (m_screenPane)
        m_screenPane->setTitlebarTitle(presenter);
}

void MeetingWindowController::screenPresentationTakenOverByCallParticipation(
    const std::shared_ptr<CallParticipation>& participation)
{
    // The presenter, the window's place and the pane's title are handled as for a fresh start; the
    // alert below is what a takeover adds.
    screenPresentationStartedByCallParticipation(participation);
    const std::shared_ptr<Profile> presenter = participation ? participation->profile() : nullptr;
    if (!presenter || isCurrentUser(presenter))
        return;
    pushCallAlert(applicationString("Screen Share Available"),
                  stringWithFormat(applicationString("%@ is now sharing a screen."), {presenter->fullName()}),
                  {applicationString("OK")});
    if (mayNotifyAboutOthers())
        presentMeetingNotification(stringWithFormat(applicationString("%@ - Sharing Screen"), {presenter->fullName()}));
}

void MeetingWindowController::screenPresentationEnded()
{
    // While the user is sharing, the report is ignored, and the stored presenter and the screen
    // view stay as they are.
    if (m_isSharing)
        return;
    m_screenPresenter.reset();
    updateShareScreenButton();
    closeScreenViewWindow();
}

void MeetingWindowController::volumeStateDidChange(const std::shared_ptr<Call>& call)
{
    // Levels of a call that is not the active one are dropped, as are reports that come before the
    // roster pane exists.
    if (call && call == Call::activeCall() && m_rosterPane && m_call)
        m_rosterPane->updateVolumeWithCallVolumeStatus(m_call->volumeStates());
}

void MeetingWindowController::signalStrengthDidChange(const std::shared_ptr<Call>& call)
{
    if (call && call == Call::activeCall() && m_rosterPane)
        m_rosterPane->updateSignalWithCallSignalStrengths(call->signalStrengths());
}

void MeetingWindowController::callParticipationWasMuted(const std::shared_ptr<CallParticipation>& participation,
                                                        bool byMuteOnJoin)
{
    // Without audio in the program there is nothing to mute, so neither an alert nor the state
    // notification goes out.
    if (!m_call || !m_call->isAudioEnabled())
        return;
    ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
    const std::shared_ptr<Profile> muter = participation ? participation->muter() : nullptr;
    const QString name = muter ? muter->displayName() : QString();
    if (byMuteOnJoin) {
        pushCallAlert(stringWithFormat(applicationString("%@ has requested that callers be muted when they join the "
                                                         "call. You can unmute yourself at any time."),
                                       {name}),
                      QString(), {applicationString("OK")});
    } else {
        const QString text = stringWithFormat(applicationString("You were muted by %@"), {name});
        // The Unmute button is offered only while this window is active; otherwise the same text
        // goes out as a desktop notification.
        if (isActiveWindow()) {
            auto alert = std::make_shared<Alert>(text, QString(),
                                                 QStringList{applicationString("OK"), applicationString("Unmute")});
            alert->setAlertStyle(AlertStyle::Informational);
            alert->setIdentifier(QStringLiteral("mutedAlert_meetingWindow"));
            const QPointer<MeetingWindowController> self = this;
            // The callbacks follow the order of the buttons: null for OK, which only closes the
            // alert, and the block for Unmute.
            ErrorMessageCoodinator::pushAlertView(
                alert, kErrorMessageTypeDefault, nullptr,
                [self](void*, int) {
                    // Unmutes through the control bar, as its own mute button would.
                    const std::shared_ptr<Call> call = Call::activeCall();
                    // The call is looked up at the click, because the user may have unmuted or the
                    // call may have ended while the alert was open. Without the muted test such a
                    // late click would run the mute button's action again.
                    if (self && self->m_meetingControls && call && call->muted())
                        self->m_meetingControls->muteCall(nullptr);
                },
                nullptr, this, nullptr);
        } else {
            m_environment.presentMutedNotification(m_meeting ? m_meeting->summary() : QString(), text);
        }
    }
    // The object is an aliasing shared_ptr without an owner: it carries this window's address and
    // neither keeps the window alive nor deletes it. The window's own muteButtonStateUpdate
    // receives this notification too.
    NotificationCenter::defaultCenter().postNotificationName(QLatin1String(kMuteButtonStateUpdatedNotification),
                                                             std::shared_ptr<void>(std::shared_ptr<void>(), this),
                                                             {{QLatin1String(kMutedStateKey), true}});
}

// Chooses where arriving video goes. An existing video pane is kept; otherwise the side window is
// used when it is already showing or the user is sharing, then when the pop-out setting is on and
// this is the first appearance, and the pane inside the window is the last choice.
void MeetingWindowController::videoConnectionsStartedForCall(const std::shared_ptr<Call>&)
{
    if (m_videoPane)
        return;
    if (isShowingVideoSideWindow() || m_isSharing) {
        showSideVideoWindow();
        m_isShowingSideVideoAutomaticallyDueToSharingScreen = true;
        return;
    }
    const bool popOut =
        UserDefaults::standardUserDefaults().boolForKey(localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey));
    if (popOut && m_isVideoFirstAppears) {
        showSideVideoWindow();
        // Cleared so that the next start of video goes to the pane even with the setting on.
        m_isVideoFirstAppears = false;
        return;
    }
    // Receiving only, until the user starts the camera.
    m_isStartingVideoFromRelayPush = true;
    showVideoWindowWithMyVideoEnabled(false);
}

void MeetingWindowController::videoConnectionsStoppedForCall(const std::shared_ptr<Call>&)
{
    // A pane in any other state is kept when the connections stop.
    if (m_videoPane && m_videoPane->videoClientStateString() == QLatin1String("connecting"))
        finalizeVideoWindow();
}

void MeetingWindowController::didStartRecordingCall(const std::shared_ptr<Call>&)
{
    // The flag lets a repeated start report pass without a second notification; the stop handler
    // tests it the other way round.
    if (m_isRecording)
        return;
    m_isRecording = true;
    presentMeetingNotification(applicationString("This meeting is now being recorded."));
}

void MeetingWindowController::didStopRecordingCall(const std::shared_ptr<Call>&)
{
    if (!m_isRecording)
        return;
    m_isRecording = false;
    presentMeetingNotification(applicationString("This meeting is no longer being recorded."));
}

void MeetingWindowController::didUpdateCallStatus(int status)
{
    // Other status values have no effect here; changes of the call's state come separately,
    // through handleCallState.
    if (status == kAudioClientStatusProxyAuthentication)
        proxyAuthRequired();
    else if (status == kAudioClientStatusPoorNetwork)
        handlePoorNetworkEvent();
}

} // namespace kivo
