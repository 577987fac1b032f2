/*
 * Picks the kind of socket from the proxy record and creates it. A SOCKS or HTTP record selects a
 * handshake table for the abstract proxy socket, and without a table the target is reached
 * directly.
 */
#include "media/audio_client/net/async_proxy_client.h"

#include "media/audio_client/net/async_abstract_proxy.h"
#include "media/audio_client/net/async_socket_http_proxy_handshake.h"
#include "media/audio_client/net/async_socket_socks_proxy_handshake.h"

namespace {

const char kProxyClientModule[] = "async_proxy_client";

} // namespace

int async_proxy_client_create(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                              evbuffer* destination, const proxy_param_s* proxy, async_socket_callback callback,
                              void* userData, uint32_t flags, int readTimeoutSec, int writeTimeoutSec)
{
    // Stays null for a record that is not set or has another type, and null is what selects the
    // direct socket below.
    const async_proxy_handshake* handshake = nullptr;
    if (proxy_param_is_set(proxy)) {
        if (proxy->type == PROXY_TYPE_SOCKS)
            handshake = &async_socket_socks_proxy_handshake;
        else if (proxy->type == PROXY_TYPE_HTTP)
            handshake = &async_socket_http_proxy_handshake;
    }
    int result;
    // The table's address tells the two proxy kinds apart; here it only chooses the log text, as
    // both go on to the same create call.
    if (handshake == &async_socket_socks_proxy_handshake) {
        async_socket_log(logger, QLOG_LOGGER_INFO, kProxyClientModule, "%s",
                         "async_proxy_client using SOCKS proxy scheme");
    } else if (handshake) {
        async_socket_log(logger, QLOG_LOGGER_INFO, kProxyClientModule, "%s",
                         "async_proxy_client using HTTP proxy scheme");
    } else {
        async_socket_log(logger, QLOG_LOGGER_INFO, kProxyClientModule, "%s",
                         "async_proxy_client using DIRECT proxy scheme");
        result = async_socket_create(out, logger, host, port, destination, callback, userData, flags, readTimeoutSec,
                                     writeTimeoutSec);
        // Narrows the result to two values, so callers see success or ASYNC_SOCKET_NO_MEMORY
        // whatever the cause was.
        return result == ASYNC_SOCKET_OK ? ASYNC_SOCKET_OK : ASYNC_SOCKET_NO_MEMORY;
    }
    result = async_abstract_proxy_create(out, logger, handshake, proxy, host, port, destination, callback, userData,
                                         flags, readTimeoutSec, writeTimeoutSec);
    return result == ASYNC_SOCKET_OK ? ASYNC_SOCKET_OK : ASYNC_SOCKET_NO_MEMORY;
}
