/*
 * Turns proxy environment variables into settings for HTTPS, HTTP and SOCKS. firstValue picks the
 * text and entryFromUrl parses it, once for each kind, with no state kept between calls.
 */
#include "platform/desktop/SystemProxySettingsSource.h"

#include <QUrl>

namespace kivo {
namespace {

// The first of the variables that holds a value.
QString firstValue(const QProcessEnvironment& environment, std::initializer_list<const char*> names)
{
    // The order of the names is their priority. A variable that is set but blank is passed over.
    for (const char* name : names) {
        const QString value = environment.value(QString::fromLatin1(name)).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

// One proxy URL. Without a scheme it is taken as http, as other programs that read these
// variables do.
SystemProxyEntry entryFromUrl(const QString& text, bool socksOnly)
{
    SystemProxyEntry entry;
    if (text.isEmpty())
        return entry;
    // Without the prefix, "proxy:8080" would be parsed as a URL with the scheme "proxy".
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    const bool socks = scheme.startsWith(QLatin1String("socks"));
    // The kind and the scheme must agree. An all_proxy of "proxy:1080" becomes http and so leaves
    // SOCKS disabled.
    if (!url.isValid() || (socksOnly && !socks) || (!socksOnly && socks))
        return entry;
    entry.enabled = true;
    entry.host = url.host();
    // QUrl gives -1 when no port is written; the entry's port then stays empty.
    if (url.port() > 0)
        entry.port = static_cast<quint16>(url.port());
    entry.user = url.userName();
    return entry;
}

} // namespace

SystemProxySettings SystemProxySettingsSource::proxySettings() const
{
    return fromEnvironment();
}

SystemProxySettings SystemProxySettingsSource::fromEnvironment(const QProcessEnvironment& environment)
{
    SystemProxySettings settings;
    settings.https = entryFromUrl(firstValue(environment, {"https_proxy", "HTTPS_PROXY"}), false);
    settings.http = entryFromUrl(firstValue(environment, {"http_proxy", "HTTP_PROXY"}), false);
    settings.socks = entryFromUrl(firstValue(environment, {"all_proxy", "ALL_PROXY"}), true);
    return settings;
}

} // namespace kivo
