#pragma once

// Where the system's proxy settings come from. The application installs its desktop's source at
// launch; until then, and on a desktop without one, every kind is disabled (a direct connection).
// A password is never part of the settings: proxy passwords live in the secret store only.
//
// Thread-safe: a source answers on any thread.

#include <QString>

#include <memory>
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
};

class ProxySettingsSource {
public:
    virtual ~ProxySettingsSource() = default;

    // The settings as the system gives them now.
    virtual SystemProxySettings proxySettings() const = 0;

    // The installed source; null when none is.
    static std::shared_ptr<ProxySettingsSource> installed();
    // Installs `source` (null: none) for the whole process.
    static void install(std::shared_ptr<ProxySettingsSource> source);
    // The installed source's settings; every kind disabled without one.
    static SystemProxySettings currentSettings();
};

} // namespace kivo
