/*
 * Converts participation ids to variants and maps them into the request body.
 */
#include "common/Models/Calls/Call_Private_Speakers.h"

namespace kivo {

void Call_Private_Speakers::setParticipationIdList(const QList<qint64>& ids)
{
    QVariantList list;
    for (qint64 id : ids)
        list.append(id);
    setParticipationIds(list);
}

ObjectMapping Call_Private_Speakers::requestMapping() const
{
    // Starts from DravoModel's mapping, not CallParticipation's, so participation attributes are
    // not added here.
    ObjectMapping mapping = DravoModel::objectMapping().inverseMapping();
    mapping.addAttributeMapping(QStringLiteral("participationIds"), QStringLiteral("participation_ids"));
    return mapping;
}

} // namespace kivo
