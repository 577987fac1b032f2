#pragma once

// The proxy record handed to every media client, filled from the system's proxy settings and the
// proxy credentials in the secret store (the installed ProxySettingsSource gives the system's
// settings).

#include "media/media_types/proxy_param.h"
#include "platform/ProxySettingsSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class SecretStore;

// The secret store's service of the proxy credentials.
inline constexpr const char* kKivoProxySettingsService = "Kivo Proxy Settings";

// Receives the filled record, and owns its texts: release them with proxy_param_clear.
using ProxyParamCompletion = std::function<void(proxy_param_s record)>;

// The proxy to use, the first that applies of HTTPS, HTTP and SOCKS (enabled, with host and
// port); a cleared record (direct) when none does. The account is the kind's user when the
// settings name one, otherwise the first account stored under kKivoProxySettingsService; when the
// secret store holds a password for that account, the record carries the account as user and the
// password, otherwise both stay empty. Answers on the main thread.
void systemProxyParam(ProxyParamCompletion done);
void systemProxyParam(const SystemProxySettings& settings, const std::shared_ptr<SecretStore>& store,
                      ProxyParamCompletion done);

// Stores the proxy password for the account (the proxy user name) under
// kKivoProxySettingsService. `done` (optional) hears whether it was stored.
void saveProxyPassword(const QString& account, const QString& password, std::function<void(bool ok)> done = nullptr,
                       const std::shared_ptr<SecretStore>& store = nullptr);

} // namespace kivo
