/*
 * Reads a video connection's state, duplex value and profile from a response; the profile is
 * mapped by its class as a nested model.
 */
#include "common/Models/Calls/VideoConnection.h"

namespace kivo {

ObjectMapping VideoConnection::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    mapping.addAttributeMappings({{"state", "state"}, {"duplex", "duplex"}});
    mapping.addRelationshipMapping(QStringLiteral("profile"), QStringLiteral("profile"), Profile::staticModelClass());
    return mapping;
}

} // namespace kivo
