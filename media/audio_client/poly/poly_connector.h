#pragma once

// poly_connector: finds the room's poly brain for a poly client. It tries every candidate that the
// audio server announced (the record's poly candidates) at once, on up to 10 worker threads, each
// with a connector of its own towards the candidate (DTLS, the candidate's address and token), and
// keeps the first that connects and authenticates; later successes are closed. It offers the
// connector's five operations (connector.h), so that the latch uses it in place of one.
//
// connect runs on the latch's thread; the workers share the job queue, the won flag and the
// winner, which is published under the mutex. close joins every worker. Candidates that fail only
// log; their tokens are never logged.

#include "media/audio_client/stream/connector.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct qlog_logger;
struct trn_conn_rec;

// Results of connect and get_transport besides the connector's.
enum {
    POLY_CONNECTOR_OK = 0,
    POLY_CONNECTOR_NO_MEMORY = 2,
    POLY_CONNECTOR_NULL = 3,
    POLY_CONNECTOR_NONE_WON = 16,
    POLY_CONNECTOR_RUNTIME = 17,
    POLY_CONNECTOR_NO_CANDIDATES = 18,
    POLY_CONNECTOR_NO_WINNER = 19,
};

enum {
    POLY_CONNECTOR_MAX_WORKERS = 10,
    POLY_CONNECTOR_QUEUE_CAPACITY = 128,
    POLY_CONNECTOR_CANDIDATE_BASE_PORT = 7001, // the brain's DTLS port is then 7201
};
constexpr int64_t POLY_CONNECTOR_CANDIDATE_TIMEOUT_USEC = 3000000;

struct poly_connector {
    connector_ops ops;
    std::atomic<bool> won{false};
    connector* winner = nullptr;
    trn_conn_rec* record = nullptr; // own copy
    int64_t timeout = 0;            // microseconds, the wait for a winner
    int64_t reply_timeout = 0;      // the candidates' answer wait (0: the connector's default)
    uint32_t candidate_base_port = POLY_CONNECTOR_CANDIDATE_BASE_PORT;
    int32_t max_workers = POLY_CONNECTOR_MAX_WORKERS;
    int32_t started = 0;
    std::vector<std::thread> workers;
    // The job queue: candidate records waiting for a worker; closed when terminated.
    std::deque<trn_conn_rec*> jobs;
    bool queue_terminated = false;
    int32_t jobs_pushed = 0;
    int32_t jobs_finished = 0;
    std::mutex mutex;
    std::condition_variable condition;
    qlog_logger* logger = nullptr;
    const std::atomic<uint8_t>* cancel = nullptr;
    char name[CONNECTOR_NAME_MAX + 1] = {};
};

// 0 with the connector in *out; 3 without out or record, 2 when memory is short, 17 when the
// runtime objects cannot be made.
int poly_connector_create(poly_connector** out, const trn_conn_rec* record, int64_t timeout, qlog_logger* logger);

// Options of poly_connector_factory (its user data; none for the defaults).
struct poly_connector_options {
    uint32_t candidate_base_port = POLY_CONNECTOR_CANDIDATE_BASE_PORT;
};
// The latch's factory for poly clients (latch_connector_factory).
int poly_connector_factory(void* user_data, void** out, const trn_conn_rec* record, int64_t open_timeout,
                           int64_t reply_timeout, qlog_logger* logger);
