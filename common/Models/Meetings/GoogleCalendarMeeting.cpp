/*
 * Extends the meeting's mapping so that received posts become web-calendar posts, and hands the
 * meeting's own shared pointer to the factories of its posts and to-do lists.
 */
#include "common/Models/Meetings/GoogleCalendarMeeting.h"

#include "common/Models/Meetings/GoogleCalendarMeetingPost.h"
#include "common/Models/Meetings/GoogleCalendarMeetingTodoList.h"

namespace kivo {

ObjectMapping GoogleCalendarMeeting::responseMapping() const
{
    ObjectMapping mapping = Meeting::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("posts"), QStringLiteral("posts"),
                                   GoogleCalendarMeetingPost::staticModelClass());
    return mapping;
}

ModelPtr GoogleCalendarMeeting::createMeetingPost()
{
    // lock() answers null when no shared pointer holds this record, and the factory then gets a
    // null meeting.
    return MeetingPost::postForMeeting<GoogleCalendarMeetingPost>(
        std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

ModelPtr GoogleCalendarMeeting::createMeetingTodoList()
{
    return MeetingTodoList::todoListForMeeting<GoogleCalendarMeetingTodoList>(
        std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

} // namespace kivo
