/*
 * Adds the rejected person's id to a profile's request keys, naming the property before the key.
 */
#include "common/Models/People/RejectedContactSuggestion.h"

namespace kivo {

ObjectMapping RejectedContactSuggestion::requestMapping() const
{
    ObjectMapping mapping = Profile::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("profile.modelId"), QStringLiteral("profile_id"));
    return mapping;
}

} // namespace kivo
