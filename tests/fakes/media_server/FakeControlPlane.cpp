/*
 * Plays the control server of a call over WebSocket, plain and TLS, on two loopback ports. An
 * event loop runs the connections: each upgrade is checked and recorded, each message is recorded
 * and, if it parses as a SignalFrame, answered from the scripted settings. Sessions learn of each
 * other's send streams through Index frames, sent after a Subscribe, after a Join or when a sender
 * leaves, as the settings say. Tests change settings and read records under one mutex, wait on its
 * condition variable, and send or close by posting work to the loop. start() has to succeed before
 * the URLs or the sending calls are of use.
 */
#include "tests/fakes/media_server/FakeControlPlane.h"

#include "tests/fakes/websocket/FakeWebSocketSide.h"
#include "tests/support/core/EventLoopThread.h"
#include "tests/support/core/TestAuthority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace fakes {

namespace {

// First byte of a binary message that carries a serialized SignalFrame; videoSignal() writes it
// and onMessage() looks for it.
constexpr uint8_t kVideoSignal = 2;
constexpr auto kCommandTimeout = std::chrono::seconds(5);

// A stream socket bound to 127.0.0.1 on a port the system chooses, and that port.
int bindLoopback(uint16_t* port)
{
    // Non-blocking because an event loop will accept on it; close-on-exec so that a child program
    // does not keep the port open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // The port stays 0 from the zeroed address, which asks the system for a free one; getsockname
    // then overwrites the address with the port that was chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    // The caller owns the descriptor from here; on failure nothing stays open and *port is left as
    // it was.
    return fd;
}

// Returns a context the caller must free, or null. OpenSSL takes its own references to the
// certificate and key, so `issued` may be destroyed while the context is still in use.
SSL_CTX* serverContext(const TestCertificate& issued)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    if (SSL_CTX_use_certificate(context, issued.certificate) != 1 || SSL_CTX_use_PrivateKey(context, issued.key) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    return context;
}

// Puts the kind byte in front of the serialized frame, so a frame of 10 bytes becomes a message of
// 11. onMessage() undoes this by parsing from the second byte.
std::vector<uint8_t> videoSignal(const SignalFrame& frame)
{
    std::string bytes;
    frame.SerializeToString(&bytes);
    std::vector<uint8_t> message;
    message.reserve(bytes.size() + 1);
    message.push_back(kVideoSignal);
    message.insert(message.end(), bytes.begin(), bytes.end());
    return message;
}

// Wall-clock time rather than steady time, since the value goes into frames read by the other end.
uint64_t nowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Looks the name up in lower case, so it finds only keys stored that way: "Cookie" finds "cookie".
// A missing header and an empty one both give an empty string.
std::string ControlUpgrade::header(const std::string& name) const
{
    std::string lower = name;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto found = headers.find(lower);
    return found == headers.end() ? std::string() : found->second;
}

// State shared by the WebSocket handlers and the test's own threads. Everything declared after the
// mutex is guarded by it, and changed is notified when an upgrade, a message or an end is
// recorded. The mutex is not recursive, so the methods here copy what they need, unlock, and only
// then send or call a test's handler.
struct FakeControlPlane::Impl {
    TestAuthority authority;
    // Owned; freed in stop(), after the side that uses it.
    SSL_CTX* tls = nullptr;
    EventLoopThread loop;
    std::unique_ptr<FakeWebSocketSide> side;
    uint16_t port = 0;
    uint16_t securePort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // When empty, any non-empty session cookie is accepted.
    std::string token;
    // Any value but 101 refuses every upgrade with that status, before the request is looked at.
    int upgradeStatus = 101;
    // From 400 up the JoinAck carries an error; lower values, 0 included, accept the join.
    uint32_t joinStatus = 0;
    SubscribeAnswer subscribeAnswer;
    FakeControlPlane::SdpAnswerer sdpAnswerer;
    SubscribeHandler subscribeHandler;
    EndHandler endHandler;
    // Listed in every Index that sendIndexes() builds, ahead of the streams of real sessions.
    std::vector<StreamDescriptor> extraSources;
    bool answerLeave = true;
    bool indexAfterSubscribe = true;
    bool indexAfterJoin = false;
    std::vector<ControlUpgrade> upgrades;
    std::vector<ControlMessage> received;
    // Every accepted session in order of arrival, kept after it ends; `open` holds only those
    // still connected.
    std::vector<int> sessions;
    std::set<int> open;
    std::map<int, std::vector<StreamDescriptor>> sendStreams; // by session, from its last Subscribe

    // Decides the HTTP status of an upgrade; 101 accepts it. The checks run in a fixed order and
    // the first to fail names the status: scripted status, path (404), subprotocol and version
    // (400), then cookie (403). A request with both a wrong path and no cookie therefore gets 404.
    int statusFor(const WebSocketUpgrade& upgrade)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (upgradeStatus != 101)
            return upgradeStatus;
        if (upgrade.path != kPath)
            return 404;
        const std::string protocols = upgrade.header("Sec-WebSocket-Protocol");
        // Only the first protocol offered counts: "kivo, other" passes and "other, kivo" does not.
        // With no comma, find gives npos and substr takes the whole header.
        if (protocols.substr(0, protocols.find(',')) != "kivo")
            return 400;
        if (upgrade.header("X-Kivo-Control-Version") != "2")
            return 400;
        const std::string cookie = upgrade.header("Cookie");
        const std::string prefix = "_relay_session=";
        const size_t at = cookie.find(prefix);
        if (at == std::string::npos)
            return 403;
        // The value runs to the next semicolon or the end. For "_relay_session=abc; a=1" the
        // prefix is 15 long and the semicolon is at 18, so 18 - 0 - 15 = 3 characters, "abc".
        // Without a semicolon the count is huge and substr stops at the end of the string.
        const std::string given = cookie.substr(at + prefix.size(), cookie.find(';', at) - at - prefix.size());
        if (given.empty() || (!token.empty() && given != token))
            return 403;
        return 101;
    }

    // Records refused upgrades as well; only those with status 101 become sessions.
    void onUpgrade(const WebSocketUpgrade& upgrade)
    {
        std::lock_guard<std::mutex> lock(mutex);
        upgrades.push_back({upgrade.connection, upgrade.secure, upgrade.path, upgrade.headers, upgrade.status});
        if (upgrade.status == 101) {
            sessions.push_back(upgrade.connection);
            open.insert(upgrade.connection);
        }
        changed.notify_all();
    }

    // Forgets the session's streams and tells the rest. An Index goes out only if the session had
    // streams to lose and indexes after Subscribe are switched on, so the end of a pure receiver
    // causes no traffic.
    void onEnd(int session)
    {
        bool announce = false;
        EndHandler ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = endHandler;
            open.erase(session);
            const auto gone = sendStreams.find(session);
            announce = indexAfterSubscribe && gone != sendStreams.end() && !gone->second.empty();
            if (gone != sendStreams.end())
                sendStreams.erase(gone);
            changed.notify_all();
        }
        // Called on a copy and without the lock, so the handler may use the public setters and
        // getters, which take the same mutex.
        if (ended)
            ended(session);
        // The others learn that a sender's streams are gone as they learned of them: by an Index,
        // whether or not anyone subscribes again.
        if (announce)
            sendIndexes();
    }

    // Records every message, readable or not, and answers those that parse. An empty message, or
    // one with another first byte, is kept without being parsed.
    void onMessage(int session, std::vector<uint8_t> bytes)
    {
        ControlMessage message;
        message.session = session;
        message.bytes = std::move(bytes);
        if (message.bytes.size() >= 1 && message.bytes[0] == kVideoSignal)
            message.parsed =
                message.frame.ParseFromArray(message.bytes.data() + 1, static_cast<int>(message.bytes.size() - 1));
        // Copied now because the message is moved into the list below. It is recorded before it is
        // answered, so a client that has its answer can count on the request being in received().
        const SignalFrame frame = message.frame;
        const bool parsed = message.parsed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(std::move(message));
            changed.notify_all();
        }
        if (parsed)
            answer(session, frame);
    }

    // Stamps the time and sends at once. It is reached from the side's own handlers, so it uses
    // the side directly instead of going through post().
    void send(int session, SignalFrame frame)
    {
        frame.set_send_time(nowMs());
        side->sendBinary(session, videoSignal(frame));
    }

    // Answers Join, Subscribe and Leave; other types are recorded by onMessage() and get no reply.
    void answer(int session, const SignalFrame& frame)
    {
        switch (frame.type()) {
        case SignalFrame::Join: {
            SignalFrame ack;
            ack.set_type(SignalFrame::JoinAck);
            ack.mutable_join_ack();
            uint32_t status;
            {
                std::lock_guard<std::mutex> lock(mutex);
                status = joinStatus;
            }
            // A refusal is still a JoinAck, with the error added to it, and the connection stays
            // open.
            if (status >= 400) {
                ack.mutable_error()->set_status(status);
                ack.mutable_error()->set_error_text("refused");
            }
            send(session, ack);
            bool index = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                index = indexAfterJoin && status < 400;
            }
            // Only the session that joined gets this Index, and it comes after the JoinAck. A
            // refused join gets none.
            if (index)
                sendIndexes(session);
            break;
        }
        case SignalFrame::Subscribe: answerSubscribe(session, frame.subscribe()); break;
        case SignalFrame::Leave: {
            bool leave;
            {
                std::lock_guard<std::mutex> lock(mutex);
                leave = answerLeave;
            }
            if (leave) {
                SignalFrame ack;
                ack.set_type(SignalFrame::LeaveAck);
                ack.mutable_leave_ack();
                send(session, ack);
            }
            break;
        }
        default: break;
        }
    }

    // Builds a SubscribeAck from the script, or from the handler when one is set, and then has
    // Indexes sent. The settings are copied together under one lock, so a setter called meanwhile
    // affects the next Subscribe and not half of this one.
    void answerSubscribe(int session, const SubscribeFrame& subscribe)
    {
        SubscribeAnswer script;
        FakeControlPlane::SdpAnswerer answerer;
        SubscribeHandler handler;
        bool indexes = true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            script = subscribeAnswer;
            answerer = sdpAnswerer;
            handler = subscribeHandler;
            indexes = indexAfterSubscribe;
            // Replaces the session's earlier streams, so a Subscribe that sends none withdraws
            // them. This happens before the answer is known, and so also for a Subscribe that is
            // then refused.
            sendStreams[session].assign(subscribe.send_streams().begin(), subscribe.send_streams().end());
        }
        if (handler) {
            script = handler(session, subscribe);
            // The handler's answer stands whole: without this, the scripted answerer would
            // override the session description the handler chose.
            answerer = nullptr;
        }
        SignalFrame ack;
        ack.set_type(SignalFrame::SubscribeAck);
        SubscribeAckFrame* body = ack.mutable_subscribe_ack();
        if (subscribe.has_duplex())
            body->set_duplex(subscribe.duplex());
        // Allocations written in the script win. Otherwise each send stream is granted just as it
        // was asked for, with its own label, stream id and group id.
        if (script.allocateSendStreams && script.allocations.empty()) {
            for (const StreamDescriptor& stream : subscribe.send_streams()) {
                StreamAllocation* allocation = body->add_allocations();
                allocation->set_track_label(stream.track_label());
                allocation->set_stream_id(stream.stream_id());
                allocation->set_group_id(stream.group_id());
            }
        }
        for (const StreamAllocation& allocation : script.allocations)
            *body->add_allocations() = allocation;
        for (const TrackMapping& track : script.tracks)
            *body->add_tracks() = track;
        switch (script.sdp) {
        case SubscribeAnswer::Sdp::Given:
            // The answerer, if there is one, makes the answer from this Subscribe's offer;
            // script.answer is the fixed fallback.
            body->set_sdp_answer(answerer ? answerer(session, subscribe.sdp_offer()) : script.answer);
            break;
        case SubscribeAnswer::Sdp::Garbage: body->set_sdp_answer("not a session description\x01"); break;
        case SubscribeAnswer::Sdp::None: break;
        }
        // 0 means no error field at all. A status from 1 to 399 is sent as an error field but does
        // not hold back the Indexes below.
        if (script.status != 0)
            ack.mutable_error()->set_status(script.status);
        send(session, ack);
        // Goes to all open sessions, the subscriber included, because the streams of this one have
        // just changed for the others. It follows the ack, so the subscriber has its answer first.
        if (script.status < 400 && indexes)
            sendIndexes();
    }

    // Every open session (or only `only`) gets an Index of the other sessions' send streams.
    void sendIndexes(int only = -1)
    {
        // Built under the lock and sent after it is released, so all sessions are told of the same
        // moment.
        std::map<int, IndexFrame> indexes;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (int session : open) {
                if (only >= 0 && session != only)
                    continue;
                // Makes the entry even if no source follows, so a session that is alone gets an
                // empty Index, which tells it that the others' streams are gone. With extra source
                // X, session 1 sending A and session 2 sending B, session 1 gets X and B, and
                // session 2 gets X and A.
                IndexFrame& index = indexes[session];
                for (const StreamDescriptor& stream : extraSources)
                    *index.add_sources() = stream;
                for (const auto& [other, streams] : sendStreams)
                    if (other != session)
                        for (const StreamDescriptor& stream : streams)
                            *index.add_sources() = stream;
            }
        }
        for (const auto& [session, index] : indexes) {
            SignalFrame frame;
            frame.set_type(SignalFrame::Index);
            *frame.mutable_index() = index;
            send(session, frame);
        }
    }

    // Runs the work on the loop's thread and waits for it, for kCommandTimeout at most.
    bool post(std::function<void()> work) { return loop.post(std::move(work), kCommandTimeout); }

    // The condition runs with the mutex held: it must read the fields of Impl directly, as a call
    // to a public getter would lock the mutex a second time. Returns what the condition says at
    // the end, so a count reached just at the timeout still succeeds.
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, condition);
    }
};

FakeControlPlane::FakeControlPlane() : m_impl(std::make_unique<Impl>()) { }

FakeControlPlane::~FakeControlPlane()
{
    // Stops the loop while the fields its handlers refer to still exist.
    stop();
}

// Sets things up in the order they depend on each other: certificate, TLS context, loop, WebSocket
// side, sockets. The loop starts running last, when the handlers and both listeners are in place.
// False means that nothing is being served.
bool FakeControlPlane::start()
{
    Impl& d = *m_impl;
    if (!d.authority.isValid())
        return false;
    // Covers both names a client may use: secureUrl() says localhost, and the address is there for
    // a client that connects by number.
    TestCertificate issued = d.authority.issue({"localhost", "127.0.0.1"});
    if (!issued.certificate || !(d.tls = serverContext(issued)) || !d.loop.open())
        return false;
    FakeWebSocketSide::Handler handler;
    // The handlers keep a reference to Impl, which lives on the heap at a fixed address until this
    // object is destroyed.
    handler.upgradeStatus = [&d](const WebSocketUpgrade& upgrade) { return d.statusFor(upgrade); };
    handler.onUpgrade = [&d](const WebSocketUpgrade& upgrade) { d.onUpgrade(upgrade); };
    handler.onMessage = [&d](int session, std::vector<uint8_t> bytes) { d.onMessage(session, std::move(bytes)); };
    handler.onEnd = [&d](int session) { d.onEnd(session); };
    d.side = std::make_unique<FakeWebSocketSide>(d.loop.base(), d.tls, std::move(handler));
    const int plain = bindLoopback(&d.port);
    const int secure = bindLoopback(&d.securePort);
    if (plain < 0 || secure < 0) {
        if (plain >= 0)
            close(plain);
        if (secure >= 0)
            close(secure);
        return false;
    }
    const bool listening = d.side->listen(plain, false);
    // The secure listen comes first in the condition so that it is made even when the plain one
    // failed.
    if (!d.side->listen(secure, true) || !listening)
        return false;
    d.loop.start();
    return true;
}

// Closes the connections as part of stopping the loop, then destroys the side before the loop it
// was built on, and the TLS context after both.
void FakeControlPlane::stop()
{
    Impl& d = *m_impl;
    d.loop.stop([&d] {
        if (d.side)
            d.side->closeAll();
    });
    d.side.reset();
    d.loop.close();
    SSL_CTX_free(d.tls);
    // The destructor calls stop() again after an explicit stop; SSL_CTX_free accepts null, so the
    // context is not freed twice.
    d.tls = nullptr;
}

// The port is 0 until start() has bound it.
std::string FakeControlPlane::url() const
{
    return "ws://127.0.0.1:" + std::to_string(m_impl->port) + kPath;
}

std::string FakeControlPlane::secureUrl() const
{
    return "wss://localhost:" + std::to_string(m_impl->securePort) + kPath;
}

std::string FakeControlPlane::caFile() const
{
    return m_impl->authority.caFile();
}

void FakeControlPlane::setToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->token = token;
}

void FakeControlPlane::setUpgradeStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->upgradeStatus = status;
}

void FakeControlPlane::setJoinStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->joinStatus = status;
}

void FakeControlPlane::setIndexAfterSubscribe(bool send)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->indexAfterSubscribe = send;
}

void FakeControlPlane::setSdpAnswerer(SdpAnswerer answerer)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sdpAnswerer = std::move(answerer);
}

void FakeControlPlane::setSubscribeAnswer(SubscribeAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->subscribeAnswer = std::move(answer);
}

void FakeControlPlane::setIndexAfterJoin(bool send)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->indexAfterJoin = send;
}

void FakeControlPlane::setEndHandler(EndHandler handler)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->endHandler = std::move(handler);
}

void FakeControlPlane::setSubscribeHandler(SubscribeHandler handler)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->subscribeHandler = std::move(handler);
}

void FakeControlPlane::setExtraSources(std::vector<StreamDescriptor> sources)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->extraSources = std::move(sources);
}

std::map<int, std::vector<StreamDescriptor>> FakeControlPlane::sendStreams() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->sendStreams;
}

// Ignored for a session that is not open: onEnd() has already dropped its entry, and a new one
// would stay in the others' Indexes for good. No Index is sent by this call; the change shows in
// the next one.
void FakeControlPlane::setSendStreams(int session, std::vector<StreamDescriptor> streams)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->open.count(session))
        m_impl->sendStreams[session] = std::move(streams);
}

void FakeControlPlane::setAnswerLeave(bool answer)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answerLeave = answer;
}

// Sends the frame as given, without setting its send time; sendIndex(), sendBitrates() and
// sendClientInfo() set it before they come here.
bool FakeControlPlane::sendFrame(int session, const SignalFrame& frame)
{
    return sendRaw(session, videoSignal(frame));
}

bool FakeControlPlane::sendIndex(int session, const IndexFrame& index)
{
    SignalFrame frame;
    frame.set_send_time(nowMs());
    frame.set_type(SignalFrame::Index);
    *frame.mutable_index() = index;
    return sendFrame(session, frame);
}

bool FakeControlPlane::sendBitrates(int session, const BitrateFrame& bitrates)
{
    SignalFrame frame;
    frame.set_send_time(nowMs());
    frame.set_type(SignalFrame::Bitrates);
    *frame.mutable_bitrate() = bitrates;
    return sendFrame(session, frame);
}

bool FakeControlPlane::sendClientInfo(int session, const ClientInfoFrame& info)
{
    SignalFrame frame;
    frame.set_send_time(nowMs());
    frame.set_type(SignalFrame::ClientInfo);
    *frame.mutable_client_info() = info;
    return sendFrame(session, frame);
}

// The work may outlive these calls when the server does not answer in time: it owns what it uses.
bool FakeControlPlane::sendRaw(int session, const std::vector<uint8_t>& bytes)
{
    // Shared with the posted work, so that a late run writes to memory that still exists. The
    // result is read only when post() reports success.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    Impl* impl = m_impl.get();
    return impl->post([impl, sent, session, bytes] { *sent = impl->side->sendBinary(session, bytes); }) && *sent;
}

// Takes the opcode from the caller, so a test can send frames other than binary messages.
bool FakeControlPlane::sendWebSocketFrame(int session, uint8_t opcode, const std::vector<uint8_t>& payload)
{
    auto sent = std::make_shared<std::atomic<bool>>(false);
    Impl* impl = m_impl.get();
    return impl->post([impl, sent, session, opcode, payload] {
        *sent = impl->side->sendFrame(session, opcode, payload.data(), payload.size());
    }) && *sent;
}

bool FakeControlPlane::closeSession(int session)
{
    auto closed = std::make_shared<std::atomic<bool>>(false);
    Impl* impl = m_impl.get();
    return impl->post([impl, closed, session] { *closed = impl->side->closeConnection(session); }) && *closed;
}

std::vector<ControlUpgrade> FakeControlPlane::upgrades() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->upgrades;
}

std::vector<ControlMessage> FakeControlPlane::received() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->received;
}

// Returns copies of the parsed messages of one type, in order of arrival; session 0 stands for any
// session.
std::vector<ControlMessage> FakeControlPlane::received(SignalFrame_Type type, int session) const
{
    std::vector<ControlMessage> found;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const ControlMessage& message : m_impl->received)
        if (message.parsed && message.frame.type() == type && (session == 0 || message.session == session))
            found.push_back(message);
    return found;
}

std::vector<int> FakeControlPlane::sessions() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->sessions;
}

// Counts refused upgrades too, unlike waitForSessions().
bool FakeControlPlane::waitForUpgrades(size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->upgrades.size() >= count; });
}

// Uses the same filter as received(type, session). The record only grows, so after a true result
// that call returns at least `count` messages.
bool FakeControlPlane::waitForFrames(SignalFrame_Type type, size_t count, int session,
                                     std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [&] {
        size_t found = 0;
        for (const ControlMessage& message : m_impl->received)
            if (message.parsed && message.frame.type() == type && (session == 0 || message.session == session))
                ++found;
        return found >= count;
    });
}

// Counts sessions accepted so far, including those that have ended since.
bool FakeControlPlane::waitForSessions(size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->sessions.size() >= count; });
}

} // namespace fakes
