/*
 * Holds the account, session token, service hosts, audio codecs and login-start choice, and moves
 * them between memory, the user defaults and the secret store. Plain settings are read and written
 * directly, whereas secrets go through callbacks. The count m_readsPending tracks the secret reads
 * under way; saving or removing secrets waits in m_afterReads until it is zero. Generation
 * counters, raised by the setters, let a late read notice that a newer value was set meanwhile.
 * Callbacks hold the object weakly, and work still waiting when it goes away is dropped without
 * its completion.
 */
#include "common/Utilities/DravoSettings.h"

#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/KivoCredentials.h"
#include "common/Utilities/ServiceConfiguration.h"
#include "media/media_types/codec_mode.h"
#include "platform/AutostartEntries.h"
#include "platform/Log.h"
#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>

#include <utility>

namespace kivo {
namespace {

// A static inside a function is built at its first use, so the handler can be set before any
// settings object exists. All instances share it, as they do the feature test below.
std::function<void(const QString&, const QString&)>& authorizationHandler()
{
    static std::function<void(const QString&, const QString&)> handler;
    return handler;
}

std::function<bool(const QString&)>& featureTest()
{
    static std::function<bool(const QString&)> test;
    return test;
}

// The secret store's service of the session token: "<application name> Session Token".
QString sessionTokenService()
{
    // The application name is part of the lookup key, so it must be set before the first load;
    // under another name the stored token is not found.
    return QStringLiteral("%1 Session Token").arg(QCoreApplication::applicationName());
}

QString codecName(qint32 codec)
{
    return QString::fromUtf8(codec_mode_name(static_cast<uint32_t>(codec)));
}

} // namespace

DravoSettings::Environment DravoSettings::Environment::standard()
{
    Environment environment;
    environment.defaults = &UserDefaults::standardUserDefaults();
    environment.secrets = SecretStore::standardStore();
    environment.device = DravoDevice::sharedInstance();
    environment.applicationFilePath = QCoreApplication::applicationFilePath();
    return environment;
}

std::shared_ptr<DravoSettings> DravoSettings::settings()
{
    // The first call also starts the loading. The application object has to exist by then, since
    // the file path and the token's service name come from it.
    static const std::shared_ptr<DravoSettings> settings = create(Environment::standard());
    return settings;
}

std::shared_ptr<DravoSettings> DravoSettings::create(Environment environment, std::function<void()> loaded)
{
    // Loading cannot move into the constructor: weak_from_this gives an empty pointer until the
    // shared pointer owns the object, and the callbacks would then take the settings for gone.
    auto settings = std::make_shared<DravoSettings>(std::move(environment));
    settings->load(std::move(loaded));
    return settings;
}

DravoSettings::DravoSettings(Environment environment) : m_environment(std::move(environment))
{
    // Defaults and secret store are filled in when absent. A null device is allowed and leads to a
    // null device ID in loadCredentials.
    if (!m_environment.defaults)
        m_environment.defaults = &UserDefaults::standardUserDefaults();
    if (!m_environment.secrets)
        m_environment.secrets = SecretStore::standardStore();
    m_relayHost = QString::fromLatin1(service::kApiHost);
    for (const char* mailbox : service::kZivudozuEmails)
        m_zivudozuEmails << QString::fromLatin1(mailbox);
    // Opening may yield null; the code that uses m_loginItems checks for that and then treats the
    // application as not registered.
    m_loginItems = AutostartEntries::open(m_environment.autostartDirectory);
    if (m_loginItems) {
        m_loginItems->setChangeHandler([this] {
            if (const auto delegate = m_delegate.lock())
                delegate->didUpdateLoginItemsForDravoSettings(*this);
        });
    }
}

DravoSettings::~DravoSettings() = default;

void DravoSettings::setAuthorizationHandler(std::function<void(const QString&, const QString&)> handler)
{
    authorizationHandler() = std::move(handler);
}

std::function<bool(const QString&)> DravoSettings::setFeatureTest(std::function<bool(const QString&)> test)
{
    // The previous test is handed back so that a caller can put it back later.
    return std::exchange(featureTest(), std::move(test));
}

bool DravoSettings::hasFeature(const QString& feature)
{
    // Without a test installed, all features count as off.
    return featureTest() && featureTest()(feature);
}

void DravoSettings::whenLoaded(std::function<void()> work)
{
    // With no read pending the work runs before this returns; otherwise it is queued and runs in
    // the order it was added.
    if (m_readsPending == 0)
        work();
    else
        m_afterReads.push_back(std::move(work));
}

void DravoSettings::finishRead()
{
    if (--m_readsPending > 0)
        return;
    // The list is emptied before any work runs, because the work may start another read and queue
    // more behind it, which would disturb a loop over the member itself.
    auto waiting = std::move(m_afterReads);
    m_afterReads.clear();
    for (auto& work : waiting)
        work();
}

void DravoSettings::load(std::function<void()> done)
{
    UserDefaults& defaults = *m_environment.defaults;

    // The count starts at 2 before either read begins, so a read that answers at once cannot
    // report completion for both. It is shared because the callback is copied into the two reads.
    auto readsLeft = std::make_shared<int>(2);
    auto readDone = [readsLeft, done = std::move(done)] {
        if (--*readsLeft == 0 && done)
            done();
    };
    loadCredentials(readDone);
    loadSessionToken(readDone);

    // Asking for the key first keeps the member's initial codec when no name was ever stored,
    // rather than looking up an empty name. The speaker codec is handled alike.
    if (defaults.hasObjectForKey(kMicCodecKey))
        m_microphoneCodec =
            static_cast<qint32>(codec_mode_from_name(defaults.stringForKey(kMicCodecKey).toUtf8().constData()));
    if (defaults.hasObjectForKey(kSpkCodecKey))
        m_speakerCodec =
            static_cast<qint32>(codec_mode_from_name(defaults.stringForKey(kSpkCodecKey).toUtf8().constData()));

    // The stored host has to be in place before the web host is worked out, since the suffix is
    // derived from it.
    if (defaults.hasObjectForKey(kApiHostKey))
        m_relayHost = defaults.stringForKey(kApiHostKey);

    // The environment of the API host: the label before the service's domain.
    QString environmentSuffix;
    // The whole text before the domain must equal one of the two names. Any other text, and a host
    // outside the domain, leaves the suffix empty and selects the plain web host.
    const qsizetype domainAt = m_relayHost.indexOf(QLatin1String(service::kDomainSuffix));
    if (domainAt >= 0) {
        const QString environment = m_relayHost.left(domainAt);
        if (environment == QLatin1String("integration"))
            environmentSuffix = QStringLiteral("-integration");
        else if (environment == QLatin1String("stage"))
            environmentSuffix = QStringLiteral("-stage");
    }
    if (defaults.hasObjectForKey(kWebAppHostKey)) {
        m_webAppHost = defaults.stringForKey(kWebAppHostKey);
    } else {
        // The suffix goes before the first dot: with "-stage", a host of the form app.domain
        // becomes app-stage.domain. A host without a dot gets it at the end.
        QString host = QString::fromLatin1(service::kWebAppHost);
        const qsizetype firstDot = host.indexOf(u'.');
        host.insert(firstDot < 0 ? host.size() : firstDot, environmentSuffix);
        m_webAppHost = host;
    }

    // Port 0 stands for "not set" and keeps the initial port. The secure flag needs the explicit
    // key test, because its value when absent is true.
    if (const qint64 port = defaults.integerForKey(kApiHostPortKey); port != 0)
        m_relayHostPort = port;
    m_relayHostSecure = defaults.hasObjectForKey(kApiHostSecureKey) ? defaults.boolForKey(kApiHostSecureKey) : true;

    // The secret reads may still be under way here, so the handler can be called with empty
    // credentials first and again from loadCredentials once the stored ones arrive.
    updateCurrentSettings();
}

void DravoSettings::loadCredentials(std::function<void()> done)
{
    // The device token serves as the ID until a stored record brings its own, which then takes
    // precedence.
    const QString deviceToken = m_environment.device ? m_environment.device->deviceToken() : QString();
    m_uniqueDeviceId = deviceToken;

    ++m_readsPending;
    // If the generation is 0 here and setEmail raises it to 1 before the answer comes, the whole
    // stored record is passed over, its device ID included. Email, password and this counter have
    // no lock, so they must not be used from several threads at once.
    const quint64 generation = m_credentialsGeneration;
    std::weak_ptr<DravoSettings> weakSelf = weak_from_this();
    KivoCredentials::load(
        [weakSelf, generation, done = std::move(done)](const std::shared_ptr<KivoCredentials>& credentials, bool ok) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (ok && self->m_credentialsGeneration == generation) {
                self->m_email = credentials->email();
                self->m_password = credentials->password();
                if (!credentials->uniqueDeviceId().isEmpty())
                    self->m_uniqueDeviceId = credentials->uniqueDeviceId();
                self->updateCurrentSettings();
            }
            // This runs after a failed read too, as otherwise queued saves would wait forever. It
            // comes before `done`, so those saves are started by the time the caller hears of the
            // end.
            self->finishRead();
            if (done)
                done();
        },
        m_environment.secrets);
}

void DravoSettings::saveCredentials(Completion done)
{
    std::weak_ptr<DravoSettings> weakSelf = weak_from_this();
    // Waiting for the reads keeps an early save from overwriting the stored account with members
    // not filled in yet.
    whenLoaded([weakSelf, done = std::move(done)]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        KivoCredentials::load(
            [weakSelf, done = std::move(done)](const std::shared_ptr<KivoCredentials>& credentials, bool) mutable {
                const auto self = weakSelf.lock();
                if (!self)
                    return;
                // The values are copied when the stored record has arrived, not when the save was
                // asked for, so changes made in between are saved as well.
                const QString email = self->m_email;
                const QString password = self->m_password;
                const QString uniqueDeviceId = self->m_uniqueDeviceId;
                // The closure owns all it needs, so the write goes on even if the settings object
                // is gone by then. `removedOk` is carried along so that a failed removal makes the
                // save report false although the new pair is still written.
                auto store = [credentials, email, password, uniqueDeviceId](Completion finished, bool removedOk) {
                    credentials->setEmail(email);
                    credentials->setPassword(password);
                    credentials->setUniqueDeviceId(uniqueDeviceId);
                    credentials->save([finished = std::move(finished), removedOk](bool savedOk) {
                        if (finished)
                            finished(removedOk && savedOk);
                    });
                };
                // Another account's credentials go before the new pair is stored.
                const bool otherAccount =
                    email.isNull() || credentials->email().isNull() || email != credentials->email();
                if (!otherAccount) {
                    store(std::move(done), true);
                    return;
                }
                credentials->removeAllKeychainItems(
                    [store, done = std::move(done)](bool removedOk) mutable { store(std::move(done), removedOk); });
            },
            self->m_environment.secrets);
    });
}

void DravoSettings::loadSessionToken(std::function<void()> done)
{
    ++m_readsPending;
    quint64 generation;
    {
        // The lock ends with this block, before the store is asked, so that a callback running at
        // once can take the mutex again.
        std::lock_guard lock(m_sessionTokenMutex);
        generation = m_sessionTokenGeneration;
    }
    std::weak_ptr<DravoSettings> weakSelf = weak_from_this();
    m_environment.secrets->findPassword(sessionTokenService(), kSessionTokenAccount,
                                        [weakSelf, generation, done = std::move(done)](const SecretResult& found) {
                                            const auto self = weakSelf.lock();
                                            if (!self)
                                                return;
                                            // A token set meanwhile is newer than the stored one and stays.
                                            auto adopt = [&self, generation](const QString& token) {
                                                // Comparing and assigning under one lock leaves no
                                                // gap in which setSessionToken could put a newer
                                                // token that is then overwritten.
                                                std::lock_guard lock(self->m_sessionTokenMutex);
                                                if (self->m_sessionTokenGeneration == generation)
                                                    self->m_sessionToken = token;
                                            };
                                            if (found.ok()) {
                                                adopt(found.password);
                                                KLOG_INFO("%s loaded saved token from keychain", "loadSessionToken");
                                            } else if (found.status == SecretStatus::NotFound) {
                                                UserDefaults& defaults = *self->m_environment.defaults;
                                                if (defaults.hasObjectForKey(kLegacySessionTokenKey)) {
                                                    // The token leaves the plain settings file at once; the secret store receives
                                                    // it at the next save.
                                                    adopt(defaults.stringForKey(kLegacySessionTokenKey));
                                                    // The plain copy is removed even when adopt turned
                                                    // it down in favor of a newer token.
                                                    defaults.removeObjectForKey(kLegacySessionTokenKey);
                                                    defaults.synchronize();
                                                    KLOG_INFO("%s loaded saved token from legacy storage",
                                                              "loadSessionToken");
                                                }
                                            } else {
                                                KLOG_ERROR("%s failed to load session token with error:%s",
                                                           "loadSessionToken", qUtf8Printable(found.error));
                                            }
                                            // All three outcomes end here, a failure included, so
                                            // that waiting saves and removals get their turn.
                                            self->finishRead();
                                            if (done)
                                                done();
                                        });
}

void DravoSettings::saveSessionToken(Completion done)
{
    std::weak_ptr<DravoSettings> weakSelf = weak_from_this();
    whenLoaded([weakSelf, done = std::move(done)]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The token is read when the work runs, so one that the load has just adopted is included.
        // The log line gives its length and not its text.
        const QString token = self->sessionToken();
        KLOG_INFO("%s sessionToken length:%lu", "saveSessionToken", static_cast<unsigned long>(token.size()));
        if (token.isEmpty()) {
            // Nothing to keep; an earlier token is removed by removeSessionToken.
            if (done)
                done(true);
            return;
        }
        // The callback uses nothing of the settings object, so the result is still reported if the
        // object goes away during the write.
        self->m_environment.secrets->storePassword(sessionTokenService(), kSessionTokenAccount, token,
                                                   [done = std::move(done)](const SecretResult& stored) {
                                                       if (!stored.ok())
                                                           KLOG_ERROR("%s failed to save session token with error:%s",
                                                                      "saveSessionToken", qUtf8Printable(stored.error));
                                                       if (done)
                                                           done(stored.ok());
                                                   });
    });
}

void DravoSettings::removeSessionToken(Completion done)
{
    std::weak_ptr<DravoSettings> weakSelf = weak_from_this();
    whenLoaded([weakSelf, done = std::move(done)]() mutable {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        // The token in memory stays as it is; unless it is cleared through setSessionToken, a
        // later save stores it again.
        self->m_environment.secrets->deletePassword(
            sessionTokenService(), kSessionTokenAccount, [done = std::move(done)](const SecretResult& deleted) {
                // An entry that was not there counts as removed, which makes repeated calls
                // succeed.
                const bool ok = deleted.ok() || deleted.status == SecretStatus::NotFound;
                if (!ok)
                    KLOG_ERROR("%s failed to remove session token with error:%s", "removeSessionToken",
                               qUtf8Printable(deleted.error));
                if (done)
                    done(ok);
            });
    });
}

void DravoSettings::save(Completion done)
{
    UserDefaults& defaults = *m_environment.defaults;
    // Codecs are stored by name, the form that load looks up again.
    defaults.setString(micCodecString(), kMicCodecKey);
    defaults.setString(speakerCodecString(), kSpkCodecKey);
    // Removing the key for a null host lets the next load fall back to the built-in one.
    if (m_relayHost.isNull())
        defaults.removeObjectForKey(kApiHostKey);
    else
        defaults.setString(m_relayHost, kApiHostKey);
    defaults.setInteger(m_relayHostPort, kApiHostPortKey);
    defaults.setBool(m_relayHostSecure, kApiHostSecureKey);
    // The choice is stored inverted: m_useVqeAudio true writes false under kUseAuvpAudioKey. The
    // entry of the opposite sense is removed so that the two cannot disagree. With the feature
    // off, both entries are left untouched.
    if (hasFeature(kVqeAudioFeature)) {
        if (defaults.hasObjectForKey(kUseVqeAudioKey))
            defaults.removeObjectForKey(kUseVqeAudioKey);
        defaults.setBool(!m_useVqeAudio, kUseAuvpAudioKey);
    }
    defaults.synchronize();

    // The two secret writes share one count and one result. If one succeeds and the other fails,
    // `done` runs once, after the second, with false.
    auto writesLeft = std::make_shared<int>(2);
    auto allOk = std::make_shared<bool>(true);
    auto writeDone = [writesLeft, allOk, done = std::move(done)](bool ok) {
        *allOk = *allOk && ok;
        if (--*writesLeft == 0 && done)
            done(*allOk);
    };
    saveSessionToken(writeDone);
    saveCredentials(writeDone);
    // The handler gets the current account at once, without waiting for the writes to end.
    updateCurrentSettings();
}

void DravoSettings::loadFeatureFlaggedSettings()
{
    if (!hasFeature(kVqeAudioFeature))
        return;
    const UserDefaults& defaults = *m_environment.defaults;
    // Undoes the inversion made by save: a stored true gives false, and no entry gives true. The
    // load does not call this method, so the caller has to, once the feature test is set.
    m_useVqeAudio = defaults.hasObjectForKey(kUseAuvpAudioKey) ? !defaults.boolForKey(kUseAuvpAudioKey) : true;
}

void DravoSettings::updateCurrentSettings()
{
    // The setters for email and password do not call this, so a change made through them reaches
    // the handler with the next save.
    if (authorizationHandler())
        authorizationHandler()(m_email, m_password);
}

QString DravoSettings::baseURL(const QString& host) const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_relayHostSecure ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_relayHostPort);
}

QString DravoSettings::relayBaseURL() const
{
    return baseURL(m_relayHost);
}

QString DravoSettings::webAppBaseURL() const
{
    return baseURL(m_webAppHost);
}

QString DravoSettings::micCodecString() const
{
    return codecName(m_microphoneCodec);
}

QString DravoSettings::speakerCodecString() const
{
    return codecName(m_speakerCodec);
}

bool DravoSettings::isUserFirstTimeSignIn() const
{
    // The mark is whether the key exists, not its value. setStartOnLogin writes it for on and off
    // alike, so its first call ends the first-time state.
    return !m_environment.defaults->hasObjectForKey(kStartOnLoginKey);
}

bool DravoSettings::wasAppLaunchedFromOurDMG() const
{
    // Being constant, this leaves isUninstalledRunInRealHome as the one check that can override
    // the request in setStartOnLogin.
    return false;
}

bool DravoSettings::isUninstalledRunInRealHome() const
{
#ifdef KIVO_BUILD_TREE
    // The slash at the end limits the match to whole directory names: a tree /src/build does not
    // claim a program in /src/build-old. Cleaning both paths first evens out doubled slashes and
    // dots.
    const QString buildTree = QDir::cleanPath(QStringLiteral(KIVO_BUILD_TREE)) + QLatin1Char('/');
    if (!QDir::cleanPath(m_environment.applicationFilePath).startsWith(buildTree))
        return false;
    // The scripts that run the program from its build tree mark the throwaway home they make.
    const QString throwawayHome = qEnvironmentVariable("KIVO_THROWAWAY_HOME");
    // The mark must name the current home. A variable inherited into a session with another home
    // does not count, and the run is then treated as one in the real home.
    return throwawayHome.isEmpty() || QDir::cleanPath(throwawayHome) != QDir::cleanPath(QDir::homePath());
#else
    return false;
#endif
}

void DravoSettings::setStartOnLogin(bool on)
{
    // A program that is not installed (started from the installer image, or from its build tree
    // outside a throwaway home) never registers itself to start at login.
    if (wasAppLaunchedFromOurDMG() || isUninstalledRunInRealHome())
        on = false;
    // The value is recorded before the check for login items, so the choice is remembered even
    // where autostart entries are not available. A refused request is recorded as off.
    m_environment.defaults->setBool(on, kStartOnLoginKey);
    if (!m_loginItems)
        return;
    const QString application = m_environment.applicationFilePath;
    // Looking first avoids a second entry for the same program and a removal of one that does not
    // exist.
    const bool present = m_loginItems->containsItem(application);
    if (on && !present)
        m_loginItems->insertItem(application, QCoreApplication::applicationName());
    else if (!on && present)
        m_loginItems->removeItem(application);
}

bool DravoSettings::startOnLogin() const
{
    // The answer comes from the autostart entries and not from the stored default, so an entry
    // changed outside this class is reflected.
    return m_loginItems && m_loginItems->containsItem(m_environment.applicationFilePath);
}

void DravoSettings::updateUserDefaultsWithBool(bool value, const QString& key)
{
    m_environment.defaults->setBool(value, key);
    m_environment.defaults->synchronize();
}

void DravoSettings::setEmail(const QString& email)
{
    m_email = email;
    // The counter goes up even for an unchanged value: any call marks the account as set by the
    // program, and a read under way may no longer replace it.
    ++m_credentialsGeneration;
}

void DravoSettings::setPassword(const QString& password)
{
    m_password = password;
    ++m_credentialsGeneration;
}

QString DravoSettings::sessionToken() const
{
    // Returning a copy made under the lock lets other threads read the token while it is being
    // replaced.
    std::lock_guard lock(m_sessionTokenMutex);
    return m_sessionToken;
}

void DravoSettings::setSessionToken(const QString& sessionToken)
{
    std::lock_guard lock(m_sessionTokenMutex);
    m_sessionToken = sessionToken;
    // Token and counter change under the same lock, so a pending load sees either both changes or
    // neither.
    ++m_sessionTokenGeneration;
}

} // namespace kivo
