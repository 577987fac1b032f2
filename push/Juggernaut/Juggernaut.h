#pragma once

// The process-wide push channel: one Socket.IO connection to the push relay, a table of named
// channels with the delegates subscribed to each, and the channel protocol on top of it
// (subscribe, unsubscribe, one resubscribe with every channel after each connect, publish).
// Messages that arrive go to the delegates of the channel they name. After a loss it reconnects
// with a back-off of 0, 5, 10, 15 and 30 seconds; a connection that stands for as long as the
// last wait clears the back-off.
//
// The channel is used on the main thread: its callers call it there, its sockets report there
// and every delegate call arrives there. Its two locks are taken channel table first, then the
// instance; both are re-entrant, so a delegate may subscribe or unsubscribe from inside a call.

#include "push/Juggernaut/JuggernautDelegate.h"
#include "push/SocketIO/SocketIO.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo {

class Clock;
class Timer;

// The notification of the channel's connection state, posted with no object and the state under
// JuggernautConnectionState: 2 connected, 4 a requested close completed, 5 connection lost and
// waiting to reconnect.
inline constexpr const char* JuggernautConnectionStateNotification = "JuggernautConnectionStateNotification";
inline constexpr const char* JuggernautConnectionState = "JuggernautConnectionState";

class Juggernaut final : public SocketIODelegate, public std::enable_shared_from_this<Juggernaut> {
public:
    enum State : int {
        StateConnecting = 0,
        StateReconnecting = 1,
        StateConnected = 2,
        StateClosing = 3,
        StateDisconnected = 4,
        StateWaitingToReconnect = 5,
    };

    // The relay address. The object itself is kept: setting a different object, even one with
    // equal contents, counts as a new address.
    using UrlComponents = std::shared_ptr<QUrl>;
    using DelegatePtr = std::shared_ptr<JuggernautDelegate>;
    using DelegateBlock = std::function<void(const DelegatePtr& delegate)>;

    // The waits before the reconnect attempts, by the number of attempts that failed in a row.
    static constexpr int throttleDelays[] = {0, 5, 10, 15, 30};

    // The channel of the whole process, made on first use: host "localhost", port 8080, scheme
    // "https", capabilities 2.
    static std::shared_ptr<Juggernaut> sharedInstance();

    // A channel in state 4 with no channels. `urlComponents` is completed where it lacks them
    // (host "localhost", port 8080, scheme "https") and kept; capabilities 0 means 2. Its timers,
    // and the time limit of its sockets' handshakes, run by `clock` (the system clock when null).
    static std::shared_ptr<Juggernaut> create(UrlComponents urlComponents = nullptr, std::uint64_t capabilities = 0,
                                              std::shared_ptr<Clock> clock = nullptr);
    ~Juggernaut() override;
    Juggernaut(const Juggernaut&) = delete;
    Juggernaut& operator=(const Juggernaut&) = delete;

    UrlComponents urlComponents() const;
    // Stores a new relay address. When `urlComponents` is not the object already stored and the
    // channel is active, a new connection is made at once and the answer is true; otherwise the
    // answer is false.
    bool setUrlComponents(UrlComponents urlComponents);
    // The URL whose cookies give the relay cookie of the handshake; empty for the relay's own.
    QString relayBaseURL() const;
    void setRelayBaseURL(const QString& relayBaseURL);
    // The socket that last connected; null before the first connect.
    std::shared_ptr<SocketIO> socket() const;
    // The session id of the socket that last connected; empty before the first connect.
    QString sessionId() const;
    std::uint64_t capabilities() const { return m_capabilities; }

    int state() const { return m_state; }
    bool isConnected() const { return m_state == StateConnected; }
    bool isConnecting() const { return m_state == StateConnecting || m_state == StateReconnecting; }
    bool isActive() const { return isConnected() || isConnecting(); }
    bool isDisconnected() const { return m_state == StateDisconnected; }

    // The channel table: names in the order they were added, and the delegates of each.
    QStringList channelNames() const;
    std::vector<DelegatePtr> delegatesForChannel(const QString& channel) const;

    // Adds `delegate` to `channel` (once; the table keeps it alive until it leaves). A new
    // channel is announced to the relay at once while connected; otherwise the next connect
    // carries it, and a channel that is not active starts connecting.
    void subscribe(const QString& channel, const DelegatePtr& delegate);
    // Removes `delegate` from `channel`. The last delegate to leave takes the channel out of the
    // table, tells the relay while connected, and hears didUnsubscribe.
    void unsubscribe(const QString& channel, const DelegatePtr& delegate);

    // Publishes `message` while the socket is open, marked as a publish that excludes this
    // session; otherwise it is dropped.
    void sendMessage(const QJsonObject& message);
    // Sends a heartbeat while the socket is open.
    void sendPing();

    // Starts a connection unless one stands or is being made.
    void connect() { connect(false); }
    // Starts a new connection whatever the state; the socket it replaces is closed.
    void reconnect() { connect(true); }
    void connect(bool force);
    void connectWithSocket(const std::shared_ptr<SocketIO>& socket);
    // Closes the connection and empties the channel table; a reconnect waiting for its time is
    // cancelled and a connection attempt under way is given up.
    void disconnect();
    // Closes the connection; the channel table stays.
    void close();

    // Calls `block` with each delegate of each named channel, in subscription order; unknown names
    // are skipped. The delegates are those registered when the call began.
    void performBlockWithDelegates(const DelegateBlock& block, const QStringList& channels);
    // The same for every channel of the table, in the table's order.
    void performBlockWithDelegates(const DelegateBlock& block);

    void resetThrottle();
    int throttledAttempts() const { return m_throttledAttempts; }

    // The channel messages.
    static QJsonObject subscribeObject(const QString& channel);
    static QJsonObject unsubscribeObject(const QString& channel);
    static QJsonObject resubscribeObject(const QStringList& channels);
    // The header every new socket sends on its WebSocket upgrade: "X-Push-Capabilities".
    QList<SocketIOWebsocketHeader> websocketHeaders() const;

    // As delegate of its sockets.
    void didConnect(const std::shared_ptr<SocketIO>& socket) override;
    void didDisconnectWithError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& error) override;
    void didReceiveMessage(const std::shared_ptr<SocketIO>& socket, const QString& data) override;
    void didReceiveError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& error) override;

private:
    Juggernaut(UrlComponents urlComponents, std::uint64_t capabilities, std::shared_ptr<Clock> clock);

    using Table = std::vector<std::pair<QString, std::vector<DelegatePtr>>>;
    Table::iterator findChannel(const QString& channel);
    void sendObject(const QJsonObject& object);
    void postState(int state);
    QString host() const;
    // Whether a report of `socket` may change the state: only the latest attempt's may.
    bool isCurrentAttempt(const std::shared_ptr<SocketIO>& socket) const;

    const std::uint64_t m_capabilities;
    const std::shared_ptr<Clock> m_clock;

    mutable std::mutex m_propertiesMutex; // guards the object properties below, each access whole
    UrlComponents m_urlComponents;
    QString m_relayBaseURL;
    std::shared_ptr<SocketIO> m_socket;
    std::shared_ptr<SocketIO> m_connectingSocket;

    std::atomic<int> m_state{StateDisconnected};
    std::atomic<int> m_throttledAttempts{0};
    std::shared_ptr<Timer> m_resetThrottleTimer;
    std::vector<std::shared_ptr<Timer>> m_reconnectTimers;

    std::recursive_mutex m_instanceMutex;
    mutable std::recursive_mutex m_tableMutex;
    Table m_channels;
};

} // namespace kivo
