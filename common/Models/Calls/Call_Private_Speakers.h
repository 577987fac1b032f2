#pragma once

// The common base of changing who speaks in a webinar: a POST of participation ids under the
// call's path, whose answer is read as call participations. Never sent itself (it has no
// resource).

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"

#include <QList>
#include <QVariantList>

#include <memory>

namespace kivo {

class Call_Private_Speakers : public CallParticipation {
    KIVO_MODEL(Call_Private_Speakers, CallParticipation)

public:
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)
    // The ids of the participations, sent as "participation_ids".
    KIVO_PROPERTY(QVariantList, participationIds, setParticipationIds)
    void setParticipationIdList(const QList<qint64>& ids);

    QString resourcePath() const override { return {}; }
    QString requestRootKeyPath() const override { return {}; }
    // The base request keys that have values, and "participation_ids".
    ObjectMapping requestMapping() const override;
};

} // namespace kivo
