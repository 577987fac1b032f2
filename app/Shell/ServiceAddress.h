#pragma once

// Pointing the client at a service other than the configured one (the local demo service, for
// example) from a program's command line.

#include "common/Utilities/DravoSettings.h"

#include <QUrl>

namespace kivo {

// Points the REST API at `apiUrl`: its scheme, host and port (443 or 80 when it names none).
// Anything but an http or https URL with a host is refused (false) and changes nothing. The REST
// client reads these settings when it is first used.
inline bool pointSettingsAtServiceURL(const QUrl& apiUrl)
{
    const bool secure = apiUrl.scheme() == QLatin1String("https");
    if ((!secure && apiUrl.scheme() != QLatin1String("http")) || apiUrl.host().isEmpty())
        return false;
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    settings->setRelayHost(apiUrl.host());
    settings->setRelayHostPort(apiUrl.port(secure ? 443 : 80));
    settings->setRelayHostSecure(secure);
    return true;
}

} // namespace kivo
