#pragma once

// The fake audio server of the integration tests: on 127.0.0.1 (or ::1) it serves WebSocket on
// the base port, secure WebSocket on base + 300 and DTLS on base + 200, the WebSocket ones on the
// path "/audio", with certificates of a test certificate authority made when it starts. It is
// written straight on OpenSSL and libevent, never on the client's own transport code, so that a
// fault of the client is not hidden by the same code on both ends.
//
// Every audio packet it receives (one per WebSocket message or DTLS record) is recorded and
// handed to the test's responder, whose packets go back on the same connection. Tests can also
// push packets, refuse or ignore WebSocket upgrades, drop DTLS datagrams and shut the
// connections down. The server runs its own thread; every method may be called from any thread.
//
// With authentication answers set, the server speaks the audio authentication protocol itself:
// it answers each REQUEST by the next scripted answer, answers a client's HANGUP with FINISH
// (unless told not to), and can end a session with a HANGUP of its own. Authentication packets
// are then not handed to the responder; every other packet still is. With the relay on, the
// server also passes the audio of every realtime packet of an admitted client to every other
// admitted client, as a server sends audio (sequence, sample time, codec, audio; no mixing).

#include <sys/socket.h>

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
    std::chrono::steady_clock::time_point at; // when the server read it
};

// Values of an authentication message's type.
enum AuthMessageType : uint32_t { AuthRequest = 1, AuthResponse = 2, AuthFinish = 3, AuthHangup = 4 };

// How the server answers one authentication REQUEST.
struct AuthAnswer {
    bool silent = false;   // no response (the realtime packets below still go)
    uint32_t status = 200; // 0: the response has no status, `authorized` alone answers
    bool authorized = true;
    int realtimeBefore = 0;   // realtime packets sent ahead of the response
    bool wrongCallId = false; // answers with the request's call id + 1
    uint32_t serverFlags = 0;
};

// An authentication message that a client sent, decoded by the server.
struct AuthRecord {
    int connection = 0;
    AudioTransport transport = AudioTransport::WebSocket;
    uint32_t messageType = 0;
    uint32_t callId = 0;
    uint32_t serviceType = 0;
    std::string sessionToken;
    std::chrono::steady_clock::time_point at;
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

    // Finds a base port whose three ports are free on the family's loopback address (127.0.0.1
    // for AF_INET, ::1 for AF_INET6), listens and starts the thread: false when that failed.
    bool start(int family = AF_INET);
    // Closes every connection abruptly and stops; also done by the destructor.
    void stop();

    uint16_t basePort() const;
    // The address it listens on: "127.0.0.1" or "::1".
    std::string host() const;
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

    // Turns the authentication protocol on: the n-th REQUEST (counted over all connections) gets
    // answers[n], the last answer once the list is used up. An empty list turns it off.
    void setAuthAnswers(std::vector<AuthAnswer> answers);
    // Whether realtime audio passes between the connections that the authentication protocol
    // admitted (off by default).
    void setRelay(bool relay);
    // Whether a client's HANGUP is answered with FINISH (the default) or ignored.
    void setAnswerHangup(bool answer);
    // Ends a session from the server's side: a HANGUP with that status. False when there is no
    // such open connection.
    bool sendHangup(int connection, uint32_t status);
    // The authentication messages received so far, in order, and those of one type.
    std::vector<AuthRecord> authMessages() const;
    std::vector<AuthRecord> authMessages(uint32_t messageType) const;
    // Until that many authentication messages of the type arrived; false on time-out.
    bool waitForAuth(uint32_t messageType, size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    std::vector<AudioPacket> received() const;
    std::vector<UpgradeRequest> upgrades() const;
    std::vector<AudioConnection> connections() const;
    // The id of the newest open connection (0 when none is open).
    int openConnection() const;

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
