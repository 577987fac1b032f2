#pragma once

// The system's proxy settings: the environment's https_proxy, http_proxy and all_proxy (or their
// upper-case forms), each a URL "scheme://[user@]host:port". all_proxy counts only with a SOCKS
// scheme (socks, socks4, socks4a, socks5, socks5h). A URL without a scheme is taken as http. A
// password written into such a URL is never read: proxy passwords live in the secret store only.
// Reading is pure and thread-safe; a malformed URL leaves its kind disabled.

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace kivo {

// The proxy settings of one kind (HTTPS, HTTP or SOCKS).
struct SystemProxyEntry {
    bool enabled = false;
    QString host;
    std::optional<quint16> port;
    QString user;
};

struct SystemProxySettings {
    SystemProxyEntry https;
    SystemProxyEntry http;
    SystemProxyEntry socks;

    // The settings the environment gives.
    static SystemProxySettings fromEnvironment(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};

} // namespace kivo
