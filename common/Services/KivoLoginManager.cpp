/*
 * Takes a user from credentials to a registered device and out again. A login prepares the cookie
 * or the credentials, saves a session, makes it current and then registers the device; success and
 * failure both finish in loginEnd(), which frees the manager for the next login. Logout disables
 * the device, deletes the session and clears the local state in reset(), going on to the next step
 * whether a request succeeds or fails. Guests share the current session, the cookie and the push
 * channel but follow a shorter path. Answers that touch the manager pass through whileAlive().
 */
#include "common/Services/KivoLoginManager.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Account/AnonymousSession.h"
#include "common/Models/Account/Device.h"
#include "common/Models/Account/OsxDevice.h"
#include "common/Models/Account/SSOSession.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Calls/Call.h"
#include "common/Models/Calls/CallParticipation.h"
#include "common/Models/Conversations/TextConversationsManager.h"
#include "common/Models/Meetings/AnonymousMeeting.h"
#include "common/Models/People/ProfileManager.h"
#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "push/Juggernaut/Juggernaut.h"

#include <algorithm>

namespace kivo {
namespace {

std::shared_ptr<DravoSettings> settings()
{
    return DravoSettings::settings();
}

// Runs `work` with the manager while it still exists; request answers may outlive it.
template <typename Work>
auto whileAlive(const std::weak_ptr<KivoLoginManager>& manager, Work work)
{
    // The manager is held weakly, so a pending request does not keep it alive, but once locked it
    // lives until `work` returns. If it is already gone the answer is dropped, and the caller's
    // block inside `work` is not run either.
    return [manager, work = std::move(work)](auto&&... arguments) {
        if (const std::shared_ptr<KivoLoginManager> alive = manager.lock())
            work(*alive, std::forward<decltype(arguments)>(arguments)...);
    };
}

} // namespace

KivoLoginManager::KivoLoginManager()
{
    // Delivered on the main queue, where the manager lives and ends; the registration goes with
    // the manager, so no late delivery reaches it.
    m_forbiddenObserver = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(KivoNotificationDravoModel403Response), nullptr, DispatchQueue::main(),
        [this](const Notification& notification) {
            KLOG_INFO("reset app due to received 403 notification: %s", qPrintable(notification.name()));
            reset();
        });
}

KivoLoginManager::~KivoLoginManager()
{
    NotificationCenter::defaultCenter().removeObserver(m_forbiddenObserver);
}

// Logins

void KivoLoginManager::loginWithEmail(const QString& email, const QString& password, SuccessBlock success,
                                      FailureBlock failure)
{
    // A login requested while another is under way is dropped silently: neither block is called.
    // loginEnd() clears the flag again.
    if (m_isLoggingIn)
        return;
    m_isLoggingIn = true;
    // Nothing of an earlier sign-in may go along with the new one. Clearing the device also makes
    // createDeviceWithSuccess() build a fresh one instead of saving the earlier user's again.
    DravoModel::deleteCurrentSessionCookie();
    setDevice(nullptr);
    DravoModel::setUsername(email, password);

    createSessionWithSuccess(
        [email, success = std::move(success)] {
            const std::shared_ptr<DravoSettings> store = settings();
            // The e-mail is kept for the next start; the password never is: the session token
            // signs in from now on.
            store->setEmail(email);
            // Switched on at the first sign-in only, so a user who turns it off later keeps that
            // choice at the next login.
            if (store->isUserFirstTimeSignIn())
                store->setStartOnLogin(true);
            store->save();
            if (success)
                success();
        },
        whileAlive(
            weak_from_this(),
            [email, password, failure = std::move(failure)](KivoLoginManager& self, const DravoModelError& error) {
                if (error.isEmailNeedsVerificationError() || error.isProfileRestrictedOnDeviceError()) {
                    // So that the same login can be repeated once the address is verified or the
                    // device allowed.
                    const std::shared_ptr<DravoSettings> store = settings();
                    store->setEmail(email);
                    store->setPassword(password);
                    store->save();
                }
                // Ends the login before the caller hears of the failure, so the caller's block may
                // start another login at once.
                self.failureEnd(error);
                if (failure)
                    failure(error);
            }));
}

void KivoLoginManager::loginWithToken(const QString& token, SuccessBlock success, FailureBlock failure)
{
    if (m_isLoggingIn)
        return;
    m_isLoggingIn = true;
    // The token becomes the session cookie and takes the place of user name and password in the
    // request that follows.
    DravoModel::setCurrentSessionCookie(token);
    createSessionWithSuccess(std::move(success), failedLogin(std::move(failure)));
}

void KivoLoginManager::loginUsingSavedCredentialsWithSuccess(SuccessBlock success, FailureBlock failure)
{
    // Dropped like any other login while one is under way, which keeps the one under way from
    // being taken for a re-authentication.
    if (m_isLoggingIn)
        return;
    // Set before the login starts, because failureEnd() decides by this flag whether the saved
    // sign-in survives an error.
    m_isReAuthenticating = true;
    const std::shared_ptr<DravoSettings> store = settings();
    const QString token = store->sessionToken();
    // A saved token is preferred; the e-mail address and password are tried only when there is
    // none, not as a second attempt after a refused token.
    if (!token.isEmpty()) {
        loginWithToken(token, std::move(success), std::move(failure));
        return;
    }
    const QString email = store->email();
    const QString password = store->password();
    if (!email.isEmpty() && !password.isEmpty()) {
        loginWithEmail(email, password, std::move(success), std::move(failure));
        return;
    }
    // With nothing saved no request goes out and neither block runs. hasLoginCredentials() tells a
    // caller beforehand whether this would happen.
    m_isReAuthenticating = false;
}

void KivoLoginManager::loginWithSSOURL(const QUrl& url, SuccessBlock success, FailureBlock failure)
{
    if (m_isLoggingIn)
        return;
    m_isLoggingIn = true;
    auto ssoSession = std::make_shared<SSOSession>();
    ssoSession->setURL(url);
    // One wrapped block serves both requests, the session's and the device's, so a failure of
    // either ends the login.
    const FailureBlock failed = failedLogin(std::move(failure));
    ssoSession->saveWithSuccess(whileAlive(weak_from_this(),
                                           [success = std::move(success), failed](
                                               KivoLoginManager& self, const std::shared_ptr<SSOSession>& session) {
                                               const std::shared_ptr<DravoSettings> store = settings();
                                               // An address and password from an earlier login are
                                               // cleared, so that
                                               // loginUsingSavedCredentialsWithSuccess() cannot
                                               // fall back on them after a single sign-on.
                                               store->setEmail(QString());
                                               store->setPassword(QString());
                                               if (store->isUserFirstTimeSignIn())
                                                   store->setStartOnLogin(true);
                                               store->save();
                                               // setSession() also takes the subscription and the
                                               // delegates from a previous session before replacing
                                               // it.
                                               self.setSession(session);
                                               self.createDeviceWithSuccess(success, failed);
                                           }),
                                failed);
}

KivoLoginManager::FailureBlock KivoLoginManager::failedLogin(FailureBlock failure)
{
    // The result is never an empty block, even when the caller passes none, so the login is ended
    // also when nobody listens for the failure.
    return whileAlive(weak_from_this(),
                      [failure = std::move(failure)](KivoLoginManager& self, const DravoModelError& error) {
                          self.failureEnd(error);
                          if (failure)
                              failure(error);
                      });
}

// The shared steps

void KivoLoginManager::createSessionWithSuccess(SuccessBlock success, FailureBlock failure)
{
    auto session = std::make_shared<Session>();
    // The answer's handler holds the session, which keeps it alive until the answer arrives.
    // `success` is not called here but passed on, since a login counts as done only when the
    // device is registered too.
    session->saveWithSuccess(whileAlive(weak_from_this(),
                                        [session, success = std::move(success),
                                         failure](KivoLoginManager& self, const ModelPtr&, const ModelList&) {
                                            // Has to come before the device step, which takes its
                                            // profile from the current session and fails without
                                            // one.
                                            Session::setCurrentSession(session);
                                            self.createDeviceWithSuccess(success, failure);
                                        }),
                             [failure](const DravoModelError& error) {
                                 if (failure)
                                     failure(error);
                             });
}

void KivoLoginManager::createDeviceWithSuccess(SuccessBlock success, FailureBlock failure)
{
    const QString token = DravoDevice::sharedInstance()->deviceToken();
    const std::shared_ptr<Profile> profile = Session::currentSession();
    if (!profile || token.isEmpty()) {
        // Without a session or an identity of this computer there is nothing to register; the
        // login ends here instead of waiting for an answer that never comes.
        const QString reason = profile ? QStringLiteral("this computer has no device token")
                                       : QStringLiteral("there is no current session");
        KLOG_ERROR("%s: cannot register the device: %s", __func__, qPrintable(reason));
        if (failure)
            failure(DravoModelError(
                Error(QString::fromLatin1(KivoLoginManagerErrorDomain), KivoLoginManagerErrorNoDevice, reason)));
        return;
    }

    // An earlier save that is still unanswered is not stopped; its device is noted here and
    // disabled when the answer comes. If A is being saved when a second call starts B, the answer
    // for A disables A, and the one for B completes the login.
    if (m_deviceBeingCreated)
        m_devicesToDisable.push_back(m_deviceBeingCreated);
    // A device the manager already has is saved again with the current token and profile, so that
    // no second one is made.
    std::shared_ptr<Device> device = m_device;
    if (!device)
        device = newDevice();
    m_deviceBeingCreated = device;
    device->setDeviceToken(token);
    device->setProfile(profile);

    device->saveWithSuccess(
        whileAlive(weak_from_this(),
                   [device, success = std::move(success)](KivoLoginManager& self, const ModelPtr&, const ModelList&) {
                       std::vector<std::shared_ptr<Device>>& toDisable = self.m_devicesToDisable;
                       // Compares pointers, so it finds this very object and not another one that
                       // stands for the same device.
                       const auto superseded = std::find(toDisable.begin(), toDisable.end(), device);
                       if (superseded != toDisable.end()) {
                           KLOG_INFO("disabling device %s with token %s", qPrintable(device->description()),
                                     qPrintable(device->deviceToken()));
                           toDisable.erase(superseded);
                           device->setDelegate(nullptr);
                           device->disable();
                       } else {
                           // The push channel gets its address before the device is adopted and
                           // the success is announced, so whoever connects in response finds it
                           // configured.
                           configurePushChannel(*device);
                           self.setDevice(device);
                           // The locale is set and the login flags are cleared before the
                           // notification, so its listeners find a finished login.
                           self.successEnd();
                           self.loginEnd();
                           self.postNotification(KivoLoginManagerLoginSuccessfulNotification);
                       }
                       if (success)
                           success();
                   }),
        [failure = std::move(failure)](const DravoModelError& error) {
            if (failure)
                failure(error);
        });
}

std::shared_ptr<Device> KivoLoginManager::newDevice()
{
    const ModelClass& modelClass = deviceClass();
    // The model class chosen by deviceClass() builds the object. Should it not be a Device, the
    // error is logged and a plain Device lets the login go on.
    if (auto device = std::dynamic_pointer_cast<Device>(modelClass.create()))
        return device;
    KLOG_ERROR("%s: %s is not a device class", __func__, qPrintable(modelClass.name()));
    return std::make_shared<Device>();
}

void KivoLoginManager::successEnd()
{
    const std::shared_ptr<Profile> profile = Session::currentSession();
    // Passes 0 when there is no current session or its profile has no ID.
    settings()->setLocale(profile ? profile->profileId().value_or(0) : 0);
    loginDidSucceed();
}

void KivoLoginManager::failureEnd(const DravoModelError& error)
{
    // Has to be read before loginEnd() clears it. A renewed sign-in is given up only when the
    // server refuses it as unauthorized, while a fresh login loses its cookie on any error except
    // a missing connection.
    if (m_isReAuthenticating) {
        // Only a refused token ends the saved sign-in; anything else may pass, so the token and
        // the cookie stay for the next attempt.
        if (error.isUnauthorized())
            logout();
    } else if (!error.isNotConnectedToInternet()) {
        DravoModel::deleteCurrentSessionCookie();
    }
    loginDidFailWithError(error);
    loginEnd();
}

void KivoLoginManager::loginEnd()
{
    // m_devicesToDisable is left alone on purpose: answers for superseded devices can still arrive
    // and must find their entries.
    m_deviceBeingCreated.reset();
    m_isLoggingIn = false;
    m_isReAuthenticating = false;
}

void KivoLoginManager::configurePushChannel(const Device& device)
{
    // Shared by signed-in users and guests: the address comes from the device just saved, the
    // relay from the settings.
    const std::shared_ptr<Juggernaut> juggernaut = Juggernaut::sharedInstance();
    juggernaut->setUrlComponents(std::make_shared<QUrl>(device.juggernautURLComponents()));
    juggernaut->setRelayBaseURL(settings()->relayBaseURL());
}

void KivoLoginManager::postNotification(const char* name)
{
    // Locking the weak pointer gives null when no shared_ptr owns the manager, where
    // shared_from_this() would throw.
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name), weak_from_this().lock());
}

const ModelClass& KivoLoginManager::deviceClass()
{
    KLOG_ERROR("This methods needs to be overridden by the platform specific subclass!");
    // Without an override a login still gets a usable class, at the price of an error line each
    // time a device is made.
    return Device::staticModelClass();
}

// Guests

std::optional<KivoLoginManager::GuestRefusal> KivoLoginManager::guestRefusalForSession(const AnonymousSession& session)
{
    // The first reason that fits wins, so a guest whose place is taken is told so even if the
    // meeting can no longer be joined. A session without a meeting counts as ended, and a joinable
    // meeting without a call as not yet started. An empty result therefore guarantees both a
    // meeting and a call.
    const std::shared_ptr<AnonymousMeeting> meeting = session.meeting();
    const std::shared_ptr<Call> call = meeting ? meeting->call() : nullptr;
    const std::shared_ptr<AnonymousProfile> principal = session.principal();
    // The guest's own place in the call is taken: someone already joined with this meeting ID.
    if (call && principal) {
        const std::shared_ptr<CallParticipation> participation =
            call->participationWithProfileId(principal->profileId());
        if (participation && participation->isPresentOrCheckedIn())
            return GuestRefusal{
                commonString("ID in Use"),
                commonString("This Meeting ID is already in use. Please contact the meeting organizer.")};
    }
    if (!meeting || !meeting->isJoinable())
        return GuestRefusal{commonString("Meeting Ended"), commonString("This meeting has already been ended.")};
    if (!call)
        return GuestRefusal{commonString("Meeting Has Not Started"),
                            commonString("Your meeting will begin soon. Please try to join again in a few minutes.")};
    return std::nullopt;
}

void KivoLoginManager::createAnonymousSessionWithPasscode(const QString& passcode, const QString& fullName,
                                                          AnonymousSuccessBlock success, AnonymousFailureBlock failure)
{
    const std::shared_ptr<AnonymousSession> session = AnonymousSession::initWithPasscode(passcode, fullName);
    session->saveWithSuccess(
        whileAlive(weak_from_this(),
                   [session, success = std::move(success), failure](KivoLoginManager& self, const ModelPtr&,
                                                                    const ModelList&) {
                       // The server has accepted the session, but the guest can still be turned
                       // away. This is checked before the manager stores anything, so only the
                       // cookie has to be undone.
                       const std::optional<GuestRefusal> refusal = guestRefusalForSession(*session);
                       if (refusal) {
                           DravoModel::deleteCurrentSessionCookie();
                           // The error is a default one without details; the reason lies in the
                           // title and the message alone.
                           if (failure)
                               failure(DravoModelError(), refusal->title, refusal->message);
                           return;
                       }
                       self.m_anonymousSession = session;
                       Session::setCurrentSession(session->principal());
                       // Stored as it is: the application's device handling is for signed-in users.
                       self.m_device = session->device();
                       configurePushChannel(*self.m_device);
                       if (success)
                           success(session);
                   }),
        [failure](const DravoModelError& error) {
            // Stays empty for errors without a text of their own here; those show just the error's
            // message.
            QString title;
            QString message;
            if (error.isHTTPNotFound()) {
                title = commonString("Invalid Meeting ID");
                message = commonString("Check the Meeting ID and try again.");
            } else if (error.isMeetingLockedError()) {
                title = commonString("Meeting Locked");
                message = commonString("The host has locked this meeting. Try again after it has been unlocked.");
            } else {
                message = error.errorMessage();
            }
            if (failure)
                failure(error, title, message);
        });
}

void KivoLoginManager::logoutAnonymousSession()
{
    // Moved into a local first: the manager forgets the guest at once, while the session object
    // remains for the request below.
    const std::shared_ptr<AnonymousSession> session = std::move(m_anonymousSession);
    m_anonymousSession.reset();
    m_device.reset();
    Session::setCurrentSession(nullptr);
    Juggernaut::sharedInstance()->disconnect();
    // A session that was never saved has nothing to delete on the server, so only the cookie goes.
    // Otherwise the cookie stays until the delete request is answered and is removed whatever the
    // answer says.
    if (!session || session->isNew()) {
        DravoModel::deleteCurrentSessionCookie();
        return;
    }
    session->deleteWithSuccess([](const ModelPtr&, const ModelList&) { DravoModel::deleteCurrentSessionCookie(); },
                               [](const DravoModelError&) { DravoModel::deleteCurrentSessionCookie(); });
}

// Logout and reset

void KivoLoginManager::hangUpActiveCall()
{
    if (const std::shared_ptr<Call> active = Call::activeCall(); active && active->inProgress())
        active->hangup();
}

void KivoLoginManager::logout()
{
    // Comes first, while the session and the push channel are still there.
    hangUpActiveCall();
    const std::shared_ptr<DravoSettings> store = settings();
    // Saved right away, before any request is answered, so the password is gone even if the
    // application ends in between. The session token is removed later, in reset().
    store->setPassword(QString());
    store->save();
    // With a device, its answer leads on to deleteSession(), so the session is deleted directly
    // only when there was none to disable.
    if (!disableDevice())
        deleteSession();
    Juggernaut::sharedInstance()->disconnect();
}

bool KivoLoginManager::disableDevice()
{
    if (!m_device)
        return false;
    // Used for success and failure alike, so a refused request does not hold up the logout. The
    // session is deleted only now, which keeps it current while the device is being disabled.
    const auto finished = whileAlive(weak_from_this(), [](KivoLoginManager& self) {
        self.setDevice(nullptr);
        self.deleteSession();
    });
    m_device->disableWithSuccess([finished](const ModelPtr&, const ModelList&) { finished(); },
                                 [finished](const DravoModelError&) { finished(); });
    // Tells that a request was started, not that the device has been disabled.
    return true;
}

void KivoLoginManager::deleteSession()
{
    const std::shared_ptr<Profile> session = Session::currentSession();
    // With no session there is nothing to ask of the server, and the local state is cleared at
    // once.
    if (!session) {
        reset();
        return;
    }
    const auto finished = whileAlive(weak_from_this(), [](KivoLoginManager& self) { self.reset(); });
    session->deleteWithSuccess([finished](const ModelPtr&, const ModelList&) { finished(); },
                               [finished](const DravoModelError&) { finished(); });
}

void KivoLoginManager::reset()
{
    // A login whose request was refused with 403 never reaches its end: it is abandoned here,
    // so that it does not block the next one.
    loginEnd();
    DravoModel::setUsername(QString(), QString());
    // The setters are used instead of plain assignments because they also end subscriptions,
    // delegates and, on a desktop device, idle monitoring.
    setSession(nullptr);
    setDevice(nullptr);
    DravoModel::deleteCurrentSessionCookie();
    resetConversationsAndLocalArchive();
    // Posted once the session, device, cookie and local archive are cleared, so a listener finds
    // isLoggedIn() false.
    postNotification(KivoLoginManagerLogoutSuccessfulNotification);
    settings()->removeSessionToken();
    // The people the signed-out user followed: their presence channels are left and the old
    // device is no longer listened to.
    const std::shared_ptr<ProfileManager> profiles = ProfileManager::sharedInstance();
    profiles->reset();
    profiles->setDevice(nullptr);
    // Comes last, so the application's own reset starts from a manager that is already cleared.
    resetApp();
}

void KivoLoginManager::resetConversationsAndLocalArchive()
{
    TextConversationsManager::sharedInstance()->reset();
    DravoCoreDataManager::sharedManager().reset();
}

// State

bool KivoLoginManager::hasLoginCredentials() const
{
    const std::shared_ptr<DravoSettings> store = settings();
    // The same rule as in loginUsingSavedCredentialsWithSuccess(): a token is enough, an address
    // and password count only as a pair. The address alone, which a login by e-mail keeps, is not
    // enough.
    return !store->sessionToken().isEmpty() || (!store->email().isEmpty() && !store->password().isEmpty());
}

bool KivoLoginManager::isLoggedIn() const
{
    return Session::currentSession() && !Session::currentSessionIsAnonymous();
}

bool KivoLoginManager::canLogout() const
{
    // Saved credentials alone allow a logout, for instance when signing in with them failed for
    // lack of a network. A guest is refused here and leaves through logoutAnonymousSession().
    if (!Session::currentSession() && !hasLoginCredentials())
        return false;
    return !Session::currentSessionIsAnonymous();
}

std::shared_ptr<Profile> KivoLoginManager::session() const
{
    return Session::currentSession();
}

void KivoLoginManager::setSession(const std::shared_ptr<Profile>& session)
{
    // The old session is detached before it is replaced. There is no test for the same object, so
    // setting the current session again takes away its subscription and delegates too.
    if (const std::shared_ptr<Profile> previous = Session::currentSession()) {
        previous->unsubscribe();
        previous->removeAllDelegates();
        previous->setDelegate(nullptr);
    }
    Session::setCurrentSession(session);
}

void KivoLoginManager::setDevice(const std::shared_ptr<Device>& device)
{
    // Also returns when another object stands for the same device: the one already held stays with
    // its delegates, so m_device need not be the pointer passed in.
    if (m_device == device || (m_device && device && m_device->isSameModel(device.get())))
        return;
    if (const std::shared_ptr<Device> previous = m_device) {
        previous->unsubscribe();
        previous->removeAllDelegates();
        previous->setDelegate(nullptr);
        // Idle monitoring belongs to desktop devices; for other kinds the cast gives null and the
        // step is skipped.
        if (const auto desktop = std::dynamic_pointer_cast<OsxDevice>(previous))
            desktop->stopUserIdleMonitoring();
    }
    m_device = device;
}

} // namespace kivo
