/*
 * Adds the attendee count to the meeting's received keys, lists summaries by date range and
 * refines the duplicate and two-person tests for them.
 */
#include "common/Models/Meetings/JoinableMeeting.h"

#include "common/Categories/CommonStrings.h"
#include "common/Categories/StringUtilityMethods.h"

namespace kivo {

ObjectMapping JoinableMeeting::responseMapping() const
{
    ObjectMapping mapping = Meeting::responseMapping();
    mapping.addAttributeMapping(QStringLiteral("attendees_count"), QStringLiteral("attendeesCount"));
    return mapping;
}

std::shared_ptr<JoinableMeeting> JoinableMeeting::findAll(std::shared_ptr<DravoModelDelegate> delegate,
                                                          const QDateTime& startDate, const QDateTime& endDate)
{
    return findAllWithParams({{QStringLiteral("since"), startDate}, {QStringLiteral("before"), endDate}},
                             std::move(delegate));
}

bool JoinableMeeting::isDuplicateOfMeeting(const Meeting* other) const
{
    // The id must be present first: two records without one would otherwise compare equal. They go
    // on to the calendar test instead.
    if (other && modelId() && modelId() == other->modelId())
        return true;
    return Meeting::isDuplicateOfMeeting(other);
}

QString JoinableMeeting::invitedByString() const
{
    if (const std::shared_ptr<Profile> invitedBy = organizer())
        return stringWithFormat(commonString("Invited by %@"), {invitedBy->fullName()});
    return summary();
}

bool JoinableMeeting::isOneToOneCall() const
{
    // The kind is read from klass, because the record's own class is the summary's. A saved ad-hoc
    // meeting with 2 attendees and a locked bridge passes; with 3 it does not.
    return klass() == QLatin1String("AdHocMeeting") && attendeesCount() <= 2 && (isNew() || isBridgeLocked());
}

} // namespace kivo
