#include "ModelClasses.h"

#include "AnonymousMeeting.h"
#include "AnonymousProfile.h"
#include "AnonymousSession.h"
#include "Call.h"
#include "CallParticipation.h"
#include "ConferenceBridgeMeeting.h"
#include "Device.h"
#include "DeviceAction.h"
#include "DeviceAvailableAction.h"
#include "DeviceIdleAction.h"
#include "DeviceLockedAction.h"
#include "Email.h"
#include "EmailCheck.h"
#include "Email_Private_Primary.h"
#include "Email_Private_Verification.h"
#include "EphemeralModel.h"
#include "Meeting.h"
#include "OsxDevice.h"
#include "Profile.h"
#include "ReachabilityConfig.h"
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

#include <mutex>

namespace kivo {

void defineModelClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AnonymousMeeting::staticModelClass();
        AnonymousProfile::staticModelClass();
        AnonymousSession::staticModelClass();
        Call::staticModelClass();
        CallParticipation::staticModelClass();
        ConferenceBridgeMeeting::staticModelClass();
        Device::staticModelClass();
        DeviceAction::staticModelClass();
        DeviceAvailableAction::staticModelClass();
        DeviceIdleAction::staticModelClass();
        DeviceLockedAction::staticModelClass();
        Email::staticModelClass();
        EmailCheck::staticModelClass();
        Email_Private_Primary::staticModelClass();
        Email_Private_Verification::staticModelClass();
        EphemeralModel::staticModelClass();
        Meeting::staticModelClass();
        OsxDevice::staticModelClass();
        Profile::staticModelClass();
        ReachabilityConfig::staticModelClass();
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
    });
}

} // namespace kivo
