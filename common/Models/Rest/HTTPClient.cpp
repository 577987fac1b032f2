/*
 * Keeps the default header fields under a mutex and creates the network access on first use. The
 * authorization methods go through setDefaultHeader, so they share its locking and its rule for
 * empty values.
 */
#include "common/Models/Rest/HTTPClient.h"

#include "platform/CookieStorage.h"
#include "platform/Reachability.h"

#include <QNetworkAccessManager>

namespace kivo {

HTTPClient::HTTPClient()
{
    m_defaultHeaders.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
}

HTTPClient::~HTTPClient() = default;

void HTTPClient::setDefaultHeader(const QByteArray& header, const QString& value)
{
    std::lock_guard lock(m_mutex);
    setValueForHeaderField(m_defaultHeaders, header, value.toUtf8());
}

QString HTTPClient::defaultValueForHeader(const QByteArray& header) const
{
    std::lock_guard lock(m_mutex);
    return QString::fromUtf8(valueForHeaderField(m_defaultHeaders, header));
}

HTTPHeaderFields HTTPClient::defaultHeaders() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so callers can walk it while another thread changes the
    // fields.
    return m_defaultHeaders;
}

void HTTPClient::setAuthorizationHeaderWithUsername(const QString& username, const QString& password)
{
    setDefaultHeader("Authorization", QString::fromLatin1(basicAuthorization(username, password)));
}

QByteArray HTTPClient::basicAuthorization(const QString& username, const QString& password)
{
    // User "ab" with password "c" gives "Basic YWI6Yw==". The user name must not contain a colon,
    // since the receiver splits at the first one.
    return "Basic " + (username + QLatin1Char(':') + password).toUtf8().toBase64();
}

void HTTPClient::clearAuthorizationHeader()
{
    // The null string becomes an empty value, which removes the field.
    setDefaultHeader("Authorization", QString());
}

int HTTPClient::networkReachabilityStatus() const
{
    return Reachability::currentStatus();
}

void HTTPClient::startMonitoringNetworkReachability()
{
    // Does nothing when no monitor is installed.
    if (const std::shared_ptr<Reachability> reachability = Reachability::installed())
        reachability->startMonitoring();
}

QNetworkAccessManager& HTTPClient::networkAccessManager()
{
    // This check takes no lock, so it relies on callers staying on the main thread.
    if (!m_networkAccessManager) {
        m_networkAccessManager = std::make_unique<QNetworkAccessManager>();
        // The cookies of every network client of the process are one store.
        m_networkAccessManager->setCookieJar(CookieStorage::shared().createJar());
        // The authorization header never follows a redirect to another host.
        m_networkAccessManager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *m_networkAccessManager;
}

} // namespace kivo
