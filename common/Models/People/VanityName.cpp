/*
 * Adds the name to the bridge's object mapping and its displayed form to the bridge's response
 * mapping alone, keeping the inherited keys in each.
 */
#include "common/Models/People/VanityName.h"

namespace kivo {

ObjectMapping VanityName::objectMapping() const
{
    ObjectMapping mapping = ExclusiveConferenceBridge::objectMapping();
    mapping.addAttributeMapping(QStringLiteral("name"), QStringLiteral("name"));
    return mapping;
}

ObjectMapping VanityName::responseMapping() const
{
    ObjectMapping mapping = ExclusiveConferenceBridge::responseMapping();
    mapping.addAttributeMapping(QStringLiteral("display_vanity_name"), QStringLiteral("displayVanityName"));
    return mapping;
}

} // namespace kivo
