/*
 * Adds four keys of an attendance to the base record's response mapping, so one nested in a
 * meeting fills its own properties.
 */
#include "common/Models/Meetings/Attendance.h"

namespace kivo {

ObjectMapping Attendance::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"bridge_lockable?", "bridgeLockable"},
        {"profile_id", "profileId"},
        {"preferred_dialin", "preferredDialinString"},
        {"passcode", "passcode"},
    });
    return mapping;
}

} // namespace kivo
