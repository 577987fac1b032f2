/*
 * Keeps trying to reach the audio server and runs a session on each connection, until an outcome
 * is final, the retry period runs out or the latch is stopped. latchRun makes a new connector for
 * each turn, attempt opens it, and runSession hands its transport to the caller's session function
 * and picks the goodbye; both return -1 to go on. The attempt counter decides between the
 * configured mode and the websocket fallback, and whether to wait at all. Soft failures and the
 * time since the last session decide how long. The atomic stop flag is tested between attempts and
 * during waits.
 */
#include "media/audio_client/stream/latch.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/stream/connector.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

// The record's poly mode that makes attempts use the poly factory instead of connector_create.
constexpr int32_t kPolyClient = 3;
// Clock values and waits here are in microseconds.
constexpr uint64_t kLatchSecond = 1000000;
constexpr uint64_t kGiveUpAfter = 180 * kLatchSecond;
constexpr uint64_t kLongWaitAfter = 60 * kLatchSecond;
constexpr uint64_t kLongSession = 5 * kLatchSecond;
constexpr int32_t kMaxBackoffShift = 6; // 64 s

uint64_t systemNow(void*)
{
    return qsys_time_usec();
}

void systemSleep(void*, uint64_t usec)
{
    qsys_sleep_usec(usec);
}

const latch_clock kSystemClock = {systemNow, systemSleep, nullptr};

void latchLog(latch* l, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

void latchLog(latch* l, int level, const char* format, ...)
{
    if (!l->logger)
        return;
    va_list args;
    va_start(args, format);
    l->logger->vlog(l->logger, level, format, args);
    va_end(args);
}

uint64_t now(const latch* l)
{
    return l->clock.now_usec(l->clock.user_data);
}

// Sleeps until the clock reaches the deadline or the latch is stopped.
void waitUntil(latch* l, uint64_t deadline)
{
    // Sleeping in slices lets a stop end the wait after about one LATCH_WAIT_SLICE_USEC at most.
    while (!l->stop_flag.load()) {
        uint64_t current = now(l);
        if (current >= deadline)
            return;
        l->clock.sleep_usec(l->clock.user_data, std::min<uint64_t>(deadline - current, LATCH_WAIT_SLICE_USEC));
    }
}

// The connector of one attempt, or none after logging why.
void* makeConnector(latch* l, bool poly)
{
    void* made = nullptr;
    if (poly) {
        // The two kinds of connector have different default open timeouts, so a setting of 0 or
        // less is resolved here rather than when it is stored.
        int64_t timeout = l->open_timeout > 0 ? l->open_timeout : int64_t{LATCH_POLY_OPEN_TIMEOUT_USEC};
        int error = l->poly_factory
            ? l->poly_factory(l->poly_factory_data, &made, l->record, timeout, l->reply_timeout, l->logger)
            : CONNECTOR_NULL;
        if (error != 0 || !made) {
            latchLog(l, QLOG_LOGGER_ERROR, "%s: failed to create poly connector; err=%d", l->name, error);
            return nullptr;
        }
        return made;
    }
    connector* plain = nullptr;
    int64_t timeout = l->open_timeout > 0 ? l->open_timeout : int64_t{LATCH_OPEN_TIMEOUT_USEC};
    if (int error = connector_create(&plain, l->record, timeout, l->logger); error != 0) {
        latchLog(l, QLOG_LOGGER_ERROR, "%s: failed to create connector; err=%d", l->name, error);
        return nullptr;
    }
    connector_set_reply_timeout(plain, l->reply_timeout);
    return plain;
}

// How a connected attempt ends: the session's result decides the goodbye and whether the latch
// goes on (-1) or ends with a result.
int runSession(latch* l, void* conn)
{
    // Relies on the connector beginning with its operation table.
    auto* ops = static_cast<connector_ops*>(conn);
    if (!l->session) {
        ops->close(conn, CONNECTOR_CLOSE_HANGUP);
        l->last_session_end = now(l);
        return -1;
    }
    const trn_transport* transport = nullptr;
    void* state = nullptr;
    ops->get_transport(conn, &transport, &state);
    uint64_t started = now(l);
    int ended = l->session(l->user_data, transport, state, ops->get_server_flags(conn), &l->status, l);
    uint64_t finished = now(l);
    // After a session of 5 s or more the next attempt is number 2: it uses the configured mode,
    // and if it fails the fallback follows without a wait.
    if (finished - started >= kLongSession)
        l->attempt_counter = 2;
    int result = -1;
    switch (ended) {
    // The result stays -1 here, so unless the stop flag is set the latch connects again.
    case LATCH_SESSION_ENDED: ops->close(conn, CONNECTOR_CLOSE_HANGUP); break;
    case LATCH_SESSION_PERMANENT:
        ops->close(conn, CONNECTOR_CLOSE_SILENT);
        latchLog(l, QLOG_LOGGER_ERROR, "%s: delegate failed permanently", l->name);
        result = LATCH_FAILED;
        break;
    case LATCH_SESSION_SERVER_ENDED:
        ops->close(conn, CONNECTOR_CLOSE_FINISH);
        result = LATCH_REJECTED;
        break;
    default: ops->close(conn, CONNECTOR_CLOSE_SILENT); break;
    }
    // Taken after the close, because a hangup may wait for its answer and that time should not
    // count towards the retry period.
    l->last_session_end = now(l);
    return result;
}

// One attempt with its connector: -1 to go on, or the latch's result.
int attempt(latch* l, void* conn)
{
    auto* ops = static_cast<connector_ops*>(conn);
    l->attempt_start = now(l);
    // Only the permanent result matters here; any other lets the attempt go on.
    if (l->connecting && l->connecting(l->user_data) == LATCH_SESSION_PERMANENT) {
        latchLog(l, QLOG_LOGGER_ERROR, "%s: delegate failed permanently", l->name);
        return LATCH_FAILED;
    }
    uint8_t answered = 0;
    // The stop flag doubles as the cancel flag, so a stop can also cut short an authentication.
    int opened = ops->open(conn, &l->stop_flag, &answered);
    // An answered attempt is not counted: attempt 2 raised the counter to 3, this returns it to 2,
    // and the next attempt uses the configured mode again.
    if (answered)
        --l->attempt_counter;
    // Soft failures count only while consecutive; any other outcome starts the backoff afresh.
    if (opened != CONNECTOR_UNAVAILABLE && opened != CONNECTOR_SERVER_ERROR)
        l->soft_failures = 0;
    switch (opened) {
    case CONNECTOR_OK: return runSession(l, conn);
    // After a timeout on attempt 0 the counter is 1; raising it to 3 makes f = 1 in latchRun,
    // which skips the wait, and the next attempt is number 3. A poly latch still waits and keeps
    // its mode.
    case CONNECTOR_OPEN_TIMEOUT:
        // The next attempt takes the fallback at once.
        if (l->attempt_counter <= 2)
            l->attempt_counter = 3;
        return -1;
    case CONNECTOR_PROXY_AUTH_FAILED:
        l->status = LATCH_STATUS_PROXY_AUTH;
        latchLog(l, QLOG_LOGGER_ERROR, "%s: delegate failed permanently", l->name);
        ops->close(conn, CONNECTOR_CLOSE_SILENT);
        return LATCH_FAILED;
    case CONNECTOR_FORBIDDEN:
    case CONNECTOR_AT_CAPACITY:
        l->status = opened == CONNECTOR_FORBIDDEN ? LATCH_STATUS_REFUSED : LATCH_STATUS_AT_CAPACITY;
        latchLog(l, QLOG_LOGGER_ERROR, "%s: delegate was rejected viciously", l->name);
        ops->close(conn, CONNECTOR_CLOSE_SILENT);
        return LATCH_REJECTED;
    case CONNECTOR_POLY_FAILED: l->status = LATCH_STATUS_POLY_FAILED; return LATCH_POLY_FAILED;
    case CONNECTOR_UNAVAILABLE:
    case CONNECTOR_SERVER_ERROR: ++l->soft_failures; return -1;
    default: return -1;
    }
}

// The wait before the next attempt, from the start of the last one.
uint64_t backoff(const latch* l, uint64_t since_session)
{
    // The first soft failure gives 1 s, the second 2 s, the third 4 s, and from the seventh on it
    // stays at 64 s.
    if (l->soft_failures > 0)
        return kLatchSecond << std::min(l->soft_failures - 1, kMaxBackoffShift);
    return since_session > kLongWaitAfter ? 2 * kLatchSecond : kLatchSecond;
}

int latchRun(latch* l)
{
    if (!l)
        return LATCH_NONE;
    bool poly = trn_conn_rec_get_poly_mode(l->record) == kPolyClient;
    // Remembered because the fallback overwrites the mode in the record.
    l->configured_mode = trn_conn_rec_get_mode(l->record);
    // Starting from now gives the first connection the full retry period.
    l->last_session_end = l->attempt_start = now(l);
    while (!l->stop_flag.load()) {
        int32_t d = l->attempt_counter++;
        // Attempts 0 to 2 use the configured mode, 3, 5 and 7 the websocket fallback, and 4 and 6
        // the configured mode again. This must happen before makeConnector, since a plain
        // connector copies the record when it is created.
        if (d >= 3 && d % 2 == 1) {
            uint32_t mode = trn_conn_rec_get_mode(l->record);
            if (!poly && mode != TRN_MODE_WS && mode != TRN_MODE_WSS)
                trn_conn_rec_use_websocket_mode(l->record);
        } else {
            trn_conn_rec_set_mode(l->record, l->configured_mode);
        }
        void* conn = makeConnector(l, poly);
        if (!conn)
            break;
        latchLog(l, QLOG_LOGGER_INFO, "%s: attempt %d; mode=%s", l->name, static_cast<int>(d),
                 trn_mode_name(trn_conn_rec_get_mode(l->record)));
        int result = attempt(l, conn);
        // Destroyed before any wait, so no transport is held between attempts.
        static_cast<connector_ops*>(conn)->destroy(conn);
        if (result == LATCH_POLY_FAILED) {
            latchLog(l, QLOG_LOGGER_ERROR, "%s: all poly brains failed; exiting latch", l->name);
            return result;
        }
        if (result >= 0)
            return result;
        if (l->stop_flag.load())
            break;
        // The counter already names the next attempt. After attempt 2 it is 3 and f is 1, so the
        // fallback follows at once, passing over the give-up check too; after attempt 3 f is 2 and
        // the wait applies.
        int32_t f = std::max(l->attempt_counter - 2, 0);
        if (f % 2 == 1 && !poly)
            continue;
        uint64_t current = now(l);
        uint64_t since_session = current - l->last_session_end;
        if (since_session > kGiveUpAfter) {
            latchLog(l, QLOG_LOGGER_ERROR, "%s: max retry period exceeded; giving up", l->name);
            return LATCH_GAVE_UP;
        }
        uint64_t wait = backoff(l, since_session);
        uint64_t taken = current - l->attempt_start;
        // The wait runs from the start of the attempt: with 1 s due and 300 ms taken, 700 ms
        // remain, and a slower attempt is followed at once.
        if (wait > taken) {
            latchLog(l, QLOG_LOGGER_INFO, "%s: next attempt in %llu msec", l->name,
                     static_cast<unsigned long long>((wait - taken) / 1000));
            waitUntil(l, l->attempt_start + wait);
        }
    }
    // latchFail only selects the result here; the loop itself ends through the stop flag.
    return l->failed.load() ? LATCH_FAILED : LATCH_STOPPED;
}

// Returns without waiting for latchRun, which sees the flag at its next check. A value of 0 clears
// the request.
int latchStop(latch* l, uint8_t value)
{
    if (!l)
        return LATCH_NONE;
    l->stop_flag.store(value);
    return 0;
}

bool latchIsStopping(const latch* l)
{
    // No latch counts as stopping, so a loop that polls this ends.
    return !l || l->stop_flag.load() != 0;
}

int latchFail(latch* l)
{
    if (!l)
        return LATCH_NONE;
    l->failed.store(1);
    return 0;
}

int32_t latchGetStatus(const latch* l)
{
    return l ? l->status : 1;
}

// latchRun uses the latch until it returns, so it must have returned before this is called.
void latchDestroy(latch* l)
{
    if (!l)
        return;
    trn_conn_rec_free(l->record);
    delete l;
}

} // namespace

const latch_clock* latch_system_clock()
{
    return &kSystemClock;
}

int latch_create(latch** out, const trn_conn_rec* record, qlog_logger* logger, latch_connecting_fn connecting,
                 latch_session_fn session, void* user_data)
{
    if (!out)
        return LATCH_NONE;
    *out = nullptr;
    auto* l = new (std::nothrow) latch{};
    if (!l)
        return 2;
    // The copy lets the run switch modes without touching the caller's record; a missing record
    // and a failed copy both give 1.
    l->record = record ? trn_conn_rec_dup(record) : nullptr;
    if (!l->record) {
        delete l;
        return 1;
    }
    l->create = latch_create;
    l->run = latchRun;
    l->stop = latchStop;
    l->is_stopping = latchIsStopping;
    l->fail = latchFail;
    l->get_status = latchGetStatus;
    l->destroy = latchDestroy;
    l->connecting = connecting;
    l->session = session;
    l->user_data = user_data;
    l->logger = logger;
    snprintf(l->name, sizeof l->name, "audio_client/latch/%s", trn_service_name(trn_conn_rec_get_service(l->record)));
    l->clock = kSystemClock;
    *out = l;
    return 0;
}

int latch_run(latch* latch)
{
    return latch ? latch->run(latch) : LATCH_NONE;
}

int latch_stop(latch* latch, uint8_t value)
{
    return latch ? latch->stop(latch, value) : LATCH_NONE;
}

bool latch_is_stopping(const latch* latch)
{
    return latch ? latch->is_stopping(latch) : true;
}

int latch_fail(latch* latch)
{
    return latch ? latch->fail(latch) : LATCH_NONE;
}

int32_t latch_get_status(const latch* latch)
{
    return latch ? latch->get_status(latch) : 1;
}

void latch_destroy(latch* latch)
{
    if (latch)
        latch->destroy(latch);
}

void latch_set_clock(latch* latch, const latch_clock* clock)
{
    // The clock is copied, so the caller's structure may go away, but what its user_data points to
    // must outlive the run.
    if (latch)
        latch->clock = clock ? *clock : kSystemClock;
}

void latch_set_timeouts(latch* latch, int64_t open_timeout, int64_t reply_timeout)
{
    if (!latch)
        return;
    // Kept as given and read when a connector is made, so a change affects later attempts and not
    // the one in progress.
    latch->open_timeout = open_timeout;
    latch->reply_timeout = reply_timeout;
}

void latch_set_poly_connector_factory(latch* latch, latch_connector_factory factory, void* user_data)
{
    if (!latch)
        return;
    // Needed before running a poly latch: without a factory makeConnector returns none and the
    // loop ends.
    latch->poly_factory = factory;
    latch->poly_factory_data = user_data;
}
