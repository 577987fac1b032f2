#pragma once

// Starts recording a call. Sent without callbacks; the call's recording flag comes with its next copy.

#include "common/Models/Calls/Call.h"

#include <memory>

namespace kivo {

class Call_Private_StartRecording : public DravoModel {
    KIVO_MODEL(Call_Private_StartRecording, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Call>, call, setCall)

    QString resourcePath() const override { return QStringLiteral("/calls/:call.modelId/start_recording"); }
};

} // namespace kivo
