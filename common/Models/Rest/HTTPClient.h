#pragma once

// The HTTP side of the REST client: the header fields every request carries (Basic authorization
// among them), the network access of the main thread, and the network reachability status.

#include "common/Models/Rest/HTTPResponse.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class QNetworkAccessManager;

namespace kivo {

class HTTPClient {
public:
    HTTPClient();
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Header fields of every request; an empty value removes the field. Safe from any thread.
    void setDefaultHeader(const QByteArray& header, const QString& value);
    QString defaultValueForHeader(const QByteArray& header) const;
    HTTPHeaderFields defaultHeaders() const;

    // "Authorization: Basic ..." from the user name and password. The password goes nowhere else.
    void setAuthorizationHeaderWithUsername(const QString& username, const QString& password);
    // The value of such a header: "Basic " and the Base64 of "user:password" in UTF-8.
    static QByteArray basicAuthorization(const QString& username, const QString& password);
    void clearAuthorizationHeader();

    // The process's network reachability (a Reachability::Status): -1 unknown, 0 not
    // reachable, 2 reachable.
    int networkReachabilityStatus() const;
    // Has the process's reachability monitor follow the system's reports (main thread).
    void startMonitoringNetworkReachability();

    // The network access of the main thread; made on first use. Main thread only.
    QNetworkAccessManager& networkAccessManager();

private:
    mutable std::mutex m_mutex;
    HTTPHeaderFields m_defaultHeaders;
    std::unique_ptr<QNetworkAccessManager> m_networkAccessManager;
};

} // namespace kivo
