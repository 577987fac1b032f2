#pragma once

// The report that the user has been idle on this computer for a number of seconds.

#include "common/Models/Account/DeviceAction.h"

namespace kivo {

class DeviceIdleAction : public DeviceAction {
    KIVO_MODEL(DeviceIdleAction, DeviceAction)

public:
    KIVO_PROPERTY(qint64, seconds, setSeconds)

    QString resourcePath() const override
    {
        return QStringLiteral("/profiles/:device.profile.modelId/osx_devices/:device.modelId/idle");
    }
    ObjectMapping objectMapping() const override
    {
        ObjectMapping mapping = DeviceAction::objectMapping();
        mapping.addAttributeMappings({{"seconds", "seconds"}});
        return mapping;
    }
};

} // namespace kivo
