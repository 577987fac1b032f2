#pragma once

// The client's login manager until the sign-in window brings the application's own: its devices
// are desktop devices, the profile and conversations managers follow the channel of the device a
// sign-in registers, and a reset of the application (sign-out, refusal) runs the reset handler.
// Main thread only.

#include "common/Utilities/KivoLoginManager.h"

#include <functional>

namespace kivo {

class DesktopLoginManager final : public KivoLoginManager {
public:
    void setResetHandler(std::function<void()> handler) { m_resetHandler = std::move(handler); }

    void setDevice(const std::shared_ptr<Device>& device) override;

protected:
    const ModelClass& deviceClass() override;
    void resetApp() override;

private:
    std::function<void()> m_resetHandler;
};

} // namespace kivo
