#pragma once

// A client of the Socket.IO protocol, revision 1, over the WebSocket transport only: the HTTP
// handshake, then a WebSocket under the session id it returned; heartbeats are answered, text
// frames become packets, and connect, messages, acknowledgements, errors and the end of the
// connection are reported to one delegate.
//
// One SocketIO serves one connection attempt. It is used from one thread, the one that makes it:
// its network events are handled in that thread's event loop and every delegate call arrives
// there. Make it with create(); it is held by std::shared_ptr.

#include "platform/Error.h"
#include "push/SocketIO/SocketIOHandshake.h"
#include "push/SocketIO/SocketIOPacket.h"
#include "push/SocketIO/SocketIOWebsocketHeader.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class QObject;
class QTimer;
class QWebSocket;

namespace kivo {

class Clock;

class SocketIO;

class SocketIODelegate {
public:
    virtual ~SocketIODelegate() = default;
    // The relay sent the connect packet: the session is established.
    virtual void didConnect(const std::shared_ptr<SocketIO>& /*socket*/) { }
    // A message packet arrived; `data` is its data field.
    virtual void didReceiveMessage(const std::shared_ptr<SocketIO>& /*socket*/, const QString& /*data*/) { }
    // An acknowledgement packet arrived; `data` is its data field.
    virtual void didReceiveAck(const std::shared_ptr<SocketIO>& /*socket*/, const QString& /*data*/) { }
    // An error packet arrived, or the WebSocket reported an error. The socket stays as it is.
    virtual void didReceiveError(const std::shared_ptr<SocketIO>& /*socket*/, const std::optional<Error>& /*error*/) { }
    // The handshake failed or the WebSocket closed; no error after a clean close.
    virtual void didDisconnectWithError(const std::shared_ptr<SocketIO>& /*socket*/,
                                        const std::optional<Error>& /*error*/)
    {
    }
    // A heartbeat arrived; called before the reply goes out.
    virtual void didReceiveHeartbeat(const std::shared_ptr<SocketIO>& /*socket*/) { }
};

class SocketIO final : public SocketIOHandshakeDelegate, public std::enable_shared_from_this<SocketIO> {
public:
    enum State : int {
        StateNew = 0,
        StateConnecting = 1,
        StateOpen = 2,
        StateDisconnecting = 3,
        StateClosed = 4,
    };

    // The error of an error packet from the relay.
    static const QString FrameErrorDomain; // "com.kivo.SocketIO"
    static constexpr long long FrameErrorCode = -1;

    // The settings of the WebSocket connection.
    struct Config {
        QUrl url;
        QStringList protocols;
        // Empty: the origin is made from the URL.
        QString origin;
        QList<SocketIOWebsocketHeader> headers;
        bool verifyAcceptKey = true;
        // Silence longer than this ends the connection; zero means no limit.
        std::chrono::seconds readWriteTimeout{0};
        // How long a close may wait for the connection to end.
        std::chrono::seconds closeTimeout{30};
    };

    // A socket for "localhost" port 8080.
    static std::shared_ptr<SocketIO> create();
    // A socket for the relay at `urlComponents` (completed with host "localhost" and port 8080
    // where it has none). The relay cookie comes from the cookies of `relayBaseURL` when it is not
    // empty. `headers` are kept as websocketHeaders. The delegate is held weakly. The handshake's
    // time limit runs by `clock` (the system clock when null).
    static std::shared_ptr<SocketIO> create(QUrl urlComponents, const QString& relayBaseURL,
                                            const QList<SocketIOWebsocketHeader>& headers,
                                            const std::weak_ptr<SocketIODelegate>& delegate,
                                            std::shared_ptr<Clock> clock = nullptr);
    ~SocketIO() override;
    SocketIO(const SocketIO&) = delete;
    SocketIO& operator=(const SocketIO&) = delete;

    std::shared_ptr<SocketIODelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<SocketIODelegate>& delegate) { m_delegate = delegate; }
    int state() const { return m_state; }

    QUrl urlComponents() const;
    void setUrlComponents(const QUrl& urlComponents);
    const QString& relayBaseURL() const { return m_relayBaseURL; }
    void setRelayBaseURL(const QString& relayBaseURL) { m_relayBaseURL = relayBaseURL; }
    // Extra header fields of the handshake request.
    QMap<QString, QString> headers() const;
    void setHeaders(const QMap<QString, QString>& headers);
    QList<SocketIOWebsocketHeader> websocketHeaders() const;
    void setWebsocketHeaders(const QList<SocketIOWebsocketHeader>& headers);

    // The handshake of the current connect; null before the first.
    SocketIOHandshake* handshake() const { return m_handshake; }
    // The WebSocket URL: the relay's components with "/1/websocket/<session id>" appended to the
    // path, scheme "wss" for "https" and "wss", else "ws". Fixed by the first handshake that
    // succeeds.
    QUrl url();
    // The WebSocket settings (no extra headers); fixed, like the URL, by the first handshake that
    // succeeds, which also sets their time-out to its heartbeat time-out.
    Config config();
    Config configWithHeaders(const QList<SocketIOWebsocketHeader>& headers);
    // The WebSocket connection; null before the handshake succeeded and after close().
    QWebSocket* ws() const { return m_ws; }

    // Starts the handshake. Does nothing while connecting or open.
    void connect();
    // While connecting or open: sends the disconnect packet (when open), enters the disconnecting
    // state and closes the WebSocket. Its close report arrives later.
    void disconnect();
    // Closes the WebSocket connection, if any, and drops it; the state stays.
    void close();
    // Sends the packet now when open; otherwise it waits and goes out, in order, once the
    // WebSocket opens. Answers true.
    bool sendPacket(const std::shared_ptr<SocketIOPacket>& packet);
    // Sends the disconnect packet when open.
    void sendDisconnect();
    void suspendQueue();
    void resumeQueue();

    // As delegate of its handshake.
    void handshakeSucceeded(SocketIOHandshake& handshake) override;
    void handshakeFailed(SocketIOHandshake& handshake, const std::optional<Error>& error) override;

private:
    SocketIO();

    QUrl webSocketUrl(const QString& sessionId) const;
    void onOpened(QWebSocket* ws);
    void onTextMessage(QWebSocket* ws, const QString& text);
    void onError(QWebSocket* ws);
    void onClosed(QWebSocket* ws);
    void onReadTimeout();
    void drainQueue();
    void restartReadTimer();

    std::unique_ptr<QObject> m_context; // parent of the handshake, the WebSocket and the timers
    std::weak_ptr<SocketIODelegate> m_delegate;
    std::shared_ptr<Clock> m_clock;
    int m_state = StateNew;

    mutable std::mutex m_propertiesMutex;
    QUrl m_urlComponents;
    QMap<QString, QString> m_headers;
    QList<SocketIOWebsocketHeader> m_websocketHeaders;
    QString m_relayBaseURL;

    SocketIOHandshake* m_handshake = nullptr;
    std::optional<QUrl> m_url;
    std::optional<Config> m_config;
    QWebSocket* m_ws = nullptr;
    // The error the current WebSocket reported last; it goes with its close report.
    QPointer<QWebSocket> m_erroredWs;
    std::optional<Error> m_wsError;
    QTimer* m_readTimer = nullptr;

    std::deque<std::shared_ptr<SocketIOPacket>> m_queue;
    bool m_queueSuspended = true;
};

} // namespace kivo
