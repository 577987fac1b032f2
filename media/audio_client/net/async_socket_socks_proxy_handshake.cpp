/*
 * Opens a connection through a SOCKS4 proxy, offered to callers as the function table at the end.
 * A caller creates a state, asks for the 9 request bytes, sends them, and passes the gathered
 * reply to the response function until 8 bytes are there. The state moves from ready to sent and
 * then to granted or refused, while a separate flag marks the end of the exchange. Resolving the
 * target happens while the request is built, so that step can block and can already end the
 * handshake.
 */
#include "media/audio_client/net/async_socket_socks_proxy_handshake.h"

#include "media/audio_client/net/async_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

namespace {

const char kSocksName[] = "async_socket_socks_proxy_handshake";

enum {
    SOCKS_STATE_READY = 1,
    SOCKS_STATE_SENT = 2,
    SOCKS_STATE_GRANTED = 3,
    SOCKS_STATE_REFUSED = 4,
};

enum { REQUEST_LENGTH = 9, REPLY_LENGTH = 8 };

enum {
    REPLY_GRANTED = 90,
    REPLY_REJECTED = 91,
    REPLY_NO_IDENTD = 92,
    REPLY_IDENT_MISMATCH = 93,
};

// The state shared by all calls of one handshake. request lives in the object, so the bytes handed
// to the caller stay valid until socksDestroy.
struct SocksHandshake {
    int state = SOCKS_STATE_READY;
    // Set once the reply was read (or the target could not be resolved).
    bool finished = false;
    qlog_logger* logger = nullptr;
    uint8_t request[REQUEST_LENGTH] = {};
};

int socksCreate(void** state, qlog_logger* logger)
{
    if (!state)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    auto* h = new (std::nothrow) SocksHandshake;
    if (!h)
        return ASYNC_PROXY_HANDSHAKE_NO_MEMORY;
    h->logger = logger;
    *state = h;
    return ASYNC_PROXY_HANDSHAKE_OK;
}

// Asks for IPv4 only, since the request has just 4 bytes for an address. The first result is taken
// and copied out before the list is freed; *address is untouched on failure.
bool resolveIpv4(const char* host, in_addr* address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result)
        return false;
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// The user and password parameters are ignored: the request goes out with an empty user id
// whatever the caller passes.
int socksRequest(void* state, const char* host, uint16_t port, const char*, const char*, const uint8_t** bytes,
                 size_t* length)
{
    auto* h = static_cast<SocksHandshake*>(state);
    if (!h || !host || !bytes || !length)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    if (h->finished)
        return ASYNC_PROXY_HANDSHAKE_FINISHED;
    if (h->state != SOCKS_STATE_READY)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    in_addr address;
    if (!resolveIpv4(host, &address)) {
        async_socket_log(h->logger, QLOG_LOGGER_ERROR, kSocksName, "%s cannot resolve %s", kSocksName, host);
        // The state stays at ready, but the flag makes every later request or response call return
        // ASYNC_PROXY_HANDSHAKE_FINISHED; another try needs a new state.
        h->finished = true;
        return ASYNC_PROXY_HANDSHAKE_FAILED;
    }
    // Port and address go out in network byte order. Port 443 is 0x01BB, so bytes 2 and 3 become
    // 01 BB; s_addr is already in that order and is copied as it is.
    uint16_t networkPort = htons(port);
    h->request[0] = 4; // version
    h->request[1] = 1; // connect
    memcpy(h->request + 2, &networkPort, 2);
    memcpy(h->request + 4, &address.s_addr, 4);
    h->request[8] = 0; // empty user id
    async_socket_log(h->logger, QLOG_LOGGER_INFO, kSocksName, "%s sent socks4 connect", kSocksName);
    h->state = SOCKS_STATE_SENT;
    *bytes = h->request;
    *length = sizeof h->request;
    return ASYNC_PROXY_HANDSHAKE_OK;
}

int socksResponse(void* state, const uint8_t* bytes, size_t length, size_t* consumed)
{
    auto* h = static_cast<SocksHandshake*>(state);
    if (!h || !consumed)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    *consumed = 0;
    if (h->finished)
        return ASYNC_PROXY_HANDSHAKE_FINISHED;
    if (h->state == SOCKS_STATE_READY)
        return ASYNC_PROXY_HANDSHAKE_NOT_SENT;
    if (h->state != SOCKS_STATE_SENT)
        return ASYNC_PROXY_HANDSHAKE_WRONG_STATE;
    // A short reply consumes nothing, so the caller must keep the bytes and pass them again with
    // the ones that follow.
    if (!bytes || length < REPLY_LENGTH)
        return ASYNC_PROXY_HANDSHAKE_MORE_BYTES;
    *consumed = REPLY_LENGTH;
    // Set before the reply is judged, so a malformed one ends the exchange too. Exactly 8 bytes
    // are consumed; later ones belong to the target.
    h->finished = true;
    uint8_t code = bytes[1];
    // Byte 0 of a reply must be 0 and byte 1 must be a known code: 00 5A is 90, granted, while 00
    // 5C is 92 and ends below as an authentication failure.
    if (bytes[0] != 0 || code < REPLY_GRANTED || code > REPLY_IDENT_MISMATCH) {
        async_socket_log(h->logger, QLOG_LOGGER_ERROR, kSocksName, "%s response validation failure", kSocksName);
        return ASYNC_PROXY_HANDSHAKE_FAILED;
    }
    if (code == REPLY_GRANTED) {
        async_socket_log(h->logger, QLOG_LOGGER_INFO, kSocksName, "%s success", kSocksName);
        h->state = SOCKS_STATE_GRANTED;
        return ASYNC_PROXY_HANDSHAKE_OK;
    }
    async_socket_log(h->logger, QLOG_LOGGER_ERROR, kSocksName, "%s failure", kSocksName);
    h->state = SOCKS_STATE_REFUSED;
    // A plain refusal is no matter of credentials; only the identification failures are.
    return code == REPLY_REJECTED ? ASYNC_PROXY_HANDSHAKE_FAILED : ASYNC_PROXY_HANDSHAKE_AUTH_FAILED;
}

void socksDestroy(void* state)
{
    delete static_cast<SocksHandshake*>(state);
}

} // namespace

const async_proxy_handshake async_socket_socks_proxy_handshake = {kSocksName, socksCreate, socksResponse, socksRequest,
                                                                  socksDestroy};
