#include "HTTPClient.h"

#include "CookieStorage.h"
#include "Log.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QThread>

namespace kivo {

namespace {

int statusFromReachability(QNetworkInformation::Reachability reachability)
{
    switch (reachability) {
    case QNetworkInformation::Reachability::Disconnected:
        return HTTPClient::NetworkReachabilityStatusNotReachable;
    case QNetworkInformation::Reachability::Local:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Online:
        return HTTPClient::NetworkReachabilityStatusReachableViaWiFi;
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return HTTPClient::NetworkReachabilityStatusUnknown;
}

} // namespace

HTTPClient::HTTPClient()
{
    m_defaultHeaders.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
}

HTTPClient::~HTTPClient() = default;

void HTTPClient::setDefaultHeader(const QByteArray& header, const QString& value)
{
    std::lock_guard lock(m_mutex);
    m_defaultHeaders.removeIf([&](const auto& field) { return field.first.compare(header, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        m_defaultHeaders.append({header, value.toUtf8()});
}

QString HTTPClient::defaultValueForHeader(const QByteArray& header) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& field : m_defaultHeaders)
        if (field.first.compare(header, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(field.second);
    return {};
}

QList<QPair<QByteArray, QByteArray>> HTTPClient::defaultHeaders() const
{
    std::lock_guard lock(m_mutex);
    return m_defaultHeaders;
}

void HTTPClient::setAuthorizationHeaderWithUsername(const QString& username, const QString& password)
{
    const QByteArray credentials = (username + QLatin1Char(':') + password).toUtf8().toBase64();
    setDefaultHeader("Authorization", QStringLiteral("Basic ") + QString::fromLatin1(credentials));
}

void HTTPClient::clearAuthorizationHeader()
{
    setDefaultHeader("Authorization", QString());
}

void HTTPClient::startMonitoringNetworkReachability()
{
    if (m_reachabilityContext || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    m_reachabilityContext = std::make_unique<QObject>();
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability) || !QNetworkInformation::instance()) {
        KLOG_INFO("network reachability is not reported on this system");
        return;
    }
    QNetworkInformation* information = QNetworkInformation::instance();
    setNetworkReachabilityStatus(statusFromReachability(information->reachability()));
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, m_reachabilityContext.get(),
                     [this](QNetworkInformation::Reachability reachability) {
                         setNetworkReachabilityStatus(statusFromReachability(reachability));
                     });
}

QNetworkAccessManager& HTTPClient::networkAccessManager()
{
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
