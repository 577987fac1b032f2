#pragma once

// The report that the user is available on this computer.

#include "common/Models/Account/DeviceAction.h"

namespace kivo {

class DeviceAvailableAction : public DeviceAction {
    KIVO_MODEL(DeviceAvailableAction, DeviceAction)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/profiles/:device.profile.modelId/osx_devices/:device.modelId/available");
    }
};

} // namespace kivo
