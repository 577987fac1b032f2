#include "ModelClasses.h"

#include "AbstractTextConversation.h"
#include "AbstractTextMessage.h"
#include "AdHocMeeting.h"
#include "AdHocMeetingPost.h"
#include "AdHocMeetingTodoList.h"
#include "AnonymousMeeting.h"
#include "AnonymousProfile.h"
#include "AnonymousSession.h"
#include "Attachment.h"
#include "Attendance.h"
#include "CalendarMeeting.h"
#include "CalendarMeetingPost.h"
#include "CalendarMeetingTodoList.h"
#include "Call.h"
#include "CallParticipation.h"
#include "Camp.h"
#include "CampNotification.h"
#include "CampNotification_Private_Accept.h"
#include "CampNotification_Private_Decline.h"
#include "Camp_Private_Accept.h"
#include "Camp_Private_Decline.h"
#include "ConferenceBridgeMeeting.h"
#include "Contact.h"
#include "ContactAutoComplete.h"
#include "ContactSuggestion.h"
#include "Contact_Private_Lightweight.h"
#include "Device.h"
#include "DeviceAction.h"
#include "DeviceAvailableAction.h"
#include "DeviceIdleAction.h"
#include "DeviceLockedAction.h"
#include "Dialin.h"
#include "DownloadMobileAppSmsMessage.h"
#include "Email.h"
#include "EmailCheck.h"
#include "Email_Private_Primary.h"
#include "Email_Private_Verification.h"
#include "EphemeralModel.h"
#include "ExclusiveConferenceBridge.h"
#include "GoogleCalendarMeeting.h"
#include "GoogleCalendarMeetingPost.h"
#include "GoogleCalendarMeetingTodoList.h"
#include "ICalendarEvent.h"
#include "Invite.h"
#include "JoinableMeeting.h"
#include "JoinableMeetings.h"
#include "ListedTodo.h"
#include "Meeting.h"
#include "MeetingCamp.h"
#include "MeetingPost.h"
#include "MeetingSettings.h"
#include "MeetingSettingsChangeEvent.h"
#include "MeetingTodoList.h"
#include "Meeting_Private_Attendance.h"
#include "Meeting_Private_End.h"
#include "Meeting_Private_Lock.h"
#include "Meeting_Private_PasscodeReminder.h"
#include "Meeting_Private_Unlock.h"
#include "OsxDevice.h"
#include "OwnedTodo.h"
#include "OwnedTodoList.h"
#include "PinJoin.h"
#include "Post.h"
#include "Profile.h"
#include "ProfileAvailability.h"
#include "ProfilePresenceUpdate.h"
#include "ProfileSettings.h"
#include "Profile_Private_EnableScheduledCalls.h"
#include "ProfileSettingsUpdate.h"
#include "ReachabilityConfig.h"
#include "RecordingEvent.h"
#include "RegisteredContact.h"
#include "RegisteredContactAutoComplete.h"
#include "RejectedContactSuggestion.h"
#include "ResetPasswordAttempt.h"
#include "Roster.h"
#include "RosterParticipation.h"
#include "RunningLateAction.h"
#include "SSOSession.h"
#include "SentInvite.h"
#include "Session.h"
#include "SignUp.h"
#include "SmsMessage.h"
#include "SynthesizedRosterParticipation.h"
#include "Todo.h"
#include "TodoComment.h"
#include "TodoList.h"
#include "TodoListMembership.h"
#include "Todo_Private_Close.h"
#include "Todo_Private_Open.h"
#include "TypingIndicatorOff.h"
#include "TypingIndicatorOn.h"
#include "UpcomingMeeting.h"
#include "VanityName.h"
#include "Webinar.h"
#include "WebinarConferenceBridge.h"

#include <mutex>

namespace kivo {

void defineModelClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AbstractTextConversation::staticModelClass();
        AbstractTextMessage::staticModelClass();
        AdHocMeeting::staticModelClass();
        AdHocMeetingPost::staticModelClass();
        AdHocMeetingTodoList::staticModelClass();
        AnonymousMeeting::staticModelClass();
        AnonymousProfile::staticModelClass();
        AnonymousSession::staticModelClass();
        Attachment::staticModelClass();
        Attendance::staticModelClass();
        CalendarMeeting::staticModelClass();
        CalendarMeetingPost::staticModelClass();
        CalendarMeetingTodoList::staticModelClass();
        Call::staticModelClass();
        CallParticipation::staticModelClass();
        Camp::staticModelClass();
        CampNotification::staticModelClass();
        CampNotification_Private_Accept::staticModelClass();
        CampNotification_Private_Decline::staticModelClass();
        Camp_Private_Accept::staticModelClass();
        Camp_Private_Decline::staticModelClass();
        ConferenceBridgeMeeting::staticModelClass();
        Contact::staticModelClass();
        ContactAutoComplete::staticModelClass();
        ContactSuggestion::staticModelClass();
        Contact_Private_Lightweight::staticModelClass();
        Device::staticModelClass();
        DeviceAction::staticModelClass();
        DeviceAvailableAction::staticModelClass();
        DeviceIdleAction::staticModelClass();
        DeviceLockedAction::staticModelClass();
        Dialin::staticModelClass();
        DownloadMobileAppSmsMessage::staticModelClass();
        Email::staticModelClass();
        EmailCheck::staticModelClass();
        Email_Private_Primary::staticModelClass();
        Email_Private_Verification::staticModelClass();
        EphemeralModel::staticModelClass();
        ExclusiveConferenceBridge::staticModelClass();
        GoogleCalendarMeeting::staticModelClass();
        GoogleCalendarMeetingPost::staticModelClass();
        GoogleCalendarMeetingTodoList::staticModelClass();
        ICalendarEvent::staticModelClass();
        Invite::staticModelClass();
        JoinableMeeting::staticModelClass();
        JoinableMeetings::staticModelClass();
        ListedTodo::staticModelClass();
        Meeting::staticModelClass();
        MeetingCamp::staticModelClass();
        MeetingPost::staticModelClass();
        MeetingSettings::staticModelClass();
        MeetingSettingsChangeEvent::staticModelClass();
        MeetingTodoList::staticModelClass();
        Meeting_Private_Attendance::staticModelClass();
        Meeting_Private_End::staticModelClass();
        Meeting_Private_Lock::staticModelClass();
        Meeting_Private_PasscodeReminder::staticModelClass();
        Meeting_Private_Unlock::staticModelClass();
        OsxDevice::staticModelClass();
        OwnedTodo::staticModelClass();
        OwnedTodoList::staticModelClass();
        PinJoin::staticModelClass();
        Post::staticModelClass();
        Profile::staticModelClass();
        ProfileAvailability::staticModelClass();
        ProfilePresenceUpdate::staticModelClass();
        ProfileSettings::staticModelClass();
        Profile_Private_EnableScheduledCalls::staticModelClass();
        ProfileSettingsUpdate::staticModelClass();
        ReachabilityConfig::staticModelClass();
        RecordingEvent::staticModelClass();
        RegisteredContact::staticModelClass();
        RegisteredContactAutoComplete::staticModelClass();
        RejectedContactSuggestion::staticModelClass();
        ResetPasswordAttempt::staticModelClass();
        Roster::staticModelClass();
        RosterParticipation::staticModelClass();
        RunningLateAction::staticModelClass();
        SSOSession::staticModelClass();
        SentInvite::staticModelClass();
        Session::staticModelClass();
        SignUp::staticModelClass();
        SmsMessage::staticModelClass();
        SynthesizedRosterParticipation::staticModelClass();
        Todo::staticModelClass();
        TodoComment::staticModelClass();
        TodoList::staticModelClass();
        TodoListMembership::staticModelClass();
        Todo_Private_Close::staticModelClass();
        Todo_Private_Open::staticModelClass();
        TypingIndicatorOff::staticModelClass();
        TypingIndicatorOn::staticModelClass();
        UpcomingMeeting::staticModelClass();
        VanityName::staticModelClass();
        Webinar::staticModelClass();
        WebinarConferenceBridge::staticModelClass();
    });
}

} // namespace kivo
