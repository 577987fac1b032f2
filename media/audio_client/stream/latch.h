#pragma once

// latch: keeps an audio session connected. latch_run makes connection attempts, one connector
// each, hands every connected transport to the session function, and after each failure or
// ended session decides whether to try again at once, after a wait, over the WebSocket
// fallback, or to give up; its result and status are the session's final outcome.
//
// latch_run runs on one thread (the media stream's) and blocks until the latch ends;
// latch_stop and latch_is_stopping may be called from any thread and touch only the stop byte.
// A wait between attempts looks at the stop byte at least every LATCH_WAIT_SLICE_USEC, so a
// stop ends it almost at once; an attempt in progress notices the stop after its current
// authentication read. Time comes from a clock that tests may replace. The latch owns its copy
// of the connection record. It logs through the logger given at creation (none: nothing), and
// never the session token.

#include <atomic>
#include <cstdint>

struct connector_ops;
struct latch;
struct qlog_logger;
struct trn_conn_rec;
struct trn_transport;

// Results of latch_run.
enum {
    LATCH_STOPPED = 0,
    LATCH_NONE = 3,
    LATCH_GAVE_UP = 4,
    LATCH_FAILED = 5,   // permanent failure
    LATCH_REJECTED = 6, // refused by the server, or the server ended the session
    LATCH_POLY_FAILED = 7,
};

// Statuses the latch writes.
enum {
    LATCH_STATUS_PROXY_AUTH = 76,
    LATCH_STATUS_REFUSED = 63,
    LATCH_STATUS_AT_CAPACITY = 64,
    LATCH_STATUS_POLY_FAILED = 66,
};

// Results of the session function and of the connecting callback.
enum {
    LATCH_SESSION_ENDED = 0,        // the user ended it: HANGUP, then go on
    LATCH_SESSION_PERMANENT = 2,    // no goodbye, end as a permanent failure
    LATCH_SESSION_SERVER_ENDED = 3, // the server ended it: FINISH, end as rejected
};

enum {
    LATCH_NAME_MAX = 256,
    LATCH_OPEN_TIMEOUT_USEC = 10000000,
    LATCH_POLY_OPEN_TIMEOUT_USEC = 3000000,
    LATCH_WAIT_SLICE_USEC = 20000,
};

// The latch's time: a monotonic clock in microseconds and a sleep. The latch never asks for a
// sleep longer than LATCH_WAIT_SLICE_USEC.
struct latch_clock {
    uint64_t (*now_usec)(void* user_data);
    void (*sleep_usec)(void* user_data, uint64_t usec);
    void* user_data;
};

// The monotonic clock and a real sleep.
const latch_clock* latch_system_clock();

// Called with the user data before every attempt; 2 ends the latch as a permanent failure.
using latch_connecting_fn = int (*)(void* user_data);
// Runs one connected session over the transport and returns its result (above, any other value
// closes without goodbye and goes on). It may write the latch's status through `status`.
using latch_session_fn = int (*)(void* user_data, const trn_transport* transport, void* transport_state,
                                 uint32_t server_flags, int32_t* status, latch* latch);
// Makes the connector of one attempt (the poly connector for a poly client) in *out, an object
// starting with connector_ops: 0 or an error number.
using latch_connector_factory = int (*)(void* user_data, void** out, const trn_conn_rec* record, int64_t open_timeout,
                                        int64_t reply_timeout, qlog_logger* logger);

struct latch {
    int (*create)(latch** out, const trn_conn_rec* record, qlog_logger* logger, latch_connecting_fn connecting,
                  latch_session_fn session, void* user_data);
    int (*run)(latch* latch);
    int (*stop)(latch* latch, uint8_t value);
    bool (*is_stopping)(const latch* latch);
    int (*fail)(latch* latch);
    int32_t (*get_status)(const latch* latch);
    void (*destroy)(latch* latch);

    latch_connecting_fn connecting;
    latch_session_fn session;
    void* user_data;
    std::atomic<uint8_t> failed;
    char name[LATCH_NAME_MAX + 1];
    qlog_logger* logger;
    uint64_t last_session_end;
    uint64_t attempt_start;
    trn_conn_rec* record;
    int32_t attempt_counter;
    int32_t soft_failures;
    uint32_t configured_mode;
    std::atomic<uint8_t> stop_flag;
    int32_t status;

    latch_clock clock;
    int64_t open_timeout;  // 0: the connector's default for the record
    int64_t reply_timeout; // 0: the connector's default
    latch_connector_factory poly_factory;
    void* poly_factory_data;
};

// 0; 3 for no out; 2 when memory is short; 1 when the record cannot be copied.
int latch_create(latch** out, const trn_conn_rec* record, qlog_logger* logger, latch_connecting_fn connecting,
                 latch_session_fn session, void* user_data);
// The latch result; blocks until the latch ends. 3 for none.
int latch_run(latch* latch);
// Stores the value in the stop byte: 0, or 3 for none.
int latch_stop(latch* latch, uint8_t value);
// Whether the stop byte is set (true for none).
bool latch_is_stopping(const latch* latch);
// Marks the latch failed, so that a stop ends it with 5: 0, or 3 for none.
int latch_fail(latch* latch);
// The status that goes with the latch's end (1 for none).
int32_t latch_get_status(const latch* latch);
void latch_destroy(latch* latch);

// Before latch_run: the clock (copied; none restores the system clock).
void latch_set_clock(latch* latch, const latch_clock* clock);
// Before latch_run: the connector's open time-out and answer wait in microseconds, in place of
// the defaults (0 keeps a default).
void latch_set_timeouts(latch* latch, int64_t open_timeout, int64_t reply_timeout);
// Before latch_run: how a poly client's attempts get their connector. Without one, a poly
// client's latch cannot make a connector and ends as a stopped latch does.
void latch_set_poly_connector_factory(latch* latch, latch_connector_factory factory, void* user_data);
