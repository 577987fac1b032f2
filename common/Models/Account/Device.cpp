/*
 * Implements the client record and decides which push relay address it reports. Host, port and
 * secure flag have two sources: the record's own fields and one process-wide override, which wins
 * while its host is non-null. The setters write only the record, so its own values reappear when
 * the override is cleared. juggernautURLComponents reads through the same getters and therefore
 * follows the override. The override has its own mutex, and the relay getters release it before
 * taking the record's property mutex.
 */
#include "common/Models/Account/Device.h"

#include "common/Utilities/DravoSettings.h"
#include "platform/Log.h"

#include <mutex>

namespace kivo {
namespace {

// The host decides whether an override exists; port and secure count only while it is non-null.
struct JuggernautOverride {
    QString host; // null: no override
    qint64 port = 0;
    bool secure = false;
};

std::mutex& juggernautOverrideMutex()
{
    // Allocated once and never deleted, so it stays valid for code that still runs during static
    // destruction.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Reach the holder only with juggernautOverrideMutex held; like the mutex, it is never freed.
JuggernautOverride& juggernautOverride()
{
    static auto* holder = new JuggernautOverride;
    return *holder;
}

// The override while one is set.
std::optional<JuggernautOverride> currentOverride()
{
    std::lock_guard lock(juggernautOverrideMutex());
    const JuggernautOverride& holder = juggernautOverride();
    if (holder.host.isNull())
        return std::nullopt;
    // Copied while the lock is held, so the caller can use it unlocked and gets host, port and
    // flag from the same setting.
    return holder;
}

} // namespace

Device::Device()
{
    setCapabilities(kCapabilities);
}

QString Device::clientStaticId() const
{
    // Read from the settings store at each call; the private setter ignores its argument, so the
    // id cannot be changed through the record.
    return DravoSettings::settings()->uniqueDeviceId();
}

QString Device::juggernautHost() const
{
    // An empty but non-null host still counts as an override.
    if (const auto override = currentOverride())
        return override->host;
    std::lock_guard lock(propertyMutex());
    return m_juggernautHost;
}

void Device::setJuggernautHost(const QString& host)
{
    std::lock_guard lock(propertyMutex());
    m_juggernautHost = host;
}

qint64 Device::juggernautPort() const
{
    // The test is for an override, not for a usable port: one set with port 0 answers 0, not the
    // record's port.
    if (const auto override = currentOverride())
        return override->port;
    std::lock_guard lock(propertyMutex());
    return m_juggernautPort;
}

void Device::setJuggernautPort(const qint64& port)
{
    std::lock_guard lock(propertyMutex());
    m_juggernautPort = port;
}

bool Device::isJuggernautSecure() const
{
    // Tests whether an override exists, not its flag, so a non-secure override answers false even
    // when the record's own flag is true.
    if (const auto override = currentOverride())
        return override->secure;
    std::lock_guard lock(propertyMutex());
    return m_juggernautSecure;
}

void Device::setJuggernautSecure(const bool& secure)
{
    std::lock_guard lock(propertyMutex());
    m_juggernautSecure = secure;
}

QString Device::juggernautUri() const
{
    std::lock_guard lock(propertyMutex());
    // The stored field stays null, so a missing path can still be told from an explicit one; an
    // empty, non-null path is returned as it is.
    return m_juggernautUri.isNull() ? QString::fromLatin1(kDefaultJuggernautUri) : m_juggernautUri;
}

void Device::setJuggernautUri(const QString& uri)
{
    std::lock_guard lock(propertyMutex());
    m_juggernautUri = uri;
}

ObjectMapping Device::objectMapping() const
{
    ObjectMapping mapping = DravoModel::objectMapping();
    mapping.addAttributeMappings({{"device_token", "deviceToken"}, {"enabled", "enabled"}});
    return mapping;
}

ObjectMapping Device::responseMapping() const
{
    ObjectMapping mapping = DravoModel::responseMapping();
    addJuggernautMappings(mapping);
    mapping.addAttributeMappings({{"mobile?", "mobile"}});
    return mapping;
}

// Works by property name, so a record that uses it needs properties with these exact names, as
// AnonymousSession has.
void Device::addJuggernautMappings(ObjectMapping& mapping)
{
    mapping.addAttributeMappings({
        {"juggernaut_host", "juggernautHost"},
        {"juggernaut_port", "juggernautPort"},
        {"juggernaut_secure", "juggernautSecure"},
        {"juggernaut_uri", "juggernautUri"},
        {"juggernaut_session_uuid", "juggernautSessionUuid"},
    });
}

ObjectMapping Device::requestMapping() const
{
    ObjectMapping mapping = DravoModel::requestMapping();
    mapping.addAttributeMapping(QStringLiteral("capabilities"), QStringLiteral("capabilities"));
    // Sends the value of clientStaticId(), which comes from the settings store and not from a
    // stored field.
    mapping.addAttributeMapping(QStringLiteral("clientStaticId"), QStringLiteral("client_static_id"));
    return mapping;
}

QUrl Device::juggernautURLComponents() const
{
    QUrl url;
    url.setScheme(isJuggernautSecure() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(juggernautHost());
    url.setPath(juggernautUri());
    url.setPort(int(juggernautPort()));
    const QString sessionUuid = juggernautSessionUuid();
    // Encoded: the service's text stays one query value.
    if (!sessionUuid.isNull())
        url.setQuery(QStringLiteral("session_uuid=") + QString::fromLatin1(QUrl::toPercentEncoding(sessionUuid)),
                     QUrl::StrictMode);
    return url;
}

void Device::setOverrideJuggernautHost(const QString& host, qint64 port, bool secure)
{
    // One lock covers all three assignments, so a concurrent getter never sees a new host with an
    // old port.
    std::lock_guard lock(juggernautOverrideMutex());
    JuggernautOverride& holder = juggernautOverride();
    holder.host = host;
    holder.port = port;
    holder.secure = secure;
    if (host.isNull())
        KLOG_INFO("Clearing Juggernaut overrides");
    else
        KLOG_INFO("Setting Juggernaut to %s://%s:%lld", secure ? "wss" : "ws", qPrintable(host), (long long)port);
}

void Device::disableWithSuccess(SuccessBlock success, FailureBlock failure)
{
    // Cleared before the save, because the request takes "enabled" from the record.
    setEnabled(false);
    // The channel is left without waiting for the save, and a failed save does not rejoin it here.
    unsubscribe();
    saveWithRetries(2, std::move(success), std::move(failure));
}

void Device::disable()
{
    // Same order as in disableWithSuccess, but the caller is not told the outcome.
    setEnabled(false);
    unsubscribe();
    save();
}

} // namespace kivo
