/*
 * Adds to the base meeting what an ad-hoc one sends and receives, and decides its organizer and
 * whether it is a one-to-one call. Both decisions depend on whether the meeting has been saved
 * yet.
 */
#include "common/Models/Meetings/AdHocMeeting.h"

#include "common/Models/Account/Session.h"
#include "common/Models/Meetings/AdHocMeetingPost.h"
#include "common/Models/Meetings/AdHocMeetingTodoList.h"
#include "common/Models/People/ProfileArrayAdditions.h"

namespace kivo {

QVariantList AdHocMeeting::attendeeIds() const
{
    QVariantList ids;
    // Null attendees and those without an id are skipped: ids 4, none and 9 give 4 and 9.
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (const std::optional<qint64> id = attendee ? attendee->modelId() : std::nullopt)
            ids.append(*id);
    return ids;
}

ObjectMapping AdHocMeeting::responseMapping() const
{
    ObjectMapping mapping = Meeting::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("posts"), QStringLiteral("posts"),
                                   AdHocMeetingPost::staticModelClass());
    return mapping;
}

ObjectMapping AdHocMeeting::requestMapping() const
{
    ObjectMapping mapping = Meeting::requestMapping();
    mapping.addAttributeMappings({{"attendeeIds", "attendee_ids"},
                                  {"bridgeLocked", "bridge_locked"},
                                  {"createBridgePasscode", "create_bridge_passcode"}});
    return mapping;
}

std::shared_ptr<Profile> AdHocMeeting::organizer() const
{
    // Until the meeting is saved the current user stands in as organizer; afterwards its creator
    // does.
    return isNew() ? Session::currentProfile() : profile();
}

bool AdHocMeeting::isOneToOneCall() const
{
    const QList<std::shared_ptr<Profile>> others = profilesNotCurrentUser(attendees());
    if (others.size() >= 2)
        return false;
    // A single other attendee must be present and registered.
    if (others.size() == 1 && !(others.first() && others.first()->isRegistered()))
        return false;
    if (others.isEmpty() || Session::currentSessionIsAnonymous())
        return false;
    // With one registered other, an unsaved meeting qualifies at once, a saved one only while its
    // bridge is locked.
    return isNew() || isBridgeLocked();
}

ModelPtr AdHocMeeting::createMeetingPost()
{
    // Locking the weak pointer yields null, not an exception, when no shared_ptr owns the meeting.
    return MeetingPost::postForMeeting<AdHocMeetingPost>(std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

ModelPtr AdHocMeeting::createMeetingTodoList()
{
    return MeetingTodoList::todoListForMeeting<AdHocMeetingTodoList>(
        std::static_pointer_cast<Meeting>(weak_from_this().lock()));
}

} // namespace kivo
