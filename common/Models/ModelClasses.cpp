#include "common/Models/ModelClasses.h"

#include "common/Models/Base/ModelClass.h"

#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/DeviceAction.h"
#include "common/Models/Account/DeviceAvailableAction.h"
#include "common/Models/Account/DeviceIdleAction.h"
#include "common/Models/Account/DeviceLockedAction.h"
#include "common/Models/Account/DownloadMobileAppSmsMessage.h"
#include "common/Models/Account/Email.h"
#include "common/Models/Account/EmailCheck.h"
#include "common/Models/Account/Email_Private_Primary.h"
#include "common/Models/Account/Email_Private_Verification.h"
#include "common/Models/Account/Feedback.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/Account/ResetPasswordAttempt.h"
#include "common/Models/Account/SSOSession.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Account/SignUp.h"
#include "common/Models/Account/SmsMessage.h"
#include "common/Models/Base/EphemeralModel.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Calls/ICalendarEvent.h"
#include "common/Models/Calls/RecordingEvent.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/Calls/RosterParticipation.h"
#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "common/Models/Camps/Camp.h"
#include "common/Models/Camps/CampNotification.h"
#include "common/Models/Camps/CampNotification_Private_Accept.h"
#include "common/Models/Camps/CampNotification_Private_Decline.h"
#include "common/Models/Camps/Camp_Private_Accept.h"
#include "common/Models/Camps/Camp_Private_Decline.h"
#include "common/Models/Camps/ListedTodo.h"
#include "common/Models/Camps/OwnedTodo.h"
#include "common/Models/Camps/OwnedTodoList.h"
#include "common/Models/Camps/Post.h"
#include "common/Models/Camps/Todo.h"
#include "common/Models/Camps/TodoComment.h"
#include "common/Models/Camps/TodoList.h"
#include "common/Models/Camps/TodoListMembership.h"
#include "common/Models/Camps/Todo_Private_Close.h"
#include "common/Models/Camps/Todo_Private_Open.h"
#include "common/Models/ChatRooms/AllChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoom.h"
#include "common/Models/ChatRooms/ChatRoomAction.h"
#include "common/Models/ChatRooms/ChatRoomCloseTabAction.h"
#include "common/Models/ChatRooms/ChatRoomInviteAction.h"
#include "common/Models/ChatRooms/ChatRoomInviteByEmailAction.h"
#include "common/Models/ChatRooms/ChatRoomMembership.h"
#include "common/Models/ChatRooms/ChatRoomMembershipAction.h"
#include "common/Models/ChatRooms/ChatRoomMembershipAddAction.h"
#include "common/Models/ChatRooms/ChatRoomMembershipDeleteAction.h"
#include "common/Models/ChatRooms/ChatRoomMembershipUpdateAction.h"
#include "common/Models/ChatRooms/ChatRoomMention.h"
#include "common/Models/ChatRooms/ChatRoomMentionReadAction.h"
#include "common/Models/ChatRooms/ChatRoomMessage.h"
#include "common/Models/ChatRooms/ChatRoomOpenTabAction.h"
#include "common/Models/ChatRooms/ChatRoomReadAction.h"
#include "common/Models/ChatRooms/ChatRoomSaveSettingsAction.h"
#include "common/Models/ChatRooms/OpenChatRoom.h"
#include "common/Models/ChatRooms/PresentChatRoomMention.h"
#include "common/Models/Conversations/AbstractTextConversation.h"
#include "common/Models/Conversations/AbstractTextMessage.h"
#include "common/Models/Conversations/Attachment.h"
#include "common/Models/Conversations/FavoriteTextConversation.h"
#include "common/Models/Conversations/MissedCallMessage.h"
#include "common/Models/Conversations/OpenTextConversation.h"
#include "common/Models/Conversations/RecentTextConversation.h"
#include "common/Models/Conversations/SearchResultsList.h"
#include "common/Models/Conversations/TextConversation.h"
#include "common/Models/Conversations/TextConversationSettings.h"
#include "common/Models/Conversations/TextConversation_CloseTab_Action.h"
#include "common/Models/Conversations/TextConversation_OpenTab_Action.h"
#include "common/Models/Conversations/TextConversation_Private_Action.h"
#include "common/Models/Conversations/TextConversation_Private_Favorite.h"
#include "common/Models/Conversations/TextConversation_Private_Hide.h"
#include "common/Models/Conversations/TextConversation_Private_Read.h"
#include "common/Models/Conversations/TextConversation_Private_Unfavorite.h"
#include "common/Models/Conversations/TextMessage.h"
#include "common/Models/Conversations/TextMessageReceipt.h"
#include "common/Models/Conversations/TextMessage_Private_Action.h"
#include "common/Models/Conversations/TextMessage_Private_Deliver.h"
#include "common/Models/Conversations/TextMessage_Private_Hide.h"
#include "common/Models/Conversations/TextMessage_Private_Read.h"
#include "common/Models/Conversations/TypingIndicatorOff.h"
#include "common/Models/Conversations/TypingIndicatorOn.h"
#include "common/Models/Meetings/AdHocMeeting.h"
#include "common/Models/Meetings/AdHocMeetingPost.h"
#include "common/Models/Meetings/AdHocMeetingTodoList.h"
#include "common/Models/Meetings/AnonymousMeeting.h"
#include "common/Models/Meetings/Attendance.h"
#include "common/Models/Meetings/CalendarMeeting.h"
#include "common/Models/Meetings/CalendarMeetingPost.h"
#include "common/Models/Meetings/CalendarMeetingTodoList.h"
#include "common/Models/Meetings/ConferenceBridgeMeeting.h"
#include "common/Models/Meetings/Dialin.h"
#include "common/Models/Meetings/ExclusiveConferenceBridge.h"
#include "common/Models/Meetings/GoogleCalendarMeeting.h"
#include "common/Models/Meetings/GoogleCalendarMeetingPost.h"
#include "common/Models/Meetings/GoogleCalendarMeetingTodoList.h"
#include "common/Models/Meetings/JoinableMeeting.h"
#include "common/Models/Meetings/JoinableMeetings.h"
#include "common/Models/Meetings/Meeting.h"
#include "common/Models/Meetings/MeetingCamp.h"
#include "common/Models/Meetings/MeetingPost.h"
#include "common/Models/Meetings/MeetingSettings.h"
#include "common/Models/Meetings/MeetingSettingsChangeEvent.h"
#include "common/Models/Meetings/MeetingTodoList.h"
#include "common/Models/Meetings/Meeting_Private_Attendance.h"
#include "common/Models/Meetings/Meeting_Private_End.h"
#include "common/Models/Meetings/Meeting_Private_Lock.h"
#include "common/Models/Meetings/Meeting_Private_PasscodeReminder.h"
#include "common/Models/Meetings/Meeting_Private_Unlock.h"
#include "common/Models/Meetings/PinJoin.h"
#include "common/Models/Meetings/UpcomingMeeting.h"
#include "common/Models/Meetings/Webinar.h"
#include "common/Models/Meetings/WebinarConferenceBridge.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Models/People/Contact.h"
#include "common/Models/People/ContactAutoComplete.h"
#include "common/Models/People/ContactSuggestion.h"
#include "common/Models/People/Contact_Private_Lightweight.h"
#include "common/Models/People/Invite.h"
#include "common/Models/People/Profile.h"
#include "common/Models/People/ProfileAvailability.h"
#include "common/Models/People/ProfilePresenceUpdate.h"
#include "common/Models/People/ProfileSettings.h"
#include "common/Models/People/ProfileSettingsUpdate.h"
#include "common/Models/People/Profile_Private_EnableScheduledCalls.h"
#include "common/Models/People/RegisteredContact.h"
#include "common/Models/People/RegisteredContactAutoComplete.h"
#include "common/Models/People/RejectedContactSuggestion.h"
#include "common/Models/People/SentInvite.h"
#include "common/Models/People/VanityName.h"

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
        AllChatRoomMention::staticModelClass();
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
        ChatRoom::staticModelClass();
        ChatRoomAction::staticModelClass();
        ChatRoomCloseTabAction::staticModelClass();
        ChatRoomInviteAction::staticModelClass();
        ChatRoomInviteByEmailAction::staticModelClass();
        ChatRoomMembership::staticModelClass();
        ChatRoomMembershipAction::staticModelClass();
        ChatRoomMembershipAddAction::staticModelClass();
        ChatRoomMembershipDeleteAction::staticModelClass();
        ChatRoomMembershipUpdateAction::staticModelClass();
        ChatRoomMention::staticModelClass();
        ChatRoomMentionReadAction::staticModelClass();
        ChatRoomMessage::staticModelClass();
        ChatRoomOpenTabAction::staticModelClass();
        ChatRoomReadAction::staticModelClass();
        ChatRoomSaveSettingsAction::staticModelClass();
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
        FavoriteTextConversation::staticModelClass();
        Feedback::staticModelClass();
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
        MissedCallMessage::staticModelClass();
        OpenChatRoom::staticModelClass();
        OpenTextConversation::staticModelClass();
        OsxDevice::staticModelClass();
        OwnedTodo::staticModelClass();
        OwnedTodoList::staticModelClass();
        PinJoin::staticModelClass();
        Post::staticModelClass();
        PresentChatRoomMention::staticModelClass();
        Profile::staticModelClass();
        ProfileAvailability::staticModelClass();
        ProfilePresenceUpdate::staticModelClass();
        ProfileSettings::staticModelClass();
        ProfileSettingsUpdate::staticModelClass();
        Profile_Private_EnableScheduledCalls::staticModelClass();
        ReachabilityConfig::staticModelClass();
        RecentTextConversation::staticModelClass();
        RecordingEvent::staticModelClass();
        RegisteredContact::staticModelClass();
        RegisteredContactAutoComplete::staticModelClass();
        RejectedContactSuggestion::staticModelClass();
        ResetPasswordAttempt::staticModelClass();
        Roster::staticModelClass();
        RosterParticipation::staticModelClass();
        RunningLateAction::staticModelClass();
        SSOSession::staticModelClass();
        SearchResultsList::staticModelClass();
        SentInvite::staticModelClass();
        Session::staticModelClass();
        SignUp::staticModelClass();
        SmsMessage::staticModelClass();
        SynthesizedRosterParticipation::staticModelClass();
        TextConversation::staticModelClass();
        TextConversationSettings::staticModelClass();
        TextConversation_CloseTab_Action::staticModelClass();
        TextConversation_OpenTab_Action::staticModelClass();
        TextConversation_Private_Action::staticModelClass();
        TextConversation_Private_Favorite::staticModelClass();
        TextConversation_Private_Hide::staticModelClass();
        TextConversation_Private_Read::staticModelClass();
        TextConversation_Private_Unfavorite::staticModelClass();
        TextMessage::staticModelClass();
        TextMessageReceipt::staticModelClass();
        TextMessage_Private_Action::staticModelClass();
        TextMessage_Private_Deliver::staticModelClass();
        TextMessage_Private_Hide::staticModelClass();
        TextMessage_Private_Read::staticModelClass();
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

namespace {

const bool fillHookSet = [] {
    ModelClass::setRegistryFill(&defineModelClasses);
    return true;
}();

} // namespace

} // namespace kivo

extern "C" const int kivo_record_classes_anchor = 1;
