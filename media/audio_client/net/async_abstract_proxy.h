#pragma once

// async_abstract_proxy: a socket that connects to an HTTP or SOCKS proxy, runs the proxy
// handshake for its target and then behaves like a direct socket to the target (with TLS on
// top when asked for). Its owner hears event 0 only once the handshake (and TLS) succeeded;
// event 6 when the proxy refused or failed, event 7 when it wants or refused credentials.

#include "media/audio_client/net/async_proxy_handshake.h"
#include "media/audio_client/net/async_socket.h"
#include "media/media_types/proxy_param.h"

// A proxy socket through the proxy's host and port (its user and password are copied) to the
// target host and port; the other arguments as for async_socket_create. 0 or 1.
int async_abstract_proxy_create(async_socket** out, qlog_logger* logger, const async_proxy_handshake* handshake,
                                const proxy_param_s* proxy, const char* host, uint16_t port, evbuffer* destination,
                                async_socket_callback callback, void* user_data, uint32_t flags, int read_timeout_sec,
                                int write_timeout_sec);
