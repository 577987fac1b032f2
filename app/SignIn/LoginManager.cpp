#include "app/SignIn/LoginManager.h"

#include "app/Chat/AlertManager.h"
#include "app/Contacts/OnboardingTaskManager.h"
#include "app/MainWindow/MainWindowController.h"
#include "app/Media/CallAudioClientAdapter.h"
#include "app/Navigator/NavigatorViewController.h"
#include "app/UIKit/KivoAlert.h"
#include "app/UIKit/Localization.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/ReachabilityConfig.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Services/ModelErrorAlert.h"
#include "common/Utilities/Alert.h"
#include "media/audio_client/client/AudioClient.h"
#include "media/media_client/video_client/client/VideoClient.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

namespace kivo {
namespace {

// Shown application-modal on its own; the alert deletes itself once it ends.
void showModalAlert(KivoAlert* alert, std::function<void(int)> done = nullptr)
{
    alert->beginSheetModalForWindow(nullptr, [alert, done = std::move(done)](int returnCode) {
        alert->deleteLater();
        if (done)
            done(returnCode);
    });
}

} // namespace

LoginManager::LoginManager() = default;

LoginManager::~LoginManager()
{
    if (m_dravoModel403Observer)
        NotificationCenter::defaultCenter().removeObserver(m_dravoModel403Observer);
}

std::shared_ptr<LoginManager> LoginManager::sharedInstance()
{
    static const std::shared_ptr<LoginManager> instance = std::make_shared<LoginManager>();
    return instance;
}

const ModelClass& LoginManager::deviceClass()
{
    return OsxDevice::staticModelClass();
}

void LoginManager::loginDidSucceed()
{
    KivoLoginManager::loginDidSucceed();

    // The network diagnostics test the addresses of this configuration; without it they do not
    // run, which nobody needs to hear about.
    auto config = std::make_shared<ReachabilityConfig>();
    std::weak_ptr<KivoLoginManager> weakSelf = weak_from_this();
    config->findWithSuccess(
        [weakSelf](const ModelPtr& loaded, const ModelList&) {
            const auto self = std::static_pointer_cast<LoginManager>(weakSelf.lock());
            const auto reachability = std::dynamic_pointer_cast<ReachabilityConfig>(loaded);
            if (!self || !reachability)
                return;
            self->m_reachabilityConfig = reachability;
            if (self->m_reachabilityConfigHandler)
                self->m_reachabilityConfigHandler(reachability);
        },
        [](const DravoModelError&) {});

    if (m_dravoModel403Observer)
        return;
    m_dravoModel403Observer = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(KivoNotificationDravoModel403Response), nullptr, DispatchQueue::main(),
        [weakSelf](const Notification&) {
            if (const auto self = std::static_pointer_cast<LoginManager>(weakSelf.lock()))
                self->showUnauthorizedAlert();
        });
}

void LoginManager::showUnauthorizedAlert()
{
    if (m_unauthorizedAlert && m_unauthorizedAlert->isVisible())
        return;
    auto* alert = new KivoAlert;
    m_unauthorizedAlert = alert;
    alert->setMessageText(applicationString("Unauthorized to connect to Kivo."));
    alert->setInformativeText(applicationString("Please sign in again."));
    alert->addButtonWithTitle(applicationString("OK"));
    showModalAlert(alert);
}

void LoginManager::loginDidFailWithError(const DravoModelError& error)
{
    KivoLoginManager::loginDidFailWithError(error);
    const std::optional<Error> underlying = error.underlyingError();
    KLOG_WARNING("error loading session: %s", qPrintable(underlying ? underlying->description() : QString()));

    if (error.isHTTPForcedUpgrade()) {
        hangUpActiveCall();
        // This platform's packages are updated by the system's package manager; there is no
        // updater of our own to ask.
        KLOG_INFO("the service asks for a newer version of the application");
        showModelErrorAlert(error);
    } else if (error.isProfileRestrictedOnDeviceError()) {
        showRestrictedDeviceAlert(error.clientTokenToEnable());
    }
}

void LoginManager::showRestrictedDeviceAlert(const QString& deviceToken)
{
    auto* alert = new KivoAlert;
    alert->setMessageText(applicationString("Restricted Device"));
    alert->setInformativeText(
        applicationString("Your administrator has configured this device to restrict you from using Kivo on it.\n\n"
                          "To enable this device, contact your Kivo administrator with the following Device ID: %1")
            .arg(deviceToken));
    alert->addButtonWithTitle(applicationString("OK"));
    // Without a device ID there is nothing to copy.
    if (!deviceToken.isEmpty())
        alert->addButtonWithTitle(applicationString("Copy ID"));
    showModalAlert(alert, [deviceToken](int returnCode) {
        if (returnCode != AlertSecondButtonReturn)
            return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(deviceToken);
    });
}

void LoginManager::setSession(const std::shared_ptr<Profile>& session)
{
    KivoLoginManager::setSession(session);
    if (m_sessionHandler)
        m_sessionHandler(session);
}

void LoginManager::setDevice(const std::shared_ptr<Device>& device)
{
    KivoLoginManager::setDevice(device);
    TextConversationsManager::sharedInstance()->setDevice(device);
    ProfileManager::sharedInstance()->setDevice(device);
    if (m_deviceHandler)
        m_deviceHandler(device);
    if (const auto desktop = std::dynamic_pointer_cast<OsxDevice>(device))
        desktop->startUserIdleMonitoring();
}

void LoginManager::resetApp()
{
    // The call left and the call windows closed before the signed-out user's windows go.
    if (const std::shared_ptr<CallManager> calls = MainWindowController::callManager())
        calls->reset();
    KivoLoginManager::resetApp();
    if (std::shared_ptr<NotificationObserver> observer = std::move(m_dravoModel403Observer)) {
        m_dravoModel403Observer.reset();
        // A reset caused by a 403 runs while that notification is being delivered, possibly before
        // this observer's turn: the registration ends on the next turn of the main queue, so the
        // refusal that signed the user out is still announced.
        DispatchQueue::main()->async([observer] { NotificationCenter::defaultCenter().removeObserver(observer); });
    }
    Session::setCurrentSession(nullptr);
    // The signed-out user's rooms leave the Room menu before the main window closes.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        main->updateRecentRoomsMenuItemsWithRooms({});
    ProfileManager::sharedInstance()->reset();
    OnboardingTaskManager::sharedManager().reset();
    NavigatorViewController::clearTabs();
    // The member editor opened from the shown room's roster goes with the signed-out user.
    if (MainWindowController* main = MainWindowController::currentMainWindowController())
        if (ChatView* chatView = main->chatView())
            chatView->closeEditMemberWindow();
    AlertManager::sharedInstance().reset();
    if (const auto desktop = std::dynamic_pointer_cast<OsxDevice>(device()))
        desktop->stopUserIdleMonitoring();
    setDevice(nullptr);
    // Closes the main window and the other windows of the signed-out user, then shows sign-in.
    if (m_showSignInWindow)
        m_showSignInWindow();
    clearUserDefaults();
}

QStringList LoginManager::userDefaultsKeysToClear()
{
    return {QStringLiteral("ScheduleMeetingApplication"),
            QStringLiteral("kDoNotNotifyForAllCallEvents"),
            QStringLiteral("SelectedDialIns"),
            QStringLiteral("IsAdHocMeetingUseOneTimeMeetingId"),
            QStringLiteral("UserAlwaysUseAudioValue"),
            QStringLiteral("IsScheduleCallUseOneTimePinMeetingId"),
            localizedUserDefaultsKey(kBeingConferenceRoomModeKey),
            localizedUserDefaultsKey(kConferenceRoomModePopingOutVideoKey),
            localizedUserDefaultsKey(kSuppressAllNotificationsWhileScreenSharingKey),
            QStringLiteral("com.kivo.prefs.SavedFontSize")};
}

void LoginManager::clearUserDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (const QString& key : userDefaultsKeysToClear())
        defaults.removeObjectForKey(key);
    // The microphone and speaker the user chose; without an audio client (its engine could not be
    // made at launch) there is nobody who keeps them. And the camera the user chose.
    if (const auto audio = std::dynamic_pointer_cast<CallAudioClientAdapter>(CallAudioClient::sharedInstance()))
        audio->audioClient()->clearSavedDevices();
    video::VideoClient::clearSavedDevice();
}

} // namespace kivo
