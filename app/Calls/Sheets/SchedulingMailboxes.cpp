/*
 * Turns scheduling settings into mailbox names, a mail domain and a calendar host, and an API host
 * name into an environment prefix. The five setting getters differ only in the key and the
 * configured constant they hand to one helper. That helper reads the user defaults on each call
 * and keeps no copy, so a changed default shows up on the next call.
 */
#include "app/Calls/Sheets/SchedulingMailboxes.h"

#include "common/Utilities/DravoSettings.h"
#include "common/Utilities/ServiceConfiguration.h"
#include "platform/UserDefaults.h"

namespace kivo {

namespace {

QString schedulingSetting(const char* key, const char* configured)
{
    const QString name = QString::fromLatin1(key);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    if (defaults.hasObjectForKey(name)) {
        const QString value = defaults.stringForKey(name);
        // An empty stored value counts as not set, so clearing a default brings back the
        // configured one instead of producing an address with a part missing.
        if (!value.isEmpty())
            return value;
    }
    return QString::fromLatin1(configured);
}

} // namespace

QString SchedulingMailboxes::scheduleMailbox()
{
    return schedulingSetting(kScheduleMailboxKey, service::kScheduleMailbox);
}

QString SchedulingMailboxes::webinarScheduleMailbox()
{
    return schedulingSetting(kWebinarScheduleMailboxKey, service::kWebinarScheduleMailbox);
}

QString SchedulingMailboxes::oneTimeMailboxDomain()
{
    return schedulingSetting(kOneTimeMailboxDomainKey, service::kOneTimeMailboxDomain);
}

QString SchedulingMailboxes::customerCareMailbox()
{
    return schedulingSetting(kCustomerCareMailboxKey, service::kCustomerCareMailbox);
}

QString SchedulingMailboxes::calendarWebHost()
{
    return schedulingSetting(kCalendarWebHostKey, service::kCalendarWebHost);
}

QString SchedulingMailboxes::hostEnvironmentString(const QString& relayHost)
{
    // The whole part before the suffix must match, case included: "stage" followed by the suffix
    // gives "stage.", while "api.stage" followed by it gives an empty prefix.
    const qsizetype domainAt = relayHost.indexOf(QLatin1String(service::kDomainSuffix));
    if (domainAt < 0)
        return QString(QLatin1String(""));
    const QString environment = relayHost.left(domainAt);
    if (environment == QLatin1String("integration"))
        return QStringLiteral("integration.");
    if (environment == QLatin1String("stage"))
        return QStringLiteral("stage.");
    return QString(QLatin1String(""));
}

QString SchedulingMailboxes::hostEnvironmentString()
{
    const std::shared_ptr<DravoSettings> settings = DravoSettings::settings();
    // Without a settings store the host is a null string, which yields the empty prefix.
    return hostEnvironmentString(settings ? settings->relayHost() : QString());
}

} // namespace kivo
