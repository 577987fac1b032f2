/*
 * Races several poly brain candidates in parallel and presents the first one that opens as a
 * single connector. Opening turns the candidates of the connection record into queued jobs, starts
 * worker threads to take them, and waits until one wins, all have failed or the time is up. The
 * transport and flag queries are then passed on to the winner. One mutex guards the queue, the
 * counters and the winner, and one condition wakes both idle workers and the waiting opener. A
 * close is needed even after an open that timed out, because a candidate still running can win
 * late.
 */
#include "media/audio_client/poly/poly_connector.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/wire/rt_message.pb.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <system_error>

namespace {

void polyLog(poly_connector* p, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

void polyLog(poly_connector* p, int level, const char* format, ...)
{
    if (!p->logger)
        return;
    va_list args;
    va_start(args, format);
    p->logger->vlog(p->logger, level, format, args);
    va_end(args);
}

// The object must be the poly_connector pointer itself, since a cast from a void pointer checks
// nothing.
poly_connector* self(void* object)
{
    return static_cast<poly_connector*>(object);
}

// The next job, or none once the queue is terminated and empty.
trn_conn_rec* popJob(poly_connector* p)
{
    std::unique_lock<std::mutex> lock(p->mutex);
    p->condition.wait(lock, [&] { return !p->jobs.empty() || p->queue_terminated; });
    if (p->jobs.empty())
        return nullptr;
    trn_conn_rec* job = p->jobs.front();
    p->jobs.pop_front();
    return job;
}

// One candidate: its connector opens and, when first to succeed, becomes the winner.
void tryCandidate(poly_connector* p, trn_conn_rec* job)
{
    const char* host = trn_conn_rec_get_host(job);
    const int port = static_cast<int>(trn_conn_rec_get_port(job));
    polyLog(p, QLOG_LOGGER_INFO, "%s: trying poly brain candidate %s:%d", p->name, host, port);
    connector* candidate = nullptr;
    if (int err = connector_create(&candidate, job, POLY_CONNECTOR_CANDIDATE_TIMEOUT_USEC, p->logger); err != 0) {
        polyLog(p, QLOG_LOGGER_ERROR, "%s: failed to create connector; err=%d", p->name, err);
        return;
    }
    connector_set_reply_timeout(candidate, p->reply_timeout);
    // The candidate's own flag goes no further; polyOpen reports an answer only when there is a
    // winner.
    uint8_t answered = 0;
    if (candidate->ops.open(candidate, p->cancel, &answered) != CONNECTOR_OK) {
        polyLog(p, QLOG_LOGGER_INFO, "%s: candidate failed %s:%d", p->name, host, port);
        candidate->ops.destroy(candidate);
        return;
    }
    bool expected = false;
    // The exchange from false to true succeeds for one worker per open: if two brains open
    // together, the first swaps and publishes, while the second finds true and destroys its own
    // connector.
    if (p->won.compare_exchange_strong(expected, true)) {
        polyLog(p, QLOG_LOGGER_INFO, "%s: candidate won %s:%d", p->name, host, port);
        std::lock_guard<std::mutex> lock(p->mutex);
        p->winner = candidate;
        p->condition.notify_all();
        return;
    }
    // Another brain was first.
    candidate->ops.destroy(candidate);
}

void worker(poly_connector* p)
{
    while (trn_conn_rec* job = popJob(p)) {
        tryCandidate(p, job);
        trn_conn_rec_free(job);
        // The job counts only after tryCandidate has returned, so a winner is already published by
        // then and the opener cannot see all jobs finished and miss it. The lock ends with the
        // loop body, before popJob takes the same mutex.
        std::lock_guard<std::mutex> lock(p->mutex);
        ++p->jobs_finished;
        p->condition.notify_all();
    }
}

// Call this without the mutex: a worker needs it to count its last job, so joining under it would
// deadlock.
void joinWorkers(poly_connector* p)
{
    for (std::thread& t : p->workers) {
        if (!t.joinable())
            continue;
        try {
            t.join();
        } catch (const std::system_error& e) {
            polyLog(p, QLOG_LOGGER_ERROR, "%s: failed to join worker thread; aerr=%d", p->name, e.code().value());
        }
    }
    p->workers.clear();
    p->started = 0;
}

// Ends the queue: the jobs no worker took are freed and idle workers leave.
void terminateQueue(poly_connector* p)
{
    std::lock_guard<std::mutex> lock(p->mutex);
    // Jobs freed here are not added to jobs_finished, so the opener must have stopped waiting on
    // the count before.
    for (trn_conn_rec* job : p->jobs)
        trn_conn_rec_free(job);
    p->jobs.clear();
    p->queue_terminated = true;
    p->condition.notify_all();
}

int polyOpen(void* object, const std::atomic<uint8_t>* cancel, uint8_t* answered)
{
    poly_connector* p = self(object);
    if (!p)
        return POLY_CONNECTOR_NULL;
    if (answered)
        *answered = 0;
    const qrp::PolyMessage* candidates = trn_conn_rec_get_poly_candidates(p->record);
    if (!candidates || candidates->candidates_size() == 0)
        return POLY_CONNECTOR_NO_CANDIDATES;
    polyLog(p, QLOG_LOGGER_INFO, "%s: begin brain candidate testing", p->name);
    // This comes before the reset below, since a worker still running could publish its result
    // into the new attempt.
    joinWorkers(p); // a previous connect's workers
    // Workers may go on using this flag after a timed out open has returned, so it must stay valid
    // until they are joined.
    p->cancel = cancel;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->queue_terminated = false;
        p->winner = nullptr;
        p->won.store(false);
        p->jobs_pushed = 0;
        p->jobs_finished = 0;
        // Candidates past the queue's capacity are not tried.
        const int count = std::min(candidates->candidates_size(), int{POLY_CONNECTOR_QUEUE_CAPACITY});
        for (int i = 0; i < count; ++i) {
            const qrp::PolyEndpoint& endpoint = candidates->candidates(i);
            trn_conn_rec* job = trn_conn_rec_dup(p->record);
            if (!job || trn_conn_rec_set_host(job, endpoint.address().c_str()) != 0
                || trn_conn_rec_set_token(job, endpoint.token().c_str()) != 0) {
                trn_conn_rec_free(job);
                polyLog(p, QLOG_LOGGER_ERROR, "%s: failed to push job onto queue; err=%d", p->name,
                        POLY_CONNECTOR_NO_MEMORY);
                continue;
            }
            trn_conn_rec_set_mode(job, TRN_MODE_DTLS);
            trn_conn_rec_set_port(job, p->candidate_base_port);
            p->jobs.push_back(job);
            // Only queued jobs count. If 1 of 3 copies fails, the wait ends at 2 finished; if all
            // fail, 0 equals 0 and it ends at once.
            ++p->jobs_pushed;
        }
    }
    const int workers = std::min(candidates->candidates_size(), p->max_workers);
    for (int i = 0; i < workers; ++i) {
        try {
            p->workers.emplace_back(worker, p);
            ++p->started;
        } catch (const std::system_error& e) {
            polyLog(p, QLOG_LOGGER_ERROR, "%s: failed to create thread; err=%d", p->name, e.code().value());
            // Fewer threads only mean less parallelism, as each worker keeps taking jobs until the
            // queue is terminated.
            break;
        }
    }
    // With no worker nothing could finish a job, and the wait would run to its full timeout.
    if (p->started == 0) {
        terminateQueue(p);
        return POLY_CONNECTOR_RUNTIME;
    }
    // The wait also ends once every candidate has failed.
    {
        std::unique_lock<std::mutex> lock(p->mutex);
        const bool ended = p->condition.wait_for(lock, std::chrono::microseconds(p->timeout), [&] {
            return p->winner != nullptr || p->jobs_finished == p->jobs_pushed;
        });
        if (!ended)
            polyLog(p, QLOG_LOGGER_ERROR, "%s: timed out waiting for winning candidate; aerr=%d", p->name, 0);
    }
    terminateQueue(p);
    // The winner is read afresh, so one published just after the timeout still makes the open
    // succeed.
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->winner && answered)
        *answered = 1;
    return p->winner ? POLY_CONNECTOR_OK : POLY_CONNECTOR_NONE_WON;
}

int polyGetTransport(void* object, const trn_transport** transport, void** state)
{
    poly_connector* p = self(object);
    if (!p || !transport || !state)
        return POLY_CONNECTOR_NULL;
    std::lock_guard<std::mutex> lock(p->mutex);
    if (!p->winner) {
        *transport = nullptr;
        *state = nullptr;
        return POLY_CONNECTOR_NO_WINNER;
    }
    return p->winner->ops.get_transport(p->winner, transport, state);
}

uint32_t polyGetServerFlags(void* object)
{
    poly_connector* p = self(object);
    if (!p)
        return 0;
    std::lock_guard<std::mutex> lock(p->mutex);
    // A result of 0 can also mean that there is no winner.
    return p->winner ? p->winner->ops.get_server_flags(p->winner) : 0;
}

void polyClose(void* object, int close_type)
{
    poly_connector* p = self(object);
    if (!p)
        return;
    terminateQueue(p);
    // Joining waits for candidate opens still in progress, so a close can block until they return.
    joinWorkers(p); // a worker may still publish a late winner
    connector* winner = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (p->won.load()) {
            winner = p->winner;
            // Once detached, the winner is closed outside the lock, later queries find none, and a
            // second close has nothing to release.
            p->winner = nullptr;
            p->won.store(false);
        }
    }
    if (winner) {
        winner->ops.close(winner, close_type);
        winner->ops.destroy(winner);
    }
}

void polyDestroy(void* object)
{
    poly_connector* p = self(object);
    if (!p)
        return;
    // Workers use p, so they must be joined before it is deleted.
    polyClose(p, CONNECTOR_CLOSE_SILENT);
    trn_conn_rec_free(p->record);
    delete p;
}

} // namespace

// The connector keeps its own copy of the record but only borrows the logger, which must outlive
// it. The timeout, in microseconds, bounds the whole race.
int poly_connector_create(poly_connector** out, const trn_conn_rec* record, int64_t timeout, qlog_logger* logger)
{
    if (!out || !record)
        return POLY_CONNECTOR_NULL;
    *out = nullptr;
    auto* p = new (std::nothrow) poly_connector;
    if (!p)
        return POLY_CONNECTOR_NO_MEMORY;
    p->ops = {polyOpen, polyGetTransport, polyGetServerFlags, polyClose, polyDestroy};
    p->record = trn_conn_rec_dup(record);
    if (!p->record) {
        delete p;
        return POLY_CONNECTOR_NO_MEMORY;
    }
    p->timeout = timeout;
    p->logger = logger;
    std::snprintf(p->name, sizeof p->name, "audio_client/poly_connector/%d/%s",
                  static_cast<int>(trn_conn_rec_get_call_id(record)),
                  trn_service_name(trn_conn_rec_get_service(record)));
    *out = p;
    return POLY_CONNECTOR_OK;
}

int poly_connector_factory(void* user_data, void** out, const trn_conn_rec* record, int64_t open_timeout,
                           int64_t reply_timeout, qlog_logger* logger)
{
    poly_connector* made = nullptr;
    if (int err = poly_connector_create(&made, record, open_timeout, logger); err != 0)
        return err;
    // This limit is applied to each candidate, unlike the open timeout.
    made->reply_timeout = reply_timeout;
    if (const auto* options = static_cast<const poly_connector_options*>(user_data))
        made->candidate_base_port = options->candidate_base_port;
    *out = made;
    return 0;
}
