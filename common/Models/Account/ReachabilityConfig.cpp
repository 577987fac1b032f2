/*
 * Maps the service's answer onto the record; only "audio_ws_url" differs from the name of its
 * property, audioWebsocketUrl.
 */
#include "common/Models/Account/ReachabilityConfig.h"

namespace kivo {

ObjectMapping ReachabilityConfig::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings(
        {{"audio", "audio"}, {"audio_ws_url", "audioWebsocketUrl"}, {"push", "push"}, {"screen", "screen"}});
    return mapping;
}

} // namespace kivo
