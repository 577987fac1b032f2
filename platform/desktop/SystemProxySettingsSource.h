#pragma once

// The system's proxy settings, this desktop's ProxySettingsSource: the environment's https_proxy,
// http_proxy and all_proxy (or their upper-case forms), each a URL "scheme://[user@]host:port".
// all_proxy counts only with a SOCKS scheme (socks, socks4, socks4a, socks5, socks5h). A URL
// without a scheme is taken as http. A password written into such a URL is never read: proxy
// passwords live in the secret store only. Reading is pure and thread-safe; a malformed URL leaves
// its kind disabled.

#include "platform/ProxySettingsSource.h"

#include <QProcessEnvironment>

namespace kivo {

class SystemProxySettingsSource final : public ProxySettingsSource {
public:
    // The process's environment, read at each call.
    SystemProxySettings proxySettings() const override;

    // The settings `environment` gives.
    static SystemProxySettings fromEnvironment(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
};

} // namespace kivo
