#pragma once

// Pushed when recording of a call starts or stops.

#include "common/Models/Base/DravoModel.h"

#include <optional>

namespace kivo {

class RecordingEvent : public DravoModel {
    KIVO_MODEL(RecordingEvent, DravoModel)

public:
    // The call that is or was recorded.
    KIVO_PROPERTY(std::optional<qint64>, callId, setCallId)
    // The profile that started or stopped recording, and when.
    KIVO_PROPERTY(std::optional<qint64>, performedById, setPerformedById)
    KIVO_PROPERTY(QDateTime, performedAt, setPerformedAt)
    // 1: recording started, 2: recording stopped.
    KIVO_PROPERTY(int, action, setAction)

    ObjectMapping responseMapping() const override;
};

} // namespace kivo
