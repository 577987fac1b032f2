/*
 * Runs a WebSocket screen relay on two loopback ports, one plain and one TLS, for tests to steer
 * and observe. Bytes travel from accept through onRead, which completes the HTTP upgrade once and
 * then joins frames into messages; route records a message and forwards it between one presenter
 * and the set of viewers. The relay thread alone changes connections, presenter and viewers while
 * the loop runs, so commands from a test are posted to it. The logs and settings that tests touch
 * directly are guarded by one mutex, and its condition variable wakes the waiting calls.
 */
#include "tests/fakes/screen_relay/FakeScreenRelay.h"

#include "tests/support/core/EventLoopThread.h"
#include "tests/support/core/LoopbackServer.h"
#include "tests/support/core/TestAuthority.h"
#include "tests/support/core/WebSocketServerSide.h"

#include "media/screen_client/source/screen_client_control_message.pb.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace fakes {

namespace {

// Passed to readUpgradeHead as its bound; a head reported as too long ends the connection.
constexpr size_t kMaxRequestHead = 16384;
constexpr uint64_t kMaxMessage = 4 << 20;
// Ids must fit the single header byte that carries them, and 255 is taken by kEveryone, 0 by "no
// presenter".
constexpr int kMaxConnections = 254;
constexpr auto kCommandTimeout = std::chrono::seconds(5);

enum : uint8_t { kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xA };
// Packet types, the first byte of a message's four-byte header.
enum : uint8_t {
    kFrame = 1,
    kKeyFrameRequest = 2,
    kShare = 3,
    kUnshare = 4,
    kHeartbeatRequest = 6,
    kHeartbeatResponse = 7,
    kView = 8,
    kUnview = 9,
    kSwitched = 16,
    kControl = 17,
    kFrameAck = 18,
};
// Set in header byte 1 when byte 3 names the one connection a control message is meant for.
constexpr uint8_t kTargetFlag = 8;
constexpr uint8_t kEveryone = 255;
// Bit tested in the granted capabilities: a grant of "12" contains it (12 & 8 = 8), a grant of "7"
// does not.
constexpr long kQualityControl = 8;

bool sameName(const std::string& a, const std::string& b)
{
    // strcasecmp stops at a NUL byte, so the sizes are compared as well.
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Binds to port 0 so that the kernel picks a free port, then reads the choice back with
// getsockname. The socket is bound but not yet listening; on failure -1 is returned and no
// descriptor stays open.
int listenLoopback(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage address;
    socklen_t length = loopback::loopbackAddress(AF_INET, 0, &address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

} // namespace

std::optional<std::string> RelayUpgrade::header(const std::string& name) const
{
    // The first match wins. An absent header gives nullopt, which a test can tell from a header
    // with an empty value.
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return value;
    return std::nullopt;
}

// Lets a test notice a header sent twice, which header() would hide.
size_t RelayUpgrade::count(const std::string& name) const
{
    return static_cast<size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& entry) { return sameName(entry.first, name); }));
}

// State of one client, owned by the relay's connections map. wsserver::watch holds a raw pointer
// to it, so it must stay at its address until destroy.
struct RelayConnection {
    FakeScreenRelay::Impl* relay = nullptr;
    int id = 0;
    bool secure = false;
    bufferevent* stream = nullptr;
    bool upgraded = false;
    // Set once a refusal has been answered; later input is then thrown away instead of parsed.
    bool refused = false;
    // Number at the start of the granted capabilities; 0 when none were granted or the text has no
    // leading number.
    long granted = 0;
    RelayBytes message; // a fragmented message so far

    void onRead();
    void onEnd();
};

struct FakeScreenRelay::Impl {
    TestAuthority authority;
    SSL_CTX* tlsContext = nullptr;
    EventLoopThread loop;
    event_base* base = nullptr;
    evconnlistener* listeners[2] = {nullptr, nullptr};
    uint16_t ports[2] = {0, 0};

    // Shared with the test's threads.
    mutable std::mutex mutex;
    // Notified whenever received, upgrades or open changes.
    mutable std::condition_variable changed;
    std::vector<RelayPacket> received;
    std::vector<RelayUpgrade> upgrades;
    // Ids of upgraded connections only; one still sending its head, or refused, is in connections
    // but not here.
    std::set<int> open;
    int upgradeStatus = 101;
    std::optional<std::string> grantedCapabilities;
    bool answerHeartbeats = true;

    // The relay thread's own.
    std::map<int, std::unique_ptr<RelayConnection>> connections;
    // Id of the sharing connection; 0 means nobody shares, which is unambiguous because ids start
    // at 1.
    int presenter = 0;
    std::set<int> viewers;

    bool start();
    void stop();
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const;

    void accept(evutil_socket_t fd, bool secure);
    void onRead(RelayConnection* connection);
    bool readUpgrade(RelayConnection* connection, evbuffer* input);
    void readFrames(RelayConnection* connection, evbuffer* input);
    bool sendTo(int id, const RelayBytes& bytes);
    void sendBare(int id, uint8_t type);
    void route(RelayConnection* connection, RelayBytes bytes);
    void routeControl(RelayConnection* connection, RelayBytes& bytes);
    void destroy(RelayConnection* connection);
};

// ---- Connections ----------------------------------------------------------------------------

void FakeScreenRelay::Impl::accept(evutil_socket_t fd, bool secure)
{
    // Takes the lowest free id: with 1, 2 and 3 in use and 2 ended, the next client becomes 2. The
    // logs keep the old entries, so one id may stand for several clients in turn.
    int id = 1;
    while (id <= kMaxConnections && connections.count(id))
        ++id;
    if (id > kMaxConnections) {
        close(fd);
        return;
    }
    bufferevent* stream = wsserver::acceptStream(base, fd, secure ? tlsContext : nullptr);
    if (!stream)
        return;
    auto connection = std::make_unique<RelayConnection>();
    connection->relay = this;
    connection->id = id;
    connection->secure = secure;
    connection->stream = stream;
    // The pointer stays valid after the move below, since moving a unique_ptr does not move the
    // object.
    wsserver::watch(stream, connection.get());
    connections[id] = std::move(connection);
}

void RelayConnection::onRead()
{
    relay->onRead(this);
}

void RelayConnection::onEnd()
{
    // Deletes this object, so nothing may touch it afterwards.
    relay->destroy(this);
}

void FakeScreenRelay::Impl::onRead(RelayConnection* connection)
{
    evbuffer* input = bufferevent_get_input(connection->stream);
    if (connection->refused) {
        evbuffer_drain(input, evbuffer_get_length(input));
        return;
    }
    // A false result may mean the connection was destroyed, so it must not be used after this
    // return. On success, frames that arrived together with the head are read in the same call.
    if (!connection->upgraded && !readUpgrade(connection, input))
        return;
    if (connection->upgraded)
        readFrames(connection, input);
}

bool FakeScreenRelay::Impl::readUpgrade(RelayConnection* connection, evbuffer* input)
{
    wsserver::UpgradeHead head;
    const wsserver::HeadRead read = wsserver::readUpgradeHead(input, kMaxRequestHead, &head);
    // After destroy only the local `read` is looked at; the next test returns for this case and
    // for a head that is still incomplete.
    if (read == wsserver::HeadRead::TooLong)
        destroy(connection);
    if (read != wsserver::HeadRead::Complete)
        return false;
    RelayUpgrade request;
    request.connection = connection->id;
    request.secure = connection->secure;
    request.path = head.path;
    request.headers = head.headers;
    int status;
    std::optional<std::string> granted;
    {
        // The request is logged and the settings are copied under one lock, so a later change does
        // not affect this upgrade. Refused requests are logged too.
        std::lock_guard<std::mutex> lock(mutex);
        upgrades.push_back(request);
        status = upgradeStatus;
        granted = grantedCapabilities;
        changed.notify_all();
    }
    if (status == 101 && head.header("Sec-WebSocket-Key").empty())
        status = 400;
    // The refused client gets an empty HTTP answer and its connection stays until it ends or is
    // dropped; it never enters `open`.
    if (status != 101) {
        evbuffer_add_printf(bufferevent_get_output(connection->stream),
                            "HTTP/1.1 %d Refused\r\nContent-Length: 0\r\n\r\n", status);
        connection->refused = true;
        evbuffer_drain(input, evbuffer_get_length(input));
        return false;
    }
    std::string capabilities;
    if (granted) {
        capabilities = "X-Strova-Capabilities: " + *granted + "\r\n";
        connection->granted = strtol(granted->c_str(), nullptr, 10);
    }
    const std::string response = wsserver::switchingProtocols(head, capabilities);
    bufferevent_write(connection->stream, response.data(), response.size());
    // Set before the id is announced in `open`, so a test woken by waitForOpen finds a connection
    // that sendTo accepts.
    connection->upgraded = true;
    std::lock_guard<std::mutex> lock(mutex);
    open.insert(connection->id);
    changed.notify_all();
    return true;
}

void FakeScreenRelay::Impl::readFrames(RelayConnection* connection, evbuffer* input)
{
    // The id is copied so that the loop condition can check that the connection still exists
    // without touching an object that may be gone.
    const int id = connection->id;
    while (connections.count(id)) {
        wsserver::Frame frame;
        const wsserver::FrameRead read = wsserver::readClientFrame(input, kMaxMessage, &frame);
        if (read == wsserver::FrameRead::Incomplete)
            return;
        // A client masks every frame; the relay takes no giant messages.
        if (read == wsserver::FrameRead::Refused) {
            destroy(connection);
            return;
        }
        RelayBytes& payload = frame.payload;
        if (frame.opcode == kOpClose) {
            // A close payload begins with a two-byte status code; only that is echoed, without the
            // reason text. An empty payload stays empty.
            payload.resize(std::min<size_t>(2, payload.size()));
            wsserver::writeServerFrame(connection->stream, kOpClose, payload.data(), payload.size());
            return;
        }
        // Control frames may arrive between the fragments of a message, so they are handled before
        // anything is appended to it.
        if (frame.opcode == kOpPing) {
            wsserver::writeServerFrame(connection->stream, kOpPong, payload.data(), payload.size());
            continue;
        }
        if (frame.opcode == kOpPong)
            continue;
        // The opcode is not kept: text, binary and continuation frames are joined alike. Fragments
        // of 3 and 5 bytes, the second with fin set, reach route as one message of 8.
        connection->message.insert(connection->message.end(), payload.begin(), payload.end());
        if (frame.fin) {
            RelayBytes message;
            // The swap leaves the buffer empty for the next message before this one is routed.
            message.swap(connection->message);
            route(connection, std::move(message));
        }
    }
}

// Must run on the relay thread. False means an unknown id or a connection not yet upgraded; true
// means only that the frame was handed to the stream, not that the client has it.
bool FakeScreenRelay::Impl::sendTo(int id, const RelayBytes& bytes)
{
    auto found = connections.find(id);
    if (found == connections.end() || !found->second->upgraded)
        return false;
    wsserver::writeServerFrame(found->second->stream, kOpBinary, bytes.data(), bytes.size());
    return true;
}

void FakeScreenRelay::Impl::sendBare(int id, uint8_t type)
{
    // A header alone: the type, then zero for flags, sender and target.
    sendTo(id, RelayBytes{type, 0, 0, 0});
}

// ---- The relay's rules ----------------------------------------------------------------------

void FakeScreenRelay::Impl::route(RelayConnection* connection, RelayBytes bytes)
{
    const int id = connection->id;
    {
        // Logged before any check or rewriting, so tests also see messages that are too short or
        // not forwarded, with the bytes as they arrived.
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(RelayPacket{id, bytes, std::chrono::steady_clock::now()});
        changed.notify_all();
    }
    if (bytes.size() < 4)
        return;
    bool answer;
    {
        // Copied so that the lock is not held while sending.
        std::lock_guard<std::mutex> lock(mutex);
        answer = answerHeartbeats;
    }
    switch (bytes[0]) {
    case kFrame:
        // Frames from anyone but the current presenter go no further than the log.
        if (id != presenter)
            return;
        for (int viewer : viewers)
            sendTo(viewer, bytes);
        // The acknowledgement depends on the grant alone and is sent even when nobody is viewing.
        if (connection->granted & kQualityControl)
            sendBare(id, kFrameAck);
        return;
    case kShare: {
        // A share takes over without asking. If 3 presents and 5 shares, viewers get kSwitched; if
        // 5 shares again, they get kShare.
        const bool switched = presenter != 0 && presenter != id;
        presenter = id;
        for (int viewer : viewers)
            sendBare(viewer, switched ? kSwitched : kShare);
        return;
    }
    case kUnshare:
        // After a takeover, a late unshare from the former presenter must not end the new share.
        if (id != presenter)
            return;
        presenter = 0;
        for (int viewer : viewers)
            sendBare(viewer, kUnshare);
        return;
    case kView:
        viewers.insert(id);
        // A viewer joining mid-share is told of it at once, and the presenter is asked for a key
        // frame, as earlier frames are not replayed. A repeated kView asks again.
        if (presenter) {
            sendBare(id, kShare);
            sendBare(presenter, kKeyFrameRequest);
        }
        return;
    case kUnview: viewers.erase(id); return;
    case kHeartbeatRequest:
        if (answer)
            sendBare(id, kHeartbeatResponse);
        return;
    case kControl: routeControl(connection, bytes); return;
    default: return;
    }
}

// Picks the receivers of a control message. route has already checked for the four header bytes,
// so the payload size below cannot go negative. A payload that does not parse is still routed by
// its header.
void FakeScreenRelay::Impl::routeControl(RelayConnection* connection, RelayBytes& bytes)
{
    const int id = connection->id;
    // Overwrites whatever sender the client wrote, so the receiver learns the real id and can
    // target its reply.
    bytes[2] = static_cast<uint8_t>(id);
    ScreenClientControlMessage message;
    const bool parsed =
        message.ParseFromArray(bytes.data() + 4, static_cast<int>(bytes.size() - 4)) && message.has_message_type();
    if (parsed && message.message_type() == ScreenClientControlMessage::CLOSE) {
        for (int viewer : viewers)
            sendTo(viewer, bytes);
        return;
    }
    const bool open = parsed && message.message_type() == ScreenClientControlMessage::OPEN;
    // With flag 8 set and byte 3 equal to 5, only connection 5 gets the message. Target 255, no
    // flag, or an OPEN message falls through to the presenter.
    if (!open && (bytes[1] & kTargetFlag) && bytes[3] != kEveryone) {
        sendTo(bytes[3], bytes);
        return;
    }
    // The presenter's own untargeted messages are not sent back to it.
    if (presenter && presenter != id)
        sendTo(presenter, bytes);
}

// Frees the stream and the connection, so callers must not use the pointer again. The id is copied
// first because the erase deletes the object that holds it.
void FakeScreenRelay::Impl::destroy(RelayConnection* connection)
{
    const int id = connection->id;
    bufferevent_free(connection->stream);
    connections.erase(id);
    // Removed before the viewers are told, so that nothing is addressed to the connection that has
    // gone.
    viewers.erase(id);
    if (presenter == id) {
        presenter = 0;
        for (int viewer : viewers)
            sendBare(viewer, kUnshare);
    }
    std::lock_guard<std::mutex> lock(mutex);
    open.erase(id);
    changed.notify_all();
}

// ---- Life cycle -----------------------------------------------------------------------------

bool FakeScreenRelay::Impl::start()
{
    // An early return leaves what was already made in place; FakeScreenRelay::start then calls
    // stop to release it.
    if (!authority.isValid())
        return false;
    TestCertificate issued = authority.issue({"localhost", "127.0.0.1"});
    if (!issued.certificate)
        return false;
    tlsContext = SSL_CTX_new(TLS_server_method());
    if (!tlsContext || SSL_CTX_use_certificate(tlsContext, issued.certificate) != 1
        || SSL_CTX_use_PrivateKey(tlsContext, issued.key) != 1)
        return false;
    if (!loop.open())
        return false;
    base = loop.base();
    static const auto onAccept = [](evconnlistener* listener, evutil_socket_t fd, sockaddr*, int, void* argument) {
        auto* self = static_cast<Impl*>(argument);
        // The second listener is the TLS one.
        self->accept(fd, listener == self->listeners[1]);
    };
    for (int i = 0; i < 2; ++i) {
        const int fd = listenLoopback(&ports[i]);
        if (fd < 0)
            return false;
        // With LEV_OPT_CLOSE_ON_FREE the listener owns the descriptor; if it cannot be made, the
        // descriptor is closed by hand below.
        listeners[i] = evconnlistener_new(base, onAccept, this, LEV_OPT_CLOSE_ON_FREE, 16, fd);
        if (!listeners[i]) {
            close(fd);
            return false;
        }
    }
    // Started last, so that both listeners are stored before onAccept can compare against them.
    loop.start();
    return true;
}

void FakeScreenRelay::Impl::stop()
{
    loop.stop([this] {
        while (!connections.empty())
            destroy(connections.begin()->second.get());
    });
    // Takes whatever is still in the map once the loop has stopped. Streams and listeners must be
    // freed before the event base and the TLS context they use.
    while (!connections.empty())
        destroy(connections.begin()->second.get());
    // Taken by reference so that the pointer is cleared and a second stop skips it; entries never
    // created are null already.
    for (evconnlistener*& listener : listeners) {
        if (listener)
            evconnlistener_free(listener);
        listener = nullptr;
    }
    loop.close();
    base = nullptr;
    SSL_CTX_free(tlsContext);
    tlsContext = nullptr;
}

bool FakeScreenRelay::Impl::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& condition) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // The condition runs with the mutex held, so it must read the fields directly; calling
    // received() or another locking method from it would deadlock. It is checked before the first
    // wait, and on timeout its last value is returned.
    return changed.wait_for(lock, timeout, condition);
}

// ---- Public surface -------------------------------------------------------------------------

FakeScreenRelay::FakeScreenRelay() : m_impl(std::make_unique<Impl>()) { }

FakeScreenRelay::~FakeScreenRelay()
{
    stop();
}

bool FakeScreenRelay::start()
{
    // A running relay is left as it is, ports and logs included.
    if (m_impl->loop.isRunning())
        return true;
    if (m_impl->start())
        return true;
    m_impl->stop();
    return false;
}

void FakeScreenRelay::stop()
{
    // The logs are not cleared, so they can still be read after a stop.
    m_impl->stop();
}

uint16_t FakeScreenRelay::port() const
{
    return m_impl->ports[0];
}

uint16_t FakeScreenRelay::securePort() const
{
    return m_impl->ports[1];
}

std::string FakeScreenRelay::url(const std::string& path, bool secure) const
{
    return std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(secure ? securePort() : port()) + path;
}

std::string FakeScreenRelay::caFile() const
{
    return m_impl->authority.caFile();
}

void FakeScreenRelay::setUpgradeStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Applies to upgrades read from now on; connections already open are unaffected.
    m_impl->upgradeStatus = status;
}

void FakeScreenRelay::setGrantedCapabilities(std::optional<std::string> value)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // With nullopt the response carries no capabilities header at all.
    m_impl->grantedCapabilities = std::move(value);
}

void FakeScreenRelay::setAnswerHeartbeats(bool answer)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->answerHeartbeats = answer;
}

bool FakeScreenRelay::send(int connection, const RelayBytes& bytes)
{
    // Shared with the posted task, so the result outlives whichever of the two ends first; it is
    // read only when post returns true. drop and stopReading work the same way.
    auto sent = std::make_shared<bool>(false);
    Impl* impl = m_impl.get();
    return impl->loop.post([impl, sent, connection, bytes] { *sent = impl->sendTo(connection, bytes); }) && *sent;
}

bool FakeScreenRelay::drop(int connection)
{
    auto dropped = std::make_shared<bool>(false);
    Impl* impl = m_impl.get();
    return impl->loop.post([impl, dropped, connection] {
        auto found = impl->connections.find(connection);
        if (found == impl->connections.end())
            return;
        // Ends the connection without a WebSocket close frame. If it was presenting, the viewers
        // are sent kUnshare.
        impl->destroy(found->second.get());
        *dropped = true;
    }) && *dropped;
}

bool FakeScreenRelay::stopReading(int connection)
{
    auto stopped = std::make_shared<bool>(false);
    Impl* impl = m_impl.get();
    return impl->loop.post([impl, stopped, connection] {
        auto found = impl->connections.find(connection);
        if (found == impl->connections.end())
            return;
        // Only reading stops; the relay can still write to the client. As unread data fills the
        // socket buffers, the client's own sends back up.
        bufferevent_disable(found->second->stream, EV_READ);
        *stopped = true;
    }) && *stopped;
}

std::vector<RelayPacket> FakeScreenRelay::received() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->received;
}

std::vector<RelayPacket> FakeScreenRelay::received(int connection, uint8_t type) const
{
    std::vector<RelayPacket> matching;
    // Works on the copy that received() returns, so moving packets out leaves the log intact.
    for (RelayPacket& packet : received())
        if (packet.connection == connection && !packet.bytes.empty() && packet.bytes[0] == type)
            matching.push_back(std::move(packet));
    return matching;
}

std::vector<RelayUpgrade> FakeScreenRelay::upgrades() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->upgrades;
}

std::vector<int> FakeScreenRelay::openConnections() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return std::vector<int>(m_impl->open.begin(), m_impl->open.end());
}

bool FakeScreenRelay::waitForUpgrades(size_t count, std::chrono::milliseconds timeout) const
{
    // Counts all upgrades logged so far, refused ones included, not just those after the call.
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->upgrades.size() >= count; });
}

bool FakeScreenRelay::waitForOpen(size_t count, std::chrono::milliseconds timeout) const
{
    return m_impl->waitUntil(timeout, [this, count] { return m_impl->open.size() >= count; });
}

bool FakeScreenRelay::waitForNoneOpen(std::chrono::milliseconds timeout) const
{
    // Also true at once when nobody has connected yet, so wait for the opening first.
    return m_impl->waitUntil(timeout, [this] { return m_impl->open.empty(); });
}

bool FakeScreenRelay::waitForReceived(int connection, uint8_t type, size_t count,
                                      std::chrono::milliseconds timeout) const
{
    // Counts over the whole log: with two matching packets already there, waiting for one more
    // needs a count of 3.
    return m_impl->waitUntil(timeout, [this, connection, type, count] {
        return static_cast<size_t>(std::count_if(m_impl->received.begin(), m_impl->received.end(),
                                                 [&](const RelayPacket& packet) {
                                                     return packet.connection == connection && !packet.bytes.empty()
                                                         && packet.bytes[0] == type;
                                                 }))
            >= count;
    });
}

} // namespace fakes
