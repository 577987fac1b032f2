#pragma once

// The participations of a call that are not speakers: a GET of the list, read as call
// participations.

#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"

#include <memory>

namespace kivo {

class Call_Private_Non_Speakers : public CallParticipation {
    KIVO_MODEL(Call_Private_Non_Speakers, CallParticipation)

public:
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)

    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/non_speakers"); }
    QString requestRootKeyPath() const override { return {}; }
};

} // namespace kivo
