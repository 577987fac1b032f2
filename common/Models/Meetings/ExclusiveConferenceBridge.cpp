/*
 * Adds the received keys of a one-time meeting ID to the base response mapping and defines nothing
 * for sending.
 */
#include "common/Models/Meetings/ExclusiveConferenceBridge.h"

namespace kivo {

ObjectMapping ExclusiveConferenceBridge::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"meeting", "meeting"},
        {"passcode", "passcode"},
        {"meeting_join_url", "meetingJoinUrl"},
    });
    return mapping;
}

} // namespace kivo
