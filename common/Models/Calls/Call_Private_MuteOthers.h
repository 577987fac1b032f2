#pragma once

// Mutes every participant of a call but the user. Sent without callbacks.

#include "common/Models/Calls/Call.h"

#include <memory>

namespace kivo {

class Call_Private_MuteOthers : public DravoModel {
    KIVO_MODEL(Call_Private_MuteOthers, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)

    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/mute_others"); }
};

} // namespace kivo
