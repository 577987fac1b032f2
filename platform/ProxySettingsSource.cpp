/*
 * Holds one process-wide source in an atomic shared pointer, so install() can replace it while
 * other threads read it.
 */
#include "platform/ProxySettingsSource.h"

#include <atomic>

namespace kivo {
namespace {

std::atomic<std::shared_ptr<ProxySettingsSource>> installedSource;

} // namespace

std::shared_ptr<ProxySettingsSource> ProxySettingsSource::installed()
{
    return installedSource.load();
}

void ProxySettingsSource::install(std::shared_ptr<ProxySettingsSource> source)
{
    installedSource.store(std::move(source));
}

SystemProxySettings ProxySettingsSource::currentSettings()
{
    // This copy keeps the source alive during the call, even if install() replaces it meanwhile.
    const std::shared_ptr<ProxySettingsSource> source = installed();
    return source ? source->proxySettings() : SystemProxySettings{};
}

} // namespace kivo
