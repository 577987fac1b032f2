/*
 * Gathers the record classes in one source and offers defineModelClasses(), which asks each listed
 * class for its class object, once per process. While the program or library loads, a static
 * initialiser hands that function to ModelClass as its registry fill; the list itself does not run
 * at that point. A class takes part through three entries that belong together: its header, its
 * KIVO_DEFINE_MODEL line and its staticModelClass() call. The integer at the end gives other code
 * a plain symbol by which to refer to this source.
 */
#include "common/Models/ModelClasses.h"

#include "common/Models/Base/ModelClass.h"

#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/ClientLogRequest.h"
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
#include "common/Models/Calls/CallParticipation_Private_Decline.h"
#include "common/Models/Calls/CallParticipation_Private_Hangup.h"
#include "common/Models/Calls/CallParticipation_Private_Mute.h"
#include "common/Models/Calls/Call_Private_Add_Speakers.h"
#include "common/Models/Calls/Call_Private_MuteOnJoin.h"
#include "common/Models/Calls/Call_Private_MuteOnJoinOff.h"
#include "common/Models/Calls/Call_Private_MuteOnJoinOn.h"
#include "common/Models/Calls/Call_Private_MuteOthers.h"
#include "common/Models/Calls/Call_Private_Non_Speakers.h"
#include "common/Models/Calls/Call_Private_Remove_Speakers.h"
#include "common/Models/Calls/Call_Private_Speakers.h"
#include "common/Models/Calls/Call_Private_StartRecording.h"
#include "common/Models/Calls/Call_Private_StopRecording.h"
#include "common/Models/Calls/ICalendarEvent.h"
#include "common/Models/Calls/RecordingEvent.h"
#include "common/Models/Calls/Roster.h"
#include "common/Models/Calls/RosterParticipation.h"
#include "common/Models/Calls/RunningLateAction.h"
#include "common/Models/Calls/SharedScreen.h"
#include "common/Models/Calls/SynthesizedRosterParticipation.h"
#include "common/Models/Calls/VideoConnection.h"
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

// The class objects of the library's record classes: each class's field conversions are compiled
// here only, not in every source that uses the class.
KIVO_DEFINE_MODEL(AbstractTextConversation)
KIVO_DEFINE_MODEL(AbstractTextMessage)
KIVO_DEFINE_MODEL(AdHocMeeting)
KIVO_DEFINE_MODEL(AdHocMeetingPost)
KIVO_DEFINE_MODEL(AdHocMeetingTodoList)
KIVO_DEFINE_MODEL(AllChatRoomMention)
KIVO_DEFINE_MODEL(AnonymousMeeting)
KIVO_DEFINE_MODEL(AnonymousProfile)
KIVO_DEFINE_MODEL(AnonymousSession)
KIVO_DEFINE_MODEL(Attachment)
KIVO_DEFINE_MODEL(Attendance)
KIVO_DEFINE_MODEL(CalendarMeeting)
KIVO_DEFINE_MODEL(CalendarMeetingPost)
KIVO_DEFINE_MODEL(CalendarMeetingTodoList)
KIVO_DEFINE_MODEL(Call)
KIVO_DEFINE_MODEL(CallParticipation)
KIVO_DEFINE_MODEL(CallParticipation_Private_Decline)
KIVO_DEFINE_MODEL(CallParticipation_Private_Hangup)
KIVO_DEFINE_MODEL(CallParticipation_Private_Mute)
KIVO_DEFINE_MODEL(Call_Private_Add_Speakers)
KIVO_DEFINE_MODEL(Call_Private_MuteOnJoin)
KIVO_DEFINE_MODEL(Call_Private_MuteOnJoinOff)
KIVO_DEFINE_MODEL(Call_Private_MuteOnJoinOn)
KIVO_DEFINE_MODEL(Call_Private_MuteOthers)
KIVO_DEFINE_MODEL(Call_Private_Non_Speakers)
KIVO_DEFINE_MODEL(Call_Private_Remove_Speakers)
KIVO_DEFINE_MODEL(Call_Private_Speakers)
KIVO_DEFINE_MODEL(Call_Private_StartRecording)
KIVO_DEFINE_MODEL(Call_Private_StopRecording)
KIVO_DEFINE_MODEL(Camp)
KIVO_DEFINE_MODEL(CampNotification)
KIVO_DEFINE_MODEL(CampNotification_Private_Accept)
KIVO_DEFINE_MODEL(CampNotification_Private_Decline)
KIVO_DEFINE_MODEL(Camp_Private_Accept)
KIVO_DEFINE_MODEL(Camp_Private_Decline)
KIVO_DEFINE_MODEL(ChatRoom)
KIVO_DEFINE_MODEL(ChatRoomAction)
KIVO_DEFINE_MODEL(ChatRoomCloseTabAction)
KIVO_DEFINE_MODEL(ChatRoomInviteAction)
KIVO_DEFINE_MODEL(ChatRoomInviteByEmailAction)
KIVO_DEFINE_MODEL(ChatRoomMembership)
KIVO_DEFINE_MODEL(ChatRoomMembershipAction)
KIVO_DEFINE_MODEL(ChatRoomMembershipAddAction)
KIVO_DEFINE_MODEL(ChatRoomMembershipDeleteAction)
KIVO_DEFINE_MODEL(ChatRoomMembershipUpdateAction)
KIVO_DEFINE_MODEL(ChatRoomMention)
KIVO_DEFINE_MODEL(ChatRoomMentionReadAction)
KIVO_DEFINE_MODEL(ChatRoomMessage)
KIVO_DEFINE_MODEL(ChatRoomOpenTabAction)
KIVO_DEFINE_MODEL(ChatRoomReadAction)
KIVO_DEFINE_MODEL(ChatRoomSaveSettingsAction)
KIVO_DEFINE_MODEL(ConferenceBridgeMeeting)
KIVO_DEFINE_MODEL(Contact)
KIVO_DEFINE_MODEL(ContactAutoComplete)
KIVO_DEFINE_MODEL(ContactSuggestion)
KIVO_DEFINE_MODEL(Contact_Private_Lightweight)
KIVO_DEFINE_MODEL(Device)
KIVO_DEFINE_MODEL(DeviceAction)
KIVO_DEFINE_MODEL(DeviceAvailableAction)
KIVO_DEFINE_MODEL(DeviceIdleAction)
KIVO_DEFINE_MODEL(DeviceLockedAction)
KIVO_DEFINE_MODEL(Dialin)
KIVO_DEFINE_MODEL(DownloadMobileAppSmsMessage)
KIVO_DEFINE_MODEL(ClientLogRequest)
KIVO_DEFINE_MODEL(Email)
KIVO_DEFINE_MODEL(EmailCheck)
KIVO_DEFINE_MODEL(Email_Private_Primary)
KIVO_DEFINE_MODEL(Email_Private_Verification)
KIVO_DEFINE_MODEL(EphemeralModel)
KIVO_DEFINE_MODEL(ExclusiveConferenceBridge)
KIVO_DEFINE_MODEL(FavoriteTextConversation)
KIVO_DEFINE_MODEL(Feedback)
KIVO_DEFINE_MODEL(GoogleCalendarMeeting)
KIVO_DEFINE_MODEL(GoogleCalendarMeetingPost)
KIVO_DEFINE_MODEL(GoogleCalendarMeetingTodoList)
KIVO_DEFINE_MODEL(ICalendarEvent)
KIVO_DEFINE_MODEL(Invite)
KIVO_DEFINE_MODEL(JoinableMeeting)
KIVO_DEFINE_MODEL(JoinableMeetings)
KIVO_DEFINE_MODEL(ListedTodo)
KIVO_DEFINE_MODEL(Meeting)
KIVO_DEFINE_MODEL(MeetingCamp)
KIVO_DEFINE_MODEL(MeetingPost)
KIVO_DEFINE_MODEL(MeetingSettings)
KIVO_DEFINE_MODEL(MeetingSettingsChangeEvent)
KIVO_DEFINE_MODEL(MeetingTodoList)
KIVO_DEFINE_MODEL(Meeting_Private_Attendance)
KIVO_DEFINE_MODEL(Meeting_Private_End)
KIVO_DEFINE_MODEL(Meeting_Private_Lock)
KIVO_DEFINE_MODEL(Meeting_Private_PasscodeReminder)
KIVO_DEFINE_MODEL(Meeting_Private_Unlock)
KIVO_DEFINE_MODEL(MissedCallMessage)
KIVO_DEFINE_MODEL(OpenChatRoom)
KIVO_DEFINE_MODEL(OpenTextConversation)
KIVO_DEFINE_MODEL(OsxDevice)
KIVO_DEFINE_MODEL(OwnedTodo)
KIVO_DEFINE_MODEL(OwnedTodoList)
KIVO_DEFINE_MODEL(PinJoin)
KIVO_DEFINE_MODEL(Post)
KIVO_DEFINE_MODEL(PresentChatRoomMention)
KIVO_DEFINE_MODEL(Profile)
KIVO_DEFINE_MODEL(ProfileAvailability)
KIVO_DEFINE_MODEL(ProfilePresenceUpdate)
KIVO_DEFINE_MODEL(ProfileSettings)
KIVO_DEFINE_MODEL(ProfileSettingsUpdate)
KIVO_DEFINE_MODEL(Profile_Private_EnableScheduledCalls)
KIVO_DEFINE_MODEL(ReachabilityConfig)
KIVO_DEFINE_MODEL(RecentTextConversation)
KIVO_DEFINE_MODEL(RecordingEvent)
KIVO_DEFINE_MODEL(RegisteredContact)
KIVO_DEFINE_MODEL(RegisteredContactAutoComplete)
KIVO_DEFINE_MODEL(RejectedContactSuggestion)
KIVO_DEFINE_MODEL(ResetPasswordAttempt)
KIVO_DEFINE_MODEL(Roster)
KIVO_DEFINE_MODEL(RosterParticipation)
KIVO_DEFINE_MODEL(RunningLateAction)
KIVO_DEFINE_MODEL(SSOSession)
KIVO_DEFINE_MODEL(SearchResultsList)
KIVO_DEFINE_MODEL(SentInvite)
KIVO_DEFINE_MODEL(Session)
KIVO_DEFINE_MODEL(SharedScreen)
KIVO_DEFINE_MODEL(SignUp)
KIVO_DEFINE_MODEL(SmsMessage)
KIVO_DEFINE_MODEL(SynthesizedRosterParticipation)
KIVO_DEFINE_MODEL(TextConversation)
KIVO_DEFINE_MODEL(TextConversationSettings)
KIVO_DEFINE_MODEL(TextConversation_CloseTab_Action)
KIVO_DEFINE_MODEL(TextConversation_OpenTab_Action)
KIVO_DEFINE_MODEL(TextConversation_Private_Action)
KIVO_DEFINE_MODEL(TextConversation_Private_Favorite)
KIVO_DEFINE_MODEL(TextConversation_Private_Hide)
KIVO_DEFINE_MODEL(TextConversation_Private_Read)
KIVO_DEFINE_MODEL(TextConversation_Private_Unfavorite)
KIVO_DEFINE_MODEL(TextMessage)
KIVO_DEFINE_MODEL(TextMessageReceipt)
KIVO_DEFINE_MODEL(TextMessage_Private_Action)
KIVO_DEFINE_MODEL(TextMessage_Private_Deliver)
KIVO_DEFINE_MODEL(TextMessage_Private_Hide)
KIVO_DEFINE_MODEL(TextMessage_Private_Read)
KIVO_DEFINE_MODEL(Todo)
KIVO_DEFINE_MODEL(TodoComment)
KIVO_DEFINE_MODEL(TodoList)
KIVO_DEFINE_MODEL(TodoListMembership)
KIVO_DEFINE_MODEL(Todo_Private_Close)
KIVO_DEFINE_MODEL(Todo_Private_Open)
KIVO_DEFINE_MODEL(TypingIndicatorOff)
KIVO_DEFINE_MODEL(TypingIndicatorOn)
KIVO_DEFINE_MODEL(UpcomingMeeting)
KIVO_DEFINE_MODEL(VanityName)
KIVO_DEFINE_MODEL(VideoConnection)
KIVO_DEFINE_MODEL(Webinar)
KIVO_DEFINE_MODEL(WebinarConferenceBridge)

void defineModelClasses()
{
    // The flag is local to the function but shared by all its callers, so a direct call and a call
    // through the registry hook count as the same one. std::once_flag has a constexpr constructor,
    // so it is ready even when the function is called while other statics are still being
    // initialised.
    static std::once_flag once;
    // Threads that arrive during the first run wait here until the whole list is done, so none
    // returns with half of the classes asked for. If a call in the list throws, the flag stays
    // unset and the next caller starts again from the top. Nothing in the list may call
    // defineModelClasses() on the same thread: the inner call would wait for the outer one, which
    // cannot finish.
    std::call_once(once, [] {
        // The results are dropped, as the calls are made for their effect alone. The names and
        // their order are the same as in the KIVO_DEFINE_MODEL lines above, which makes the two
        // lists easy to compare. A class that is defined above but left out here still builds;
        // this function just never asks for it, so keep both lists in step when adding or removing
        // a class.
        AbstractTextConversation::staticModelClass();
        AbstractTextMessage::staticModelClass();
        // Being listed here is separate from being used in a mapping. A mapping that names a
        // related class calls that class's staticModelClass() itself, as
        // MeetingCamp::responseMapping() does for Meeting, so a class object may already have been
        // asked for by the time this list reaches it.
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
        // Names are sorted by character code, where capitals come before the underscore:
        // CallParticipation and its requests therefore stand before the Call_Private_ classes. The
        // headers at the top are grouped by folder first, so a new class usually has a different
        // neighbour there than it has here.
        CallParticipation::staticModelClass();
        CallParticipation_Private_Decline::staticModelClass();
        CallParticipation_Private_Hangup::staticModelClass();
        CallParticipation_Private_Mute::staticModelClass();
        Call_Private_Add_Speakers::staticModelClass();
        Call_Private_MuteOnJoin::staticModelClass();
        Call_Private_MuteOnJoinOff::staticModelClass();
        Call_Private_MuteOnJoinOn::staticModelClass();
        Call_Private_MuteOthers::staticModelClass();
        Call_Private_Non_Speakers::staticModelClass();
        Call_Private_Remove_Speakers::staticModelClass();
        Call_Private_Speakers::staticModelClass();
        Call_Private_StartRecording::staticModelClass();
        Call_Private_StopRecording::staticModelClass();
        // Camp comes before MeetingCamp, which derives from it, but only because of the alphabet.
        // Further down MeetingPost comes before its base Post, so the position of a class in the
        // list says nothing about inheritance.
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
        // This entry stands outside the alphabetical order, between DownloadMobileAppSmsMessage
        // and Email, and does so in the definitions above too. Look for it here, not next to
        // ChatRoomSaveSettingsAction, when comparing the lists by name.
        ClientLogRequest::staticModelClass();
        Email::staticModelClass();
        EmailCheck::staticModelClass();
        Email_Private_Primary::staticModelClass();
        Email_Private_Verification::staticModelClass();
        EphemeralModel::staticModelClass();
        // WebinarConferenceBridge, at the end of the list, derives from this class. Both have
        // entries of their own: asking for the base here does not stand in for asking for the
        // derived class.
        ExclusiveConferenceBridge::staticModelClass();
        FavoriteTextConversation::staticModelClass();
        Feedback::staticModelClass();
        GoogleCalendarMeeting::staticModelClass();
        GoogleCalendarMeetingPost::staticModelClass();
        GoogleCalendarMeetingTodoList::staticModelClass();
        ICalendarEvent::staticModelClass();
        Invite::staticModelClass();
        // UpcomingMeeting derives from this class, and PinJoin names it as the class of the
        // meeting in its answer. Both come later in the list, so this class object has been asked
        // for before either of theirs.
        JoinableMeeting::staticModelClass();
        JoinableMeetings::staticModelClass();
        ListedTodo::staticModelClass();
        Meeting::staticModelClass();
        MeetingCamp::staticModelClass();
        MeetingPost::staticModelClass();
        MeetingSettings::staticModelClass();
        // The event and the settings it carries are two record classes with an entry each. The
        // event's response mapping names MeetingSettings as the class of its "settings" object,
        // and that class is also a record of its own, saved under the meeting's settings path.
        MeetingSettingsChangeEvent::staticModelClass();
        MeetingTodoList::staticModelClass();
        // The request records are listed like the records users see, whatever their base: the
        // attendance and lock requests derive from Meeting, while the end and passcode reminder
        // requests derive straight from DravoModel. A new request of this kind needs its own entry
        // even when its base is already in the list.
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
        // PinJoin can be asked for without making a request. The network call starts in
        // joinWithPIN(), which builds a record of its own; this line touches the class object
        // only.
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
        // Capitals also sort before small letters, which is why SSOSession stands before
        // SearchResultsList. An editor that sorts without regard to case would move this line, and
        // would also move the underscore names away from their places, so sort both lists the same
        // way or neither.
        SSOSession::staticModelClass();
        SearchResultsList::staticModelClass();
        SentInvite::staticModelClass();
        Session::staticModelClass();
        SharedScreen::staticModelClass();
        SignUp::staticModelClass();
        SmsMessage::staticModelClass();
        SynthesizedRosterParticipation::staticModelClass();
        // The longer names without an underscore follow first, so TextConversationSettings stands
        // between this class and its TextConversation_ requests. TextMessage and
        // TextMessageReceipt follow the same pattern below.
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
        // Both classes this one builds on, its base JoinableMeeting and the Attendance its
        // response mapping names, have been asked for earlier in the list.
        UpcomingMeeting::staticModelClass();
        VanityName::staticModelClass();
        VideoConnection::staticModelClass();
        // Webinar adds only a path of its own to Meeting, yet it is a separate record class with
        // its own class object, so the entry for Meeting does not cover it.
        Webinar::staticModelClass();
        WebinarConferenceBridge::staticModelClass();
    });
}

namespace {

// The lambda is called on the spot, so its body runs as part of initialising this constant, before
// main() or when the library is loaded. The order against initialisers in other sources is not
// fixed by the language, so a static object elsewhere must not count on the hook being set
// already. The returned true only gives the constant a value; the call inside is what matters.
const bool fillHookSet = [] {
    // Only the address of the function is passed, so no class object is asked for on this line.
    // That keeps loading cheap and leaves the moment of the fill to ModelClass. If the fill is
    // called more than once, the once flag turns the later calls into no-ops.
    ModelClass::setRegistryFill(&defineModelClasses);
    return true;
}();

} // namespace

} // namespace kivo

// When this source sits in a static library, a linker takes its object file only if something
// refers to a symbol in it; without that, the initialiser above would be left out and the hook
// never set. A reference to this symbol pulls the file in. A namespace-scope const is private to
// its source by default, so extern is needed to make it visible outside, and "C" keeps the name
// unmangled so that it can be written as it stands in a linker option. The name is what counts;
// nothing here reads the value.
extern "C" const int kivo_record_classes_anchor = 1;
