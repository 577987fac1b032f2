/*
 * Implements the trn_transport function table on top of the asynchronous WebSocket client. Each
 * function receives the same state block as an untyped pointer. Open creates the socket and
 * service runs its loop, while onWebSocketEvent translates what happens into the done, connected
 * and error flags and into calls of the transport callback. Open and service clear done and error
 * before they run the loop and read the outcome afterwards. The expected order is alloc, logger
 * and callback, open, then write and service, then close and destroy. A separate counted pair sets
 * up and releases the global services.
 */
#include "media/audio_client/net/trn_async_websocket.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_websocket.h"
#include "media/audio_client/net/trn_conn_rec.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr const char* kWebsocketTransportName = "trn_async_websocket";
constexpr const char* kTargetHeader = "X-Kivo-Audio-Target";
// The media loop writes a packet once per pass: it leaves at once rather than at the next pass.
constexpr uint32_t kSocketFlags = ASYNC_SOCKET_FLAG_THREADSAFE | ASYNC_SOCKET_FLAG_WRITE_AT_ONCE;
constexpr int kWriteTimeoutSec = 10;
// How long close waits for queued messages (a goodbye written just before) to leave.
constexpr int kCloseFlushMsec = 250;

// The lock guards the count below and the set-up and release work that goes with it.
int32_t websocketTransportInitLock = 0;
uint32_t websocketTransportInitCount = 0;

trn_async_websocket_state* websocketTransportState(void* state)
{
    return static_cast<trn_async_websocket_state*>(state);
}

// Closes, destroys and forgets the socket. Clearing the pointer makes a second call harmless and
// makes wsWrite and wsService fail instead of using a destroyed object.
void dropWebSocket(trn_async_websocket_state* s)
{
    if (!s->websocket)
        return;
    async_websocket* websocket = s->websocket;
    websocket->close(websocket);
    websocket->destroy(websocket);
    s->websocket = nullptr;
}

void notify(trn_async_websocket_state* s, int event, const uint8_t* bytes, size_t length)
{
    if (s->callback)
        s->callback(event, s->user_data, bytes, length);
}

// Each handled event sets done, which is the flag loop_until watches, so a wait ends at the first
// of them. The error events do not call the transport callback: they leave a code in error, which
// open or service returns.
void onWebSocketEvent(async_websocket*, int event, const uint8_t* bytes, size_t length, void* user_data)
{
    trn_async_websocket_state* s = websocketTransportState(user_data);
    switch (event) {
    case ASYNC_WEBSOCKET_EVENT_CONNECTED:
        async_socket_log(s->logger, QLOG_LOGGER_TRACE, kWebsocketTransportName, "connected");
        s->done = 1;
        s->connected = 1;
        notify(s, TRN_EVENT_OPEN, nullptr, 0);
        break;
    case ASYNC_WEBSOCKET_EVENT_RECEIVE:
        s->done = 1;
        notify(s, TRN_EVENT_RECEIVE, bytes, length);
        break;
    case ASYNC_WEBSOCKET_EVENT_ERROR:
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "error %s", strerror(errno));
        s->done = 1;
        s->error = TRN_FAILED;
        break;
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR:
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "handshake error");
        s->done = 1;
        s->error = TRN_FAILED;
        break;
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR: {
        // A 4xx refusal will not turn into an upgrade: the wait ends now rather than at its
        // time-out.
        uint16_t status = 0;
        // The status arrives as raw bytes, so it is copied out rather than read through a cast
        // pointer that might be misaligned. With any other length the log shows 0.
        if (bytes && length == sizeof status)
            memcpy(&status, bytes, sizeof status);
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "handshake client error %d", status);
        s->done = 1;
        s->error = TRN_FAILED;
        break;
    }
    case ASYNC_WEBSOCKET_EVENT_PROXY_ERROR:
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "proxy error");
        s->done = 1;
        s->error = TRN_FAILED;
        break;
    case ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR:
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "proxy authentication error");
        s->done = 1;
        // This code differs from the general failure so that the caller can tell refused proxy
        // credentials from an unreachable server.
        s->error = TRN_PROXY_AUTH_FAILED;
        break;
    case ASYNC_WEBSOCKET_EVENT_EOF:
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "received EOF");
        // The end of the stream is not recorded as an error. During service the caller learns of
        // it from TRN_EVENT_CLOSED, while the return value stays 0. During a waiting open, done
        // without connected makes the open fail.
        notify(s, TRN_EVENT_CLOSED, nullptr, 0);
        s->done = 1;
        s->connected = 0;
        break;
    case ASYNC_WEBSOCKET_EVENT_CLOSED:
        async_socket_log(s->logger, QLOG_LOGGER_TRACE, kWebsocketTransportName, "closed");
        notify(s, TRN_EVENT_CLOSED, nullptr, 0);
        s->done = 1;
        s->connected = 0;
        break;
    default: break;
    }
}

void* wsAlloc()
{
    // The braces zero every field, so a new state has no socket, callback or logger. When memory
    // is short the result is null, which wsInit reports as 1.
    return new (std::nothrow) trn_async_websocket_state{};
}

int wsInit(void* state)
{
    return state ? 0 : 1;
}

int wsSetLogger(void* state, qlog_logger* logger)
{
    if (!state)
        return 1;
    // The logger is handed to the WebSocket when wsOpen creates it, so it must be set before open
    // to reach that layer too.
    websocketTransportState(state)->logger = logger;
    return 0;
}

int wsSetCallback(void* state, trn_callback callback, void* user_data)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    if (!s)
        return 1;
    // wsClose clears both values, so they must be set again before the same state is reopened.
    s->callback = callback;
    s->user_data = user_data;
    return 0;
}

int wsOpen(void* state, const trn_conn_rec* record, int64_t timeout)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    // A host is required even when the record has a WebSocket URL, because it also goes into the
    // target header below.
    if (!s || !record || !trn_conn_rec_get_host(record))
        return TRN_FAILED;
    // Reopening is allowed: results of the earlier connection are reset and its socket is released
    // before a new one is created.
    s->done = 0;
    s->connected = 0;
    s->error = 0;
    dropWebSocket(s);

    const char* host = trn_conn_rec_get_host(record);
    std::string url;
    if (const char* websocketUrl = trn_conn_rec_get_websocket_url(record))
        url = std::string(websocketUrl) + "/audio";
    else
        url = std::string(trn_mode_name(trn_conn_rec_get_mode(record))) + "://" + host + ":"
            + std::to_string(trn_conn_rec_get_connect_port(record)) + "/audio";
    if (async_websocket_create(&s->websocket, url.c_str(), trn_conn_rec_get_proxy(record), s->logger, onWebSocketEvent,
                               s, kSocketFlags, 0, kWriteTimeoutSec)
        != ASYNC_WEBSOCKET_OK) {
        s->websocket = nullptr;
        return TRN_FAILED;
    }
    async_websocket* websocket = s->websocket;
    // The target names the audio host with its base port, without the mode's offset: "gate:5000"
    // in the example above. The header is set before open because it travels in the upgrade
    // request.
    std::string target = std::string(host) + ":" + std::to_string(trn_conn_rec_get_base_port(record));
    websocket->set_header(websocket, kTargetHeader, target.c_str());
    async_socket_log(s->logger, QLOG_LOGGER_TRACE, kWebsocketTransportName, "url=%s target=%s", url.c_str(),
                     target.c_str());

    if (int result = websocket->open(websocket, 0); result != 0) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kWebsocketTransportName, "open failed: %d", result);
        dropWebSocket(s);
        return TRN_FAILED;
    }
    // With a zero timeout the handshake is still under way on return. Later wsService calls
    // complete it and deliver TRN_EVENT_OPEN, and until then wsWrite fails.
    if (timeout == 0)
        return TRN_OK;
    // From here on, a failed or timed-out open keeps the socket in the state. wsClose, wsDestroy
    // or the next wsOpen releases it.
    int result = websocket->loop_until(websocket, &s->done, timeout);
    if (result == ASYNC_SOCKET_TIMEOUT) {
        async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "open timeout; timeout=%lld",
                         static_cast<long long>(timeout));
        return TRN_TIMEOUT;
    }
    if (result != 0) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kWebsocketTransportName, "condloop failed: %d", result);
        return TRN_FAILED;
    }
    if (s->error) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kWebsocketTransportName, "open error: %d", s->error);
        return s->error;
    }
    // Done may also have been set by an end of stream or a close, which leave both error and
    // connected at 0, so connected decides.
    if (s->connected)
        return TRN_OK;
    async_socket_log(s->logger, QLOG_LOGGER_ERROR, kWebsocketTransportName, "open failed");
    return TRN_FAILED;
}

int wsWrite(void* state, const uint8_t* bytes, size_t length)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    // The pointer is checked before the length, so null bytes fail even with length 0, whereas an
    // empty packet succeeds and sends nothing.
    if (!s || !bytes)
        return TRN_FAILED;
    if (length == 0)
        return TRN_OK;
    if (!s->connected)
        return TRN_FAILED;
    if (!s->websocket) {
        async_socket_log(s->logger, QLOG_LOGGER_ERROR, kWebsocketTransportName,
                         "unable to send data on inactive async websocket");
        return TRN_FAILED;
    }
    return s->websocket->send(s->websocket, bytes, length) == 0 ? TRN_OK : TRN_FAILED;
}

int wsService(void* state, int64_t timeout)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    if (!s)
        return TRN_FAILED;
    // Only events from this call may end the wait or set the result. The connected flag is kept,
    // since it describes the connection and not the call.
    s->done = 0;
    s->error = 0;
    async_websocket* websocket = s->websocket;
    if (!websocket)
        return TRN_FAILED;
    int result;
    // A positive timeout waits until an event sets done. Zero or a negative value makes one pass
    // without blocking and returns 0 even if nothing arrived.
    if (timeout > 0) {
        result = websocket->loop_until(websocket, &s->done, timeout);
        if (result == ASYNC_SOCKET_TIMEOUT) {
            async_socket_log(s->logger, QLOG_LOGGER_WARNING, kWebsocketTransportName, "read timeout; timeout=%lld",
                             static_cast<long long>(timeout));
            return TRN_TIMEOUT;
        }
    } else {
        result = websocket->loop(websocket, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
    }
    return result == 0 ? s->error : TRN_FAILED;
}

void wsClose(void* state)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    if (!s)
        return;
    // Only an established connection is flushed, since before that no packet can have been
    // accepted by wsWrite. The state itself survives and can be opened again.
    if (s->websocket && s->connected)
        s->websocket->flush(s->websocket, kCloseFlushMsec);
    dropWebSocket(s);
    s->callback = nullptr;
    s->user_data = nullptr;
}

void wsDestroy(void* state)
{
    trn_async_websocket_state* s = websocketTransportState(state);
    if (!s)
        return;
    // This path neither flushes nor closes the connection, so call wsClose first when queued
    // messages should still leave.
    if (s->websocket) {
        s->websocket->destroy(s->websocket);
        s->websocket = nullptr;
    }
    delete s;
}

} // namespace

// The entries are matched to the fields of trn_transport by position, so their order must follow
// that declaration.
const trn_transport trn_async_websocket = {
    kWebsocketTransportName,
    wsAlloc,
    wsInit,
    wsSetLogger,
    wsSetCallback,
    wsOpen,
    wsWrite,
    wsService,
    wsClose,
    wsDestroy,
};

int trn_async_websocket_initialize()
{
    // The lock is held through the whole set-up, so a second caller cannot return before the
    // services are ready.
    qsys_spin_lock(&websocketTransportInitLock);
    if (websocketTransportInitCount == 0) {
        async_websocket_initialize();
        if (qsys_apr_initialize() != 0) {
            // The first step is undone and the count stays 0, so a later call starts the set-up
            // afresh.
            async_websocket_terminate();
            qsys_spin_unlock(&websocketTransportInitLock);
            return 1;
        }
    }
    ++websocketTransportInitCount;
    qsys_spin_unlock(&websocketTransportInitLock);
    return 0;
}

void trn_async_websocket_terminate()
{
    qsys_spin_lock(&websocketTransportInitLock);
    // Testing the count first keeps a surplus call from wrapping it below 0. The release runs only
    // when the last user leaves.
    if (websocketTransportInitCount > 0 && --websocketTransportInitCount == 0) {
        async_socket_terminate();
        qsys_apr_terminate();
    }
    qsys_spin_unlock(&websocketTransportInitLock);
}
