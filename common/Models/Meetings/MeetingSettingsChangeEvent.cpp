/*
 * Reads a pushed event: the meeting's id goes into meetingId, and the nested "settings" object
 * becomes a MeetingSettings record, whose own mapping reads the flags.
 */
#include "common/Models/Meetings/MeetingSettingsChangeEvent.h"

namespace kivo {

ObjectMapping MeetingSettingsChangeEvent::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"meeting_id", "meetingId"}});
    mapping.addRelationshipMapping(QStringLiteral("settings"), QStringLiteral("settings"),
                                   MeetingSettings::staticModelClass());
    return mapping;
}

} // namespace kivo
