/*
 * Runs an audio server on the loopback address that accepts WebSocket, secure WebSocket and DTLS
 * clients, records what they send and answers as the test has set. Network work runs on the thread
 * of the event loop: a received packet goes to deliver(), which records it, takes answers from the
 * authentication protocol or the responder, and sends them through sendOn(). Test threads change
 * settings and read records under Impl::mutex, wait on `changed`, and reach live connections
 * through post(). start() builds everything before the loop runs, and stop() ends the loop before
 * it frees anything.
 */
#include "tests/fakes/audio_server/FakeAudioServer.h"

#include "tests/fakes/websocket/FakeWebSocketSide.h"
#include "tests/support/core/EventLoopThread.h"
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/TestAuthority.h"

#include "media/audio_client/wire/auth_message.pb.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <set>

namespace fakes {

namespace {

// Added to the base port to get the three listening ports: base 20000 gives WebSocket on 20000,
// DTLS on 20200 and secure WebSocket on 20300.
constexpr uint16_t kWebSocketOffset = 0;
constexpr uint16_t kDtlsOffset = 200;
constexpr uint16_t kSecureWebSocketOffset = 300;
constexpr int kPortAttempts = 64;
// Type (1 byte), version (2), epoch (2), sequence number (6) and length (2) make 13 bytes.
constexpr size_t kDtlsRecordHeader = 13;
constexpr int kDtlsMtu = 1400;
constexpr auto kCommandTimeout = std::chrono::seconds(5);

std::string lowerCase(std::string text)
{
    // The parameter is an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A socket of the type bound to the family's loopback address (127.0.0.1 or ::1) and port,
// non-blocking; -1 when the port is taken.
int bindLoopback(int family, int type, uint16_t port)
{
    // onDatagrams() reads until recvfrom() fails, so a blocking socket would hang the server
    // thread there.
    int fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a TCP port be reused soon after earlier connections on it ended. UDP is left out
    // because on Linux two UDP sockets with this option can share a port, and a taken port would
    // go unnoticed.
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address;
    socklen_t length = loopback::loopbackAddress(family, port, &address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string peerKey(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    uint16_t port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    }
    return std::string(text) + ":" + std::to_string(port);
}

// True for a DTLS handshake record of epoch 0: the start of a new association.
bool startsHandshake(const uint8_t* bytes, size_t length)
{
    // Byte 0 is the content type, 22 for handshake, and bytes 3 and 4 are the epoch. The length is
    // tested first, so shorter datagrams are never indexed.
    return length >= kDtlsRecordHeader && bytes[0] == 22 && bytes[3] == 0 && bytes[4] == 0;
}

SSL_CTX* makeServerContext(const SSL_METHOD* method, const TestCertificate& issued)
{
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context)
        return nullptr;
    // The context takes its own references to certificate and key, so one issued pair serves both
    // the TLS and the DTLS context.
    if (SSL_CTX_use_certificate(context, issued.certificate) != 1 || SSL_CTX_use_PrivateKey(context, issued.key) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // DTLS numbers its versions differently from TLS, so the minimum has to match the method.
    SSL_CTX_set_min_proto_version(context, method == DTLS_server_method() ? DTLS1_2_VERSION : TLS1_2_VERSION);
    return context;
}

constexpr uint16_t kRealtimeType = 2;
constexpr uint16_t kAuthType = 3;
constexpr size_t kHeaderSize = 4;

// A packet of the audio protocol: big-endian 16-bit type and total length, then the payload.
Bytes framePacket(uint16_t type, const std::string& payload)
{
    // The length counts the header too: a payload of 5 bytes with type 2 gives 00 02 00 09 and
    // then the payload. The payload must not exceed 65531 bytes, or the total no longer fits 16
    // bits.
    size_t length = payload.size() + kHeaderSize;
    Bytes bytes = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 8),
                   static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The type of a well-formed packet, 0 otherwise.
uint16_t packetType(const Bytes& bytes)
{
    // The length field must equal the size received: 01 04 means 260 bytes. A result of 0 cannot
    // be mistaken for a known type, as those are 2 and 3.
    if (bytes.size() < kHeaderSize || ((size_t(bytes[2]) << 8) | bytes[3]) != bytes.size())
        return 0;
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

Bytes authPacket(const qrp::AuthMessage& message)
{
    return framePacket(kAuthType, message.SerializeAsString());
}

// The audio of a client's realtime packet as the server passes it on; empty when the packet
// carries no audio.
Bytes relayedAudio(const Bytes& bytes)
{
    qrp::RTMessage message;
    if (packetType(bytes) != kRealtimeType
        || !message.ParseFromArray(bytes.data() + kHeaderSize, static_cast<int>(bytes.size() - kHeaderSize))
        || !message.has_audio() || message.audio().audio().empty())
        return {};
    // Only these four audio fields are copied into a new message, so anything else the sender put
    // into its packet does not reach the other clients.
    qrp::RTMessage relayed;
    qrp::AudioMessage* audio = relayed.mutable_audio();
    audio->set_seq(message.audio().seq());
    audio->set_sample_time(message.audio().sample_time());
    audio->set_codec(message.audio().codec());
    audio->set_audio(message.audio().audio());
    return framePacket(kRealtimeType, relayed.SerializeAsString());
}

} // namespace

const char* audioTransportName(AudioTransport transport)
{
    switch (transport) {
    case AudioTransport::WebSocket: return "ws";
    case AudioTransport::SecureWebSocket: return "wss";
    case AudioTransport::Dtls: return "dtls";
    }
    return "?";
}

std::string UpgradeRequest::header(const std::string& name) const
{
    // Expects the keys of `headers` to be in lower case; a missing header gives the same empty
    // string as an empty one.
    auto found = headers.find(lowerCase(name));
    return found == headers.end() ? std::string() : found->second;
}

// One DTLS association with one peer. OpenSSL never touches the socket: onDatagrams() writes each
// datagram into `in`, the SSL object works on it, and flush() sends what has gathered in `out`.
struct DtlsSession {
    int id = 0;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    SSL* ssl = nullptr;
    BIO* in = nullptr;  // owned by ssl
    BIO* out = nullptr; // owned by ssl
    bool established = false;
    // An ended session stays in dtlsByPeer with this set, until a new handshake from the same peer
    // replaces it or closeEverything() clears the map.
    bool closed = false;

    // Frees both BIOs along with the SSL object, and accepts null when SSL_new() failed.
    ~DtlsSession() { SSL_free(ssl); }
};

struct FakeAudioServer::Impl {
    std::vector<std::string> names;
    TestAuthority authority;
    SSL_CTX* tlsContext = nullptr;
    SSL_CTX* dtlsContext = nullptr;
    EventLoopThread loop;
    event_base* base = nullptr;
    int udpSocket = -1;
    event* udpEvent = nullptr;
    event* retransmitTimer = nullptr;
    uint16_t basePort = 0;
    int family = AF_INET;

    // Shared with the test's threads.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<AudioPacket> received;
    std::vector<UpgradeRequest> upgrades;
    std::map<int, AudioConnection> connections;
    Responder responder;
    // An empty list switches the authentication protocol off, and authentication packets then go
    // to the responder.
    std::vector<AuthAnswer> authAnswers;
    size_t authRequests = 0;
    bool answerHangup = true;
    std::vector<AuthRecord> authRecords;
    bool relay = false;
    std::set<int> admitted; // connections whose REQUEST was answered authorized
    int upgradeStatus = 101;
    // Atomic because the server thread reads it for each datagram without taking the mutex.
    std::atomic<bool> dtlsSilent{false};

    // The server thread's own.
    int nextId = 1;
    // WebSocket and DTLS connections draw from the same counter, so an id names one connection
    // whatever its transport.
    std::unique_ptr<FakeWebSocketSide> webSockets;
    std::map<std::string, std::unique_ptr<DtlsSession>> dtlsByPeer;

    bool start();
    void stop();
    void closeEverything();
    // Runs the work on the server's thread and waits for it (bounded): false when the server does
    // not run or the work did not finish in time.
    bool post(std::function<void()> work);
    // The condition runs with the mutex held, so it must read the fields directly; calling an
    // accessor that locks again would deadlock.
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const;

    void recordOpen(int id, AudioTransport transport, bool open);
    void deliver(int id, AudioTransport transport, Bytes bytes);
    // The authentication protocol's answers to one received authentication packet; false when
    // the protocol is off and the packet goes to the responder.
    bool answerAuth(const AudioPacket& packet, std::vector<Bytes>& answers);
    bool sendOn(int id, const Bytes& packet);

    // WebSocket: the shared side, with the audio server's path and records.
    bool listenWebSockets(int plain, int secure);
    AudioTransport webSocketTransport(int id);

    // DTLS.
    void onDatagrams();
    DtlsSession* sessionFor(const sockaddr_storage& peer, socklen_t peerLength, const uint8_t* bytes, size_t length);
    void drive(DtlsSession* session);
    void flush(DtlsSession* session);
    void endSession(DtlsSession* session);
    void retransmit();
};

// Adds the connection or overwrites its entry. Ended connections stay listed with `open` false.
// Takes the mutex itself, so callers must not hold it.
void FakeAudioServer::Impl::recordOpen(int id, AudioTransport transport, bool open)
{
    std::lock_guard<std::mutex> lock(mutex);
    connections[id] = AudioConnection{id, transport, open};
    changed.notify_all();
}

// Handles one received packet on the server thread. State is read and changed in a single locked
// block; relaying, the responder and sending come after it, so a responder may itself call
// received() or other methods that lock.
void FakeAudioServer::Impl::deliver(int id, AudioTransport transport, Bytes bytes)
{
    AudioPacket packet{id, transport, std::move(bytes), std::chrono::steady_clock::now()};
    Responder respond;
    std::vector<Bytes> answers;
    bool answered;
    std::vector<int> relayTo;
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(packet);
        answered = answerAuth(packet, answers);
        // Copied under the lock, since a test thread may replace the responder while this packet
        // is being handled.
        respond = responder;
        // With connections 1, 2 and 3 admitted, a packet from 2 is meant for 1 and 3. A sender
        // that was not admitted is not relayed at all.
        if (relay && admitted.count(id))
            std::copy_if(admitted.begin(), admitted.end(), std::back_inserter(relayTo),
                         [id](int to) { return to != id; });
        changed.notify_all();
    }
    // Built once for all receivers. It is empty for packets without audio, and then nothing is
    // sent to them.
    const Bytes relayed = relayTo.empty() ? Bytes() : relayedAudio(packet.bytes);
    for (int to : relayTo)
        if (!relayed.empty())
            sendOn(to, relayed);
    // The responder sees only packets the authentication protocol did not take, which includes
    // realtime packets.
    if (!answered && respond)
        answers = respond(packet);
    for (const Bytes& answer : answers)
        sendOn(id, answer);
}

// Called by deliver() with the mutex held, because it changes the records, the request count and
// the admitted set. It only collects packets in `answers`; the caller sends them after unlocking.
bool FakeAudioServer::Impl::answerAuth(const AudioPacket& packet, std::vector<Bytes>& answers)
{
    if (authAnswers.empty() || packetType(packet.bytes) != kAuthType)
        return false;
    qrp::AuthMessage message;
    if (!message.ParseFromArray(packet.bytes.data() + kHeaderSize, static_cast<int>(packet.bytes.size() - kHeaderSize)))
        return true; // unreadable: dropped, as a server would
    // Every readable message is recorded, whatever its type, before deciding whether it gets an
    // answer.
    authRecords.push_back(AuthRecord{packet.connection, packet.transport, message.message_type(), message.call_id(),
                                     message.service_type(), message.session_token(), packet.at});
    if (message.message_type() == AuthHangup) {
        if (answerHangup) {
            qrp::AuthMessage finish;
            finish.set_message_type(AuthFinish);
            answers.push_back(authPacket(finish));
        }
        return true;
    }
    if (message.message_type() != AuthRequest)
        return true;
    // The last answer repeats once the list is used up: with two answers, the first request gets
    // index 0 and all later ones index 1. The list is not empty here, as that was tested at the
    // top.
    const AuthAnswer& answer = authAnswers[std::min(authRequests, authAnswers.size() - 1)];
    ++authRequests;
    // These packets are a bare 4-byte header with an empty payload, placed ahead of the response
    // to let a test see realtime data arrive first.
    for (int i = 0; i < answer.realtimeBefore; ++i)
        answers.push_back(framePacket(kRealtimeType, std::string()));
    // The request is still recorded and counted, and any realtime packets above still go out, but
    // the connection is not admitted.
    if (answer.silent)
        return true;
    qrp::AuthMessage response;
    response.set_message_type(AuthResponse);
    // A wrong id is the requested one plus 1, so a request with call id 7 is answered with 8.
    response.set_call_id(answer.wrongCallId ? message.call_id() + 1 : message.call_id());
    response.set_service_type(message.service_type());
    response.set_authorized(answer.authorized);
    if (answer.status != 0)
        response.set_status(answer.status);
    response.set_server_flags(answer.serverFlags);
    answers.push_back(authPacket(response));
    // A response carrying the wrong call id does not admit the connection, even when it says
    // authorized, so no audio is relayed to or from it on that account.
    if (answer.authorized && !answer.wrongCallId)
        admitted.insert(packet.connection);
    return true;
}

// Must run on the server thread, because webSockets and dtlsByPeer are not guarded by the mutex.
// Test threads come here through post().
bool FakeAudioServer::Impl::sendOn(int id, const Bytes& packet)
{
    if (webSockets && webSockets->sendBinary(id, packet))
        return true;
    for (auto& entry : dtlsByPeer) {
        DtlsSession* session = entry.second.get();
        if (session->id != id)
            continue;
        // Before the handshake is done, or after the end, the packet is refused and not kept for
        // later.
        if (!session->established || session->closed)
            return false;
        bool written = SSL_write(session->ssl, packet.data(), static_cast<int>(packet.size())) > 0;
        // SSL_write() only puts the encrypted record into the memory BIO; the flush is what sends
        // it.
        flush(session);
        return written;
    }
    return false;
}

// ---- WebSocket ------------------------------------------------------------------------------

AudioTransport FakeAudioServer::Impl::webSocketTransport(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The message and end callbacks bring only an id, so the transport is looked up in the entry
    // made when the connection was accepted.
    auto found = connections.find(id);
    return found == connections.end() ? AudioTransport::WebSocket : found->second.transport;
}

bool FakeAudioServer::Impl::listenWebSockets(int plain, int secure)
{
    FakeWebSocketSide::Handler handler;
    // An accepted socket is recorded as not yet open. It becomes open in onUpgrade, and only when
    // the upgrade was answered with 101.
    handler.onAccept = [this](bool isSecure) {
        const int id = nextId++;
        recordOpen(id, isSecure ? AudioTransport::SecureWebSocket : AudioTransport::WebSocket, false);
        return id;
    };
    handler.upgradeStatus = [this](const WebSocketUpgrade& upgrade) {
        UpgradeRequest request;
        request.connection = upgrade.connection;
        request.transport = upgrade.secure ? AudioTransport::SecureWebSocket : AudioTransport::WebSocket;
        request.path = upgrade.path;
        request.headers = upgrade.headers;
        int status;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The request is recorded before its path is judged, so refused upgrades can be
            // inspected too.
            upgrades.push_back(request);
            status = upgradeStatus;
            changed.notify_all();
        }
        // A path other than "/audio" turns 101 into 404. Any other status set by the test is kept
        // for every path, so 503 stays 503.
        return status == 101 && request.path != "/audio" ? 404 : status;
    };
    handler.onUpgrade = [this](const WebSocketUpgrade& upgrade) {
        if (upgrade.status == 101)
            recordOpen(upgrade.connection, upgrade.secure ? AudioTransport::SecureWebSocket : AudioTransport::WebSocket,
                       true);
    };
    handler.onMessage = [this](int id, Bytes message) { deliver(id, webSocketTransport(id), std::move(message)); };
    handler.onEnd = [this](int id) { recordOpen(id, webSocketTransport(id), false); };
    webSockets = std::make_unique<FakeWebSocketSide>(base, tlsContext, std::move(handler));
    const bool plainListens = webSockets->listen(plain, false);
    // The secure call comes first in the expression so that both sockets are handed over even when
    // the plain one failed to listen.
    return webSockets->listen(secure, true) && plainListens;
}

// ---- DTLS -----------------------------------------------------------------------------------

void FakeAudioServer::Impl::onDatagrams()
{
    // Holds the largest possible UDP datagram, so none is cut short.
    uint8_t buffer[65536];
    // Empties the socket on each wake-up; the non-blocking recvfrom() fails when nothing is left.
    for (;;) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        ssize_t length = recvfrom(udpSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (length < 0)
            return;
        // In silent mode datagrams are still read and then dropped. Left unread, they would keep
        // the socket readable and wake the loop again and again.
        if (dtlsSilent || from.ss_family != family)
            continue;
        DtlsSession* session = sessionFor(from, fromLength, buffer, static_cast<size_t>(length));
        if (!session)
            continue;
        // A memory BIO does not keep the borders between datagrams, so each one is written and
        // worked through by drive() before the next is read.
        BIO_write(session->in, buffer, static_cast<int>(length));
        drive(session);
    }
}

DtlsSession* FakeAudioServer::Impl::sessionFor(const sockaddr_storage& peer, socklen_t peerLength, const uint8_t* bytes,
                                               size_t length)
{
    std::string key = peerKey(peer);
    auto found = dtlsByPeer.find(key);
    // A repeated handshake message of a live peer also ends here, and so goes to its existing
    // session. A closed session is passed over and later replaced under the same key with a new
    // id.
    if (found != dtlsByPeer.end() && !found->second->closed)
        return found->second.get();
    // Only a new handshake starts a session; stray records of an ended one are dropped.
    if (!startsHandshake(bytes, length))
        return nullptr;
    auto session = std::make_unique<DtlsSession>();
    session->id = nextId++;
    session->peer = peer;
    session->peerLength = peerLength;
    session->ssl = SSL_new(dtlsContext);
    session->in = BIO_new(BIO_s_mem());
    session->out = BIO_new(BIO_s_mem());
    if (!session->ssl || !session->in || !session->out) {
        // Until SSL_set_bio() the BIOs belong to nobody, so they are freed by hand; the session's
        // destructor frees the SSL object. BIO_free() accepts null.
        BIO_free(session->in);
        BIO_free(session->out);
        return nullptr;
    }
    // An empty memory BIO would otherwise report end of file. With -1 it asks for a retry, so
    // OpenSSL returns SSL_ERROR_WANT_READ and the session waits for the next datagram.
    BIO_set_mem_eof_return(session->in, -1);
    BIO_set_mem_eof_return(session->out, -1);
    SSL_set_bio(session->ssl, session->in, session->out);
    // A memory BIO cannot tell the path's MTU, so the query is turned off and a fixed size is
    // given.
    SSL_set_options(session->ssl, SSL_OP_NO_QUERY_MTU);
    SSL_set_mtu(session->ssl, kDtlsMtu);
    SSL_set_accept_state(session->ssl);
    // Taken before the move; the session stays at the same heap address when the map takes
    // ownership.
    DtlsSession* made = session.get();
    dtlsByPeer[key] = std::move(session);
    return made;
}

// Advances a session as far as the bytes in `in` allow: first the handshake, over as many calls as
// it takes, then all readable packets. A completed handshake falls through to reading, since data
// may already be waiting.
void FakeAudioServer::Impl::drive(DtlsSession* session)
{
    if (!session->established) {
        int result = SSL_do_handshake(session->ssl);
        if (result == 1) {
            session->established = true;
            recordOpen(session->id, AudioTransport::Dtls, true);
        } else {
            // The error is fetched before flush(), because SSL_get_error() has to follow the
            // failed call directly on the same thread.
            int error = SSL_get_error(session->ssl, result);
            // Sends the next handshake messages, or the alert that explains a failure, before the
            // session may be ended below.
            flush(session);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                // The OpenSSL error queue belongs to the thread, which serves all sessions. A
                // leftover entry could make SSL_get_error() misjudge the next call on another
                // session.
                ERR_clear_error();
                endSession(session);
            }
            return;
        }
    }
    // 16384 bytes is the most plaintext a single record can carry, so one read takes a whole
    // packet.
    uint8_t record[16384];
    while (!session->closed) {
        int result = SSL_read(session->ssl, record, sizeof record);
        if (result > 0) {
            // The answers to this packet may be written to this same session from inside the call,
            // through sendOn().
            deliver(session->id, AudioTransport::Dtls, Bytes(record, record + result));
            continue;
        }
        int error = SSL_get_error(session->ssl, result);
        if (error == SSL_ERROR_WANT_READ)
            break;
        if (error == SSL_ERROR_ZERO_RETURN)
            SSL_shutdown(session->ssl); // answer the close notification
        ERR_clear_error();
        endSession(session);
    }
    // Sends what reading has produced, such as the last handshake messages or the answer to a
    // close notification.
    flush(session);
}

void FakeAudioServer::Impl::flush(DtlsSession* session)
{
    // Every record goes out as a datagram of its own.
    while (BIO_pending(session->out) > 0) {
        // The memory BIO may hold several records joined together, so they are cut apart below by
        // their own length fields.
        Bytes bytes(static_cast<size_t>(BIO_pending(session->out)));
        int length = BIO_read(session->out, bytes.data(), static_cast<int>(bytes.size()));
        if (length <= 0)
            return;
        for (size_t at = 0; at < static_cast<size_t>(length);) {
            size_t recordLength = static_cast<size_t>(length) - at;
            // Bytes 11 and 12 of a header hold the body length: 00 40 is 64, so the record takes
            // 13 + 64 = 77 bytes. The minimum keeps the cut within the bytes at hand, and a rest
            // shorter than a header goes out as it is.
            if (recordLength >= kDtlsRecordHeader)
                recordLength =
                    std::min(recordLength, kDtlsRecordHeader + ((size_t(bytes[at + 11]) << 8) | bytes[at + 12]));
            // The result is not checked: a datagram that fails to go out counts as lost on the
            // way, which DTLS allows for.
            sendto(udpSocket, bytes.data() + at, recordLength, 0, reinterpret_cast<const sockaddr*>(&session->peer),
                   session->peerLength);
            at += recordLength;
        }
    }
}

// Marks the session as ended and records it once, however often it is called. The session is not
// removed from the map, because callers still use the pointer or are iterating over the map.
void FakeAudioServer::Impl::endSession(DtlsSession* session)
{
    if (session->closed)
        return;
    session->closed = true;
    recordOpen(session->id, AudioTransport::Dtls, false);
}

// Runs every 100 ms on the server thread. OpenSSL has no timer of its own, so it must be asked
// whether a handshake message is due again; a positive result means it wrote one that needs
// flushing. Established and closed sessions are skipped.
void FakeAudioServer::Impl::retransmit()
{
    for (auto& entry : dtlsByPeer) {
        DtlsSession* session = entry.second.get();
        if (!session->established && !session->closed && DTLSv1_handle_timeout(session->ssl) > 0)
            flush(session);
    }
}

// ---- Life cycle -----------------------------------------------------------------------------

bool FakeAudioServer::Impl::start()
{
    // Any step that fails returns with the earlier parts still in place; FakeAudioServer::start()
    // then calls stop(), which releases them.
    if (!authority.isValid())
        return false;
    TestCertificate issued = authority.issue(names);
    if (!issued.certificate)
        return false;
    tlsContext = makeServerContext(TLS_server_method(), issued);
    dtlsContext = makeServerContext(DTLS_server_method(), issued);
    if (!tlsContext || !dtlsContext || !loop.open())
        return false;
    base = loop.base();

    std::mt19937 random(std::random_device{}());
    // The highest base plus the largest offset is 59300, which still fits a 16-bit port.
    std::uniform_int_distribution<int> ports(20000, 59000);
    int webSocket = -1;
    int secureWebSocket = -1;
    for (int attempt = 0; attempt < kPortAttempts && udpSocket < 0; ++attempt) {
        auto port = static_cast<uint16_t>(ports(random));
        webSocket = bindLoopback(family, SOCK_STREAM, port + kWebSocketOffset);
        udpSocket = bindLoopback(family, SOCK_DGRAM, port + kDtlsOffset);
        secureWebSocket = bindLoopback(family, SOCK_STREAM, port + kSecureWebSocketOffset);
        // All three ports must be free together. If base 30000 is free but 30200 is taken, all
        // sockets of this attempt are closed and another base is drawn.
        if (webSocket >= 0 && udpSocket >= 0 && secureWebSocket >= 0) {
            basePort = port;
            break;
        }
        for (int* fd : {&webSocket, &udpSocket, &secureWebSocket}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
    if (basePort == 0)
        return false;

    if (!listenWebSockets(webSocket, secureWebSocket))
        return false;
    // libevent takes a plain function pointer, so the lambda captures nothing and gets the Impl
    // through its argument.
    udpEvent = event_new(
        base, udpSocket, EV_READ | EV_PERSIST,
        [](evutil_socket_t, short, void* argument) { static_cast<Impl*>(argument)->onDatagrams(); }, this);
    // Descriptor -1 makes it a pure timer, and EV_PERSIST starts it again after each run.
    retransmitTimer = event_new(
        base, -1, EV_PERSIST,
        [](evutil_socket_t, short, void* argument) { static_cast<Impl*>(argument)->retransmit(); }, this);
    timeval retransmitInterval{0, 100 * 1000};
    if (!udpEvent || !retransmitTimer || event_add(udpEvent, nullptr) != 0
        || event_add(retransmitTimer, &retransmitInterval) != 0)
        return false;
    // Comes last: until the thread runs, the fields it will use can be set without locking.
    loop.start();
    return true;
}

void FakeAudioServer::Impl::closeEverything()
{
    if (webSockets)
        webSockets->closeAll();
    // Each session is recorded as ended before the map drops it, so waitForNoneOpen() and
    // connections() show it closed. The peers get no close notification here.
    for (auto& entry : dtlsByPeer)
        endSession(entry.second.get());
    dtlsByPeer.clear();
}

void FakeAudioServer::Impl::stop()
{
    // Connections are closed on the server thread as part of ending the loop. The call after it
    // covers a loop that never ran, as after a failed start, and finds no DTLS sessions if the
    // first one did the work.
    loop.stop([this] { closeEverything(); });
    closeEverything();
    webSockets.reset();
    // The events belong to the loop's base, so they are freed before loop.close(). The pointers
    // are cleared to keep a second stop() from freeing them twice.
    for (event** item : {&udpEvent, &retransmitTimer}) {
        if (*item)
            event_free(*item);
        *item = nullptr;
    }
    if (udpSocket >= 0)
        close(udpSocket);
    // The port search in start() runs only while this is negative, so a restart depends on the
    // reset.
    udpSocket = -1;
    loop.close();
    base = nullptr;
    SSL_CTX_free(tlsContext);
    SSL_CTX_free(dtlsContext);
    tlsContext = nullptr;
    dtlsContext = nullptr;
}

bool FakeAudioServer::Impl::post(std::function<void()> work)
{
    return loop.post(std::move(work), kCommandTimeout);
}

bool FakeAudioServer::Impl::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Checks the condition first, so it returns at once if that already holds, and on a timeout
    // returns its last value.
    return changed.wait_for(lock, timeout, condition);
}

// ---- Public surface -------------------------------------------------------------------------

FakeAudioServer::FakeAudioServer(std::vector<std::string> certificateNames) : m_impl(std::make_unique<Impl>())
{
    // The names are used only when start() issues the certificate.
    m_impl->names = std::move(certificateNames);
}

FakeAudioServer::~FakeAudioServer()
{
    // Ends the server thread before Impl goes away, since its callbacks hold a raw pointer to it.
    stop();
}

bool FakeAudioServer::start(int family)
{
    // A running server is left as it is, even when another family is asked for.
    if (m_impl->loop.isRunning())
        return true;
    m_impl->family = family;
    if (m_impl->start())
        return true;
    // Releases whatever the failed start had already made, so that start() can be tried again.
    m_impl->stop();
    m_impl->basePort = 0;
    return false;
}

void FakeAudioServer::stop()
{
    m_impl->stop();
}

uint16_t FakeAudioServer::basePort() const
{
    return m_impl->basePort;
}

std::string FakeAudioServer::host() const
{
    return m_impl->family == AF_INET6 ? "::1" : "127.0.0.1";
}

std::string FakeAudioServer::caFile() const
{
    return m_impl->authority.caFile();
}

void FakeAudioServer::setResponder(Responder responder)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->responder = std::move(responder);
}

void FakeAudioServer::setRelay(bool relay)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->relay = relay;
}

void FakeAudioServer::setUpgradeStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->upgradeStatus = status;
}

void FakeAudioServer::setDtlsSilent(bool silent)
{
    m_impl->dtlsSilent = silent;
}

bool FakeAudioServer::send(int connection, const Bytes& packet)
{
    // The work may outlive this call when the server does not answer in time.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    Impl* impl = m_impl.get();
    // `sent` is shared with the work, so a late run still has somewhere to write. A timeout gives
    // false even though the packet may yet go out.
    return impl->post([impl, sent, connection, packet] { *sent = impl->sendOn(connection, packet); }) && *sent;
}

// Ends the connections the polite way while the server keeps running. Established DTLS peers get a
// close notification, which has to be flushed before the session is marked closed; sessions still
// in their handshake are only marked.
void FakeAudioServer::shutdownConnections()
{
    Impl* impl = m_impl.get();
    impl->post([impl] {
        if (impl->webSockets)
            impl->webSockets->shutdown();
        for (auto& entry : impl->dtlsByPeer) {
            DtlsSession* session = entry.second.get();
            if (session->closed)
                continue;
            if (session->established) {
                SSL_shutdown(session->ssl);
                impl->flush(session);
            }
            impl->endSession(session);
        }
    });
}

void FakeAudioServer::setAuthAnswers(std::vector<AuthAnswer> answers)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->authAnswers = std::move(answers);
    // The new list starts from its first answer, however many requests came before. Earlier
    // records and admitted connections are kept.
    m_impl->authRequests = 0;
}

void FakeAudioServer::setAnswerHangup(bool answer)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answerHangup = answer;
}

// Carries only the type and the status; no call id is set.
bool FakeAudioServer::sendHangup(int connection, uint32_t status)
{
    qrp::AuthMessage hangup;
    hangup.set_message_type(AuthHangup);
    hangup.set_status(status);
    return send(connection, authPacket(hangup));
}

std::vector<AuthRecord> FakeAudioServer::authMessages() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->authRecords;
}

std::vector<AuthRecord> FakeAudioServer::authMessages(uint32_t messageType) const
{
    std::vector<AuthRecord> matching;
    // Goes through the overload that copies under the lock, so this one must not lock as well.
    for (const AuthRecord& record : authMessages()) {
        if (record.messageType == messageType)
            matching.push_back(record);
    }
    return matching;
}

bool FakeAudioServer::waitForAuth(uint32_t messageType, size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, messageType, count] {
        // Reads authRecords directly, as the mutex is already held here. Messages from before the
        // call count too, since the records are not cleared.
        return static_cast<size_t>(
                   std::count_if(m_impl->authRecords.begin(), m_impl->authRecords.end(),
                                 [messageType](const AuthRecord& record) { return record.messageType == messageType; }))
            >= count;
    });
}

std::vector<AudioPacket> FakeAudioServer::received() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->received;
}

std::vector<UpgradeRequest> FakeAudioServer::upgrades() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->upgrades;
}

std::vector<AudioConnection> FakeAudioServer::connections() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Ended connections are included, in the order of their ids, because the map is sorted by id.
    std::vector<AudioConnection> all;
    for (const auto& entry : m_impl->connections)
        all.push_back(entry.second);
    return all;
}

int FakeAudioServer::openConnection() const
{
    // Ids start at 1 and grow, so the highest open one is the newest connection and 0 means that
    // none is open.
    int id = 0;
    for (const AudioConnection& c : connections())
        if (c.open)
            id = std::max(id, c.id);
    return id;
}

bool FakeAudioServer::waitForPackets(size_t count, std::chrono::milliseconds timeout) const
{
    // The count covers every packet since the server object was made, over all connections and
    // transports.
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->received.size() >= count; });
}

bool FakeAudioServer::waitForUpgrades(size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->upgrades.size() >= count; });
}

bool FakeAudioServer::waitForOpen(AudioTransport transport, size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, transport, count] {
        // Counts the connections open at that moment; one that opened and ended again does not
        // count.
        return static_cast<size_t>(std::count_if(
                   m_impl->connections.begin(), m_impl->connections.end(),
                   [transport](const auto& entry) { return entry.second.open && entry.second.transport == transport; }))
            >= count;
    });
}

bool FakeAudioServer::waitForNoneOpen(std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this] {
        // Also true when no connection was ever recorded, so wait for one to open first if its
        // ending is what matters.
        return std::none_of(m_impl->connections.begin(), m_impl->connections.end(),
                            [](const auto& entry) { return entry.second.open; });
    });
}

} // namespace fakes
