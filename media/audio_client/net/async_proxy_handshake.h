#pragma once

// The interface of a proxy handshake: the bytes a socket sends to a proxy to reach its target,
// and the reading of the proxy's answer. One table per kind of proxy (HTTP CONNECT, SOCKS4).

#include "media/audio_client/base/qlog_logger.h"

#include <cstddef>
#include <cstdint>

// Results shared by every kind.
enum {
    ASYNC_PROXY_HANDSHAKE_OK = 0,
    ASYNC_PROXY_HANDSHAKE_NO_MEMORY = 1,
    // The call does not fit the handshake's state, or there is no state.
    ASYNC_PROXY_HANDSHAKE_WRONG_STATE = 4,
    ASYNC_PROXY_HANDSHAKE_FAILED = 9,
    ASYNC_PROXY_HANDSHAKE_AUTH_FAILED = 11,
    // The handshake is over: bytes now belong to the connection to the target.
    ASYNC_PROXY_HANDSHAKE_FINISHED = 12,
    ASYNC_PROXY_HANDSHAKE_NOT_SENT = 13,
    ASYNC_PROXY_HANDSHAKE_MORE_BYTES = 14,
};

struct async_proxy_handshake {
    const char* name;
    // A new handshake state in *state: 0 or 1.
    int (*create)(void** state, qlog_logger* logger);
    // Reads the proxy's answer from the start of the bytes received so far; *consumed tells how
    // many belong to the answer.
    int (*response)(void* state, const uint8_t* bytes, size_t length, size_t* consumed);
    // The request for the target; the bytes stay valid until the state is destroyed.
    int (*request)(void* state, const char* host, uint16_t port, const char* user, const char* password,
                   const uint8_t** bytes, size_t* length);
    void (*destroy)(void* state);
};
