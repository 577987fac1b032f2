#pragma once

// The operation table that every audio transport implements. A caller uses a transport in this
// order: alloc, set_logger, init, set_callback, open with a connection record and a time-out,
// any number of write and service, then close and destroy.

#include <cstddef>
#include <cstdint>

struct qlog_logger;
struct trn_conn_rec;

// Events of the transport callback.
enum {
    TRN_EVENT_OPEN = 0,
    TRN_EVENT_CLOSED = 1,  // bytes none, length 0
    TRN_EVENT_RECEIVE = 2, // one message; the bytes are valid only during the call
};

// Results of open, write and service.
enum {
    TRN_OK = 0,
    TRN_FAILED = 1,
    TRN_TIMEOUT = 2,
    TRN_PROXY_AUTH_FAILED = 3, // open: the proxy refused the credentials
};

using trn_callback = void (*)(int event, void* user_data, const uint8_t* bytes, size_t length);

struct trn_transport {
    const char* name;
    // A new zeroed state, or none.
    void* (*alloc)();
    // 0, or 1 (the state must still be destroyed).
    int (*init)(void* state);
    int (*set_logger)(void* state, qlog_logger* logger);
    int (*set_callback)(void* state, trn_callback callback, void* user_data);
    // Time-outs are in microseconds.
    int (*open)(void* state, const trn_conn_rec* record, int64_t timeout);
    int (*write)(void* state, const uint8_t* bytes, size_t length);
    int (*service)(void* state, int64_t timeout);
    void (*close)(void* state);
    // Frees the state.
    void (*destroy)(void* state);
};

// The transport of a mode: the WebSocket transport for ws and wss, the DTLS transport for dtls,
// none for udp and unknown modes. The environment override KIVO_ENV_TRN_TRANSPORT, when set to a
// number other than 0, takes the place of the mode for this choice.
const trn_transport* trn_transport_for_mode(uint32_t mode);

// Counted process-wide set-up of the transports (the WebSocket and the DTLS transport's global
// set-up): 0, or 1 when the first call fails (the count then stays as it was).
int trn_initialize();
// Gives one count back; the last one releases the transports' global set-up. 0.
int trn_terminate();
