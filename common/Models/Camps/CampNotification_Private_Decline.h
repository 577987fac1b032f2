/*
 * Holds the notification whose modelId completes the request path. CampNotification::decline()
 * sets it and the delegate before saving; without it the path has no id to use.
 */
#pragma once

// Declines a camp notification.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Camps/CampNotification.h"

#include <memory>

namespace kivo {

class CampNotification_Private_Decline : public DravoModel {
    KIVO_MODEL(CampNotification_Private_Decline, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<CampNotification>, campNotification, setCampNotification)

    QString resourcePath() const override
    {
        return QStringLiteral("/camp_notifications/:campNotification.modelId/decline");
    }
};

} // namespace kivo
