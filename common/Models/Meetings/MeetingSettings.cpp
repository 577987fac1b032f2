/*
 * Extends the base mapping with the service names of the three flags; each pair gives the service
 * key first and the property name second.
 */
#include "common/Models/Meetings/MeetingSettings.h"

namespace kivo {

ObjectMapping MeetingSettings::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({
        {"disable_attendee_unmute", "disableAttendeeUnmute"},
        {"disable_record_meeting", "disableRecordMeeting"},
        {"disable_remote_mute", "disableRemoteMute"},
    });
    return mapping;
}

} // namespace kivo
