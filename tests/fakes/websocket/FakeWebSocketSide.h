#pragma once

// The WebSocket side of a fake media server: plain and TLS listeners on sockets its owner bound,
// upgrade requests read and handed to the owner, who answers each with a status (101 accepts and
// names the first offered sub-protocol; another status refuses and keeps the connection open
// until the client closes it; 0 never answers), complete client messages handed over, pings
// answered, a client's close answered. The owner sends binary or raw frames and closes
// connections. Written straight on libevent and OpenSSL, never on the client's transport code.
//
// Everything runs on the thread of the event base the owner gives; the owner's callbacks too.

#include <event2/event.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

struct WebSocketUpgrade {
    int connection = 0;
    bool secure = false;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    int status = 0;                             // how it was answered

    // The value of a header (any letter case), empty when absent.
    std::string header(const std::string& name) const;
};

class FakeWebSocketSide {
public:
    struct Handler {
        // A connection was accepted: the id it goes by (counted from 1 when not given).
        std::function<int(bool secure)> onAccept;
        // The status answering the upgrade.
        std::function<int(const WebSocketUpgrade& upgrade)> upgradeStatus;
        // Once the upgrade was answered (with its status filled in).
        std::function<void(const WebSocketUpgrade& upgrade)> onUpgrade;
        // A complete text or binary message of an upgraded connection.
        std::function<void(int connection, std::vector<uint8_t> message)> onMessage;
        // The connection ended (either side).
        std::function<void(int connection)> onEnd;
    };

    FakeWebSocketSide(event_base* base, SSL_CTX* tls, Handler handler);
    ~FakeWebSocketSide();
    FakeWebSocketSide(const FakeWebSocketSide&) = delete;
    FakeWebSocketSide& operator=(const FakeWebSocketSide&) = delete;

    // Listens on the bound stream socket (taken over), with TLS when `secure`.
    bool listen(int fd, bool secure);
    // One unmasked frame on an upgraded, open connection: false when there is none.
    bool sendFrame(int connection, uint8_t opcode, const uint8_t* bytes, size_t length);
    bool sendBinary(int connection, const std::vector<uint8_t>& message)
    {
        return sendFrame(connection, 0x2, message.data(), message.size());
    }
    // A close frame, then the connection ends once it is written.
    bool closeConnection(int connection);
    // Closes every connection in order: a close frame on an upgraded one (it ends once that is
    // written), at once otherwise.
    void shutdown();
    // Ends every connection abruptly and stops listening.
    void closeAll();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace fakes
