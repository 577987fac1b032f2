#include "SocketIOHandshake.h"

#include "CookieStorage.h"
#include "Log.h"
#include "IntegerValue.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <algorithm>

namespace kivo {

const QString SocketIOHandshake::ErrorDomain = QStringLiteral("Socket.IO");

namespace {

const QString relayCookieName = QStringLiteral("_relay_session");
// How long the request may go without any progress, as for any request of the URL loading layer.
constexpr int transferTimeoutMs = 60'000;

// Whether the reply ended with a whole HTTP answer, whatever its status. Qt reports 4xx and 5xx
// statuses as errors; only failures to get the answer count here.
bool isAnswer(const QNetworkReply& reply)
{
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const int error = reply.error();
    if (error == QNetworkReply::NoError || error == QNetworkReply::ProtocolInvalidOperationError)
        return true;
    if (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        return error != QNetworkReply::ContentReSendError;
    return error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError;
}

} // namespace

SocketIOHandshake::SocketIOHandshake(QUrl& urlComponents, SocketIOHandshakeDelegate* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate)
{
    completeUrlComponents(urlComponents);
    urlComponents_ = urlComponents;
}

SocketIOHandshake::~SocketIOHandshake() = default;

void SocketIOHandshake::completeUrlComponents(QUrl& urlComponents)
{
    if (urlComponents.host().isEmpty())
        urlComponents.setHost(QStringLiteral("localhost"));
    if (urlComponents.port() == -1)
        urlComponents.setPort(8080);
    if (urlComponents.scheme().isEmpty())
        urlComponents.setScheme(QStringLiteral("https"));
}

QUrl SocketIOHandshake::url()
{
    if (!url_) {
        QUrl url = urlComponents_;
        url.setPath(urlComponents_.path() + QStringLiteral("/1/"));
        url_ = url;
    }
    return *url_;
}

void SocketIOHandshake::setValue(const QString& value, const QString& headerField)
{
    const QByteArray name = headerField.toUtf8();
    headerFields_.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    headerFields_.append({name, value.toUtf8()});
}

void SocketIOHandshake::start(const QString& relayBaseUrl)
{
    KLOG_INFO("building handshake url from components: %s", qUtf8Printable(urlComponents_.toString()));
    const QUrl requestUrl = url();
    if (!requestUrl.isValid() || requestUrl.host().isEmpty()) {
        fail(std::nullopt);
        return;
    }

    QNetworkRequest request(requestUrl);
    for (const auto& [name, value] : headerFields_)
        request.setRawHeader(name, value);

    // The relay cookie goes only where it belongs: to the origin it was set for (the relay base
    // URL), or, without one, to the relay that set it. Cookies of other hosts are never sent.
    const QUrl cookieOrigin = relayBaseUrl.isEmpty() ? requestUrl : QUrl(relayBaseUrl);
    if (cookieOrigin.isValid()) {
        for (const QNetworkCookie& cookie : CookieStorage::shared().cookiesForUrl(cookieOrigin)) {
            if (QString::fromUtf8(cookie.name()) == relayCookieName) {
                request.setRawHeader("Cookie", cookie.name() + '=' + cookie.value());
                break;
            }
        }
    }
    // Only the relay cookie chosen above is sent; cookies the relay sets are kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    // A redirect may not carry the cookie to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);

    if (!manager_) {
        manager_ = new QNetworkAccessManager(this);
        manager_->setCookieJar(CookieStorage::shared().createJar());
    }
    QNetworkReply* reply = manager_->get(request);
    connection_ = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &SocketIOHandshake::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &SocketIOHandshake::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &SocketIOHandshake::onFinished);
}

void SocketIOHandshake::onMetaDataChanged()
{
    if (!connection_)
        return;
    const QVariant length = connection_->header(QNetworkRequest::ContentLengthHeader);
    responseLength_ = length.isValid() ? length.toLongLong() : -1;
    data_.clear();
}

void SocketIOHandshake::onReadyRead()
{
    if (connection_)
        data_ += connection_->readAll();
}

void SocketIOHandshake::onFinished()
{
    QNetworkReply* reply = connection_;
    if (!reply)
        return;
    connection_ = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    data_ += reply->readAll();

    if (!isAnswer(*reply)) {
        const Error error(QStringLiteral("QNetworkReply"), reply->error(), reply->errorString());
        KLOG_ERROR("SocketIOHandShake failed; error=%s", qUtf8Printable(error.localizedDescription()));
        fail(error);
        return;
    }
    finishWithBody(data_);
}

void SocketIOHandshake::finishWithBody(QByteArray body)
{
    KLOG_INFO("SocketIOHandshake received response length %lld",
              static_cast<long long>(responseLength_ >= 0 ? responseLength_ : body.size()));
    // An answer shorter than it announced is read as far as it goes, never beyond.
    if (responseLength_ >= 0)
        body.truncate(std::min<qint64>(responseLength_, body.size()));

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString response = decoder.decode(body);
    if (decoder.hasError()) {
        fail(Error(ErrorDomain, UnusableAnswerCode));
        return;
    }
    KLOG_INFO("SocketIOHandshake received response, response=%s", qUtf8Printable(response));

    const QStringList fields = response.split(u':');
    if (fields.size() <= 3) {
        fail(Error(ErrorDomain, UnusableAnswerCode));
        return;
    }
    sessionId_ = fields.at(0);
    heartbeatTimeout_ = static_cast<std::uint64_t>(integerValue(fields.at(1)));
    closeTimeout_ = static_cast<std::uint64_t>(integerValue(fields.at(2)));
    transports_ = fields.at(3).split(u',');
    KLOG_INFO("SocketIOHandshake; session_id=%s, heartbeatTimeout=%i, closeTimeout=%i, transports=%s",
              qUtf8Printable(sessionId_), static_cast<int>(heartbeatTimeout_), static_cast<int>(closeTimeout_),
              qUtf8Printable(transports_.join(u',')));
    if (delegate_)
        delegate_->handshakeSucceeded(*this);
}

void SocketIOHandshake::fail(const std::optional<Error>& error)
{
    if (delegate_)
        delegate_->handshakeFailed(*this, error);
}

} // namespace kivo
