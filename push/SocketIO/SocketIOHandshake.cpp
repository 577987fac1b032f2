#include "push/SocketIO/SocketIOHandshake.h"

#include "platform/Clock.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/IntegerValue.h"
#include "platform/Log.h"
#include "platform/Timer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace kivo {

const QString SocketIOHandshake::ErrorDomain = QStringLiteral("Socket.IO");

namespace {

const QString relayCookieName = QStringLiteral("_relay_session");
// How long the request may go without any progress, as for any request of the URL loading layer.
constexpr int transferTimeoutMs = 60'000;
// A handshake answer is a few dozen bytes; one beyond this is not read any further.
constexpr qint64 maximumAnswerBytes = 64 * 1024;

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

// Enough of an identifier to tell sessions apart in a log, too little to attach to one.
QString shortened(const QString& identifier)
{
    constexpr qsizetype kept = 4;
    return identifier.size() <= kept ? QStringLiteral("…") : identifier.left(kept) + QStringLiteral("…");
}

// The components with every query value shortened: the query carries the device's relay session.
QString loggableComponents(const QUrl& components)
{
    QUrl url = components;
    QUrlQuery query(components);
    QList<std::pair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    for (auto& item : items)
        item.second = shortened(item.second);
    query.setQueryItems(items);
    url.setQuery(query);
    url.setUserInfo(QString());
    return url.toString();
}

} // namespace

// The handshake as the time limit's work sees it: it posts to the handshake's own thread, and only
// while the handshake exists.
struct SocketIOHandshake::TimeLimitTarget {
    std::mutex mutex;
    SocketIOHandshake* handshake = nullptr;
};

SocketIOHandshake::SocketIOHandshake(QUrl& urlComponents, SocketIOHandshakeDelegate* delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_clock(Clock::system())
{
    completeUrlComponents(urlComponents);
    m_urlComponents = urlComponents;
}

SocketIOHandshake::~SocketIOHandshake()
{
    if (m_timeLimitTarget) {
        std::lock_guard lock(m_timeLimitTarget->mutex);
        m_timeLimitTarget->handshake = nullptr;
    }
    if (m_timeLimit)
        m_timeLimit->cancel();
}

void SocketIOHandshake::setClock(std::shared_ptr<Clock> clock)
{
    m_clock = clock ? std::move(clock) : Clock::system();
}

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
    if (!m_url) {
        QUrl url = m_urlComponents;
        url.setPath(m_urlComponents.path() + QStringLiteral("/1/"));
        m_url = url;
    }
    return *m_url;
}

void SocketIOHandshake::setValue(const QString& value, const QString& headerField)
{
    const QByteArray name = headerField.toUtf8();
    m_headerFields.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    m_headerFields.append({name, value.toUtf8()});
}

void SocketIOHandshake::start(const QString& relayBaseUrl)
{
    KLOG_INFO("building handshake url from components: %s", qUtf8Printable(loggableComponents(m_urlComponents)));
    const QUrl requestUrl = url();
    if (!requestUrl.isValid() || requestUrl.host().isEmpty()) {
        fail(std::nullopt);
        return;
    }

    QNetworkRequest request(requestUrl);
    for (const auto& [name, value] : m_headerFields)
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

    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setCookieJar(CookieStorage::shared().createJar());
    }
    QNetworkReply* reply = m_manager->get(request);
    m_connection = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &SocketIOHandshake::onMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &SocketIOHandshake::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &SocketIOHandshake::onFinished);
    armTimeLimit();
}

void SocketIOHandshake::armTimeLimit()
{
    if (m_timeLimit)
        m_timeLimit->cancel();
    if (!m_timeLimitTarget) {
        m_timeLimitTarget = std::make_shared<TimeLimitTarget>();
        m_timeLimitTarget->handshake = this;
    }
    // The clock's work runs on the main queue; the handshake belongs to the thread that started
    // it, so the work only posts there. A handshake already gone drops the posted call.
    m_timeLimit = m_clock->singleShot(TimeLimit, DispatchQueue::main(), [target = m_timeLimitTarget] {
        std::lock_guard lock(target->mutex);
        if (SocketIOHandshake* handshake = target->handshake)
            QMetaObject::invokeMethod(handshake, &SocketIOHandshake::giveUpAtTimeLimit, Qt::QueuedConnection);
    });
}

void SocketIOHandshake::giveUpAtTimeLimit()
{
    if (!m_connection || m_timedOut)
        return;
    m_timedOut = true;
    m_data.clear();
    m_connection->abort();
}

void SocketIOHandshake::onMetaDataChanged()
{
    if (!m_connection)
        return;
    const QVariant length = m_connection->header(QNetworkRequest::ContentLengthHeader);
    m_responseLength = length.isValid() ? length.toLongLong() : -1;
    m_data.clear();
    if (m_responseLength > maximumAnswerBytes)
        refuseLargeAnswer();
}

void SocketIOHandshake::onReadyRead()
{
    if (!m_connection)
        return;
    m_data += m_connection->readAll();
    if (m_data.size() > maximumAnswerBytes)
        refuseLargeAnswer();
}

void SocketIOHandshake::refuseLargeAnswer()
{
    if (m_tooLarge || !m_connection)
        return;
    m_tooLarge = true;
    m_data.clear();
    m_connection->abort();
}

void SocketIOHandshake::onFinished()
{
    QNetworkReply* reply = m_connection;
    if (!reply)
        return;
    m_connection = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    if (m_timeLimit)
        m_timeLimit->cancel();
    if (m_timedOut) {
        const QString reason = QStringLiteral("no whole answer within %1 s").arg(TimeLimit.count());
        KLOG_ERROR("SocketIOHandShake failed; error=%s", qUtf8Printable(reason));
        fail(Error(QStringLiteral("QNetworkReply"), QNetworkReply::TimeoutError, reason));
        return;
    }
    if (m_tooLarge) {
        KLOG_ERROR("SocketIOHandShake failed; error=%s", "the answer is larger than a handshake");
        fail(Error(ErrorDomain, UnusableAnswerCode));
        return;
    }
    m_data += reply->readAll();

    std::optional<Error> broken;
    if (!isAnswer(*reply))
        broken = Error(QStringLiteral("QNetworkReply"), reply->error(), reply->errorString());
    // The network layer may end a reply whose connection closed mid-answer as if it were whole,
    // when the close and the last bytes come together; an answer short of its announced length
    // is a broken transfer all the same.
    else if (m_responseLength >= 0 && m_data.size() < m_responseLength)
        broken = Error(QStringLiteral("QNetworkReply"), QNetworkReply::RemoteHostClosedError,
                       QStringLiteral("the connection closed before the whole answer came"));
    if (broken) {
        KLOG_ERROR("SocketIOHandShake failed; error=%s", qUtf8Printable(broken->localizedDescription()));
        fail(broken);
        return;
    }
    finishWithBody(m_data);
}

void SocketIOHandshake::finishWithBody(QByteArray body)
{
    KLOG_INFO("SocketIOHandshake received response length %lld",
              static_cast<long long>(m_responseLength >= 0 ? m_responseLength : body.size()));
    // Nothing past the announced length is read.
    if (m_responseLength >= 0)
        body.truncate(std::min<qint64>(m_responseLength, body.size()));

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString response = decoder.decode(body);
    if (decoder.hasError()) {
        fail(Error(ErrorDomain, UnusableAnswerCode));
        return;
    }
    const QStringList fields = response.split(u':');
    // The session id is the first field; the log gets it shortened.
    QStringList loggable = fields;
    loggable[0] = shortened(loggable[0]);
    KLOG_INFO("SocketIOHandshake received response, response=%s", qUtf8Printable(loggable.join(u':')));

    if (fields.size() <= 3) {
        fail(Error(ErrorDomain, UnusableAnswerCode));
        return;
    }
    m_sessionId = fields.at(0);
    m_heartbeatTimeout = static_cast<std::uint64_t>(integerValue(fields.at(1)));
    m_closeTimeout = static_cast<std::uint64_t>(integerValue(fields.at(2)));
    m_transports = fields.at(3).split(u',');
    KLOG_INFO("SocketIOHandshake; session_id=%s, heartbeatTimeout=%i, closeTimeout=%i, transports=%s",
              qUtf8Printable(shortened(m_sessionId)), static_cast<int>(m_heartbeatTimeout),
              static_cast<int>(m_closeTimeout), qUtf8Printable(m_transports.join(u',')));
    if (m_delegate)
        m_delegate->handshakeSucceeded(*this);
}

void SocketIOHandshake::fail(const std::optional<Error>& error)
{
    if (m_delegate)
        m_delegate->handshakeFailed(*this, error);
}

} // namespace kivo
