#pragma once

// The fake audio server of the integration tests: on 127.0.0.1 it serves WebSocket on the base
// port, secure WebSocket on base + 300 and DTLS on base + 200, the WebSocket ones on the path
// "/audio", with certificates of a test certificate authority made when it starts. It is written
// straight on OpenSSL and libevent, never on the client's own transport code, so that a fault of
// the client is not hidden by the same code on both ends.
//
// Every audio packet it receives (one per WebSocket message or DTLS record) is recorded and
// handed to the test's responder, whose packets go back on the same connection. Tests can also
// push packets, refuse or ignore WebSocket upgrades, drop DTLS datagrams and shut the
// connections down. The server runs its own thread; every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

using Bytes = std::vector<uint8_t>;

enum class AudioTransport { WebSocket, SecureWebSocket, Dtls };

// "ws", "wss", "dtls".
const char* audioTransportName(AudioTransport transport);

struct AudioPacket {
    int connection = 0;
    AudioTransport transport = AudioTransport::WebSocket;
    Bytes bytes;
};

// A WebSocket upgrade request as the server read it.
struct UpgradeRequest {
    int connection = 0;
    AudioTransport transport = AudioTransport::WebSocket;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case

    // The value of a header (any letter case), empty when absent.
    std::string header(const std::string& name) const;
};

struct AudioConnection {
    int id = 0;
    AudioTransport transport = AudioTransport::WebSocket;
    bool open = false; // upgraded or handshaken, and not yet closed
};

class FakeAudioServer {
public:
    // Packets to send back for one received packet; runs on the server's thread.
    using Responder = std::function<std::vector<Bytes>(const AudioPacket& packet)>;

    // The server's certificates name these hosts (the first is the common name).
    explicit FakeAudioServer(std::vector<std::string> certificateNames = {"localhost", "127.0.0.1"});
    ~FakeAudioServer();
    FakeAudioServer(const FakeAudioServer&) = delete;
    FakeAudioServer& operator=(const FakeAudioServer&) = delete;

    // Finds a base port whose three ports are free, listens and starts the thread: false when
    // that failed.
    bool start();
    // Closes every connection abruptly and stops; also done by the destructor.
    void stop();

    uint16_t basePort() const;
    // The test certificate authority (PEM file) that the server's certificates chain to.
    std::string caFile() const;

    void setResponder(Responder responder);
    // The status that answers WebSocket upgrades: 101 accepts (the default), another status
    // refuses with it and keeps the connection open, 0 never answers.
    void setUpgradeStatus(int status);
    // While set, every DTLS datagram is dropped unanswered.
    void setDtlsSilent(bool silent);

    // Sends one packet on an open connection: false when there is no such open connection.
    bool send(int connection, const Bytes& packet);
    // Closes every open connection in order: a close frame on WebSocket, a close notification
    // on DTLS.
    void shutdownConnections();

    std::vector<AudioPacket> received() const;
    std::vector<UpgradeRequest> upgrades() const;
    std::vector<AudioConnection> connections() const;

    // Wait (bounded) until the condition over the server's records holds; false on time-out.
    bool waitForPackets(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForUpgrades(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Until that many connections of the transport are open.
    bool waitForOpen(AudioTransport transport, size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Until no connection is open.
    bool waitForNoneOpen(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace fakes
