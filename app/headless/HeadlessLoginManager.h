#pragma once

// The headless program's login manager: its devices are desktop devices, and the device of a
// sign-in subscribes its push channel with the listener's delegate, as the application's managers
// do with theirs.

#include "common/Services/KivoLoginManager.h"

#include <functional>
#include <memory>

namespace kivo {

class DravoModelDelegate;

class HeadlessLoginManager final : public KivoLoginManager {
public:
    // Hears the device channel's pushed records.
    void setPushDelegate(const std::shared_ptr<DravoModelDelegate>& delegate) { m_pushDelegate = delegate; }
    // Runs as the last step of every reset.
    void setResetHandler(std::function<void()> handler) { m_resetHandler = std::move(handler); }

    void setDevice(const std::shared_ptr<Device>& device) override;

protected:
    const ModelClass& deviceClass() override;
    void loginDidSucceed() override;
    void loginDidFailWithError(const DravoModelError& error) override;
    void resetApp() override;

private:
    std::weak_ptr<DravoModelDelegate> m_pushDelegate;
    std::function<void()> m_resetHandler;
};

} // namespace kivo
