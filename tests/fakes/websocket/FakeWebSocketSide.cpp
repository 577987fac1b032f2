/*
 * Accepts connections on the owner's event base and takes each through two phases: the request
 * head is read and answered, then client frames are parsed and whole messages passed on. Impl
 * holds the connections by id, and bufferevent callbacks reach them through Connection, which
 * forwards to Impl. Handler callbacks run in the middle of this work and may close connections, so
 * code that goes on after a message looks the id up again instead of keeping a pointer. An orderly
 * close goes through closeWhenWritten, and connections end in destroy, which reports the id to
 * onEnd.
 */
#include "tests/fakes/websocket/FakeWebSocketSide.h"

#include "tests/support/core/WebSocketServerSide.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace fakes {

namespace {

// In bytes. A request head that exceeds this ends the connection without an HTTP answer.
constexpr size_t kMaxRequestHead = 16384;
constexpr uint64_t kMaxMessage = 1 << 20;

enum : uint8_t { kOpContinuation = 0x0, kOpText = 0x1, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9, kOpPong = 0xA };

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A status outside the list still gets a valid status line: 418 goes out as "HTTP/1.1 418
// Refused".
const char* reasonFor(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Refused";
    }
}

// One accepted client, owned by Impl::connections. The stream's callbacks hold its raw address, so
// it lives on the heap and is released only together with the stream, in destroy.
struct Connection {
    FakeWebSocketSide::Impl* side = nullptr;
    int id = 0;
    bool secure = false;
    bufferevent* stream = nullptr;
    bool upgraded = false;
    // Set once the upgrade was refused or left unanswered: later input is read and thrown away,
    // and the connection stays in the map until it ends.
    bool ignored = false;
    // Set by closeWhenWritten: nothing more is read or sent, and the connection goes once its
    // output is empty.
    bool closing = false;
    // Payloads of a fragmented message gathered so far; fragmented is true from its first frame
    // until the one with fin.
    std::vector<uint8_t> message;
    bool fragmented = false;

    void onRead();
    void onEnd();
};

struct Listener {
    FakeWebSocketSide::Impl* side = nullptr;
    bool secure = false;
    evconnlistener* listener = nullptr;
};

} // namespace

std::string WebSocketUpgrade::header(const std::string& name) const
{
    auto found = headers.find(lowerCase(name));
    return found == headers.end() ? std::string() : found->second;
}

struct FakeWebSocketSide::Impl {
    event_base* base = nullptr;
    SSL_CTX* tls = nullptr;
    Handler handler;
    // Used only when the owner gives no onAccept.
    int nextId = 1;
    std::map<int, std::unique_ptr<Connection>> connections;
    std::vector<std::unique_ptr<Listener>> listeners;

    void accept(evutil_socket_t fd, bool secure)
    {
        // A frame's head and payload may leave as two writes: without this the payload would
        // wait for the client's delayed acknowledgement.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Comes before onAccept, so a stream that cannot be made uses up no id and never reaches
        // onEnd.
        bufferevent* stream = wsserver::acceptStream(base, fd, secure ? tls : nullptr);
        if (!stream)
            return;
        auto connection = std::make_unique<Connection>();
        connection->side = this;
        connection->id = handler.onAccept ? handler.onAccept(secure) : nextId++;
        connection->secure = secure;
        connection->stream = stream;
        wsserver::watch(stream, connection.get());
        connections[connection->id] = std::move(connection);
    }

    void onRead(Connection* connection)
    {
        evbuffer* input = bufferevent_get_input(connection->stream);
        if (connection->ignored || connection->closing) {
            evbuffer_drain(input, evbuffer_get_length(input));
            return;
        }
        // After a successful upgrade control falls through to the frames, since the client's first
        // ones may have come in the same read as the head.
        if (!connection->upgraded && !readUpgrade(connection, input))
            return;
        if (connection->upgraded)
            readFrames(connection, input);
    }

    // Returns false only after destroying the connection, which the caller must then not touch. An
    // incomplete head returns true with upgraded still false, so the next read tries again.
    bool readUpgrade(Connection* connection, evbuffer* input)
    {
        wsserver::UpgradeHead head;
        switch (wsserver::readUpgradeHead(input, kMaxRequestHead, &head)) {
        case wsserver::HeadRead::Incomplete: return true;
        case wsserver::HeadRead::TooLong: destroy(connection); return false;
        case wsserver::HeadRead::Complete: break;
        }
        WebSocketUpgrade upgrade;
        upgrade.connection = connection->id;
        upgrade.secure = connection->secure;
        upgrade.method = head.method;
        upgrade.path = head.path;
        // Names are folded to lower case for header(); when a header is repeated, the last value
        // stays.
        for (const auto& [name, value] : head.headers)
            upgrade.headers[lowerCase(name)] = value;
        int status = handler.upgradeStatus ? handler.upgradeStatus(upgrade) : 101;
        // Only an accepting status is checked against the request: a POST, a missing key or
        // another Upgrade value turns 101 into 400. The owner's refusals and 0 pass unchanged.
        if (status == 101
            && (head.method != "GET" || upgrade.header("Sec-WebSocket-Key").empty()
                || lowerCase(upgrade.header("Upgrade")) != "websocket"))
            status = 400;
        upgrade.status = status;
        if (status == 0) {
            connection->ignored = true;
            evbuffer_drain(input, evbuffer_get_length(input));
        } else if (status != 101) {
            // Content-Length: 0 tells the client where the answer ends, as the connection is not
            // closed after it.
            evbuffer_add_printf(bufferevent_get_output(connection->stream),
                                "HTTP/1.1 %d %s\r\nContent-Length: 0\r\n\r\n", status, reasonFor(status));
            evbuffer_drain(input, evbuffer_get_length(input));
            connection->ignored = true;
        } else {
            const std::string response = wsserver::switchingProtocols(head);
            bufferevent_write(connection->stream, response.data(), response.size());
            connection->upgraded = true;
        }
        // Called after the 101 is queued and upgraded is set, so frames the owner sends from here
        // are accepted and follow the answer on the wire.
        if (handler.onUpgrade)
            handler.onUpgrade(upgrade);
        return true;
    }

    void readFrames(Connection* connection, evbuffer* input)
    {
        // Copied now because the connection may be gone after deliver.
        const int id = connection->id;
        for (;;) {
            wsserver::Frame frame;
            const wsserver::FrameRead read = wsserver::readClientFrame(input, kMaxMessage, &frame);
            if (read == wsserver::FrameRead::Incomplete)
                return;
            if (read == wsserver::FrameRead::Refused) {
                destroy(connection);
                return;
            }
            switch (frame.opcode) {
            case kOpContinuation:
            case kOpText:
            case kOpBinary:
                // A frame with fin and no message under way is delivered directly. Otherwise
                // payloads are joined: "ab" without fin, then "cd" with fin, arrives as one
                // "abcd".
                if (!frame.fin || connection->fragmented) {
                    connection->message.insert(connection->message.end(), frame.payload.begin(), frame.payload.end());
                    connection->fragmented = !frame.fin;
                    if (frame.fin) {
                        // Swapped out before delivery, leaving the buffer empty for the next
                        // fragmented message.
                        std::vector<uint8_t> message;
                        message.swap(connection->message);
                        deliver(id, std::move(message));
                    }
                } else {
                    deliver(id, std::move(frame.payload));
                }
                break;
            case kOpClose:
                // Echoes at most the two bytes of the status code and drops the reason text; an
                // empty close is answered with an empty one.
                wsserver::writeServerFrame(connection->stream, kOpClose, frame.payload.data(),
                                           std::min<size_t>(frame.payload.size(), 2));
                closeWhenWritten(connection);
                return;
            case kOpPing:
                wsserver::writeServerFrame(connection->stream, kOpPong, frame.payload.data(), frame.payload.size());
                break;
            case kOpPong: break;
            default: destroy(connection); return;
            }
            // The handler may have closed it.
            auto still = connections.find(id);
            if (still == connections.end() || still->second->closing)
                return;
        }
    }

    void deliver(int id, std::vector<uint8_t> message)
    {
        if (handler.onMessage)
            handler.onMessage(id, std::move(message));
    }

    // May destroy the connection before it returns, when no output is pending, so callers must not
    // use the pointer afterwards.
    void closeWhenWritten(Connection* connection)
    {
        connection->closing = true;
        bufferevent_disable(connection->stream, EV_READ);
        if (evbuffer_get_length(bufferevent_get_output(connection->stream)) == 0) {
            destroy(connection);
            return;
        }
        // Replaces the earlier callbacks: from here the stream only waits for its output to drain,
        // or for an error or end of stream, and either destroys the connection.
        bufferevent_setcb(
            connection->stream, nullptr,
            [](bufferevent* stream, void* argument) {
                if (evbuffer_get_length(bufferevent_get_output(stream)) == 0) {
                    auto* c = static_cast<Connection*>(argument);
                    c->side->destroy(c);
                }
            },
            [](bufferevent*, short what, void* argument) {
                if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR | BEV_EVENT_TIMEOUT)) {
                    auto* c = static_cast<Connection*>(argument);
                    c->side->destroy(c);
                }
            },
            connection);
    }

    // The entry leaves the map before onEnd runs, so the owner's callback no longer finds this id
    // and a second destroy of it cannot happen; owned keeps the object alive until the stream is
    // freed.
    void destroy(Connection* connection)
    {
        const int id = connection->id;
        auto found = connections.find(id);
        if (found == connections.end())
            return;
        std::unique_ptr<Connection> owned = std::move(found->second);
        connections.erase(found);
        bufferevent_free(owned->stream);
        if (handler.onEnd)
            handler.onEnd(id);
    }
};

void Connection::onRead()
{
    side->onRead(this);
}

void Connection::onEnd()
{
    side->destroy(this);
}

FakeWebSocketSide::FakeWebSocketSide(event_base* base, SSL_CTX* tls, Handler handler) : m_impl(std::make_unique<Impl>())
{
    m_impl->base = base;
    m_impl->tls = tls;
    m_impl->handler = std::move(handler);
}

FakeWebSocketSide::~FakeWebSocketSide()
{
    closeAll();
}

// The socket is taken over in both outcomes: freeing the listener closes it, and when no listener
// could be made it is closed here. The Listener is a heap object because libevent keeps its
// address while the vector grows.
bool FakeWebSocketSide::listen(int fd, bool secure)
{
    auto listener = std::make_unique<Listener>();
    listener->side = m_impl.get();
    listener->secure = secure;
    listener->listener = evconnlistener_new(
        m_impl->base,
        [](evconnlistener*, evutil_socket_t socket, sockaddr*, int, void* argument) {
            auto* self = static_cast<Listener*>(argument);
            self->side->accept(socket, self->secure);
        },
        listener.get(), LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, 16, fd);
    if (!listener->listener) {
        close(fd);
        return false;
    }
    m_impl->listeners.push_back(std::move(listener));
    return true;
}

bool FakeWebSocketSide::sendFrame(int connection, uint8_t opcode, const uint8_t* bytes, size_t length)
{
    auto found = m_impl->connections.find(connection);
    // Before the upgrade a frame would land ahead of the HTTP answer, and after a close frame
    // nothing may follow.
    if (found == m_impl->connections.end() || !found->second->upgraded || found->second->closing)
        return false;
    wsserver::writeServerFrame(found->second->stream, opcode, bytes, length);
    return true;
}

bool FakeWebSocketSide::closeConnection(int connection)
{
    auto found = m_impl->connections.find(connection);
    if (found == m_impl->connections.end() || found->second->closing)
        return false;
    if (found->second->upgraded) {
        // 0x03e8 is 1000, the normal closure code, in network byte order.
        const uint8_t normal[2] = {0x03, 0xe8};
        wsserver::writeServerFrame(found->second->stream, kOpClose, normal, sizeof normal);
    }
    m_impl->closeWhenWritten(found->second.get());
    return true;
}

void FakeWebSocketSide::shutdown()
{
    // Ids are copied first because closing can erase map entries and run onEnd, which may close
    // others; hence the fresh lookup for each. Upgraded connections may still be open on return
    // and need the event loop to run on.
    std::vector<int> ids;
    for (const auto& entry : m_impl->connections)
        ids.push_back(entry.first);
    for (int id : ids) {
        auto found = m_impl->connections.find(id);
        if (found == m_impl->connections.end() || found->second->closing)
            continue;
        if (found->second->upgraded)
            closeConnection(id);
        else
            m_impl->destroy(found->second.get());
    }
}

void FakeWebSocketSide::closeAll()
{
    // Starts from the first entry each time, as destroy erases it and onEnd may change the map.
    while (!m_impl->connections.empty())
        m_impl->destroy(m_impl->connections.begin()->second.get());
    for (auto& listener : m_impl->listeners)
        evconnlistener_free(listener->listener);
    m_impl->listeners.clear();
}

} // namespace fakes
