#pragma once

// The fake screen relay of the integration tests: WebSocket on 127.0.0.1 (port chosen by the
// system) and secure WebSocket on a second port, with certificates of a test certificate
// authority made when it starts. Written straight on OpenSSL and libevent, never on the client's
// own transport code, so that a fault of the client is not hidden by the same code on both ends.
//
// It speaks the screen relay's side: connections are numbered 1 to 254 (the peer byte); a
// connection that sends share (3) presents, one that sends view (8) watches. Frames (1) go from
// the presenter to every viewer and are acknowledged (18) when the presenter was granted
// capability 8; a late viewer gets share (3) and the presenter a key-frame request (2); heartbeat
// requests (6) are answered (7). Control messages (17) carry the sender's number in byte 2: OPEN
// goes to the presenter, CLOSE to every viewer, others to the peer in byte 3 when flag 8 is set
// (and the byte is not 255), else to the presenter.
//
// Tests script it (refuse upgrades, grant capabilities, withhold heartbeat answers, drop a
// connection or stop reading it, send any bytes) and read what it received, with times. The
// relay runs its own thread; every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

using RelayBytes = std::vector<uint8_t>;

struct RelayPacket {
    int connection = 0;
    RelayBytes bytes;
    std::chrono::steady_clock::time_point at; // when the relay read it
};

// An upgrade request as the relay read it.
struct RelayUpgrade {
    int connection = 0;
    bool secure = false;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent

    // The first value of the header (any letter case), or none.
    std::optional<std::string> header(const std::string& name) const;
    // How often the header was sent.
    size_t count(const std::string& name) const;
};

class FakeScreenRelay {
public:
    FakeScreenRelay();
    ~FakeScreenRelay();
    FakeScreenRelay(const FakeScreenRelay&) = delete;
    FakeScreenRelay& operator=(const FakeScreenRelay&) = delete;

    // Listens on both ports and starts the thread: false when that failed.
    bool start();
    // Closes every connection abruptly and stops; also done by the destructor.
    void stop();

    uint16_t port() const;
    uint16_t securePort() const;
    // "ws://127.0.0.1:<port><path>", or wss on the secure port.
    std::string url(const std::string& path, bool secure = false) const;
    // The test certificate authority (PEM file) of the secure port's certificate.
    std::string caFile() const;

    // The status that answers upgrades: 101 accepts (the default), another refuses with it.
    void setUpgradeStatus(int status);
    // The X-Strova-Capabilities value of the answer (none leaves the header out, the default).
    void setGrantedCapabilities(std::optional<std::string> value);
    // Whether heartbeat requests are answered (the default) or left unanswered.
    void setAnswerHeartbeats(bool answer);

    // Sends one message as it is: false when there is no such open connection.
    bool send(int connection, const RelayBytes& bytes);
    // Closes the connection at once, without a close frame.
    bool drop(int connection);
    // Stops reading the connection (the client's output backs up).
    bool stopReading(int connection);

    std::vector<RelayPacket> received() const;
    // What the connection sent of one packet type.
    std::vector<RelayPacket> received(int connection, uint8_t type) const;
    std::vector<RelayUpgrade> upgrades() const;
    // The open connections, in number order.
    std::vector<int> openConnections() const;

    // Bounded waits; false on time-out.
    bool waitForUpgrades(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForOpen(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForNoneOpen(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForReceived(int connection, uint8_t type, size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace fakes
