#pragma once

// The desktop device of this application. Besides registering the installation it watches the
// user's activity on this computer (input idle time, screen lock, activity in the application) and
// reports each change to the service: available, idle for a number of seconds, or locked. The
// reports go out one at a time, in order; each available report also pings the push channel.
//
// Main thread only.

#include "common/Models/Account/Device.h"
#include "common/Models/Base/DravoModelDelegate.h"
#include "common/Utilities/UserActivityReporter.h"

#include <memory>

namespace kivo {

class Clock;
class OsxDevice;
class UserActivitySource;

class OsxDeviceDelegate {
public:
    virtual ~OsxDeviceDelegate() = default;
    // The user idle state changed: 1 available, 2 idle, 3 locked.
    virtual void userIdleStateChanged(OsxDevice& device, qint32 state) { (void)device, (void)state; }
};

class OsxDevice : public Device, public DravoModelDelegate, private UserActivityReportSender {
    KIVO_MODEL(OsxDevice, Device)

public:
    OsxDevice();
    ~OsxDevice() override;

    QString resourcePath() const override { return QStringLiteral("/profiles/:profile.modelId/osx_devices"); }
    QString requestRootKeyPath() const override { return QStringLiteral("osx_device"); }

    // Where the user's activity is read, and the clock of the idle-time polling. Unless set before
    // the monitoring starts: this desktop's own, and the system clock.
    void setUserActivitySource(std::shared_ptr<UserActivitySource> source, std::shared_ptr<Clock> clock = nullptr);

    // Makes the device one of its own delegates, then starts the idle-time polling, the input
    // event monitoring and the screen-lock monitoring. Stop undoes it in the reverse order; the
    // device's end stops it too.
    void startUserIdleMonitoring();
    void stopUserIdleMonitoring();

    // The activity reporting itself: state, queue, and the single steps.
    UserActivityReporter& userActivityReporter();
    bool userIsIdle();
    QList<UserActivityReport> actionQueue();

    std::weak_ptr<OsxDeviceDelegate> idleDelegate() const { return m_idleDelegate; }
    void setIdleDelegate(const std::weak_ptr<OsxDeviceDelegate>& delegate) { m_idleDelegate = delegate; }

    // The device as the delegate of its activity reports (and of itself).
    void didLoadObject(const ModelPtr& model, const ModelPtr& object) override;
    void didFailWithError(const ModelPtr& model, const DravoModelError& error) override;

private:
    void sendPing() override;
    void sendReport(const UserActivityReport& report) override;
    void userIdleStateChanged(qint32 state) override;

    std::shared_ptr<DravoModelDelegate> asDelegate();

    std::shared_ptr<UserActivitySource> m_activitySource;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<UserActivityReporter> m_reporter;
    std::weak_ptr<OsxDeviceDelegate> m_idleDelegate;
};

} // namespace kivo
