#include "SocketIO.h"

#include "Log.h"

#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <algorithm>
#include <climits>

namespace kivo {

const QString SocketIO::FrameErrorDomain = QStringLiteral("com.kivo.SocketIO");

namespace {

const QString webSocketErrorDomain = QStringLiteral("QAbstractSocket");

// The Origin header the WebSocket client builds for a URL.
QString originFor(const QUrl& url)
{
    const bool secure = url.scheme() == QStringLiteral("wss");
    QString origin = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + url.host(QUrl::FullyEncoded);
    const int port = url.port();
    if (port != -1 && port != 80 && port != 443)
        origin += QStringLiteral(":%1").arg(port);
    return origin + url.path(QUrl::FullyEncoded);
}

// A relay without host or port is "localhost" port 8080.
void completeHostAndPort(QUrl& urlComponents)
{
    if (urlComponents.host().isEmpty())
        urlComponents.setHost(QStringLiteral("localhost"));
    if (urlComponents.port() == -1)
        urlComponents.setPort(8080);
}

int timerInterval(std::chrono::seconds duration)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

} // namespace

SocketIO::SocketIO() : context_(std::make_unique<QObject>())
{
    completeHostAndPort(urlComponents_);
}

std::shared_ptr<SocketIO> SocketIO::create()
{
    return std::shared_ptr<SocketIO>(new SocketIO);
}

std::shared_ptr<SocketIO> SocketIO::create(QUrl urlComponents, const QString& relayBaseURL,
                                           const QList<SocketIOWebsocketHeader>& headers,
                                           const std::weak_ptr<SocketIODelegate>& delegate)
{
    std::shared_ptr<SocketIO> socket = create();
    completeHostAndPort(urlComponents);
    socket->urlComponents_ = urlComponents;
    socket->relayBaseURL_ = relayBaseURL;
    socket->websocketHeaders_ = headers;
    socket->delegate_ = delegate;
    return socket;
}

SocketIO::~SocketIO()
{
    // Releasing the socket closes it; sends still waiting are dropped with it.
    queue_.clear();
    if (handshake_)
        handshake_->setDelegate(nullptr);
    for (QWebSocket* ws : context_->findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        ws->disconnect(context_.get());
        ws->close();
    }
    // Deleting the context deletes the handshake with its request, the WebSockets and the timers.
}

QUrl SocketIO::urlComponents() const
{
    std::lock_guard lock(propertiesMutex_);
    return urlComponents_;
}

void SocketIO::setUrlComponents(const QUrl& urlComponents)
{
    std::lock_guard lock(propertiesMutex_);
    urlComponents_ = urlComponents;
}

QMap<QString, QString> SocketIO::headers() const
{
    std::lock_guard lock(propertiesMutex_);
    return headers_;
}

void SocketIO::setHeaders(const QMap<QString, QString>& headers)
{
    std::lock_guard lock(propertiesMutex_);
    headers_ = headers;
}

QList<SocketIOWebsocketHeader> SocketIO::websocketHeaders() const
{
    std::lock_guard lock(propertiesMutex_);
    return websocketHeaders_;
}

void SocketIO::setWebsocketHeaders(const QList<SocketIOWebsocketHeader>& headers)
{
    std::lock_guard lock(propertiesMutex_);
    websocketHeaders_ = headers;
}

QUrl SocketIO::url()
{
    return url_ ? *url_ : webSocketUrl(handshake_ ? handshake_->sessionId() : QString());
}

QUrl SocketIO::webSocketUrl(const QString& sessionId) const
{
    QUrl url = urlComponents();
    url.setPath(url.path() + QStringLiteral("/1/websocket/") + sessionId);
    const QString scheme = url.scheme();
    url.setScheme(scheme == QStringLiteral("https") || scheme == QStringLiteral("wss") ? QStringLiteral("wss")
                                                                                        : QStringLiteral("ws"));
    return url;
}

SocketIO::Config SocketIO::config()
{
    return config_ ? *config_ : configWithHeaders({});
}

SocketIO::Config SocketIO::configWithHeaders(const QList<SocketIOWebsocketHeader>& headers)
{
    Config config;
    config.url = url();
    config.protocols = {QStringLiteral("blue")};
    config.headers = headers;
    return config;
}

void SocketIO::connect()
{
    if (state_ == StateConnecting || state_ == StateOpen)
        return;
    state_ = StateConnecting;

    if (handshake_) {
        handshake_->setDelegate(nullptr);
        handshake_->deleteLater();
    }
    QUrl components = urlComponents();
    handshake_ = new SocketIOHandshake(components, this, context_.get());
    setUrlComponents(components);  // the handshake's defaults land here too

    const QMap<QString, QString> fields = headers();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        handshake_->setValue(it.value(), it.key());

    auto self = shared_from_this();  // a synchronous failure may release the socket's owner
    handshake_->start(relayBaseURL_);
}

void SocketIO::disconnect()
{
    if (state_ != StateConnecting && state_ != StateOpen)
        return;
    sendDisconnect();
    state_ = StateDisconnecting;
    close();
}

void SocketIO::close()
{
    if (!ws_)
        return;
    QWebSocket* ws = ws_;
    ws_ = nullptr;
    if (readTimer_)
        readTimer_->stop();
    ws->close(QWebSocketProtocol::CloseCodeNormal);
    // A connection that cannot finish its close in time is cut; either way its close report follows.
    QTimer::singleShot(timerInterval(config().closeTimeout), ws,
                       [ws] { ws->abort(); });
}

bool SocketIO::sendPacket(const std::shared_ptr<SocketIOPacket>& packet)
{
    if (state_ == StateOpen) {
        if (ws_)
            ws_->sendTextMessage(packet->frame());
        return true;
    }
    queue_.push_back(packet);
    return true;
}

void SocketIO::sendDisconnect()
{
    if (state_ == StateOpen)
        sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::DisconnectType));
}

void SocketIO::suspendQueue() { queueSuspended_ = true; }

void SocketIO::resumeQueue()
{
    queueSuspended_ = false;
    drainQueue();
}

void SocketIO::drainQueue()
{
    // Waiting sends go out in the order they were made, on this thread, once the socket is open.
    while (!queueSuspended_ && state_ == StateOpen && !queue_.empty()) {
        std::shared_ptr<SocketIOPacket> packet = std::move(queue_.front());
        queue_.pop_front();
        sendPacket(packet);
    }
}

void SocketIO::handshakeSucceeded(SocketIOHandshake& handshake)
{
    if (&handshake != handshake_)
        return;
    KLOG_INFO("Negotiated heartbeat timeout is %u", static_cast<unsigned>(handshake.heartbeatTimeout()));

    // The URL and the settings are made once, from the first handshake that succeeded.
    if (!url_)
        url_ = webSocketUrl(handshake.sessionId());
    if (!config_)
        config_ = configWithHeaders({});
    config_->readWriteTimeout = std::chrono::seconds(
        static_cast<long long>(std::min<std::uint64_t>(handshake.heartbeatTimeout(), INT_MAX)));

    // The origin is made from the URL, as the settings give none.
    auto* ws = new QWebSocket(config_->origin.isEmpty() ? originFor(config_->url) : config_->origin,
                              QWebSocketProtocol::VersionLatest, context_.get());
    ws_ = ws;
    erroredWs_ = nullptr;
    wsError_.reset();

    QObject* context = context_.get();
    QObject::connect(ws, &QWebSocket::connected, context, [this, ws] { onOpened(ws); });
    QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                     [this, ws](const QString& text) { onTextMessage(ws, text); });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, context, [this, ws] {
        if (ws == ws_)
            restartReadTimer();
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                     [this, ws] { onError(ws); });
    // The close report always comes from the event loop, never from inside a call on the socket.
    QObject::connect(
        ws, &QWebSocket::disconnected, context, [this, ws = QPointer<QWebSocket>(ws)] {
            if (ws)
                onClosed(ws);
        },
        Qt::QueuedConnection);

    QNetworkRequest request(config_->url);
    for (const SocketIOWebsocketHeader& header : config_->headers)
        request.setRawHeader(header.name.toUtf8(), header.value.toUtf8());
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(config_->protocols);
    restartReadTimer();
    ws->open(request, options);
}

void SocketIO::handshakeFailed(SocketIOHandshake& handshake, const std::optional<Error>& error)
{
    if (&handshake != handshake_)
        return;
    auto self = shared_from_this();
    state_ = StateClosed;
    if (auto delegate = delegate_.lock())
        delegate->didDisconnectWithError(self, error);
}

void SocketIO::restartReadTimer()
{
    if (!config_ || config_->readWriteTimeout.count() <= 0)
        return;
    if (!readTimer_) {
        readTimer_ = new QTimer(context_.get());
        readTimer_->setSingleShot(true);
        QObject::connect(readTimer_, &QTimer::timeout, context_.get(), [this] { onReadTimeout(); });
    }
    readTimer_->start(timerInterval(config_->readWriteTimeout));
}

void SocketIO::onReadTimeout()
{
    if (!ws_)
        return;
    erroredWs_ = ws_;
    wsError_ = Error(webSocketErrorDomain, QAbstractSocket::SocketTimeoutError,
                     QStringLiteral("Nothing was read within the heartbeat time-out"));
    // Ends the connection at once; its close report follows.
    ws_->abort();
}

void SocketIO::onOpened(QWebSocket* ws)
{
    if (ws != ws_)
        return;
    state_ = StateOpen;
    sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::HeartbeatType));
    resumeQueue();
}

void SocketIO::onTextMessage(QWebSocket* ws, const QString& text)
{
    if (ws == ws_)
        restartReadTimer();
    auto self = shared_from_this();
    const SocketIOPacket packet(text);
    // The acknowledgement goes out before anything else is done with the packet.
    if (packet.hasMessageId())
        sendPacket(packet.ackPacket());

    const std::shared_ptr<SocketIODelegate> delegate = delegate_.lock();
    if (!delegate)
        return;
    switch (packet.type()) {
    case SocketIOPacket::ConnectType:
        delegate->didConnect(self);
        break;
    case SocketIOPacket::HeartbeatType:
        KLOG_INFO("Received heartbeat request");
        delegate->didReceiveHeartbeat(self);
        KLOG_INFO("Sending heartbeat response");
        sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::HeartbeatType));
        break;
    case SocketIOPacket::MessageType:
        delegate->didReceiveMessage(self, packet.data());
        break;
    case SocketIOPacket::AckType:
        delegate->didReceiveAck(self, packet.data());
        break;
    case SocketIOPacket::ErrorType:
        delegate->didReceiveError(self, Error(FrameErrorDomain, FrameErrorCode,
                                              QStringLiteral("Server sent SocketIOFrameError")));
        break;
    default:
        KLOG_INFO("Unhandled frame type: %i", packet.type());
        break;
    }
}

void SocketIO::onError(QWebSocket* ws)
{
    auto self = shared_from_this();
    const Error error(webSocketErrorDomain, ws->error(), ws->errorString());
    erroredWs_ = ws;
    wsError_ = error;
    if (auto delegate = delegate_.lock())
        delegate->didReceiveError(self, error);
}

void SocketIO::onClosed(QWebSocket* ws)
{
    auto self = shared_from_this();
    ws->disconnect(context_.get());
    ws->deleteLater();
    const std::optional<Error> error = erroredWs_ == ws ? wsError_ : std::nullopt;
    if (ws == ws_) {
        ws_ = nullptr;
        if (readTimer_)
            readTimer_->stop();
    }
    state_ = StateClosed;
    suspendQueue();
    if (auto delegate = delegate_.lock())
        delegate->didDisconnectWithError(self, error);
    close();
}

} // namespace kivo
