/*
 * Reads a suggestion answer by adding its two profile lists to the base response keys, which must
 * come first so that they are kept.
 */
#include "common/Models/People/ContactSuggestion.h"

namespace kivo {

ObjectMapping ContactSuggestion::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addRelationshipMapping(QStringLiteral("suggestions"), QStringLiteral("suggestedProfiles"),
                                   Profile::staticModelClass());
    mapping.addRelationshipMapping(QStringLiteral("others"), QStringLiteral("otherProfiles"),
                                   Profile::staticModelClass());
    return mapping;
}

} // namespace kivo
