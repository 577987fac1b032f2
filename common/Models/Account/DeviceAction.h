#pragma once

// The base of the device's activity reports: a small record for one device, saved with POST to a
// path under the device and without a root key.

#include "common/Models/Account/Device.h"
#include "common/Models/Base/DravoModel.h"

namespace kivo {

class DeviceAction : public DravoModel {
    KIVO_MODEL(DeviceAction, DravoModel)

public:
    KIVO_PROPERTY(std::shared_ptr<Device>, device, setDevice)

protected:
    // A report the 403 rule took is still over for the device that waits on it: its delegate
    // hears of the failure.
    void commonErrorHandlingDidConsumeError(const DravoModelError& error) override;
};

} // namespace kivo
