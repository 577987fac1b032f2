/*
 * Maps a calendar invitation and builds the text listing its attendees. The organizer and
 * attendees share one nested profile mapping.
 */
#include "common/Models/Calls/ICalendarEvent.h"

#include <QStringList>

namespace kivo {

ObjectMapping ICalendarEvent::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("summary"), QStringLiteral("summary"));
    // The prototype's objectMapping() is taken instead of the profile class, which keeps keys
    // added by the profile's response mapping out.
    const ObjectMapping profileMapping = Profile::staticModelClass().prototype().objectMapping();
    mapping.addRelationshipMapping(QStringLiteral("organizer"), QStringLiteral("organizer"), profileMapping);
    mapping.addRelationshipMapping(QStringLiteral("attendees"), QStringLiteral("attendees"), profileMapping);
    return mapping;
}

QString ICalendarEvent::attendeesString() const
{
    QStringList names;
    // Null entries are skipped, so they leave no stray ", " behind.
    for (const std::shared_ptr<Profile>& attendee : attendees())
        if (attendee)
            names.append(attendee->displayName());
    return names.join(QStringLiteral(", "));
}

} // namespace kivo
