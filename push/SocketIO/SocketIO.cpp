/*
 * Runs one Socket.IO connection over a WebSocket and reports to a weakly held delegate. connect()
 * starts a handshake; its success opens a QWebSocket, and onOpened() then sends the packets that
 * were queued. Incoming text becomes a SocketIOPacket, which onTextMessage() acknowledges if it
 * has an id and passes on by type. m_ws is the WebSocket in use, and handlers compare their own
 * with it, because one being closed can still emit signals. m_context owns the handshake, the
 * WebSockets and the read timer, and deleting it ends their callbacks.
 */
#include "push/SocketIO/SocketIO.h"

#include "platform/Log.h"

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

// Marks transport errors, whose codes are QAbstractSocket values; errors sent by the server use
// FrameErrorDomain instead.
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
    // QUrl reports -1 unless the URL spells out a port, so an https address without one gets 8080
    // and not 443.
    if (urlComponents.port() == -1)
        urlComponents.setPort(8080);
}

int timerInterval(std::chrono::seconds duration)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // QTimer takes an int of milliseconds. A duration of INT_MAX seconds is a thousand times too
    // large and is cut to INT_MAX milliseconds, about 24 days; a negative one becomes 0.
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

} // namespace

SocketIO::SocketIO() : m_context(std::make_unique<QObject>())
{
    completeHostAndPort(m_urlComponents);
}

std::shared_ptr<SocketIO> SocketIO::create()
{
    return std::shared_ptr<SocketIO>(new SocketIO);
}

std::shared_ptr<SocketIO> SocketIO::create(QUrl urlComponents, const QString& relayBaseURL,
                                           const QList<SocketIOWebsocketHeader>& headers,
                                           const std::weak_ptr<SocketIODelegate>& delegate,
                                           std::shared_ptr<Clock> clock)
{
    std::shared_ptr<SocketIO> socket = create();
    socket->m_clock = std::move(clock);
    // The URL was taken by value, so the caller's own object keeps its missing parts.
    completeHostAndPort(urlComponents);
    socket->m_urlComponents = urlComponents;
    socket->m_relayBaseURL = relayBaseURL;
    socket->m_websocketHeaders = headers;
    socket->m_delegate = delegate;
    return socket;
}

SocketIO::~SocketIO()
{
    // Releasing the socket closes it; sends still waiting are dropped with it.
    m_queue.clear();
    // The handshake lives until the context is deleted, and must not call back into a socket that
    // is being destroyed.
    if (m_handshake)
        m_handshake->setDelegate(nullptr);
    // Searches the children instead of using m_ws, because close() clears m_ws while a WebSocket
    // is still finishing its close.
    for (QWebSocket* ws : m_context->findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly)) {
        // Comes before close(), as the connected lambdas hold a plain `this` and must not run
        // during destruction.
        ws->disconnect(m_context.get());
        ws->close();
    }
    // Deleting the context deletes the handshake with its request, the WebSockets and the timers.
}

QUrl SocketIO::urlComponents() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_urlComponents;
}

void SocketIO::setUrlComponents(const QUrl& urlComponents)
{
    std::lock_guard lock(m_propertiesMutex);
    m_urlComponents = urlComponents;
}

QMap<QString, QString> SocketIO::headers() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_headers;
}

void SocketIO::setHeaders(const QMap<QString, QString>& headers)
{
    std::lock_guard lock(m_propertiesMutex);
    m_headers = headers;
}

QList<SocketIOWebsocketHeader> SocketIO::websocketHeaders() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_websocketHeaders;
}

void SocketIO::setWebsocketHeaders(const QList<SocketIOWebsocketHeader>& headers)
{
    std::lock_guard lock(m_propertiesMutex);
    m_websocketHeaders = headers;
}

QUrl SocketIO::url()
{
    // Before a handshake has succeeded the URL is worked out on each call, and without a handshake
    // it ends in "/1/websocket/" with no session id.
    return m_url ? *m_url : webSocketUrl(m_handshake ? m_handshake->sessionId() : QString());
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
    return m_config ? *m_config : configWithHeaders({});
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
    if (m_state == StateConnecting || m_state == StateOpen)
        return;
    // Set before start(), because a handshake that fails at once sets StateClosed from inside that
    // call, and a later assignment would overwrite it.
    m_state = StateConnecting;

    if (m_handshake) {
        // The old handshake is silenced first and deleted later, because connect() may be running
        // inside a callback from that very handshake.
        m_handshake->setDelegate(nullptr);
        m_handshake->deleteLater();
    }
    QUrl components = urlComponents();
    m_handshake = new SocketIOHandshake(components, this, m_context.get());
    m_handshake->setClock(m_clock);
    setUrlComponents(components); // the handshake's defaults land here too

    const QMap<QString, QString> fields = headers();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        m_handshake->setValue(it.value(), it.key());

    auto self = shared_from_this(); // a synchronous failure may release the socket's owner
    m_handshake->start(m_relayBaseURL);
}

void SocketIO::disconnect()
{
    if (m_state != StateConnecting && m_state != StateOpen)
        return;
    // Must come before the state changes: sendPacket() writes to the WebSocket only in StateOpen
    // and would otherwise queue the disconnect packet.
    sendDisconnect();
    m_state = StateDisconnecting;
    close();
}

void SocketIO::close()
{
    if (!m_ws)
        return;
    QWebSocket* ws = m_ws;
    // Cleared before the close, so late signals of this WebSocket no longer count as the current
    // one's. onClosed() still runs for it and reports the end.
    m_ws = nullptr;
    if (m_readTimer)
        m_readTimer->stop();
    ws->close(QWebSocketProtocol::CloseCodeNormal);
    // A connection that cannot finish its close in time is cut; either way its close report follows.
    QTimer::singleShot(timerInterval(config().closeTimeout), ws, [ws] { ws->abort(); });
}

bool SocketIO::sendPacket(const std::shared_ptr<SocketIOPacket>& packet)
{
    if (m_state == StateOpen) {
        if (m_ws)
            m_ws->sendTextMessage(packet->frame());
        return true;
    }
    // Packets made before the socket is open wait here for drainQueue(). The answer is true on
    // both paths, so it does not tell a sent packet from a waiting one.
    m_queue.push_back(packet);
    return true;
}

void SocketIO::sendDisconnect()
{
    // In other states the packet would be queued and would end the next connection as soon as it
    // opened.
    if (m_state == StateOpen)
        sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::DisconnectType));
}

void SocketIO::suspendQueue()
{
    // Holds back drainQueue() alone; sendPacket() goes by m_state and does not look at this flag.
    m_queueSuspended = true;
}

void SocketIO::resumeQueue()
{
    m_queueSuspended = false;
    drainQueue();
}

void SocketIO::drainQueue()
{
    // Waiting sends go out in the order they were made, on this thread, once the socket is open.
    while (!m_queueSuspended && m_state == StateOpen && !m_queue.empty()) {
        // Taken off the queue before sending. The loop condition has just seen StateOpen, so
        // sendPacket() writes the packet out and does not put it back.
        std::shared_ptr<SocketIOPacket> packet = std::move(m_queue.front());
        m_queue.pop_front();
        sendPacket(packet);
    }
}

void SocketIO::handshakeSucceeded(SocketIOHandshake& handshake)
{
    // A handshake that connect() has since replaced is ignored.
    if (&handshake != m_handshake)
        return;
    KLOG_INFO("Negotiated heartbeat timeout is %u", static_cast<unsigned>(handshake.heartbeatTimeout()));

    // The URL and the settings are made once, from the first handshake that succeeded.
    if (!m_url)
        m_url = webSocketUrl(handshake.sessionId());
    if (!m_config)
        m_config = configWithHeaders({});
    // Renewed by each successful handshake. The time-out is capped before the cast to a signed
    // number, and a value of 0 turns the read timer off.
    m_config->readWriteTimeout =
        std::chrono::seconds(static_cast<long long>(std::min<std::uint64_t>(handshake.heartbeatTimeout(), INT_MAX)));

    // The origin is made from the URL, as the settings give none.
    auto* ws = new QWebSocket(m_config->origin.isEmpty() ? originFor(m_config->url) : m_config->origin,
                              QWebSocketProtocol::VersionLatest, m_context.get());
    // Set before the signals are connected and the WebSocket is opened, because the handlers
    // ignore a WebSocket that is not m_ws.
    m_ws = ws;
    m_erroredWs = nullptr;
    m_wsError.reset();

    QObject* context = m_context.get();
    QObject::connect(ws, &QWebSocket::connected, context, [this, ws] { onOpened(ws); });
    QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                     [this, ws](const QString& text) { onTextMessage(ws, text); });
    // The content of binary messages is not used; they just show that the connection is alive.
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, context, [this, ws] {
        if (ws == m_ws)
            restartReadTimer();
    });
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                     [this, ws] { onError(ws); });
    // The close report always comes from the event loop, never from inside a call on the socket.
    QObject::connect(
        ws, &QWebSocket::disconnected, context,
        [this, ws = QPointer<QWebSocket>(ws)] {
            // The report is queued, so the WebSocket may have been deleted by the time it runs;
            // the QPointer is then null.
            if (ws)
                onClosed(ws);
        },
        Qt::QueuedConnection);

    QNetworkRequest request(m_config->url);
    for (const SocketIOWebsocketHeader& header : m_config->headers)
        request.setRawHeader(header.name.toUtf8(), header.value.toUtf8());
    QWebSocketHandshakeOptions options;
    options.setSubprotocols(m_config->protocols);
    // Started before open(), so the same time-out also limits how long the opening may take.
    restartReadTimer();
    ws->open(request, options);
}

void SocketIO::handshakeFailed(SocketIOHandshake& handshake, const std::optional<Error>& error)
{
    if (&handshake != m_handshake)
        return;
    auto self = shared_from_this();
    // Set before the delegate is told, so that the delegate may call connect() again from inside
    // the report. No WebSocket exists for this attempt, so onClosed() will not report it.
    m_state = StateClosed;
    if (auto delegate = m_delegate.lock())
        delegate->didDisconnectWithError(self, error);
}

void SocketIO::restartReadTimer()
{
    if (!m_config || m_config->readWriteTimeout.count() <= 0)
        return;
    if (!m_readTimer) {
        m_readTimer = new QTimer(m_context.get());
        m_readTimer->setSingleShot(true);
        QObject::connect(m_readTimer, &QTimer::timeout, m_context.get(), [this] { onReadTimeout(); });
    }
    // Starting a running timer begins its wait anew, so it fires only after a full time-out
    // without incoming messages.
    m_readTimer->start(timerInterval(m_config->readWriteTimeout));
}

void SocketIO::onReadTimeout()
{
    if (!m_ws)
        return;
    // Recorded before the abort, so onClosed() can give the time-out as the reason for the end.
    m_erroredWs = m_ws;
    m_wsError = Error(webSocketErrorDomain, QAbstractSocket::SocketTimeoutError,
                      QStringLiteral("Nothing was read within the heartbeat time-out"));
    // Ends the connection at once; its close report follows.
    m_ws->abort();
}

void SocketIO::onOpened(QWebSocket* ws)
{
    if (ws != m_ws)
        return;
    // Must precede the heartbeat, which would otherwise join the end of the queue. This way it
    // goes out ahead of the waiting packets.
    m_state = StateOpen;
    sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::HeartbeatType));
    resumeQueue();
}

void SocketIO::onTextMessage(QWebSocket* ws, const QString& text)
{
    // Text from a WebSocket that is being closed is still handled below, but it does not extend
    // the read timer.
    if (ws == m_ws)
        restartReadTimer();
    auto self = shared_from_this();
    const SocketIOPacket packet(text);
    // The acknowledgement goes out before anything else is done with the packet.
    if (packet.hasMessageId())
        sendPacket(packet.ackPacket());

    // Looked up after the acknowledgement, so a packet with an id is acknowledged even when the
    // delegate is gone.
    const std::shared_ptr<SocketIODelegate> delegate = m_delegate.lock();
    if (!delegate)
        return;
    switch (packet.type()) {
    // The delegate hears of the connection when the relay sends its connect packet, which is later
    // than StateOpen.
    case SocketIOPacket::ConnectType: delegate->didConnect(self); break;
    case SocketIOPacket::HeartbeatType:
        KLOG_INFO("Received heartbeat request");
        delegate->didReceiveHeartbeat(self);
        KLOG_INFO("Sending heartbeat response");
        sendPacket(std::make_shared<SocketIOPacket>(SocketIOPacket::HeartbeatType));
        break;
    case SocketIOPacket::MessageType: delegate->didReceiveMessage(self, packet.data()); break;
    case SocketIOPacket::AckType: delegate->didReceiveAck(self, packet.data()); break;
    case SocketIOPacket::ErrorType:
        delegate->didReceiveError(
            self, Error(FrameErrorDomain, FrameErrorCode, QStringLiteral("Server sent SocketIOFrameError")));
        break;
    default: KLOG_INFO("Unhandled frame type: %i", packet.type()); break;
    }
}

void SocketIO::onError(QWebSocket* ws)
{
    auto self = shared_from_this();
    const Error error(webSocketErrorDomain, ws->error(), ws->errorString());
    // Remembered together with its WebSocket, so the delegate gets this error now and again as the
    // reason in the close report. The state does not change until onClosed().
    m_erroredWs = ws;
    m_wsError = error;
    if (auto delegate = m_delegate.lock())
        delegate->didReceiveError(self, error);
}

void SocketIO::onClosed(QWebSocket* ws)
{
    auto self = shared_from_this();
    // Cuts the remaining signals, so this WebSocket cannot report again before it is deleted.
    ws->disconnect(m_context.get());
    ws->deleteLater();
    // An error counts only if it came from this same WebSocket; an ordinary close reports no
    // error.
    const std::optional<Error> error = m_erroredWs == ws ? m_wsError : std::nullopt;
    // False when close() has already let go of this WebSocket. The read timer serves m_ws, so it
    // is stopped only when that is the one that ended.
    if (ws == m_ws) {
        m_ws = nullptr;
        if (m_readTimer)
            m_readTimer->stop();
    }
    m_state = StateClosed;
    // Packets still waiting are kept, and they go out when a later connect() reaches onOpened().
    suspendQueue();
    if (auto delegate = m_delegate.lock())
        delegate->didDisconnectWithError(self, error);
    close();
}

} // namespace kivo
