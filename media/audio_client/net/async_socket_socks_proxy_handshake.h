#pragma once

// The SOCKS4 proxy handshake: a CONNECT request for the target's IPv4 address (resolved here)
// with an empty user id, and the proxy's 8-byte reply. Reply 90 grants the connection; 91
// refuses it (ASYNC_PROXY_HANDSHAKE_FAILED); 92 and 93, the identification failures, are
// ASYNC_PROXY_HANDSHAKE_AUTH_FAILED.

#include "media/audio_client/net/async_proxy_handshake.h"

extern const async_proxy_handshake async_socket_socks_proxy_handshake;
