#pragma once

// Accepts a camp notification. The answer is a camp notification.

#include "common/Models/Camps/CampNotification.h"

#include <memory>

namespace kivo {

class CampNotification_Private_Accept : public CampNotification {
    KIVO_MODEL(CampNotification_Private_Accept, CampNotification)

public:
    KIVO_PROPERTY(std::shared_ptr<CampNotification>, campNotification, setCampNotification)

    QString resourcePath() const override
    {
        return QStringLiteral("/camp_notifications/:campNotification.modelId/accept");
    }
};

} // namespace kivo
