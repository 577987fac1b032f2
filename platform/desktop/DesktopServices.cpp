#include "platform/desktop/DesktopServices.h"

#include "platform/desktop/LoginItems.h"
#include "platform/desktop/NetworkReachability.h"
#include "platform/desktop/SystemProxySettingsSource.h"
#include "platform/desktop/SystemUserActivitySource.h"

namespace kivo {

void installSystemDesktopServices()
{
    // The process's one monitor lives until the process ends; the installed pointer does not own it.
    Reachability::install(
        std::shared_ptr<Reachability>(std::shared_ptr<Reachability>(), &NetworkReachability::shared()));
    AutostartEntries::installOpener(
        [](const QString& directory) -> std::unique_ptr<AutostartEntries> { return LoginItems::create(directory); });
    ProxySettingsSource::install(std::make_shared<SystemProxySettingsSource>());
    UserActivitySource::installMaker([] { return std::make_shared<SystemUserActivitySource>(); });
}

} // namespace kivo
