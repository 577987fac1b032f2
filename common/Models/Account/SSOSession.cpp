/*
 * Covers the client's two ends of a single sign-on. SSOURLForDomain() builds the page for the
 * browser and stores the domain in the user defaults for suggestedDomain(). After the browser's
 * return, setURL() must be called before saveWithSuccess(), which reads the query of that address
 * when it builds its request, posts it, and has the answer mapped into this same record.
 */
#include "common/Models/Account/SSOSession.h"

#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/DravoModelObjectManager.h"
#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace kivo {

QUrl SSOSession::URL() const
{
    std::lock_guard lock(propertyMutex());
    return m_URL;
}

void SSOSession::setURL(const QUrl& url)
{
    std::lock_guard lock(propertyMutex());
    m_URL = url;
}

QUrl SSOSession::SSOURLForDomain(const QString& domain)
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Stored when the page is asked for, not when the sign-on succeeds, so a mistyped domain is
    // suggested next time as well.
    defaults.setString(domain, QString::fromLatin1(kSSODomainSuggestionKey));
    defaults.synchronize();
    // The domain is the user's text: encoded, it stays one query value whatever it holds.
    const QString url = DravoSettings::settings()->relayBaseURL()
        + QStringLiteral("/sso_sessions/discovery?provider=pingidentity&idpid=")
        + QString::fromLatin1(QUrl::toPercentEncoding(domain));
    // A domain of "a&b" ends up as "idpid=a%26b". Strict parsing gives an invalid QUrl for a
    // malformed address instead of repairing it.
    return QUrl(url, QUrl::StrictMode);
}

QString SSOSession::suggestedDomain()
{
    const QString domain =
        UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kSSODomainSuggestionKey));
    // A missing entry reads as a null string; callers get an empty one that is not null.
    return domain.isNull() ? QString(QLatin1String("")) : domain;
}

void SSOSession::saveWithSuccess(SaveSuccessBlock success, SaveFailureBlock failure)
{
    const ModelClass& cls = modelClass();
    cls.ensureRegistered();
    // The success block captures this pointer, which keeps the session alive until the operation
    // lets go of its blocks.
    const auto record = std::static_pointer_cast<SSOSession>(shared_from_this());
    const std::shared_ptr<DravoModelObjectManager> manager = DravoModelObjectManager::sharedManager();

    const QString path = QStringLiteral("/sso_sessions");
    URLRequest request = manager->requestWithObject(record, "POST", path, {});
    // Fully encoded on both sides, so escapes survive: "x=a%2Bb" is sent as it came, not as
    // "x=a+b".
    request.url.setQuery(URL().query(QUrl::FullyEncoded), QUrl::StrictMode);

    ResponseDescriptor descriptor;
    descriptor.mapping = std::make_shared<const ObjectMapping>(objectMapping());
    descriptor.pathPattern = path;
    auto operation =
        std::make_shared<ObjectRequestOperation>(request, QList<ResponseDescriptor>{descriptor}, record, &cls);
    operation->setCompletionBlockWithSuccess(
        [record, success](const ObjectRequestOperation&, const MappingResult&) {
            // The cookie is saved first, so the session token is already stored when the caller's
            // block runs.
            record->saveCurrentSessionCookieOfClass();
            if (success)
                success(record);
        },
        [failure](const ObjectRequestOperation&, const Error& error) {
            KLOG_ERROR("error requesting SSO session: %s", qPrintable(error.description()));
            if (failure)
                failure(dravoModelErrorWithError(error));
        });
    manager->enqueueObjectRequestOperation(operation);
}

} // namespace kivo
