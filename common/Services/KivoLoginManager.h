#pragma once

// Signs the user in and out. A password, a saved session token or the answer of a single sign-on
// becomes the current session, then this computer's device record is registered, the push
// channel is pointed at the relay that record names, and the result is announced. A guest's
// meeting ID becomes a guest session with the push device of its answer. Logout, and any request
// the service refuses with HTTP 403, take the application back to its signed-out state.
//
// The application subclasses the manager once and fills its extension points (device class,
// success, failure, reset); it also extends setSession, setDevice and logout, calling these.
//
// Main thread only: every operation is called there and every callback runs there. A login
// asked for while one is under way is dropped without a callback. The manager is held by a
// std::shared_ptr; answers that arrive after its end are dropped.

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

class AnonymousSession;
class Device;
class DravoModelError;
class ModelClass;
class NotificationObserver;
class Profile;

inline constexpr const char* KivoLoginManagerLoginSuccessfulNotification =
    "KivoLoginManagerLoginSuccessfulNotification";
inline constexpr const char* KivoLoginManagerLogoutSuccessfulNotification =
    "KivoLoginManagerLogoutSuccessfulNotification";
// Failures of the manager's own making.
inline constexpr const char* KivoLoginManagerErrorDomain = "KivoLoginManagerErrorDomain";
// No device record can be registered: there is no current session or no device token.
inline constexpr int KivoLoginManagerErrorNoDevice = 1;

class KivoLoginManager : public std::enable_shared_from_this<KivoLoginManager> {
public:
    using SuccessBlock = std::function<void()>;
    using FailureBlock = std::function<void(const DravoModelError& error)>;
    using AnonymousSuccessBlock = std::function<void(const std::shared_ptr<AnonymousSession>& session)>;
    // The error, then a title and a message for the user; either text may be null.
    using AnonymousFailureBlock =
        std::function<void(const DravoModelError& error, const QString& title, const QString& message)>;

    // Starts following the service's 403 refusals for the manager's whole life.
    KivoLoginManager();
    virtual ~KivoLoginManager();
    KivoLoginManager(const KivoLoginManager&) = delete;
    KivoLoginManager& operator=(const KivoLoginManager&) = delete;

    // Logins. Each ends in exactly one of its callbacks, unless it was dropped.
    void loginWithEmail(const QString& email, const QString& password, SuccessBlock success, FailureBlock failure);
    void loginWithToken(const QString& token, SuccessBlock success, FailureBlock failure);
    void loginWithSSOURL(const QUrl& url, SuccessBlock success, FailureBlock failure);
    // With the settings store's session token when there is one, else with its e-mail and
    // password; with neither nothing happens (callers ask hasLoginCredentials first).
    void loginUsingSavedCredentialsWithSuccess(SuccessBlock success, FailureBlock failure);
    // A guest joins the meeting with this meeting ID under this name.
    void createAnonymousSessionWithPasscode(const QString& passcode, const QString& fullName,
                                            AnonymousSuccessBlock success, AnonymousFailureBlock failure);

    // The two steps every login shares. The session: POST "/v2/sessions", made current, then the
    // device. The device: this computer's record registered for the current session's profile.
    void createSessionWithSuccess(SuccessBlock success, FailureBlock failure);
    void createDeviceWithSuccess(SuccessBlock success, FailureBlock failure);

    // Hangs up an active call, forgets the password, disables the device record or deletes the
    // session (each of which ends in the reset), and disconnects the push channel.
    virtual void logout();
    void logoutAnonymousSession();
    // Answers whether a device record is being disabled; the reset follows its end.
    bool disableDevice();
    // DELETE of the current session, then the reset; the reset at once when there is none.
    void deleteSession();

    bool hasLoginCredentials() const;
    bool isLoggedIn() const;
    bool canLogout() const;
    bool isLoggingIn() const { return m_isLoggingIn; }
    bool isReAuthenticating() const { return m_isReAuthenticating; }

    // The process's current session (a guest's profile while a guest is in a meeting).
    std::shared_ptr<Profile> session() const;
    // The one before leaves its push channel and loses its delegates.
    virtual void setSession(const std::shared_ptr<Profile>& session);
    std::shared_ptr<Device> device() const { return m_device; }
    // A device that is not the current one replaces it; the one before leaves its push channel,
    // loses its delegates and stops watching the user's activity.
    virtual void setDevice(const std::shared_ptr<Device>& device);
    std::shared_ptr<AnonymousSession> anonymousSession() const { return m_anonymousSession; }

    // The push client follows the device's channel, through the settings' relay.
    static void configurePushChannel(const Device& device);

protected:
    // Extension points.
    // The class of new device records; the application's is its desktop device.
    virtual const ModelClass& deviceClass();
    // At the end of every completed login, before the login-successful notification.
    virtual void loginDidSucceed() { }
    // For every failed login, before its flags are cleared and its failure callback runs.
    virtual void loginDidFailWithError(const DravoModelError& error) { (void)error; }
    // The last step of every reset.
    virtual void resetApp() { }
    // The first step of logout: hangs up the active call while one is in progress.
    virtual void hangUpActiveCall();
    // During the reset: the conversations manager and the local archive forget the signed-out
    // user. An override calls the base.
    virtual void resetConversationsAndLocalArchive();

    // Back to the signed-out state, in this order: authorization cleared, session and device
    // released, session cookie deleted, conversations and archive reset, logout notification,
    // saved session token removed, the profile manager reset and without a device, resetApp. A
    // login under way is abandoned.
    void reset();

private:
    // Why a guest may not join the meeting of the guest session: a title and a message for the
    // user, or none when the guest may join.
    struct GuestRefusal {
        QString title;
        QString message;
    };
    static std::optional<GuestRefusal> guestRefusalForSession(const AnonymousSession& session);

    // The failure callback of a login: the failure end, then `failure`.
    FailureBlock failedLogin(FailureBlock failure);
    void failureEnd(const DravoModelError& error);
    void successEnd();
    void loginEnd();
    std::shared_ptr<Device> newDevice();
    void postNotification(const char* name);

    bool m_isLoggingIn = false;
    bool m_isReAuthenticating = false;
    std::shared_ptr<Device> m_device;
    std::shared_ptr<AnonymousSession> m_anonymousSession;
    std::shared_ptr<Device> m_deviceBeingCreated;
    std::vector<std::shared_ptr<Device>> m_devicesToDisable;
    std::shared_ptr<NotificationObserver> m_forbiddenObserver;
};

} // namespace kivo
