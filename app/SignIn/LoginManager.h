#pragma once

// The desktop application's login manager: the record library's manager with the application's
// reactions at its extension points. After a sign-in it loads the service's reachability
// configuration and starts watching for HTTP 403 refusals, which it announces with the
// "Unauthorized to connect to Kivo." alert (one registration per signed-in period). A refused
// sign-in is logged; a forced upgrade hangs up the call and shows the error's alert; a restricted
// device shows its device ID with "Copy ID" to the clipboard. The device goes to the conversations
// and profile managers and watches the user's activity. A reset empties the main window's recent
// rooms and closes the member editor of its chat view's room roster before that window closes,
// ends on the sign-in window and
// clears the signed-in user's preferences (clearUserDefaults, exact key list in the source) and
// the microphone and speaker the user chose (through the audio client installed at launch) and
// the camera the user chose (the video client's saved camera).
//
// One per process (sharedInstance); tests may make their own. Main thread only. Alerts are shown
// application-modal without blocking the event loop. Nothing here logs a password or a token
// other than the device token the service asks the user to pass on.

#include "common/Services/KivoLoginManager.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

namespace kivo {

class KivoAlert;
class NotificationObserver;
class ReachabilityConfig;

class LoginManager : public KivoLoginManager {
public:
    LoginManager();
    ~LoginManager() override;

    static std::shared_ptr<LoginManager> sharedInstance();

    // What the application does to show the sign-in window (closing the main window and the other
    // per-user windows first); the last visible step of every reset.
    void setShowSignInWindowHandler(std::function<void()> handler) { m_showSignInWindow = std::move(handler); }

    // Who else takes the session, the device and each loaded reachability configuration (the
    // shell's notifications and diagnostics).
    void setSessionHandler(std::function<void(const std::shared_ptr<Profile>&)> handler)
    {
        m_sessionHandler = std::move(handler);
    }
    void setDeviceHandler(std::function<void(const std::shared_ptr<Device>&)> handler)
    {
        m_deviceHandler = std::move(handler);
    }
    void setReachabilityConfigHandler(std::function<void(const std::shared_ptr<ReachabilityConfig>&)> handler)
    {
        m_reachabilityConfigHandler = std::move(handler);
    }

    void setSession(const std::shared_ptr<Profile>& session) override;
    void setDevice(const std::shared_ptr<Device>& device) override;

    // Forgets the signed-in user's preferences: the keys below and the audio client's saved
    // microphone and speaker, nothing else.
    static void clearUserDefaults();
    // The keys clearUserDefaults removes, in its order (three pass through the strings table).
    static QStringList userDefaultsKeysToClear();

    // The "Unauthorized to connect to Kivo." alert, unless it is on screen already: one refusal
    // reaches both the signed-in period's observer and a sign-in window waiting on its login.
    void showUnauthorizedAlert();

    // The registration for the 403 alert; null while none is kept.
    std::shared_ptr<NotificationObserver> dravoModel403Observer() const { return m_dravoModel403Observer; }
    // The reachability configuration loaded after the last sign-in, for the network diagnostics.
    std::shared_ptr<ReachabilityConfig> reachabilityConfig() const { return m_reachabilityConfig; }

protected:
    const ModelClass& deviceClass() override;
    void loginDidSucceed() override;
    void loginDidFailWithError(const DravoModelError& error) override;
    void resetApp() override;

private:
    void showRestrictedDeviceAlert(const QString& deviceToken);

    std::shared_ptr<NotificationObserver> m_dravoModel403Observer;
    std::shared_ptr<ReachabilityConfig> m_reachabilityConfig;
    std::function<void()> m_showSignInWindow;
    std::function<void(const std::shared_ptr<Profile>&)> m_sessionHandler;
    std::function<void(const std::shared_ptr<Device>&)> m_deviceHandler;
    std::function<void(const std::shared_ptr<ReachabilityConfig>&)> m_reachabilityConfigHandler;
    QPointer<KivoAlert> m_unauthorizedAlert;
};

} // namespace kivo
