/*
 * Runs sign-in, the wait for a pushed record, the optional call and sign-out as steps chained by
 * callbacks, under one deadline. The first pushed record and the end of the call both lead to
 * signOutWhenDone(), and the later of the two starts the sign-out. The login manager's reset
 * handler then picks the exit code, and finish() saves the settings and ends the event loop.
 * m_waitingFor names the current step for the deadline's message. The object must be owned by a
 * shared_ptr before start(), which calls shared_from_this().
 */
#include "app/headless/HeadlessSession.h"

#include "app/headless/HeadlessCall.h"
#include "app/headless/HeadlessLoginManager.h"
#include "common/Models/Account/Session.h"
#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/People/Profile.h"
#include "common/Services/KivoConnectivityManager.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"
#include "push/Juggernaut/Juggernaut.h"

#include <QCoreApplication>
#include <QTimer>

namespace kivo {

HeadlessSession::HeadlessSession(QString email, QString password, std::chrono::seconds timeout,
                                 std::optional<qint64> callId, std::chrono::seconds callAtLeast)
    : m_email(std::move(email)), m_password(std::move(password)), m_timeout(timeout), m_callId(callId),
      m_callAtLeast(callAtLeast), m_deadline(std::make_unique<QTimer>())
{
    m_deadline->setSingleShot(true);
    // Ends the loop directly rather than through finish(), whose save may be the very step that
    // hangs.
    QObject::connect(m_deadline.get(), &QTimer::timeout, [this] {
        KLOG_ERROR("gave up after %lld s waiting for %s", static_cast<long long>(m_timeout.count()), m_waitingFor);
        QCoreApplication::exit(2);
    });
    m_deadline->start(m_timeout);

    observe(kKivoConnectivityManagerNotificationName, [](const Notification& notification) {
        KLOG_INFO(
            "connectivity state %d",
            notification.userInfo().value(QString::fromLatin1(kKivoConnectivityManagerNotificationKeyState)).toInt());
    });
    observe(JuggernautConnectionStateNotification, [](const Notification& notification) {
        KLOG_INFO("push channel state %d",
                  notification.userInfo().value(QString::fromLatin1(JuggernautConnectionState)).toInt());
    });
    for (const char* name : {KivoLoginManagerLoginSuccessfulNotification, KivoLoginManagerLogoutSuccessfulNotification})
        observe(name, [](const Notification& notification) { KLOG_INFO("%s", qPrintable(notification.name())); });
}

HeadlessSession::~HeadlessSession()
{
    // The notification centre is shared by the process: observers left in it would go on logging
    // after the session is gone.
    for (const ObserverToken& observer : m_observers)
        NotificationCenter::defaultCenter().removeObserver(observer);
}

void HeadlessSession::observe(const char* name, std::function<void(const Notification&)> report)
{
    m_observers.push_back(NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(name), nullptr, DispatchQueue::main(), std::move(report)));
}

void HeadlessSession::start()
{
    m_loginManager = std::make_shared<HeadlessLoginManager>();
    // The login manager keeps a weak pointer, so this makes no ownership cycle.
    m_loginManager->setPushDelegate(shared_from_this());
    // A reset that comes after the sign-in but before the sign-out matches neither branch, and the
    // run goes on.
    m_loginManager->setResetHandler([this] {
        if (m_signingOut)
            finish(m_callFailed ? 3 : 0, m_callFailed ? "signed out; the call step failed" : "signed out");
        // A sign-in the service refuses with 403 ends in a reset and never reaches its callbacks:
        // the run ends here with the refusal rather than wait for its deadline.
        else if (!m_signedIn)
            finish(1, "sign-in refused");
    });

    KLOG_INFO("signing in as %s", qPrintable(m_email));
    m_waitingFor = "the sign-in";
    const std::weak_ptr<HeadlessSession> weakSelf = weak_from_this();
    m_loginManager->loginWithEmail(
        m_email, m_password,
        [weakSelf] {
            const auto self = weakSelf.lock();
            const std::shared_ptr<Profile> profile = Session::currentSession();
            if (!self)
                return;
            self->m_signedIn = true;
            self->m_waitingFor = "a pushed record";
            if (profile)
                KLOG_INFO("signed in as %s (profile %lld); waiting for a pushed record", qPrintable(profile->email()),
                          static_cast<long long>(profile->profileId().value_or(0)));
            if (self->m_callId) {
                // The session owns the call and the call owns this callback, so a shared pointer
                // in it would keep both alive for good.
                self->m_call = std::make_shared<HeadlessCall>(
                    *self->m_callId,
                    [weakSelf](bool joinedAndLeft) {
                        const auto session = weakSelf.lock();
                        if (!session)
                            return;
                        // Both flags are set before signOutWhenDone(). A failed call still signs
                        // out in the usual way; it only turns the exit code from 0 to 3.
                        session->m_callEnded = true;
                        session->m_callFailed = !joinedAndLeft;
                        session->signOutWhenDone();
                    },
                    self->m_callAtLeast);
                self->m_call->start();
            }
        },
        [weakSelf](const DravoModelError& error) {
            KLOG_ERROR("sign-in failed: %s", qPrintable(error.errorMessage()));
            if (const auto self = weakSelf.lock())
                self->finish(1, "sign-in failed");
        });
    // start() is good for one sign-in: a second would send an empty password.
    m_password.clear();
}

void HeadlessSession::didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
{
    KLOG_INFO("pushed record on channel %s: %s %s", qPrintable(model->channel()),
              type.isNull() ? "(no type)" : qPrintable(type), object ? qPrintable(object->description()) : "(none)");
    // Further records are logged, but only the first moves the run on.
    if (m_pushReceived)
        return;
    m_pushReceived = true;
    signOutWhenDone();
}

// With a record after 3 s and a call that ends after 15 s, the first run through here only sets
// m_waitingFor and the second signs out.
void HeadlessSession::signOutWhenDone()
{
    if (m_signingOut)
        return;
    if (!m_pushReceived) {
        m_waitingFor = "a pushed record";
        return;
    }
    if (m_callId && !m_callEnded) {
        m_waitingFor = "the end of the call step";
        return;
    }
    // Set before logout(), since the reset handler tells a completed sign-out from a refused
    // sign-in by it.
    m_signingOut = true;
    m_waitingFor = "the sign-out";
    KLOG_INFO("signing out");
    m_loginManager->logout();
}

void HeadlessSession::finish(int exitCode, const char* how)
{
    // The first outcome decides the exit code; later ones are dropped.
    if (m_finished)
        return;
    m_finished = true;
    KLOG_INFO("done: %s", how);
    // The settings are written once more before the end: the keyring answers one call at a time,
    // in order, so this write ends after those of the sign-in and sign-out. The deadline still
    // bounds the wait.
    m_waitingFor = "the settings store";
    // The callback captures nothing of the session, and a failed save leaves the exit code as it
    // is.
    DravoSettings::settings()->save([exitCode](bool) { QCoreApplication::exit(exitCode); });
}

} // namespace kivo
