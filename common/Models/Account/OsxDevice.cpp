/*
 * Connects the activity reporter to the service. The reporter hands over one report at a time
 * through sendReport(); the device turns it into an action record, saves it with itself as
 * delegate, and tells the reporter when the action has loaded or failed so that the queue can move
 * on. The reporter is made on first use and refers back to the device as its sender, so it must
 * not outlive it.
 */
#include "common/Models/Account/OsxDevice.h"

#include "common/Models/Account/DeviceAvailableAction.h"
#include "common/Models/Account/DeviceIdleAction.h"
#include "common/Models/Account/DeviceLockedAction.h"
#include "common/Models/Base/DravoModelError.h"
#include "platform/Log.h"
#include "push/Juggernaut/Juggernaut.h"

namespace kivo {

OsxDevice::OsxDevice() = default;

// stopUserIdleMonitoring() cannot serve here: it needs shared_from_this(), which throws once the
// last owner is gone.
OsxDevice::~OsxDevice()
{
    // The reporter's end stops its monitoring.
    m_reporter.reset();
}

void OsxDevice::setUserActivitySource(std::shared_ptr<UserActivitySource> source, std::shared_ptr<Clock> clock)
{
    // The old reporter goes with its source and clock, and the next use makes a new one.
    // Monitoring that was running stays stopped until it is started again.
    if (m_reporter) {
        m_reporter->stopUserIdleMonitoring();
        m_reporter.reset();
    }
    m_activitySource = std::move(source);
    m_clock = std::move(clock);
}

UserActivityReporter& OsxDevice::userActivityReporter()
{
    if (!m_reporter) {
        // A source made here is kept, so later calls use the same one.
        if (!m_activitySource)
            m_activitySource = UserActivitySource::makeInstalled();
        m_reporter = std::make_unique<UserActivityReporter>(static_cast<UserActivityReportSender&>(*this),
                                                            m_activitySource, m_clock);
    }
    return *m_reporter;
}

void OsxDevice::startUserIdleMonitoring()
{
    addDelegate(asDelegate());
    userActivityReporter().startUserIdleMonitoring();
}

void OsxDevice::stopUserIdleMonitoring()
{
    removeDelegate(asDelegate());
    // Tests the member instead of calling userActivityReporter(), which would make a reporter only
    // to stop it.
    if (m_reporter)
        m_reporter->stopUserIdleMonitoring();
}

bool OsxDevice::userIsIdle()
{
    return userActivityReporter().userIsIdle();
}

QList<UserActivityReport> OsxDevice::actionQueue()
{
    return userActivityReporter().actionQueue();
}

std::shared_ptr<DravoModelDelegate> OsxDevice::asDelegate()
{
    // Shares ownership with the device's existing pointers while pointing at its delegate base. A
    // shared_ptr made from the bare pointer would delete the device a second time.
    return std::shared_ptr<DravoModelDelegate>(shared_from_this(), static_cast<DravoModelDelegate*>(this));
}

void OsxDevice::sendPing()
{
    Juggernaut::sharedInstance()->sendPing();
}

void OsxDevice::sendReport(const UserActivityReport& report)
{
    std::shared_ptr<DeviceAction> action;
    switch (report.state) {
    case kUserIdleStateAvailable: action = std::make_shared<DeviceAvailableAction>(); break;
    case kUserIdleStateIdle: {
        auto idle = std::make_shared<DeviceIdleAction>();
        idle->setSeconds(report.seconds);
        action = idle;
        break;
    }
    case kUserIdleStateLocked: action = std::make_shared<DeviceLockedAction>(); break;
    default:
        // Never queued; the queue must not wait on it.
        userActivityReporter().actionDidLoad();
        return;
    }
    // The action's path takes the profile and device ids from this property, so it must be set
    // before save().
    action->setDevice(std::static_pointer_cast<Device>(shared_from_this()));
    action->setDelegate(asDelegate());
    action->save();
}

void OsxDevice::userIdleStateChanged(qint32 state)
{
    // The locked pointer keeps the delegate alive for the length of the call.
    if (const std::shared_ptr<OsxDeviceDelegate> delegate = m_idleDelegate.lock())
        delegate->userIdleStateChanged(*this, state);
}

void OsxDevice::didLoadObject(const ModelPtr& model, const ModelPtr& /*object*/)
{
    // The device is also its own delegate while monitoring, so other records' results can arrive
    // here; only a report's result moves the queue.
    if (std::dynamic_pointer_cast<DeviceAction>(model))
        userActivityReporter().actionDidLoad();
}

// Reports whose error the common handling consumed end here too, because DeviceAction forwards
// them; otherwise the queue would go on waiting for them.
void OsxDevice::didFailWithError(const ModelPtr& model, const DravoModelError& error)
{
    const QString underlying = error.underlyingError() ? error.underlyingError()->description() : QString();
    KLOG_ERROR("model failed; err=%s", qPrintable(underlying));
    // Only a report's end lets the next report go: the device's own requests are no part of the
    // queue.
    if (std::dynamic_pointer_cast<DeviceAction>(model))
        userActivityReporter().actionDidFail();
}

} // namespace kivo
