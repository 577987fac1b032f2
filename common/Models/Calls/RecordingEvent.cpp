/*
 * Extends the base response mapping with the event's own keys; callId and performedById are
 * optional and can stay unset.
 */
#include "common/Models/Calls/RecordingEvent.h"

namespace kivo {

ObjectMapping RecordingEvent::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({
        {"call_id", "callId"},
        {"performed_by_id", "performedById"},
        {"performed_at", "performedAt"},
        {"action", "action"},
    });
    return mapping;
}

} // namespace kivo
