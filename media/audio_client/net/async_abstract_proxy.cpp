/*
 * Puts a proxy handshake between a direct socket and its owner. The direct socket connects to the
 * proxy and receives into a private buffer; innerEvent answers its connected event with the
 * handshake's request, and handshakeReader feeds the buffer to the handshake until the answer is
 * complete. From then on received bytes move on to the owner's buffer, while writes go straight to
 * the direct socket through carrier. The handshake state is made anew by each connect that gets
 * that far, and decides what an event or a byte means.
 */
#include "media/audio_client/net/async_abstract_proxy.h"

#include <event2/buffer.h>

#include <new>
#include <optional>
#include <string>

namespace {

const char kProxyModule[] = "async_abstract_proxy";

struct AbstractProxy : async_socket {
    // The direct socket to the proxy; the bytes it receives land in buffer.
    async_socket* inner = nullptr;
    // Owned here and lent to the inner socket as its destination, so it has to outlive that
    // socket.
    evbuffer* buffer = nullptr;
    const async_proxy_handshake* handshake = nullptr;
    void* handshakeState = nullptr;
    // True from the proxy's acceptance on; with TLS wanted that is before the TLS handshake has
    // ended.
    bool handshakeDone = false;
    bool sslWanted = false;
    std::string host;
    uint16_t port = 0;
    evbuffer* destination = nullptr;
    async_socket_callback callback = nullptr;
    void* userData = nullptr;
    qlog_logger* logger = nullptr;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

AbstractProxy* proxy(async_socket* socket)
{
    return static_cast<AbstractProxy*>(socket);
}

// Hands the owner this socket and not the inner one, whose operations know nothing of the
// handshake.
void proxyReport(AbstractProxy* p, int event)
{
    if (p->callback)
        p->callback(p, event, p->userData);
}

// Bytes that belong to the target go to the owner (or are dropped when it takes none).
void passToOwner(AbstractProxy* p)
{
    if (p->destination)
        evbuffer_add_buffer(p->destination, p->buffer);
    else
        evbuffer_drain(p->buffer, evbuffer_get_length(p->buffer));
}

// Can see the connected event twice in one connection: first when the proxy is reached, where
// request gives the bytes to send, and with TLS again when the filter is up, where request answers
// FINISHED. Other events go to the owner unchanged.
void innerEvent(async_socket*, int event, void* userData)
{
    auto* p = static_cast<AbstractProxy*>(userData);
    async_socket_log(p->logger, QLOG_LOGGER_INFO, kProxyModule, "%s", async_socket_event_name(event));
    if (event != ASYNC_SOCKET_EVENT_CONNECTED) {
        proxyReport(p, event);
        return;
    }
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    int result =
        p->handshake->request(p->handshakeState, p->host.c_str(), p->port, p->user ? p->user->c_str() : nullptr,
                              p->password ? p->password->c_str() : nullptr, &bytes, &length);
    if (result == ASYNC_PROXY_HANDSHAKE_OK) {
        if (p->inner->write(p->inner, bytes, length) != ASYNC_SOCKET_OK)
            proxyReport(p, ASYNC_SOCKET_EVENT_PROXY_ERROR);
    } else if (result == ASYNC_PROXY_HANDSHAKE_FINISHED) {
        // The connection came up again after the handshake: TLS to the target is ready.
        proxyReport(p, ASYNC_SOCKET_EVENT_CONNECTED);
    } else {
        proxyReport(p, ASYNC_SOCKET_EVENT_PROXY_ERROR);
    }
}

// Runs whenever the private buffer changes, also through the drains and moves made here; those add
// nothing, so the n_added test ends the nested call. Before the first connect there is no state to
// ask.
void handshakeReader(evbuffer* buffer, const evbuffer_cb_info* info, void* argument)
{
    auto* p = static_cast<AbstractProxy*>(argument);
    size_t length = evbuffer_get_length(buffer);
    if (info->n_added == 0 || length == 0 || !p->handshakeState)
        return;
    // The answer may lie in several chunks, while response reads one contiguous block; -1 joins
    // the whole buffer.
    const uint8_t* bytes = evbuffer_pullup(buffer, -1);
    size_t consumed = 0;
    int result = p->handshake->response(p->handshakeState, bytes, length, &consumed);
    if (result == ASYNC_PROXY_HANDSHAKE_FINISHED) {
        passToOwner(p);
        return;
    }
    // Nothing is drained, so the next call sees the answer from its start again: after 20 bytes
    // and then 19 more, response gets all 39.
    if (result == ASYNC_PROXY_HANDSHAKE_MORE_BYTES)
        return;
    // Takes out only the proxy's answer; what follows it in the buffer belongs to the target.
    evbuffer_drain(buffer, consumed);
    switch (result) {
    case ASYNC_PROXY_HANDSHAKE_OK:
        async_socket_log(p->logger, QLOG_LOGGER_INFO, kProxyModule, "%s handshake success", p->handshake->name);
        p->handshakeDone = true;
        // TLS starts only now, inside the tunnel, and is checked against the target's host, not
        // the proxy's.
        if (p->sslWanted) {
            // The owner hears event 0 once TLS is up.
            if (p->inner->set_ssl_enabled(p->inner, p->host.c_str()) != ASYNC_SOCKET_OK)
                proxyReport(p, ASYNC_SOCKET_EVENT_PROXY_ERROR);
            return;
        }
        // Reported before any target bytes are passed on, so the owner hears of the connection
        // before its data arrives. A connect made from this callback clears handshakeDone, which
        // is why it is tested again below.
        proxyReport(p, ASYNC_SOCKET_EVENT_CONNECTED);
        // Bytes of the target that came with the proxy's answer.
        if (p->handshakeDone && evbuffer_get_length(p->buffer) > 0)
            passToOwner(p);
        return;
    case ASYNC_PROXY_HANDSHAKE_AUTH_FAILED:
        async_socket_log(p->logger, QLOG_LOGGER_ERROR, kProxyModule, "%s",
                         "handshake failure; authentication required");
        proxyReport(p, ASYNC_SOCKET_EVENT_PROXY_AUTH_ERROR);
        return;
    default: proxyReport(p, ASYNC_SOCKET_EVENT_PROXY_ERROR); return;
    }
}

int proxyOpConnect(async_socket* socket, int openTimeoutSec)
{
    AbstractProxy* p = proxy(socket);
    // A state serves one connection; keeping an old one would make response take the new proxy's
    // answer for target bytes.
    if (p->handshakeState) {
        p->handshake->destroy(p->handshakeState);
        p->handshakeState = nullptr;
    }
    p->handshakeDone = false;
    int result = p->handshake->create(&p->handshakeState, p->logger);
    if (result != ASYNC_PROXY_HANDSHAKE_OK) {
        async_socket_log(p->logger, QLOG_LOGGER_ERROR, kProxyModule, "failed to initialize %s error=%d",
                         p->handshake->name, result);
        // This code comes from the handshake's results, not from the socket's.
        return result;
    }
    async_socket_log(p->logger, QLOG_LOGGER_INFO, kProxyModule, "initialized %s", p->handshake->name);
    // Nothing of an earlier connection may be read as the new proxy's answer.
    evbuffer_drain(p->buffer, evbuffer_get_length(p->buffer));
    return p->inner->connect(p->inner, openTimeoutSec);
}

bool proxyOpIsConnected(async_socket* s)
{
    // The inner socket alone is connected as soon as the proxy is reached, which is too early for
    // the owner.
    return proxy(s)->handshakeDone && proxy(s)->inner->is_connected(proxy(s)->inner);
}

void proxyOpSetLogger(async_socket* s, qlog_logger* logger)
{
    proxy(s)->logger = logger;
    proxy(s)->inner->set_logger(proxy(s)->inner, logger);
}

void proxyOpDestroy(async_socket* s)
{
    AbstractProxy* p = proxy(s);
    if (!p)
        return;
    // The inner socket goes first because it writes into buffer and reports to p. Members may
    // still be null here, since a create that failed halfway also ends in this function.
    if (p->inner)
        p->inner->destroy(p->inner);
    if (p->handshakeState)
        p->handshake->destroy(p->handshakeState);
    if (p->buffer)
        evbuffer_free(p->buffer);
    delete p;
}

} // namespace

int async_abstract_proxy_create(async_socket** out, qlog_logger* logger, const async_proxy_handshake* handshake,
                                const proxy_param_s* proxyParam, const char* host, uint16_t port, evbuffer* destination,
                                async_socket_callback callback, void* userData, uint32_t flags, int readTimeoutSec,
                                int writeTimeoutSec)
{
    // Returns before *out is touched; the failures further down leave it null.
    if (!out || !handshake || !proxyParam || !proxyParam->host)
        return ASYNC_SOCKET_NO_MEMORY;
    *out = nullptr;
    auto* p = new (std::nothrow) AbstractProxy();
    if (!p)
        return ASYNC_SOCKET_NO_MEMORY;
    p->buffer = evbuffer_new();
    // The lock is needed only for a thread-safe socket and has to be in place before the inner
    // socket starts using the buffer.
    if (!p->buffer || ((flags & ASYNC_SOCKET_FLAG_THREADSAFE) && evbuffer_enable_locking(p->buffer, nullptr) != 0)
        || !evbuffer_add_cb(p->buffer, handshakeReader, p)) {
        proxyOpDestroy(p);
        return ASYNC_SOCKET_NO_MEMORY;
    }
    p->sslWanted = (flags & ASYNC_SOCKET_FLAG_SSL) != 0;
    // The inner socket must reach the proxy in plain text, so the TLS wish is kept in sslWanted
    // and taken out of its flags.
    flags &= ~static_cast<uint32_t>(ASYNC_SOCKET_FLAG_SSL);
    if (async_socket_create(&p->inner, logger, proxyParam->host, proxyParam->port, p->buffer, innerEvent, p, flags,
                            readTimeoutSec, writeTimeoutSec)
        != ASYNC_SOCKET_OK) {
        proxyOpDestroy(p);
        return ASYNC_SOCKET_NO_MEMORY;
    }
    // The byte stream's operations are the direct socket's own, working on it through carrier.
    static_cast<async_socket&>(*p) = *p->inner;
    // These four replace the copied entries because they need the handshake's state; the copied
    // ones find the inner socket through carrier, set just below.
    p->connect = proxyOpConnect;
    p->is_connected = proxyOpIsConnected;
    p->set_logger = proxyOpSetLogger;
    p->destroy = proxyOpDestroy;
    p->carrier = p->inner;
    p->handshake = handshake;
    p->host = host ? host : "";
    p->port = port;
    p->destination = destination;
    p->callback = callback;
    p->userData = userData;
    p->logger = logger;
    if (proxyParam->user)
        p->user = proxyParam->user;
    if (proxyParam->password)
        p->password = proxyParam->password;
    *out = p;
    return ASYNC_SOCKET_OK;
}
