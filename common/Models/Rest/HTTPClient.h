#pragma once

// The HTTP side of the REST client: the header fields every request carries (Basic authorization
// among them), the network access of the main thread, and the network reachability status.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QObject;

namespace kivo {

class HTTPClient {
public:
    enum NetworkReachabilityStatus : int {
        NetworkReachabilityStatusUnknown = -1,
        NetworkReachabilityStatusNotReachable = 0,
        NetworkReachabilityStatusReachableViaWWAN = 1,
        NetworkReachabilityStatusReachableViaWiFi = 2,
    };

    HTTPClient();
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Header fields of every request; an empty value removes the field. Safe from any thread.
    void setDefaultHeader(const QByteArray& header, const QString& value);
    QString defaultValueForHeader(const QByteArray& header) const;
    QList<QPair<QByteArray, QByteArray>> defaultHeaders() const;

    // "Authorization: Basic ..." from the user name and password. The password goes nowhere else.
    void setAuthorizationHeaderWithUsername(const QString& username, const QString& password);
    void clearAuthorizationHeader();

    // A NetworkReachabilityStatus; unknown until the system reports.
    int networkReachabilityStatus() const { return m_reachability.load(); }
    void setNetworkReachabilityStatus(int status) { m_reachability.store(status); }
    // Follows the system's reachability reports from now on (main thread; once).
    void startMonitoringNetworkReachability();

    // The network access of the main thread; made on first use. Main thread only.
    QNetworkAccessManager& networkAccessManager();

private:
    mutable std::mutex m_mutex;
    QList<QPair<QByteArray, QByteArray>> m_defaultHeaders;
    std::atomic<int> m_reachability{NetworkReachabilityStatusUnknown};
    std::unique_ptr<QNetworkAccessManager> m_networkAccessManager;
    std::unique_ptr<QObject> m_reachabilityContext;
};

} // namespace kivo
