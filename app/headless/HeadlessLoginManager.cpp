/*
 * Adds to the shared login flow what a headless run needs: the push delegate and the two managers
 * are attached to a newly set device, login results are logged, and a reset is passed on to the
 * owner's handler. Apart from deviceClass(), the overrides run the base class first and build on
 * the state it leaves.
 */
#include "app/headless/HeadlessLoginManager.h"

#include "common/Models/Account/Device.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/People/ProfileManager.h"
#include "platform/Log.h"

namespace kivo {

void HeadlessLoginManager::setDevice(const std::shared_ptr<Device>& device)
{
    KivoLoginManager::setDevice(device);
    // An equal device leaves the one already subscribed in place.
    if (!device || this->device() != device)
        return;
    // The delegate is held weakly: when its listener is gone, the managers below still get the
    // device.
    if (const std::shared_ptr<DravoModelDelegate> delegate = m_pushDelegate.lock())
        device->addDelegate(delegate);
    // The profile and conversations managers follow the pushed records of the device's channel,
    // which they subscribe.
    ProfileManager::sharedInstance()->setDevice(device);
    TextConversationsManager::sharedInstance()->setDevice(device);
}

const ModelClass& HeadlessLoginManager::deviceClass()
{
    return OsxDevice::staticModelClass();
}

void HeadlessLoginManager::loginDidSucceed()
{
    KivoLoginManager::loginDidSucceed();
    KLOG_INFO("login succeeded; device %s registered", device() ? qPrintable(device()->description()) : "(none)");
}

void HeadlessLoginManager::loginDidFailWithError(const DravoModelError& error)
{
    KivoLoginManager::loginDidFailWithError(error);
    KLOG_WARNING("error loading session: %s", qPrintable(error.errorMessage()));
}

void HeadlessLoginManager::resetApp()
{
    KivoLoginManager::resetApp();
    if (m_resetHandler)
        m_resetHandler();
}

} // namespace kivo
