#pragma once

// A new meeting ID that opens a webinar.

#include "common/Models/Meetings/ExclusiveConferenceBridge.h"

namespace kivo {

class WebinarConferenceBridge : public ExclusiveConferenceBridge {
    KIVO_MODEL(WebinarConferenceBridge, ExclusiveConferenceBridge)

public:
    QString resourcePath() const override { return QStringLiteral("/webinar_conference_bridges"); }
};

} // namespace kivo
