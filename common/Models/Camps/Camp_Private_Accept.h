#pragma once

// Accepts a camp. The answer is a camp notification.

#include "common/Models/Camps/CampNotification.h"

namespace kivo {

class Camp_Private_Accept : public CampNotification {
    KIVO_MODEL(Camp_Private_Accept, CampNotification)

public:
    QString resourcePath() const override { return QStringLiteral("/camps/:camp.modelId/accept"); }
};

} // namespace kivo
