// The meeting window's record callbacks: pushed copies of the call, the meeting, the roster,
// recording and settings events, the loaded meeting and the failures of its requests.

#include "app/Meeting/Window/MeetingWindowController.h"

#include "app/Calls/ConferenceCallManager.h"
#include "app/UIKit/Localization.h"
#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/RecordingEvent.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/MeetingSettingsChangeEvent.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "common/Utilities/ErrorMessageCoodinator.h"
#include "platform/Log.h"

#include <utility>

namespace kivo {

void MeetingWindowController::didLoadObject(const ModelPtr&, const ModelPtr& object)
{
    const std::shared_ptr<Meeting> loaded = std::dynamic_pointer_cast<Meeting>(object);
    if (!loaded)
        return;
    if (const std::shared_ptr<Call> call = loaded->call())
        call->setAudioEnabled(m_callAudioEnabled);
    setMeeting(loaded);
    if (const std::shared_ptr<Call> call = m_meeting->call())
        setCall(call);
    updateLayout();
}

void MeetingWindowController::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    // Each kind is looked at on its own; a refresh follows whatever came, once per turn of the
    // event loop however many copies came in it.
    if (const auto roster = std::dynamic_pointer_cast<Roster>(object);
        roster && std::dynamic_pointer_cast<Roster>(model) && m_call) {
        if (m_call->updateRoster(roster))
            setNeedsLayout();
    }
    if (const auto event = std::dynamic_pointer_cast<RecordingEvent>(object);
        event && m_call && event->callId() && m_call->modelId() && *event->callId() == *m_call->modelId()) {
        if (event->action() == 1) {
            m_call->setRecording(true);
            didStartRecordingCall(m_call);
        } else if (event->action() == 2) {
            m_call->setRecording(false);
            didStopRecordingCall(m_call);
        }
    }
    if (const auto change = std::dynamic_pointer_cast<MeetingSettingsChangeEvent>(object); change && m_meeting
        && change->meetingId() && m_meeting->modelId() && *change->meetingId() == *m_meeting->modelId()) {
        m_meeting->setSettings(change->settings());
        setNeedsLayout();
    }
    // The call's newer copy: an outgoing one-to-one call learns here that it was answered or
    // declined (its state itself comes only from the audio engine).
    if (const std::shared_ptr<Call> pushed = std::dynamic_pointer_cast<Call>(object);
        pushed && type == QLatin1String("update")) {
        setCall(pushed);
        if (isCallConnected() && m_callbacks.callDidConnect) {
            std::exchange(m_callbacks.callDidConnect, nullptr)(*this);
        } else if (m_meeting && m_meeting->isOneToOneCall() && m_call
                   && m_call->statuses().contains(commonString("Declined"))) {
            endMeeting();
            if (auto declined = std::exchange(m_callbacks.callDidDecline, nullptr))
                declined(*this);
        }
    }
    if (const std::shared_ptr<Meeting> pushed = std::dynamic_pointer_cast<Meeting>(object)) {
        if (type == QLatin1String("update")) {
            setMeeting(pushed);
            if (m_meeting)
                m_meeting->setAttendances(pushed->attendances());
            setNeedsLayout();
            if (m_meeting && (m_meeting->isEnding() || m_meeting->isEnded()))
                leaveMeeting();
        } else {
            KLOG_WARNING("Unexpected Create message for Meeting: %s", qPrintable(pushed->description()));
        }
    }
    setNeedsLayout();
}

void MeetingWindowController::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    if (error.isNotConnectedToInternet()) {
        ErrorMessageCoodinator::clearAttachedAlertViewsForWindow(this);
        closeMeetingWindow();
        cleanUp();
        // The records' layer keeps an offline error's alert to itself; here the window has just
        // gone, so the user is told why.
        const std::shared_ptr<Alert> alert =
            showModelErrorAlert(error, QString(), applicationString("OK"),
                                applicationString("An internet connection is required to join calls and meetings"));
        ErrorMessageCoodinator::pushAlertView(alert, kErrorMessageTypeDefault);
        return;
    }
    if (error.isHTTPForbidden()) {
        closeJoinPanelWindow();
        showModelErrorAlert(error);
        return;
    }
    const bool meeting = std::dynamic_pointer_cast<Meeting>(model) != nullptr;
    if (error.isFeaturedDisabledError() && meeting) {
        closeJoinPanelWindow();
        m_environment.showFeatureDisabledAlert(
            applicationString("Your administrator has disabled starting a meeting."));
        return;
    }
    if (!meeting)
        return;
    if (error.isHTTPServiceUnavailable())
        showModelErrorAlert(error);
    cleanUp();
}

} // namespace kivo
