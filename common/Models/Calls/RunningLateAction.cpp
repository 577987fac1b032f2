/*
 * Adds the late report's keys to the shared mapping; callId also fills its resource path.
 */
#include "common/Models/Calls/RunningLateAction.h"

namespace kivo {

ObjectMapping RunningLateAction::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"call_id", "callId"}, {"ring_in", "ringIn"}});
    return mapping;
}

} // namespace kivo
