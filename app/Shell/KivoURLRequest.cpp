#include "app/Shell/KivoURLRequest.h"

#include "common/Categories/URLParameters.h"
#include "platform/Log.h"

namespace kivo {

namespace {

// What the log shows of a URL: its scheme and host, percent-encoded. The rest (query, path, user
// and password, fragment) may carry a sign-on code or a password.
QByteArray loggable(const QUrl& url)
{
    constexpr qsizetype maximumHost = 100;
    return url.scheme().toLatin1() + "://" + url.host(QUrl::FullyEncoded).left(maximumHost).toLatin1();
}

bool hasOnlySchemeHostAndQuery(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return url.userInfo().isEmpty() && url.port() == -1 && !url.hasFragment() && (path.isEmpty() || path == "/");
}

} // namespace

KivoURLRequest parseKivoURL(const QString& text)
{
    KivoURLRequest request;
    const QUrl url(text.trimmed());
    request.url = url;
    // QUrl lowers the case of scheme and host; the handler compares them exactly, so the original
    // text is checked as well.
    const QString raw = text.trimmed();
    if (!url.isValid() || url.scheme() != "kivo" || !raw.startsWith("kivo:")) {
        KLOG_INFO("ignored a URL that is not a kivo URL");
        return request;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    const bool hostAsWritten = raw.startsWith("kivo://" + host);
    if (!hostAsWritten || !hasOnlySchemeHostAndQuery(url) || (host != "sso_session" && host != "meeting")) {
        request.kind = KivoURLRequest::Kind::UnknownHost;
        KLOG_INFO("received unknown URL request %s", loggable(url).constData());
        return request;
    }
    if (host == "sso_session") {
        request.kind = KivoURLRequest::Kind::SingleSignOn;
        return request;
    }
    const QMap<QString, QString> params = paramsDict(url);
    const QString pin = params.value("pin");
    if (pin.isEmpty()) {
        request.kind = KivoURLRequest::Kind::MissingPin;
        KLOG_WARNING("no PIN in kivo url %s", loggable(url).constData());
        return request;
    }
    request.kind = KivoURLRequest::Kind::JoinMeeting;
    request.meetingId = pin;
    return request;
}

} // namespace kivo
