/*
 * Sends the manual availability next to the base keys and reads the answer as a profile.
 */
#include "common/Models/People/ProfileAvailability.h"

#include "common/Models/People/Profile.h"

namespace kivo {

ObjectMapping ProfileAvailability::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("manualAvailability"), QStringLiteral("manual_availability"));
    return mapping;
}

ObjectMapping ProfileAvailability::responseMapping() const
{
    // Borrowed from Profile, so a key added there is read here too.
    return Profile::staticModelClass().prototype().responseMapping();
}

} // namespace kivo
