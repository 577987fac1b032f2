#include "common/Models/Account/Session.h"

#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Models/People/AnonymousProfile.h"
#include "common/Models/Rest/HTTPClient.h"
#include "common/Models/Rest/ReplyGuard.h"
#include "common/Utilities/DravoDevice.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <mutex>

namespace kivo {
namespace {

struct CurrentSession {
    // Re-entrant: the settings store asks the current session for features while it is set.
    std::recursive_mutex mutex;
    std::shared_ptr<Profile> profile;
};

CurrentSession& currentSessionHolder()
{
    static auto* holder = new CurrentSession;
    return *holder;
}

// The settings store and the record base ask the current session; they learn how on first use.
void installCurrentSessionTests()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DravoSettings::setFeatureTest([](const QString& feature) {
            const std::shared_ptr<Profile> profile = Session::currentSession();
            return profile && profile->hasFeature(feature);
        });
        DravoModel::setGuestSessionTest([] { return Session::currentSessionIsAnonymous(); });
    });
}

} // namespace

QString Session::clientStaticId() const
{
    return DravoSettings::settings()->uniqueDeviceId();
}

QString Session::clientType() const
{
    return QStringLiteral("OsxDevice");
}

ObjectMapping Session::requestMapping() const
{
    ObjectMapping mapping = Profile::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("clientStaticId"), QStringLiteral("client_static_id"));
    mapping.addAttributeMapping(QStringLiteral("clientType"), QStringLiteral("client_type"));
    return mapping;
}

std::shared_ptr<Profile> Session::profile()
{
    return std::static_pointer_cast<Profile>(shared_from_this());
}

QString Session::xmppResource() const
{
    return DravoDevice::sharedInstance()->deviceToken();
}

QString Session::jid() const
{
    return QStringLiteral("%1/%2").arg(Profile::jid(), xmppResource());
}

bool Session::updateModelPropertiesWithModel(const DravoModel& other)
{
    if (&other.modelClass() != &Session::staticModelClass()) {
        KLOG_ERROR("Attempted to update a Session object with the properties of a %s object",
                   qPrintable(other.modelClass().name()));
        return false;
    }
    return Profile::updateModelPropertiesWithModel(other);
}

std::shared_ptr<Profile> Session::currentSession()
{
    CurrentSession& holder = currentSessionHolder();
    std::lock_guard lock(holder.mutex);
    return holder.profile;
}

void Session::setCurrentSession(const std::shared_ptr<Profile>& session)
{
    installCurrentSessionTests();
    CurrentSession& holder = currentSessionHolder();
    std::lock_guard lock(holder.mutex);
    holder.profile = session;
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    settings->setLocale(session ? session->profileId().value_or(0) : 0);
    settings->loadFeatureFlaggedSettings();
}

bool Session::currentSessionIsAnonymous()
{
    return std::dynamic_pointer_cast<AnonymousProfile>(currentSession()) != nullptr;
}

void Session::verifyPassword(const QString& password, VerifyPasswordHandler handler)
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    QNetworkRequest request(QUrl(settings->relayBaseURL() + QStringLiteral("/v2/sessions")));
    // Encoded as the sign-in encodes them, so that any password that signs in also verifies.
    request.setRawHeader("Authorization", HTTPClient::basicAuthorization(settings->email(), password));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The credentials go to the service's own origin only: a redirect elsewhere fails the check
    // rather than hand them to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);

    auto* network = new QNetworkAccessManager;
    QNetworkReply* reply = network->post(request, QByteArray());
    // A server that stalls or trickles its answer cannot hold the check for ever; the clock is the
    // record layer's, so it runs in test time with it.
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();
    auto guard = std::make_shared<ReplyGuard>(manager ? manager->clock() : nullptr, ReplyGuard::Limits{}, nullptr);
    guard->watch(reply);
    QObject::connect(reply, &QNetworkReply::finished, network, [network, reply, guard, handler = std::move(handler)] {
        guard->stop();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        const QByteArray body = guard->reason() == ReplyGuard::Reason::None ? reply->readAll() : QByteArray();
        // Only a whole answer that accepts the credentials verifies them; a refusal (401), an
        // error page or an answer cut short is no acceptance.
        bool ok = false;
        const qint64 announced = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
        const bool whole = !ok || announced <= body.size() || !reply->rawHeader("Content-Encoding").isEmpty();
        const bool verified = guard->reason() == ReplyGuard::Reason::None && reply->error() == QNetworkReply::NoError
            && code >= 200 && code < 300 && whole;
        reply->deleteLater();
        network->deleteLater();
        if (handler)
            handler(verified, body);
    });
}

} // namespace kivo
