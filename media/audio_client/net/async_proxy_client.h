#pragma once

// The socket maker of the media clients: a proxy socket for an HTTP or SOCKS proxy record, a
// direct socket for anything else (no record, direct, wpad, pac, or a record not set).

#include "media/audio_client/net/async_socket.h"
#include "media/media_types/proxy_param.h"

// Arguments as for async_socket_create, plus the proxy record (or none). 0 or 1.
int async_proxy_client_create(async_socket** out, qlog_logger* logger, const char* host, uint16_t port,
                              evbuffer* destination, const proxy_param_s* proxy, async_socket_callback callback,
                              void* user_data, uint32_t flags, int read_timeout_sec, int write_timeout_sec);
