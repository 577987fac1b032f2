#pragma once

// Asks the service to mute a participant. Sent without callbacks.

#include "common/Models/Calls/CallParticipation.h"

#include <memory>

namespace kivo {

class CallParticipation_Private_Mute : public DravoModel {
    KIVO_MODEL(CallParticipation_Private_Mute, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<CallParticipation>, callParticipation, setCallParticipation)

    QString resourcePath() const override
    {
        return QStringLiteral("/call_participations/:callParticipation.modelId/mute");
    }
};

} // namespace kivo
