#include "ModelClasses.h"

#include "AnonymousMeeting.h"
#include "AnonymousProfile.h"
#include "AnonymousSession.h"
#include "Attendance.h"
#include "Call.h"
#include "CallParticipation.h"
#include "ConferenceBridgeMeeting.h"
#include "Device.h"
#include "DeviceAction.h"
#include "DeviceAvailableAction.h"
#include "DeviceIdleAction.h"
#include "DeviceLockedAction.h"
#include "Dialin.h"
#include "Email.h"
#include "EmailCheck.h"
#include "Email_Private_Primary.h"
#include "Email_Private_Verification.h"
#include "EphemeralModel.h"
#include "ExclusiveConferenceBridge.h"
#include "Meeting.h"
#include "MeetingSettings.h"
#include "MeetingSettingsChangeEvent.h"
#include "Meeting_Private_Attendance.h"
#include "Meeting_Private_End.h"
#include "Meeting_Private_Lock.h"
#include "Meeting_Private_PasscodeReminder.h"
#include "Meeting_Private_Unlock.h"
#include "OsxDevice.h"
#include "Profile.h"
#include "ReachabilityConfig.h"
#include "RecordingEvent.h"
#include "ResetPasswordAttempt.h"
#include "Roster.h"
#include "RosterParticipation.h"
#include "RunningLateAction.h"
#include "SSOSession.h"
#include "Session.h"
#include "SignUp.h"
#include "SynthesizedRosterParticipation.h"
#include "TypingIndicatorOff.h"
#include "TypingIndicatorOn.h"
#include "WebinarConferenceBridge.h"

#include <mutex>

namespace kivo {

void defineModelClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AnonymousMeeting::staticModelClass();
        AnonymousProfile::staticModelClass();
        AnonymousSession::staticModelClass();
        Attendance::staticModelClass();
        Call::staticModelClass();
        CallParticipation::staticModelClass();
        ConferenceBridgeMeeting::staticModelClass();
        Device::staticModelClass();
        DeviceAction::staticModelClass();
        DeviceAvailableAction::staticModelClass();
        DeviceIdleAction::staticModelClass();
        DeviceLockedAction::staticModelClass();
        Dialin::staticModelClass();
        Email::staticModelClass();
        EmailCheck::staticModelClass();
        Email_Private_Primary::staticModelClass();
        Email_Private_Verification::staticModelClass();
        EphemeralModel::staticModelClass();
        ExclusiveConferenceBridge::staticModelClass();
        Meeting::staticModelClass();
        MeetingSettings::staticModelClass();
        MeetingSettingsChangeEvent::staticModelClass();
        Meeting_Private_Attendance::staticModelClass();
        Meeting_Private_End::staticModelClass();
        Meeting_Private_Lock::staticModelClass();
        Meeting_Private_PasscodeReminder::staticModelClass();
        Meeting_Private_Unlock::staticModelClass();
        OsxDevice::staticModelClass();
        Profile::staticModelClass();
        ReachabilityConfig::staticModelClass();
        RecordingEvent::staticModelClass();
        ResetPasswordAttempt::staticModelClass();
        Roster::staticModelClass();
        RosterParticipation::staticModelClass();
        RunningLateAction::staticModelClass();
        SSOSession::staticModelClass();
        Session::staticModelClass();
        SignUp::staticModelClass();
        SynthesizedRosterParticipation::staticModelClass();
        TypingIndicatorOff::staticModelClass();
        TypingIndicatorOn::staticModelClass();
        WebinarConferenceBridge::staticModelClass();
    });
}

} // namespace kivo
