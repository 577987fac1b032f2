#pragma once

// The report that the user will join a call late: made by the call manager with the call's id and
// the delay, and created on the service. A participation lists the reports made for it.

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class RunningLateAction : public DravoModel {
    KIVO_MODEL(RunningLateAction, DravoModel)

public:
    KIVO_PROPERTY(std::optional<qint64>, callId, setCallId)
    // Seconds until the user joins.
    KIVO_PROPERTY(std::optional<qint64>, ringIn, setRingIn)

    QString resourcePath() const override { return QStringLiteral("/calls/:callId/running_late_actions"); }
    QString requestRootKeyPath() const override { return QStringLiteral("running_late_action"); }
    // The base keys, "call_id" and "ring_in", both ways.
    ObjectMapping objectMapping() const override;
};

} // namespace kivo
