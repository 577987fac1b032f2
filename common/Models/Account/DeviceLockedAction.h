#pragma once

// The report that the user has locked the screen of this computer.

#include "common/Models/Account/DeviceAction.h"

namespace kivo {

class DeviceLockedAction : public DeviceAction {
    KIVO_MODEL(DeviceLockedAction, DeviceAction)

public:
    QString resourcePath() const override
    {
        return QStringLiteral("/profiles/:device.profile.modelId/osx_devices/:device.modelId/locked");
    }
};

} // namespace kivo
