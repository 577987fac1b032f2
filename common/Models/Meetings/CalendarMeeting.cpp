/*
 * Ties a calendar meeting's properties to the service's keys and derives values from its people
 * and uid. The organizer and attendees are turned into e-mail objects on each read, so requests
 * follow the current profiles. Description and time zone are guarded by the record's property
 * mutex.
 */
#include "common/Models/Meetings/CalendarMeeting.h"

#include "common/Models/Meetings/CalendarMeetingPost.h"
#include "common/Models/Meetings/CalendarMeetingTodoList.h"

namespace kivo {

namespace {

// Separates the calendar event's id from the date of one changed occurrence in a uid.
constexpr const char* kExceptionDateMarker = "<!ExceptionDate!>";

QVariantMap emailObject(const std::shared_ptr<Profile>& profile)
{
    return {{QStringLiteral("email"), profile->email()}};
}

} // namespace

QString CalendarMeeting::description() const
{
    std::lock_guard lock(propertyMutex());
    return m_description;
}

void CalendarMeeting::setDescription(const QString& description)
{
    std::lock_guard lock(propertyMutex());
    m_description = description;
}

QTimeZone CalendarMeeting::timeZone() const
{
    std::lock_guard lock(propertyMutex());
    return m_timeZone;
}

void CalendarMeeting::setTimeZone(const QTimeZone& timeZone)
{
    std::lock_guard lock(propertyMutex());
    m_timeZone = timeZone;
}

std::optional<QVariantMap> CalendarMeeting::organizerAttributes() const
{
    const std::shared_ptr<Profile> organizedBy = organizer();
    // Without an organizer the result is an empty optional, not a map with an empty e-mail.
    return organizedBy ? std::optional(emailObject(organizedBy)) : std::nullopt;
}

QVariantList CalendarMeeting::attendeesAttributes() const
{
    QVariantList objects;
    // Null entries are skipped, so the list can be shorter than attendees().
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (attendee)
            objects.append(emailObject(attendee));
    return objects;
}

ObjectMapping CalendarMeeting::objectMapping() const
{
    ObjectMapping mapping = Meeting::objectMapping();
    mapping.addAttributeMappings(
        {{"description", "description"}, {"end_at", "endDate"}, {"all_day", "allDay"}, {"uid", "uid"}});
    return mapping;
}

ObjectMapping CalendarMeeting::responseMapping() const
{
    ObjectMapping mapping = Meeting::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("posts"), QStringLiteral("posts"),
                                   CalendarMeetingPost::staticModelClass());
    return mapping;
}

ObjectMapping CalendarMeeting::requestMapping() const
{
    ObjectMapping mapping = Meeting::requestMapping();
    // Here the property comes first and the service's key second, the reverse of the pairs in
    // objectMapping.
    mapping.addAttributeMappings(
        {{"organizerAttributes", "organizer_attributes"}, {"attendeesAttributes", "attendees_attributes"}});
    return mapping;
}

QString CalendarMeeting::recurringEventId() const
{
    const QString id = uid();
    // A null uid gives a null id.
    if (id.isNull())
        return {};
    const qsizetype marker = id.indexOf(QLatin1String(kExceptionDateMarker));
    // With uid "abc<!ExceptionDate!>x" the marker is at index 3, so left(3) gives "abc"; a uid
    // without the marker comes back whole.
    return marker < 0 ? id : id.left(marker);
}

ModelPtr CalendarMeeting::createMeetingPost()
{
    // weak_from_this yields this meeting only while a shared pointer owns it; otherwise the post
    // is made with a null meeting.
    return MeetingPost::postForMeeting<CalendarMeetingPost>(std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

ModelPtr CalendarMeeting::createMeetingTodoList()
{
    return MeetingTodoList::todoListForMeeting<CalendarMeetingTodoList>(
        std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

} // namespace kivo
