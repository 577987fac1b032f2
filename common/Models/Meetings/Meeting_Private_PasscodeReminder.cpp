/*
 * Names the attendee to remind by id: the request mapping reaches through the profile to its
 * modelId, and adds nothing else of the profile.
 */
#include "common/Models/Meetings/Meeting_Private_PasscodeReminder.h"

namespace kivo {

ObjectMapping Meeting_Private_PasscodeReminder::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("profile.modelId"), QStringLiteral("profile_id"));
    return mapping;
}

} // namespace kivo
