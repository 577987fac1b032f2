#pragma once

// Tells whether the push relay can be reached: a complete Socket.IO connect (handshake,
// WebSocket, connect packet) on a socket of its own, reported as yes or no.

#include "platform/Clock.h"
#include "push/SocketIO/SocketIO.h"

#include <QStringList>
#include <QUrl>

#include <memory>

namespace kivo {

class SocketIOReachability final : public SocketIODelegate, public std::enable_shared_from_this<SocketIOReachability> {
public:
    // How long one entry may take, and how often the wait looks at the probe.
    static constexpr std::chrono::seconds TimeLimit{30};
    static constexpr std::chrono::milliseconds Turn{100};

    // Probes the relay at `urlComponents` once for each entry, in order, with the
    // "reachability_token" of the entry's query; true when every probe connected, false at the
    // first that did not (later entries are not tried). An empty list is true. Blocks the calling
    // thread, running its event loop, for up to TimeLimit per entry as `clock` counts time; meant
    // for a worker thread.
    static bool reachabilityForHosts(const QStringList& hosts, const QUrl& urlComponents,
                                     const std::shared_ptr<Clock>& clock = Clock::system());

    // A probe of the relay at `urlComponents`; a non-empty token goes into the handshake as
    // "X-Reachability-Token".
    static std::shared_ptr<SocketIOReachability> create(const QUrl& urlComponents, const QString& token);

    // Starts the connect. Answers whether the attempt already ended.
    bool open();
    // Ends the connection.
    void close();

    const std::shared_ptr<SocketIO>& io() const { return m_io; }
    // The relay sent the connect packet.
    bool isReachable() const { return m_reachable; }
    // The socket reported the end of its connection or attempt.
    bool isFinished() const { return m_finished; }

    // As delegate of its socket.
    void didConnect(const std::shared_ptr<SocketIO>& socket) override;
    void didDisconnectWithError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& error) override;
    void didReceiveError(const std::shared_ptr<SocketIO>& socket, const std::optional<Error>& error) override;

private:
    SocketIOReachability() = default;

    std::shared_ptr<SocketIO> m_io;
    bool m_reachable = false;
    bool m_finished = false;
};

} // namespace kivo
