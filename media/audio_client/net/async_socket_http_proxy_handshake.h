#pragma once

// The HTTP CONNECT proxy handshake: "CONNECT host:port HTTP/1.1", with Basic credentials when
// both a user and a password are given. 200 lets the connection through; 407 asks for
// credentials (ASYNC_PROXY_HANDSHAKE_AUTH_FAILED); any other status refuses it.

#include "media/audio_client/net/async_proxy_handshake.h"

extern const async_proxy_handshake async_socket_http_proxy_handshake;
