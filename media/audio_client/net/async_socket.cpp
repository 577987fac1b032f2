/*
 * Runs one TCP client connection, with TLS over it when wanted, on a libevent loop that belongs to
 * the socket alone. Connecting builds a new event base, resolver and stream, looks the host up and
 * tries its addresses in turn; received bytes then move to the owner's buffer, and state changes
 * reach its callback. The owner has to keep running the loop, since look-ups, reads and queued
 * writes advance there. Closing ends the stream but keeps the event base, and the socket can
 * connect again. async_socket_initialize prepares libevent's locking and the TLS library and
 * belongs before the first socket.
 */
#include "media/audio_client/net/async_socket.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/ssl_cert.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <event2/util.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <resolv.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

const char kSocketModule[] = "async_socket";

// The direct socket: the operation table first, then its state.
struct DirectSocket : async_socket {
    // Owned by this struct: the stream is made without the close-on-free option, so freeing it
    // leaves the descriptor open. -1 means none.
    evutil_socket_t fd = -1;
    event_base* base = nullptr;
    evdns_base* dns = nullptr;
    // The stream the owner reads and writes: the socket's buffered event, or the TLS filter.
    bufferevent* active = nullptr;
    // The socket's buffered event under a TLS filter (none without TLS).
    bufferevent* plain = nullptr;
    // The socket's buffered event, for the rate-limit group.
    bufferevent* rateLimited = nullptr;
    // Exists only while a limit is applied to a stream; rateConfig keeps the settings between
    // connections.
    bufferevent_rate_limit_group* rateGroup = nullptr;
    evbuffer* destination = nullptr;
    bool timerFired = false;
    uint32_t flags = 0;
    std::string host;
    uint16_t port = 0;
    // This and lastError describe the latest failure; socketOpLoop clears both before it runs the
    // loop.
    int lastErrno = 0;
    std::string lastError;
    async_socket_callback callback = nullptr;
    void* userData = nullptr;
    SSL* ssl = nullptr; // only until the TLS filter owns it
    SSL_CTX* sslContext = nullptr;
    ssl_hostname_verifier* verifier = nullptr;
    int writeTimeout = 0;
    int readTimeout = 0;
    bool sslWanted = false;
    // The flags of the latest stream event; socketOpFlush reads them to notice a failed write.
    short lastEventFlags = 0;
    std::atomic<bool> connected{false};
    // Lets one connection report an error once. Closing clears it, and socketOpLoopUntil ends when
    // it is set.
    bool errorReported = false;
    // The peer closed or the stream failed on this connection.
    bool streamEnded = false;
    ev_token_bucket_cfg* rateConfig = nullptr;
    qlog_logger* logger = nullptr;
    event* openTimer = nullptr;
    // The host's addresses, IPv4 and IPv6, tried in turn until one connects.
    evdns_getaddrinfo_request* resolving = nullptr;
    // Owns the whole list; nextAddress only points into it, so the two are set and cleared
    // together.
    evutil_addrinfo* addresses = nullptr;
    evutil_addrinfo* nextAddress = nullptr;
};

// The direct socket behind the socket: itself, or the one a proxy socket tunnels through.
DirectSocket* direct(async_socket* socket)
{
    // A proxy socket is not a DirectSocket, so casting it directly would read the wrong object;
    // its carrier is the one to use. A null socket gives null.
    return static_cast<DirectSocket*>(socket && socket->carrier ? socket->carrier : socket);
}

void socketReport(DirectSocket* s, int event)
{
    if (s->callback)
        s->callback(s, event, s->userData);
}

void setError(DirectSocket* s, int error, const char* text)
{
    s->lastErrno = error;
    // A null text becomes an empty one, because a std::string cannot be built from a null pointer.
    s->lastError = text ? text : "";
}

bufferevent* outputStream(DirectSocket* s)
{
    // Under TLS this is the stream with the encrypted bytes, the one that holds the descriptor;
    // the filter above it has none to write to.
    return s->plain ? s->plain : s->active;
}

// ---- Stream callbacks ---------------------------------------------------------------------

void readCallback(bufferevent* stream, void* argument)
{
    auto* s = static_cast<DirectSocket*>(argument);
    evbuffer* input = bufferevent_get_input(stream);
    // Without a destination the bytes are thrown away; left in the input they would pile up for as
    // long as the peer sends.
    if (!s->destination) {
        evbuffer_drain(input, evbuffer_get_length(input));
        return;
    }
    // Moves the data instead of copying it and leaves the input empty. A callback on the
    // destination, such as the proxy's handshake reader, runs inside this call.
    if (evbuffer_add_buffer(s->destination, input) != 0) {
        setError(s, 0, "evbuffer_add_buffer failed");
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "evbuffer_add_buffer failed");
        socketReport(s, ASYNC_SOCKET_EVENT_ERROR);
    }
}

// The text of the stream's error: the TLS library's when it has one, the resolver's for a
// failed name look-up, else the system's. True when it is the TLS library's.
bool readStreamError(DirectSocket* s, bufferevent* stream)
{
    // Only a filter has a TLS error to ask for; without one the stream is a plain socket stream.
    unsigned long sslError = s->plain ? bufferevent_get_openssl_error(stream) : 0;
    if (sslError) {
        char text[256];
        ERR_error_string_n(sslError, text, sizeof text);
        setError(s, EVUTIL_SOCKET_ERROR(), text);
        return true;
    }
    // The look-up error is kept by the socket's own stream, so a filter must not be asked;
    // rateLimited still points at that stream under TLS.
    int dnsError = bufferevent_socket_get_dns_error(s->rateLimited ? s->rateLimited : stream);
    if (dnsError) {
        setError(s, EVUTIL_SOCKET_ERROR(), evutil_gai_strerror(dnsError));
        return false;
    }
    int error = EVUTIL_SOCKET_ERROR();
    setError(s, error, evutil_socket_error_to_string(error));
    return false;
}

bool connectNextAddress(DirectSocket* s);

// Logs each failure but tells the owner only of the first in a connection. Clearing connected also
// means that a later close reports closed without disconnected.
void reportStreamError(DirectSocket* s)
{
    async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "error errno=%d message=%s", s->lastErrno,
                     s->lastError.c_str());
    s->connected = false;
    s->streamEnded = true;
    if (!s->errorReported) {
        s->errorReported = true;
        socketReport(s, ASYNC_SOCKET_EVENT_ERROR);
    }
}

void eventCallback(bufferevent* stream, short what, void* argument)
{
    auto* s = static_cast<DirectSocket*>(argument);
    // Deleting a timer that is not running has no effect, so this needs no test of whether the
    // connection was still opening.
    if (s->openTimer)
        evtimer_del(s->openTimer);
    s->lastEventFlags = what;
    if (what & BEV_EVENT_ERROR) {
        // An address that cannot be reached gives way to the host's next one; a TLS failure
        // ends the connection.
        const bool tlsFailed = readStreamError(s, stream);
        // Another address is tried only while the connection was never up. Once it was, the owner
        // may have exchanged data with this peer, and going on silently with another address would
        // lose the thread of that exchange.
        if (!s->connected && !s->streamEnded && !tlsFailed && s->nextAddress) {
            async_socket_log(s->logger, QLOG_LOGGER_WARNING, kSocketModule,
                             "cannot connect: %s; trying the next address", s->lastError.c_str());
            if (connectNextAddress(s))
                return;
        }
        reportStreamError(s);
        return;
    }
    if (what & BEV_EVENT_CONNECTED) {
        // A peer that closes at once can have its end of stream read before the connection
        // is seen to complete: the connection is over then, not up.
        if (s->streamEnded)
            return;
        // With TLS the event comes from the filter, after its handshake; reaching the peer over
        // TCP is not enough to get here.
        s->connected = true;
        socketReport(s, ASYNC_SOCKET_EVENT_CONNECTED);
    } else if (what & BEV_EVENT_EOF) {
        s->connected = false;
        s->streamEnded = true;
        // connected is already false when the owner hears of it, so a close made from the callback
        // adds only the closed event.
        socketReport(s, ASYNC_SOCKET_EVENT_EOF);
    } else if (what & BEV_EVENT_TIMEOUT) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule,
                         "BEV_EVENT_TIMEOUT -- while reading: %d writing: %d \n", (what & BEV_EVENT_READING) ? 1 : 0,
                         (what & BEV_EVENT_WRITING) ? 1 : 0);
        // libevent switches off the direction that timed out. Nothing is closed here and connected
        // keeps its value: what follows is left to the owner.
        socketReport(s, ASYNC_SOCKET_EVENT_TIMEOUT);
    }
}

// Only reports. The look-up or connection attempt goes on until the owner closes the socket.
void socketOpenTimerCallback(evutil_socket_t, short, void* argument)
{
    auto* s = static_cast<DirectSocket*>(argument);
    async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "open timeout");
    socketReport(s, ASYNC_SOCKET_EVENT_OPEN_TIMEOUT);
}

// The argument is a bool that must live as long as the timer. Both users, socketOpFlush and
// socketOpLoopUntil, free their timer before they return.
void flagTimerCallback(evutil_socket_t, short, void* argument)
{
    *static_cast<bool*>(argument) = true;
}

// ---- Event base and resolver --------------------------------------------------------------

void forgetAddresses(DirectSocket* s)
{
    // Cancelling runs the resolver's callback at once, which lets the request go.
    if (s->resolving)
        evdns_getaddrinfo_cancel(s->resolving);
    s->resolving = nullptr;
    if (s->addresses)
        evutil_freeaddrinfo(s->addresses);
    s->addresses = nullptr;
    s->nextAddress = nullptr;
}

// Takes things down in the reverse order of use: the look-up needs the resolver, and the resolver
// and the timer are registered with the base, which therefore goes last. Members already null are
// skipped, so it also serves a set-up that stopped halfway.
void freeEventBase(DirectSocket* s)
{
    forgetAddresses(s);
    if (s->openTimer) {
        event_free(s->openTimer);
        s->openTimer = nullptr;
    }
    if (s->dns) {
        // The resolver's own clean-up closes each name server's socket before it stops watching
        // it; dropping them first stops the watch while the descriptor is still ours.
        evdns_base_clear_nameservers_and_suspend(s->dns);
        evdns_base_free(s->dns, 0);
        s->dns = nullptr;
    }
    if (s->base) {
        event_base_free(s->base);
        s->base = nullptr;
    }
}

// Adds the name servers of the system's resolver configuration. When it cannot be read, names
// other than the built-in host entries and numeric addresses do not resolve: there is no
// fallback to a resolver outside the machine's own configuration.
void addSystemNameServers(DirectSocket* s)
{
    struct __res_state state;
    memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s",
                         "cannot read the resolver configuration; no name servers");
        res_nclose(&state);
        return;
    }
    // nscount is bounded by MAXNS as well, the number of entries nsaddr_list has room for.
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
        const sockaddr_in& address = state.nsaddr_list[i];
        // Only IPv4 servers are taken; an entry of another family does not hold a sockaddr_in
        // address to print.
        if (address.sin_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
            evdns_base_nameserver_ip_add(s->dns, text);
    }
    res_nclose(&state);
}

// Runs at creation, so that timers and the loop work before connecting, and again in each connect
// that opens a stream. A timer from socketOpTimerNew belongs to the base of its time and has to be
// made anew after such a connect.
int recreateEventBase(DirectSocket* s)
{
    freeEventBase(s);
    s->base = event_base_new();
    if (!s->base)
        return ASYNC_SOCKET_NO_MEMORY;
    // The 0 keeps the resolver from loading name servers by itself; addSystemNameServers adds them
    // below.
    s->dns = evdns_base_new(s->base, 0);
    // Without a file name libevent enters its built-in localhost addresses, so that name resolves
    // with no name server at all.
    if (!s->dns || evdns_base_load_hosts(s->dns, nullptr) != 0) {
        freeEventBase(s);
        return ASYNC_SOCKET_NO_MEMORY;
    }
    addSystemNameServers(s);
    s->openTimer = evtimer_new(s->base, socketOpenTimerCallback, s);
    if (!s->openTimer) {
        freeEventBase(s);
        return ASYNC_SOCKET_NO_MEMORY;
    }
    return ASYNC_SOCKET_OK;
}

// ---- Rate limits --------------------------------------------------------------------------

// A rate-limited socket keeps a small send buffer, so that the limit and not the system paces it.
void limitSendBuffer(DirectSocket* s)
{
    int sendBuffer = 8192;
    // There may be no descriptor yet when a limit is applied before connecting; connectNextAddress
    // calls this again for each socket it makes while a group exists.
    if (s->fd >= 0)
        setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

// Needs the base and the socket's stream to exist. On failure rateGroup is null again, so the
// stream is simply not in a group.
int applyRateLimit(DirectSocket* s)
{
    s->rateGroup = bufferevent_rate_limit_group_new(s->base, s->rateConfig);
    if (!s->rateGroup) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "failed creating rate limit group");
        return ASYNC_SOCKET_FAILED;
    }
    if (bufferevent_add_to_rate_limit_group(s->rateLimited, s->rateGroup) != 0) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s",
                         "failed adding bufferevent to rate limit group");
        bufferevent_rate_limit_group_free(s->rateGroup);
        s->rateGroup = nullptr;
        return ASYNC_SOCKET_FAILED;
    }
    limitSendBuffer(s);
    return ASYNC_SOCKET_OK;
}

// The stream has to leave before the group is freed, since libevent requires a group without
// members there. rateConfig stays, and the next connect applies the same limit.
void leaveRateLimitGroup(DirectSocket* s)
{
    if (!s->rateGroup)
        return;
    if (s->rateLimited && bufferevent_remove_from_rate_limit_group(s->rateLimited) != 0)
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s",
                         "_async_socket_remove_rate_limit - bufferevent_remove_from_rate_limit_group failed");
    bufferevent_rate_limit_group_free(s->rateGroup);
    s->rateGroup = nullptr;
}

// ---- Operations ---------------------------------------------------------------------------

int socketOpClose(async_socket* socket);

// ssl is set here only while no filter has taken it over. Freeing the context gives up this
// struct's reference; a TLS connection still held by a filter keeps its own.
void freeSslObjects(DirectSocket* s)
{
    if (s->ssl) {
        SSL_free(s->ssl);
        s->ssl = nullptr;
    }
    if (s->sslContext) {
        SSL_CTX_free(s->sslContext);
        s->sslContext = nullptr;
    }
    if (s->verifier) {
        s->verifier->destroy(s->verifier);
        s->verifier = nullptr;
    }
}

// A TLS 1.2 client connection to the host, checked against the media servers' certificate
// authority and the host name.
int makeSslConnection(DirectSocket* s, const char* host)
{
    // Equal minimum and maximum allow TLS 1.2 and nothing else. Any failure in this function
    // leaves the objects made so far in s, for the caller to free with freeSslObjects.
    s->sslContext = SSL_CTX_new(TLS_client_method());
    if (!s->sslContext || SSL_CTX_set_min_proto_version(s->sslContext, TLS1_2_VERSION) != 1
        || SSL_CTX_set_max_proto_version(s->sslContext, TLS1_2_VERSION) != 1 || ssl_ctx_setup(s->sslContext) != 0)
        return ASYNC_SOCKET_NO_MEMORY;
    // Without read-ahead OpenSSL takes from the stream only the bytes of the record it is reading.
    SSL_CTX_set_read_ahead(s->sslContext, 0);
    if (ssl_hostname_verifier_install(&s->verifier, s->sslContext, host) != 0)
        return ASYNC_SOCKET_FAILED;
    s->ssl = SSL_new(s->sslContext);
    if (!s->ssl)
        return ASYNC_SOCKET_NO_MEMORY;
    // Sends the host name in the client's first message, so that a server with several names can
    // choose the matching certificate.
    if (SSL_set_tlsext_host_name(s->ssl, host) != 1)
        return ASYNC_SOCKET_ERROR_REPORTED;
    return ASYNC_SOCKET_OK;
}

// The socket's own buffered event: the stream, or the one under the TLS filter.
bufferevent* socketStream(DirectSocket* s)
{
    return s->plain ? s->plain : s->active;
}

// Closes the socket's descriptor once its stream no longer watches it. A stream under the TLS
// filter is freed only later, in the loop: until then its watch would stay on a closed
// descriptor, whose number the system may already have handed to another thread, and dropping it
// then would act on that thread's descriptor.
void releaseDescriptor(DirectSocket* s)
{
    if (s->fd < 0)
        return;
    if (bufferevent* stream = socketStream(s))
        bufferevent_setfd(stream, -1);
    evutil_closesocket(s->fd);
    s->fd = -1;
}

// Called from two places: by socketOpConnect before the stream has a descriptor, and by a proxy
// socket on a connected stream once the tunnel stands.
int socketOpSetSslEnabled(async_socket* socket, const char* host)
{
    DirectSocket* s = direct(socket);
    if (!s->active) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "set_ssl_enabled failed, null bufferevent");
        return ASYNC_SOCKET_INVALID;
    }
    // A filter is already in place; a second call changes nothing, not even when it names another
    // host.
    if (s->plain)
        return ASYNC_SOCKET_OK;
    freeSslObjects(s);
    int result = host ? makeSslConnection(s, host) : ASYNC_SOCKET_INVALID;
    if (result == ASYNC_SOCKET_OK) {
        int options = BEV_OPT_CLOSE_ON_FREE | ((s->flags & ASYNC_SOCKET_FLAG_THREADSAFE) ? BEV_OPT_THREADSAFE : 0);
        // CONNECTING makes this the client side. The filter sets its own callbacks on the stream
        // below, which is why the owner-facing ones are set on the filter afterwards.
        bufferevent* filter =
            bufferevent_openssl_filter_new(s->base, s->active, s->ssl, BUFFEREVENT_SSL_CONNECTING, options);
        if (!filter) {
            async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s",
                             "bufferevent_openssl_filter_new failed");
            result = ASYNC_SOCKET_NO_MEMORY;
        } else {
            // The filter owns the connection and, once freed, the stream under it.
            s->ssl = nullptr;
            s->plain = s->active;
            s->active = filter;
            bufferevent_setcb(filter, readCallback, nullptr, eventCallback, s);
            if (bufferevent_enable(filter, EV_READ | EV_WRITE) == 0)
                return ASYNC_SOCKET_OK;
            async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "bufferevent_enable failed");
            // Freeing the filter takes the stream under it along: the connection is gone.
            releaseDescriptor(s);
            bufferevent_free(filter);
            // All three pointed at the filter or at the stream freed with it.
            s->active = s->plain = s->rateLimited = nullptr;
            s->connected = false;
            result = ASYNC_SOCKET_FAILED;
        }
    }
    // Only failures get here, with whatever makeSslConnection had built by then.
    freeSslObjects(s);
    async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "setup_ssl failed: %d", result);
    return result;
}

// With a stream the full close runs, so the owner gets a closed event as well as connect's error
// result. Without one there is at most a descriptor to let go.
void failConnect(DirectSocket* s, int result)
{
    async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "setup_connect failed: %d", result);
    if (s->active) {
        socketOpClose(s);
    } else if (s->fd >= 0) {
        evutil_closesocket(s->fd);
        s->fd = -1;
    }
}

// Starts connecting the socket's stream to the next of the host's addresses; an address whose
// socket cannot be made or whose connect fails at once is passed over. False when none is left
// (the last reason is the socket's error).
bool connectNextAddress(DirectSocket* s)
{
    bufferevent* stream = socketStream(s);
    while (stream && s->nextAddress) {
        const evutil_addrinfo* address = s->nextAddress;
        // Stepped on before the attempt, so a failed address is not tried twice, however the
        // attempt ends. With an IPv6 address first and an IPv4 one second, an immediate failure of
        // the first loops on to the second, and a later failure comes back here through
        // eventCallback.
        s->nextAddress = address->ai_next;
        // The descriptor of the previous address is taken off the stream before it is closed, so
        // that the stream does not watch a closed number.
        if (s->fd >= 0) {
            bufferevent_setfd(stream, -1);
            evutil_closesocket(s->fd);
            s->fd = -1;
        }
        // The end of a stream to an earlier address must not make eventCallback ignore this one's
        // connected event.
        s->streamEnded = false;
        int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // The loop needs a non-blocking socket. TCP_NODELAY lets small writes leave without
        // waiting for the answer to earlier ones.
        if (fd < 0 || evutil_make_socket_nonblocking(fd) != 0
            || setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            // Kept as the socket's error, in case this was the last address.
            setError(s, errno, strerror(errno));
            async_socket_log(s->logger, QLOG_LOGGER_WARNING, kSocketModule, "cannot make a socket: %s",
                             s->lastError.c_str());
            if (fd >= 0)
                evutil_closesocket(fd);
            continue;
        }
        s->fd = fd;
        if (s->rateGroup)
            limitSendBuffer(s);
        // A connect that failed at once left the stream disabled.
        if (bufferevent_setfd(stream, fd) == 0 && bufferevent_enable(stream, EV_READ | EV_WRITE) == 0
            && bufferevent_socket_connect(stream, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0)
            return true;
        // The descriptor stays in s->fd; the next turn closes it, or else the close of the socket
        // does.
        setError(s, errno, strerror(errno));
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kSocketModule, "cannot connect: %s", s->lastError.c_str());
    }
    return false;
}

// Runs from the loop or, for an answer known at once, inside socketOpConnect. It takes over the
// address list in either case and has to free it or store it in s.
void resolvedCallback(int result, evutil_addrinfo* addresses, void* argument)
{
    auto* s = static_cast<DirectSocket*>(argument);
    s->resolving = nullptr;
    // The look-up was cancelled by forgetAddresses, so the owner is told nothing and no address is
    // tried.
    if (result == EVUTIL_EAI_CANCEL) {
        if (addresses)
            evutil_freeaddrinfo(addresses);
        return;
    }
    if (s->openTimer)
        evtimer_del(s->openTimer);
    if (result != 0 || !addresses) {
        if (addresses)
            evutil_freeaddrinfo(addresses);
        setError(s, 0, evutil_gai_strerror(result));
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "cannot resolve %s: %s", s->host.c_str(),
                         s->lastError.c_str());
        // Sets errorReported, by which socketOpConnect recognises a look-up that failed inside its
        // own call.
        reportStreamError(s);
        return;
    }
    // From here the list belongs to s, and forgetAddresses frees it.
    s->addresses = s->nextAddress = addresses;
    if (!connectNextAddress(s))
        reportStreamError(s);
}

int socketOpConnect(async_socket* socket, int openTimeoutSec)
{
    DirectSocket* s = direct(socket);
    // Already open or opening: the call succeeds without starting anything, and no new event
    // follows from it.
    if (s->active || s->fd >= 0)
        return ASYNC_SOCKET_OK;
    s->streamEnded = false;

    int result = recreateEventBase(s);
    if (result != ASYNC_SOCKET_OK) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "_async_socket_recreate_event_base failed: %d",
                         result);
        failConnect(s, result);
        return result;
    }

    // The stream is made before its socket: each of the host's addresses gets a socket of its
    // family in turn, under the same stream (and TLS filter).
    int options = (s->flags & ASYNC_SOCKET_FLAG_THREADSAFE) ? BEV_OPT_THREADSAFE : 0;
    // -1 because no address is known yet. Without the close-on-free option the descriptor remains
    // this struct's to close.
    s->active = bufferevent_socket_new(s->base, -1, options);
    if (!s->active) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "bufferevent_socket_new failed");
        failConnect(s, ASYNC_SOCKET_NO_MEMORY);
        return ASYNC_SOCKET_NO_MEMORY;
    }
    // Remembered separately because active is about to become the filter when TLS is wanted.
    s->rateLimited = s->active;
    timeval readTime = {s->readTimeout, 0};
    timeval writeTime = {s->writeTimeout, 0};
    // A timeout of 0 or less is passed as null, which means no limit in that direction.
    bufferevent_set_timeouts(s->active, s->readTimeout > 0 ? &readTime : nullptr,
                             s->writeTimeout > 0 ? &writeTime : nullptr);
    bufferevent_setcb(s->active, readCallback, nullptr, eventCallback, s);
    if (s->rateConfig && applyRateLimit(s) != ASYNC_SOCKET_OK) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s",
                         "bufferevent_socket_connect_hostname failed to set rate limit");
        failConnect(s, ASYNC_SOCKET_FAILED);
        return ASYNC_SOCKET_FAILED;
    }
    // The filter goes over a stream that is not connected yet; its handshake can proceed once one
    // of the addresses answers.
    if (s->sslWanted) {
        result = socketOpSetSslEnabled(s, s->host.c_str());
        if (result != ASYNC_SOCKET_OK) {
            failConnect(s, result);
            return result;
        }
    }
    if (bufferevent_enable(s->active, EV_READ | EV_WRITE) != 0) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule, "%s", "bufferevent_enable failed");
        failConnect(s, ASYNC_SOCKET_FAILED);
        return ASYNC_SOCKET_FAILED;
    }

    // Every address of the host, of either family; a numeric address or a name of the host
    // entries is answered at once, inside this call.
    evutil_addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The look-up takes the port as text and puts it into the addresses it returns, so
    // connectNextAddress need not set it.
    const std::string port = std::to_string(s->port);
    evdns_getaddrinfo_request* request =
        evdns_getaddrinfo(s->dns, s->host.c_str(), port.c_str(), &hints, resolvedCallback, s);
    // The look-up was answered inside the call and failed, or no address could be tried. The owner
    // has had the error event, gets the closed event from failConnect, and sees the failure in the
    // result too.
    if (s->errorReported) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule,
                         "bufferevent_socket_connect_hostname failed DNS host: %s port: %d", s->host.c_str(), s->port);
        failConnect(s, ASYNC_SOCKET_FAILED);
        return ASYNC_SOCKET_FAILED;
    }
    if (!request && !s->addresses) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kSocketModule,
                         "bufferevent_socket_connect_hostname failed host: %s port: %d", s->host.c_str(), s->port);
        failConnect(s, ASYNC_SOCKET_FAILED);
        return ASYNC_SOCKET_FAILED;
    }
    // Null when the answer came inside the call, so there is then nothing left to cancel.
    s->resolving = request;
    if (openTimeoutSec > 0) {
        timeval openTime = {openTimeoutSec, 0};
        evtimer_add(s->openTimer, &openTime);
    }
    return ASYNC_SOCKET_OK;
}

// With the write-at-once flag: hands what the socket's stream holds to the socket now, as the
// loop's write callback would, so that bytes leave when they are written rather than at the
// next run of the loop. What the socket does not take (it is full, or failed) stays queued for
// the loop, which reports any failure. A rate-limited stream is left to the loop, which keeps
// the limit.
void writeNow(DirectSocket* s)
{
    bufferevent* stream = outputStream(s);
    // Before the connection is up the descriptor cannot take data, and under TLS connected also
    // waits for the handshake.
    if (!(s->flags & ASYNC_SOCKET_FLAG_WRITE_AT_ONCE) || !stream || !s->connected || s->rateGroup)
        return;
    const evutil_socket_t fd = bufferevent_getfd(stream);
    if (fd < 0)
        return;
    // On a thread-safe stream this keeps the loop's thread from writing the same output at the
    // same time.
    bufferevent_lock(stream);
    evbuffer* output = bufferevent_get_output(stream);
    if (evbuffer_get_length(output) > 0) {
        // The socket's stream keeps its output's front frozen outside its own write callback.
        evbuffer_unfreeze(output, 1);
        // Removes from the output just what the socket accepted, so the loop continues with the
        // first byte not sent.
        evbuffer_write(output, fd);
        evbuffer_freeze(output, 1);
    }
    bufferevent_unlock(stream);
}

int socketOpWrite(async_socket* socket, const void* bytes, size_t length)
{
    DirectSocket* s = direct(socket);
    // bufferevent_write copies the bytes, so the caller may reuse its memory as soon as this
    // returns.
    if (!s->active || bufferevent_write(s->active, bytes, length) != 0)
        return ASYNC_SOCKET_FAILED;
    writeNow(s);
    return ASYNC_SOCKET_OK;
}

int socketOpWriteBuffer(async_socket* socket, evbuffer* buffer)
{
    DirectSocket* s = direct(socket);
    // Moves the content and leaves the caller's buffer empty. Unlike socketOpWrite, a failure
    // here, including a missing stream, also reaches the owner as an error event.
    if (!s->active || bufferevent_write_buffer(s->active, buffer) != 0) {
        setError(s, 0, "evbuffer_add_buffer failed");
        socketReport(s, ASYNC_SOCKET_EVENT_ERROR);
        return ASYNC_SOCKET_FAILED;
    }
    return ASYNC_SOCKET_OK;
}

// Under TLS data can wait in two places: not yet encrypted in the filter, and encrypted in the
// stream below. Both must be empty before everything has gone to the system.
size_t pendingOutput(DirectSocket* s)
{
    size_t pending = 0;
    if (s->active)
        pending += evbuffer_get_length(bufferevent_get_output(s->active));
    if (s->plain)
        pending += evbuffer_get_length(bufferevent_get_output(s->plain));
    return pending;
}

// Runs the loop until the output is empty, so reads, events and other timers are served meanwhile
// too. An empty output means the system has the bytes, not that the peer has received them.
int socketOpFlush(async_socket* socket, int timeoutMsec)
{
    DirectSocket* s = direct(socket);
    if (!s->active)
        return ASYNC_SOCKET_INVALID;
    s->timerFired = false;
    event* timer = evtimer_new(s->base, flagTimerCallback, &s->timerFired);
    if (!timer)
        return ASYNC_SOCKET_NO_MEMORY;
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us.
    timeval time = {timeoutMsec / 1000, (timeoutMsec % 1000) * 1000};
    evtimer_add(timer, &time);
    int result = ASYNC_SOCKET_NOT_DRAINED;
    for (;;) {
        // A callback run by the loop may have closed the socket. The result is then NOT_DRAINED.
        if (!s->active)
            break;
        if (pendingOutput(s) == 0) {
            result = ASYNC_SOCKET_OK;
            break;
        }
        if (s->timerFired || ((s->lastEventFlags & BEV_EVENT_WRITING) && (s->lastEventFlags & BEV_EVENT_ERROR)))
            break;
        // Waits for at least one event; the timer makes sure that one comes even when the peer
        // stays silent.
        if (event_base_loop(s->base, EVLOOP_ONCE) < 0)
            break;
    }
    event_free(timer);
    return result;
}

// The timer fires once per add, and only while the loop runs. The caller owns it and gives it back
// through socketOpTimerFree.
int socketOpTimerNew(async_socket* socket, event** out, async_socket_timer_callback callback, void* argument)
{
    DirectSocket* s = direct(socket);
    if (!out || !s->base)
        return ASYNC_SOCKET_INVALID;
    *out = evtimer_new(s->base, callback, argument);
    return *out ? ASYNC_SOCKET_OK : ASYNC_SOCKET_NO_MEMORY;
}

int socketOpTimerAdd(async_socket*, event* timer, const timeval* time)
{
    if (!timer)
        return ASYNC_SOCKET_INVALID;
    // The time counts from now; adding a timer that is already pending moves it to the new time.
    return evtimer_add(timer, time) == 0 ? ASYNC_SOCKET_OK : ASYNC_SOCKET_FAILED;
}

int socketOpTimerDel(async_socket*, event* timer)
{
    if (!timer)
        return ASYNC_SOCKET_INVALID;
    return evtimer_del(timer) == 0 ? ASYNC_SOCKET_OK : ASYNC_SOCKET_FAILED;
}

int socketOpTimerPending(async_socket*, event* timer, int* pending)
{
    if (!timer || !pending)
        return ASYNC_SOCKET_INVALID;
    *pending = evtimer_pending(timer, nullptr) ? 1 : 0;
    return ASYNC_SOCKET_OK;
}

void socketOpTimerFree(async_socket*, event* timer)
{
    if (timer)
        event_free(timer);
}

int socketOpLoop(async_socket* socket, int flags)
{
    DirectSocket* s = direct(socket);
    // Cleared first, so that an error read after the call arose during this run.
    s->lastErrno = 0;
    s->lastError.clear();
    s->lastEventFlags = 0;
    if (!s->base)
        return ASYNC_SOCKET_FAILED;
    int loopFlags = 0;
    if (flags & ASYNC_SOCKET_LOOP_NONBLOCK)
        loopFlags |= EVLOOP_NONBLOCK;
    if (flags & ASYNC_SOCKET_LOOP_ONCE)
        loopFlags |= EVLOOP_ONCE;
    if (flags & ASYNC_SOCKET_LOOP_NO_EXIT_ON_EMPTY)
        loopFlags |= EVLOOP_NO_EXIT_ON_EMPTY;
    // libevent's 1, for a loop with nothing left to wait for, counts as success too; only a
    // negative result is a failure.
    return event_base_loop(s->base, loopFlags) < 0 ? ASYNC_SOCKET_FAILED : ASYNC_SOCKET_OK;
}

// Runs the loop until *flag, which a callback is expected to set, is no longer 0. The wait has to
// have a positive limit; there is no endless form.
int socketOpLoopUntil(async_socket* socket, const int* flag, int64_t timeoutUsec)
{
    DirectSocket* s = direct(socket);
    if (timeoutUsec <= 0 || !flag)
        return ASYNC_SOCKET_INVALID;
    if (!s->base)
        return ASYNC_SOCKET_FAILED;
    bool fired = false;
    event* timer = evtimer_new(s->base, flagTimerCallback, &fired);
    if (!timer)
        return ASYNC_SOCKET_NO_MEMORY;
    // 1500000 us gives 1 s and 500000 us, which keeps the microsecond part below a million.
    timeval time = {static_cast<time_t>(timeoutUsec / 1000000), static_cast<suseconds_t>(timeoutUsec % 1000000)};
    evtimer_add(timer, &time);
    int result;
    for (;;) {
        // Once the flag is set, one more pass handles what is ready without waiting.
        if (event_base_loop(s->base, EVLOOP_ONCE | (*flag ? EVLOOP_NONBLOCK : 0)) < 0) {
            result = ASYNC_SOCKET_FAILED;
            break;
        }
        // The order of the tests decides when several things happen in one pass: a reported error
        // comes before the timeout, and the timeout before the flag. An error from earlier counts
        // as well, since only a close clears errorReported.
        if (s->errorReported) {
            result = ASYNC_SOCKET_ERROR_REPORTED;
            break;
        }
        if (fired) {
            result = ASYNC_SOCKET_TIMEOUT;
            break;
        }
        if (*flag) {
            result = ASYNC_SOCKET_OK;
            break;
        }
    }
    event_free(timer);
    return result;
}

int socketOpLoopexit(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    // With no time given the loop ends after the events that are ready now have been handled.
    if (!s->base || event_base_loopexit(s->base, nullptr) != 0)
        return ASYNC_SOCKET_FAILED;
    return ASYNC_SOCKET_OK;
}

int socketOpClose(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    // Nothing to close. This also ends a second close made from a callback below, because active
    // is null by then.
    if (!s->active)
        return ASYNC_SOCKET_FAILED;
    if (s->openTimer)
        evtimer_del(s->openTimer);
    // Stops a look-up still under way, so that its answer does not open a connection for a closed
    // socket.
    forgetAddresses(s);
    // Has to come while the stream exists, as the group still counts it as a member.
    leaveRateLimitGroup(s);
    // Freeing the TLS filter frees the stream under it and its TLS connection too, later, in the
    // loop; the descriptor is let go first.
    releaseDescriptor(s);
    bufferevent_free(s->active);
    s->active = nullptr;
    s->plain = nullptr;
    s->rateLimited = nullptr;
    // Makes a loop that is running return, so the code that waits in it can act on the close. The
    // base itself stays until the next connect or the destruction.
    event_base_loopexit(s->base, nullptr);
    freeSslObjects(s);
    // Closing a live connection gives disconnected and then closed; after an end of stream or an
    // error only closed follows.
    if (s->connected)
        socketReport(s, ASYNC_SOCKET_EVENT_DISCONNECTED);
    socketReport(s, ASYNC_SOCKET_EVENT_CLOSED);
    s->connected = false;
    s->errorReported = false;
    return ASYNC_SOCKET_OK;
}

// Also forgets the settings, so later connections are not limited either. A close alone leaves the
// group but keeps them.
int socketOpRemoveRateLimit(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    leaveRateLimitGroup(s);
    if (s->rateConfig) {
        ev_token_bucket_cfg_free(s->rateConfig);
        s->rateConfig = nullptr;
    }
    return ASYNC_SOCKET_OK;
}

// Rates and bursts are per second and are divided evenly over the ticks. With writeRate 64000 and
// 10 ticks a tick lasts 100000 us and allows 6400 bytes.
int socketOpSetRateLimit(async_socket* socket, size_t readRate, size_t readBurst, size_t writeRate, size_t writeBurst,
                         int ticksPerSecond)
{
    DirectSocket* s = direct(socket);
    // Above a million ticks the division below would give a tick of 0 us.
    if (ticksPerSecond <= 0 || ticksPerSecond > 1000000)
        return ASYNC_SOCKET_INVALID;
    socketOpRemoveRateLimit(s);
    size_t ticks = static_cast<size_t>(ticksPerSecond);
    timeval tick = {0, static_cast<suseconds_t>(1000000 / ticksPerSecond)};
    s->rateConfig =
        ev_token_bucket_cfg_new(readRate / ticks, readBurst / ticks, writeRate / ticks, writeBurst / ticks, &tick);
    // libevent refuses a rate below 1 per tick or above its burst: 5 bytes a second over 10 ticks
    // becomes 0 and ends here. The earlier limit is already gone by then.
    if (!s->rateConfig)
        return ASYNC_SOCKET_INVALID;
    // Without a stream the settings only wait in rateConfig until socketOpConnect applies them.
    if (s->rateLimited)
        return applyRateLimit(s);
    return ASYNC_SOCKET_OK;
}

ssize_t socketOpGetMaxToWrite(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    // Asks the socket's own stream, so under TLS the allowance counts encrypted bytes. Without a
    // stream it is 0.
    return s->rateLimited ? bufferevent_get_max_to_write(s->rateLimited) : 0;
}

size_t socketOpGetPendingOutput(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    bufferevent* stream = outputStream(s);
    // Counts only the socket's stream; what a TLS filter still holds is left out, unlike in
    // pendingOutput.
    return stream ? evbuffer_get_length(bufferevent_get_output(stream)) : 0;
}

int socketOpGetRateTotals(async_socket* socket, uint64_t* read, uint64_t* written)
{
    DirectSocket* s = direct(socket);
    ev_uint64_t totalRead = 0, totalWritten = 0;
    // The counts live in the rate-limit group, so they are 0 without a limit and start again when
    // a connect makes a new group. Either result pointer may be null.
    if (s->rateGroup)
        bufferevent_rate_limit_group_get_totals(s->rateGroup, &totalRead, &totalWritten);
    if (read)
        *read = totalRead;
    if (written)
        *written = totalWritten;
    return ASYNC_SOCKET_OK;
}

int socketOpResetRateTotals(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    if (s->rateGroup)
        bufferevent_rate_limit_group_reset_totals(s->rateGroup);
    return ASYNC_SOCKET_OK;
}

const char* socketOpGetErrorMessage(async_socket* socket)
{
    // Points into the socket's own string: it holds only until the next error is set or
    // socketOpLoop clears it, so a caller that keeps the text has to copy it.
    return direct(socket)->lastError.c_str();
}

int socketOpGetErrno(async_socket* socket)
{
    return direct(socket)->lastErrno;
}

int socketOpVprintf(async_socket* socket, const char* format, va_list args)
{
    DirectSocket* s = direct(socket);
    // Formats straight into the stream's output, without a buffer of fixed size in between; the
    // loop sends it.
    if (!s->active || evbuffer_add_vprintf(bufferevent_get_output(s->active), format, args) < 0) {
        setError(s, 0, "evbuffer_add_vprintf failed");
        socketReport(s, ASYNC_SOCKET_EVENT_ERROR);
        return ASYNC_SOCKET_FAILED;
    }
    return ASYNC_SOCKET_OK;
}

int socketOpPrintf(async_socket* socket, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Goes through the socket's table, so a socket that replaces vprintf gets its own version
    // called here too.
    int result = socket->vprintf(socket, format, args);
    va_end(args);
    return result;
}

bool socketOpIsConnected(async_socket* socket)
{
    // connected is atomic, so another thread can ask while the loop's thread changes it.
    return direct(socket)->connected;
}

void socketOpSetLogger(async_socket* socket, qlog_logger* logger)
{
    direct(socket)->logger = logger;
}

void socketOpDestroy(async_socket* socket)
{
    DirectSocket* s = direct(socket);
    if (!s)
        return;
    // Cleared first: the close below would otherwise call an owner that is giving the socket up.
    s->callback = nullptr;
    socketOpClose(s);
    socketOpRemoveRateLimit(s);
    freeEventBase(s);
    // Needed although the close does the same, because a close without a stream returns before it
    // gets there.
    freeSslObjects(s);
    delete s;
}

// Filled by position, so the order must match the members of async_socket. Each socket gets its
// own copy, which lets a proxy socket replace single entries.
const async_socket kOperations = {
    socketOpConnect,         socketOpWrite,
    socketOpWriteBuffer,     socketOpFlush,
    socketOpTimerNew,        socketOpTimerAdd,
    socketOpTimerDel,        socketOpTimerPending,
    socketOpTimerFree,       socketOpLoop,
    socketOpLoopUntil,       socketOpLoopexit,
    socketOpClose,           socketOpSetRateLimit,
    socketOpRemoveRateLimit, socketOpSetSslEnabled,
    socketOpGetMaxToWrite,   socketOpGetPendingOutput,
    socketOpGetRateTotals,   socketOpResetRateTotals,
    socketOpGetErrorMessage, socketOpGetErrno,
    socketOpPrintf,          socketOpVprintf,
    socketOpIsConnected,     socketOpSetLogger,
    socketOpDestroy,         nullptr,
};

// Only prepares the socket: the look-up and the connection wait for the connect operation. The
// host is copied, while destination and userData are kept as pointers and must stay valid as long
// as the socket uses them.
int createSocket(async_socket** out, qlog_logger* logger, const char* host, uint16_t port, evbuffer* destination,
                 async_socket_callback callback, void* userData, uint32_t flags, int readTimeoutSec,
                 int writeTimeoutSec, bool sslWanted)
{
    if (!out)
        return ASYNC_SOCKET_NO_MEMORY;
    *out = nullptr;
    auto* s = new (std::nothrow) DirectSocket;
    if (!s)
        return ASYNC_SOCKET_NO_MEMORY;
    static_cast<async_socket&>(*s) = kOperations;
    s->logger = logger;
    s->host = host ? host : "";
    s->port = port;
    s->destination = destination;
    s->callback = callback;
    s->userData = userData;
    s->flags = flags;
    s->sslWanted = sslWanted;
    s->readTimeout = readTimeoutSec;
    s->writeTimeout = writeTimeoutSec;
    if (recreateEventBase(s) != ASYNC_SOCKET_OK) {
        // A plain delete is enough, because recreateEventBase has already freed what it made.
        delete s;
        return ASYNC_SOCKET_NO_MEMORY;
    }
    *out = s;
    return ASYNC_SOCKET_OK;
}

// Guards layerCount, the number of successful initialize calls not yet matched by a terminate.
int32_t layerLock = 0;
int layerCount = 0;

} // namespace

int async_socket_initialize()
{
    qsys_spin_lock(&layerLock);
    int result = ASYNC_SOCKET_OK;
    if (layerCount == 0) {
        // Has to come before event bases are made, as libevent gives its locks only to objects
        // created afterwards.
        if (evthread_use_pthreads() != 0) {
            result = ASYNC_SOCKET_THREADING_FAILED;
        } else if (ssl_initialize() != 0) {
            result = ASYNC_SOCKET_SSL_FAILED;
        } else {
            // Writing to a connection the peer has closed must give an error, not end the
            // process; an application's own handler is left in place.
            struct sigaction current;
            if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
                signal(SIGPIPE, SIG_IGN);
        }
    }
    // A failed call is not counted, so the next one tries the whole set-up again and no terminate
    // is due for it.
    if (result == ASYNC_SOCKET_OK)
        ++layerCount;
    qsys_spin_unlock(&layerLock);
    return result;
}

void async_socket_terminate()
{
    qsys_spin_lock(&layerLock);
    // A call too many finds 0 and does nothing. Only the TLS library is shut down; the SIGPIPE
    // setting and libevent's threading remain.
    if (layerCount > 0 && --layerCount == 0)
        ssl_terminate();
    qsys_spin_unlock(&layerLock);
}

int async_socket_create(async_socket** out, qlog_logger* logger, const char* host, uint16_t port, evbuffer* destination,
                        async_socket_callback callback, void* userData, uint32_t flags, int readTimeoutSec,
                        int writeTimeoutSec)
{
    // TLS follows the caller's flag here, while the two variants below fix it to off and on
    // whatever the flags say.
    return createSocket(out, logger, host, port, destination, callback, userData, flags, readTimeoutSec,
                        writeTimeoutSec, (flags & ASYNC_SOCKET_FLAG_SSL) != 0);
}

int async_socket_create_plain(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                              evbuffer* destination, async_socket_callback callback, void* userData, uint32_t flags,
                              int readTimeoutSec, int writeTimeoutSec)
{
    return createSocket(out, logger, host, port, destination, callback, userData, flags, readTimeoutSec,
                        writeTimeoutSec, false);
}

int async_socket_create_ssl(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                            evbuffer* destination, async_socket_callback callback, void* userData, uint32_t flags,
                            int readTimeoutSec, int writeTimeoutSec)
{
    return createSocket(out, logger, host, port, destination, callback, userData, flags, readTimeoutSec,
                        writeTimeoutSec, true);
}

const char* async_socket_event_name(int event)
{
    switch (event) {
    case ASYNC_SOCKET_EVENT_CONNECTED: return "connected";
    case ASYNC_SOCKET_EVENT_ERROR: return "error";
    case ASYNC_SOCKET_EVENT_EOF: return "eof";
    case ASYNC_SOCKET_EVENT_TIMEOUT: return "timeout";
    case ASYNC_SOCKET_EVENT_DISCONNECTED: return "disconnected";
    case ASYNC_SOCKET_EVENT_CLOSED: return "closed";
    // Events not listed, such as ASYNC_SOCKET_EVENT_OPEN_TIMEOUT, end here. The names are literals
    // and must not be freed.
    default: return "unknown";
    }
}

std::string async_socket_host_for_authority(const std::string& host)
{
    // A colon marks an IPv6 address, whose own colons would run into the one before a port: "::1"
    // becomes "[::1]", "example.com" stays. The host must come without a port or brackets.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void async_socket_log(qlog_logger* logger, int level, const char* module, const char* format, ...)
{
    if (!logger)
        return;
    char message[QLOG_LOGGER_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // Text that does not fit is cut and still ends with a zero.
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The finished text goes in as an argument of %s, so percent signs in it, from an error
    // message for instance, are not read as a format again.
    qlog_printf(logger, level, "%s: %s", module, message);
}
