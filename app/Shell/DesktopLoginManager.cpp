/*
 * Passes a device that the base class has taken over on to the profile and conversations managers,
 * and lets a reset end with the stored handler.
 */
#include "app/Shell/DesktopLoginManager.h"

#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/People/ProfileManager.h"

namespace kivo {

void DesktopLoginManager::setDevice(const std::shared_ptr<Device>& device)
{
    // The base class goes first because the check below asks which device it kept; a null device
    // is not passed on.
    KivoLoginManager::setDevice(device);
    // An equal device leaves the one already followed in place.
    if (!device || this->device() != device)
        return;
    ProfileManager::sharedInstance()->setDevice(device);
    TextConversationsManager::sharedInstance()->setDevice(device);
}

const ModelClass& DesktopLoginManager::deviceClass()
{
    return OsxDevice::staticModelClass();
}

void DesktopLoginManager::resetApp()
{
    KivoLoginManager::resetApp();
    if (m_resetHandler)
        m_resetHandler();
}

} // namespace kivo
