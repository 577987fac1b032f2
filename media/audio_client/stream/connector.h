#pragma once

// connector: one attempt to reach the audio server. It opens a transport of the record's mode,
// runs the authentication exchange (audio_auth.h) over it, hands the open transport to the
// session and, when the session ends, says goodbye (HANGUP or FINISH) and closes it. It keeps
// its own copy of the connection record. A connector is used by one thread at a time; the
// transport's callbacks run on that thread inside its open and service calls. Failures come
// back as the open results below, each with one log line; a failed open leaves no transport.
// Nothing is logged without a logger, and the session token is never logged.
//
// The object starts with its operation table; the latch and the poly connector's callers use
// a connector only through it.

#include <atomic>
#include <cstdint>

struct qlog_logger;
struct trn_conn_rec;
struct trn_transport;

// Results of open.
enum {
    CONNECTOR_OK = 0,
    CONNECTOR_NOT_OPEN = 1,
    CONNECTOR_NO_STATE = 2,
    CONNECTOR_NO_MEMORY = 2,
    CONNECTOR_NULL = 3,
    CONNECTOR_UNKNOWN_MODE = 4,
    CONNECTOR_INIT_FAILED = 5,
    CONNECTOR_OPEN_FAILED = 6,
    CONNECTOR_OPEN_TIMEOUT = 7,
    CONNECTOR_CALLBACK_FAILED = 8,
    CONNECTOR_PROXY_AUTH_FAILED = 9,
    CONNECTOR_AUTH_FAILED = 10,
    CONNECTOR_FORBIDDEN = 11,   // forbidden to join the call, or the call ended
    CONNECTOR_POLY_FAILED = 16, // every poly brain failed (poly connector only)
    CONNECTOR_AT_CAPACITY = 20,
    CONNECTOR_UNAVAILABLE = 21,
    CONNECTOR_SERVER_ERROR = 22,
};

// Close types.
enum {
    CONNECTOR_CLOSE_SILENT = 0, // no goodbye
    CONNECTOR_CLOSE_HANGUP = 1, // the user ended the session
    CONNECTOR_CLOSE_FINISH = 2, // the server ended it
};

enum {
    CONNECTOR_NAME_MAX = 256,
    CONNECTOR_HANGUP_TRIES = 3,
};

// The five operations shared by the connector and the poly connector; `self` is the object.
struct connector_ops {
    // One attempt: the results above. `cancel` (may be none) stops the authentication after a
    // read time-out; `answered` (may be none) becomes 1 when the server sent a status.
    int (*open)(void* self, const std::atomic<uint8_t>* cancel, uint8_t* answered);
    // The open transport: 0, or 3 for null arguments (both outputs none without a transport).
    int (*get_transport)(void* self, const trn_transport** transport, void** transport_state);
    uint32_t (*get_server_flags)(void* self);
    void (*close)(void* self, int close_type);
    void (*destroy)(void* self);
};

struct connector {
    connector_ops ops;
    qlog_logger* logger;
    char name[CONNECTOR_NAME_MAX + 1];
    trn_conn_rec* record;
    const trn_transport* transport;
    void* transport_state;
    uint8_t opened;
    uint8_t finish_received;
    uint32_t server_flags;
    int64_t open_timeout; // microseconds
    // How long each authentication request and each HANGUP waits for its answer, microseconds.
    int64_t reply_timeout;
};

// A new connector for the record (copied) in *out: 0, 2 when memory is short, 3 for no out or
// no record.
int connector_create(connector** out, const trn_conn_rec* record, int64_t open_timeout, qlog_logger* logger);
// Shortens or lengthens the answer waits (default AUDIO_AUTH_REPLY_TIMEOUT_USEC); values of 0 or
// less are ignored.
void connector_set_reply_timeout(connector* connector, int64_t reply_timeout);
