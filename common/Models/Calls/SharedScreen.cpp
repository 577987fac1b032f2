/*
 * Maps a shared screen in each direction separately: its addresses, state, end and sharer are read
 * from responses, while requests add the call's id.
 */
#include "common/Models/Calls/SharedScreen.h"

namespace kivo {

ObjectMapping SharedScreen::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings(
        {{"internal_url", "internalUrl"}, {"public_url", "publicUrl"}, {"state", "state"}, {"ended_at", "endedAt"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

ObjectMapping SharedScreen::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    // Requests map from property to key, so the source is a path through call to its modelId.
    mapping.addAttributeMapping(QStringLiteral("call.modelId"), QStringLiteral("call_id"));
    return mapping;
}

} // namespace kivo
