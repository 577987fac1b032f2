/*
 * Runs one websocket connection to the screen relay: it opens and closes it, sends packets, and
 * turns incoming messages and socket events into callbacks to the owner. The owner creates the
 * connection, opens it and then calls the service function again and again, since the heartbeat
 * and reconnect timers fire only there. Failures feed a single reconnect timer whose delay depends
 * on the attempts so far, while a requested close sets a flag that keeps later socket errors from
 * starting a reconnect. The reachability probe at the end drives the same functions on a temporary
 * connection.
 */
#include "media/screen_client/source/screen_client_network_io.h"

#include "media/audio_client/base/qsys.h"
#include "media/audio_client/net/async_websocket.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <http_parser.h>
#include <strings.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

// State of one connection. The timers live on base, which is separate from the websocket's own
// loop, so servicing has to turn both.
struct screen_client_network_io {
    // Copied at init; a later change of the process-wide periods does not reach this connection.
    screen_client_network_io_periods periods;
    std::string url;
    std::string scheme;
    std::string host;
    // Path components 1 to 4 of the effective URL.
    std::string components[4];
    async_websocket* websocket = nullptr;
    event_base* base = nullptr;
    event* heartbeat_timer = nullptr;
    event* heartbeat_timeout_timer = nullptr;
    // True while a sent request is unanswered; keeps a second one from going out meanwhile.
    bool heartbeat_pending = false;
    // Exists just while a reconnect is scheduled, so the pointer doubles as the flag for that.
    event* reconnect_timer = nullptr;
    // Reconnects scheduled since the last established connection; selects the next delay.
    int reconnect_attempts = 0;
    // Set by close and cleared by open. While it is set, general socket errors are neither
    // reported nor followed by a reconnect.
    bool closing = false;
    int open_timeout_sec = 0;
    long capabilities = 0;
    uint32_t profile_id = 0;
    std::optional<std::string> display_name;
    screen_client_network_io_event_callback event_callback = nullptr;
    screen_client_control_callback control_callback = nullptr;
    void* context = nullptr;
    qlog_logger* logger = nullptr;
};

namespace {

const char kUnknown[] = "unknown";

std::mutex periodsLock;
screen_client_network_io_periods currentPeriods;

// The callback is null during creation and teardown, when the websocket already or still has this
// io as its context; events of that time end here.
void report(screen_client_network_io* io, int event, const uint8_t* data = nullptr, size_t length = 0)
{
    if (io->event_callback)
        io->event_callback(event, data, length, io->context);
}

timeval toTimeval(int64_t usec)
{
    // For example, 2,500,000 microseconds become 2 seconds and 500,000 microseconds.
    return timeval{static_cast<time_t>(usec / 1'000'000), static_cast<suseconds_t>(usec % 1'000'000)};
}

void stopTimer(event* timer)
{
    if (timer)
        evtimer_del(timer);
}

// The flag has to go together with the timers: left set, it would keep heartbeatFired from sending
// on the next connection, with no time-out running to clear it.
void stopHeartbeats(screen_client_network_io* io)
{
    stopTimer(io->heartbeat_timer);
    stopTimer(io->heartbeat_timeout_timer);
    io->heartbeat_pending = false;
}

// Freeing an event also takes it off its base. The pointer is cleared so that scheduleReconnect
// can make a new timer.
void freeReconnectTimer(screen_client_network_io* io)
{
    if (io->reconnect_timer) {
        event_free(io->reconnect_timer);
        io->reconnect_timer = nullptr;
    }
}

int sendBare(screen_client_network_io* io, uint8_t type)
{
    screen_client_packet packet;
    if (screen_client_packet_create(&packet, type, 0, nullptr, 0) != 0)
        return -1;
    return screen_client_network_io_send(io, &packet);
}

// Close and open again with the kept time-out: after a heartbeat time-out and when a scheduled
// reconnect fires.
void reconnect(screen_client_network_io* io)
{
    // A failed close is logged and the open still tried. Close sets the closing flag and open
    // clears it, so the order matters.
    if (screen_client_network_io_close(io) != 0)
        qlog_printf(io->logger, QLOG_LOGGER_WARNING, "close failed");
    screen_client_network_io_open(io, io->open_timeout_sec);
}

void reconnectTimerFired(evutil_socket_t, short, void* argument)
{
    auto* io = static_cast<screen_client_network_io*>(argument);
    // Dropped before the new attempt, so that a failure during the open can schedule the next
    // reconnect.
    freeReconnectTimer(io);
    reconnect(io);
}

void scheduleReconnect(screen_client_network_io* io)
{
    // If one failure raises several events, the first schedules the reconnect; the others neither
    // move the timer nor count as attempts.
    if (io->reconnect_timer)
        return;
    io->reconnect_timer = evtimer_new(io->base, reconnectTimerFired, io);
    if (!io->reconnect_timer) {
        qlog_printf(io->logger, QLOG_LOGGER_ERROR, "cannot schedule a reconnect");
        return;
    }
    // The delay is chosen before the count goes up, so the first reconnect after an established
    // connection is computed with 0 attempts.
    const timeval delay = toTimeval(screen_client_network_io_reconnect_delay_usec(io->periods, io->reconnect_attempts));
    ++io->reconnect_attempts;
    evtimer_add(io->reconnect_timer, &delay);
}

void heartbeatFired(evutil_socket_t, short, void* argument)
{
    auto* io = static_cast<screen_client_network_io*>(argument);
    const timeval period = toTimeval(io->periods.heartbeat_usec);
    // The timer is one-shot and is armed again here, ahead of the early returns, so the beat goes
    // on while a response is outstanding or after a failed send.
    if (!evtimer_pending(io->heartbeat_timer, nullptr))
        evtimer_add(io->heartbeat_timer, &period);
    if (io->heartbeat_pending)
        return;
    // A failed send leaves nothing pending, and the next beat tries again.
    if (sendBare(io, SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST) != 0)
        return;
    report(io, SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_SENT);
    const timeval timeout = toTimeval(io->periods.heartbeat_timeout_usec);
    evtimer_add(io->heartbeat_timeout_timer, &timeout);
    io->heartbeat_pending = true;
}

// Takes the connection for dead although the socket may have reported no error. It is reopened at
// once, without the reconnect delay and without counting an attempt.
void heartbeatTimedOut(evutil_socket_t, short, void* argument)
{
    auto* io = static_cast<screen_client_network_io*>(argument);
    stopTimer(io->heartbeat_timeout_timer);
    io->heartbeat_pending = false;
    report(io, SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_TIMEOUT);
    reconnect(io);
}

// Turns a packet into an event for the owner by its type. Messages that do not parse and unknown
// types are dropped silently.
void receive(screen_client_network_io* io, const uint8_t* bytes, size_t length)
{
    screen_client_packet packet;
    if (screen_client_packet_parse(&packet, bytes, length) != 0)
        return;
    const uint8_t* payload = screen_client_packet_payload(&packet);
    const size_t payloadLength = screen_client_packet_payload_length(&packet);
    switch (screen_client_packet_get_type(&packet)) {
    // The one event here that carries data. The pointer is taken from the local packet, so the
    // callback should use or copy the bytes before it returns.
    case SCREEN_CLIENT_PACKET_FRAME: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_FRAME, payload, payloadLength); break;
    case SCREEN_CLIENT_PACKET_KEY_FRAME_REQUEST: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_KEY_FRAME_REQUEST); break;
    case SCREEN_CLIENT_PACKET_SHARE: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_STARTED); break;
    case SCREEN_CLIENT_PACKET_UNSHARE: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_ENDED); break;
    case SCREEN_CLIENT_PACKET_SHARE_REVOKED: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_SHARE_REVOKED); break;
    case SCREEN_CLIENT_PACKET_PRESENTATION_SWITCHED:
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_PRESENTATION_SWITCHED);
        break;
    case SCREEN_CLIENT_PACKET_FRAME_ACK: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_FRAME_ACKNOWLEDGED); break;
    // Answered right here without the owner's help; the owner hears of the response only if it
    // could be sent.
    case SCREEN_CLIENT_PACKET_HEARTBEAT_REQUEST:
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_REQUEST_RECEIVED);
        if (sendBare(io, SCREEN_CLIENT_PACKET_HEARTBEAT_RESPONSE) == 0)
            report(io, SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_SENT);
        break;
    case SCREEN_CLIENT_PACKET_HEARTBEAT_RESPONSE:
        // A response is not matched to a particular request: at most one is pending, so whichever
        // arrives settles it.
        stopTimer(io->heartbeat_timeout_timer);
        io->heartbeat_pending = false;
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_HEARTBEAT_RESPONSE_RECEIVED);
        break;
    case SCREEN_CLIENT_PACKET_CONTROL:
        // Packet and receiver are locals, so the message has to be dealt with inside this call.
        // Without a control callback it is ignored.
        if (io->control_callback) {
            screen_client_control_receiver receiver;
            screen_client_control_receiver_init(&receiver, &packet, io->control_callback, io->context);
            screen_client_control_receiver_run(&receiver);
        }
        break;
    default: break;
    }
}

void websocketEvent(async_websocket*, int event, const uint8_t* bytes, size_t length, void* userData)
{
    auto* io = static_cast<screen_client_network_io*>(userData);
    if (event == ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR || event == ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR) {
        uint16_t status = 0;
        // Only a value of exactly two bytes is taken as the status; otherwise 0 is logged. Copying
        // avoids a read through a pointer that may not be aligned for uint16_t.
        if (bytes && length == sizeof status)
            memcpy(&status, bytes, sizeof status);
        qlog_printf(io->logger, QLOG_LOGGER_INFO, "_screen_client_async_websocket_callback %s, status=%d",
                    async_websocket_event_name(event), status);
    } else if (event != ASYNC_WEBSOCKET_EVENT_RECEIVE) {
        qlog_printf(io->logger, QLOG_LOGGER_INFO, "_screen_client_async_websocket_callback %s",
                    async_websocket_event_name(event));
    }
    switch (event) {
    case ASYNC_WEBSOCKET_EVENT_CONNECTED: {
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_OPEN);
        const timeval period = toTimeval(io->periods.heartbeat_usec);
        evtimer_add(io->heartbeat_timer, &period);
        // Only an established connection resets the count, so a run of failed attempts moves on to
        // the later delays.
        io->reconnect_attempts = 0;
        break;
    }
    case ASYNC_WEBSOCKET_EVENT_RECEIVE: receive(io, bytes, length); break;
    case ASYNC_WEBSOCKET_EVENT_PONG: break;
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR:
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_FAILED);
        // Must come before scheduling, because close frees the reconnect timer and would cancel
        // the retry. It also leaves closing set, so socket errors that follow are ignored until
        // the next open.
        screen_client_network_io_close(io);
        scheduleReconnect(io);
        break;
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR:
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_FAILED);
        // This kind of handshake error is not retried, and close also cancels a reconnect that was
        // already scheduled; the owner has to open again.
        screen_client_network_io_close(io);
        break;
    // Only reported: neither a close nor a reconnect follows from here.
    case ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR: report(io, SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED); break;
    case ASYNC_WEBSOCKET_EVENT_CLOSED:
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE);
        // A closed connection needs no heartbeats, and this event by itself schedules no
        // reconnect.
        stopHeartbeats(io);
        break;
    case ASYNC_WEBSOCKET_EVENT_ERROR:
    case ASYNC_WEBSOCKET_EVENT_PROXY_ERROR:
    case ASYNC_WEBSOCKET_EVENT_EOF:
    case ASYNC_WEBSOCKET_EVENT_DISCONNECTED:
    case ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT:
        // After a requested close, an error is nothing to report or recover from.
        if (io->closing)
            break;
        report(io, SCREEN_CLIENT_NETWORK_IO_STATE_FAILED);
        scheduleReconnect(io);
        break;
    default: break;
    }
}

std::string urlField(const char* url, const http_parser_url& parsed, int field)
{
    // field_set holds one bit per field; without the bit, the field's offset and length are not to
    // be used.
    if (!(parsed.field_set & (1 << field)))
        return {};
    return std::string(url + parsed.field_data[field].off, parsed.field_data[field].len);
}

void splitPath(screen_client_network_io* io, const std::string& path)
{
    size_t count = 0;
    size_t at = 0;
    // Empty parts are skipped, so leading or doubled slashes do not shift the numbering: "/a/b//c"
    // fills a, b and c and leaves the fourth empty. What follows the fourth part is ignored.
    while (at <= path.size() && count < 4) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > at)
            io->components[count++] = path.substr(at, slash - at);
        at = slash + 1;
    }
}

// Judges the host as written and resolves nothing, so a name other than localhost counts as remote
// even if it leads to this machine.
bool isLoopbackHost(const std::string& host)
{
    if (strcasecmp(host.c_str(), "localhost") == 0)
        return true;
    in_addr v4;
    // The top byte alone decides, so the whole 127 block counts; conversion to host order puts
    // that byte at the top on every machine.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Call id and client type are taken from the URL's path. The chain stops at the first header that
// cannot be set.
bool setHeaders(screen_client_network_io* io)
{
    async_websocket* ws = io->websocket;
    const std::string capabilities = std::to_string(io->capabilities);
    return ws->set_header(ws, "User-Agent", SCREEN_CLIENT_USER_AGENT) == 0
        && ws->set_header(ws, "X-Strova-Call-Id", screen_client_network_io_call_id(io)) == 0
        && ws->set_header(ws, "X-Strova-Client-Type", screen_client_network_io_client_type(io)) == 0
        && ws->set_header(ws, "X-Strova-Capabilities", capabilities.c_str()) == 0;
}

// Builds a control message with the builder and the arguments and sends it.
template <typename... Arguments>
int sendControl(screen_client_network_io* io, int (*build)(screen_client_packet*, uint8_t, Arguments...),
                uint8_t target, Arguments... arguments)
{
    // Arguments is deduced from the builder and from the values alike, so their types must agree
    // exactly; a uint32_t passed for an int32_t delta would not compile. A message the builder
    // refuses is not sent.
    screen_client_packet packet;
    if (build(&packet, target, arguments...) != SCREEN_CLIENT_CONTROL_OK)
        return -1;
    return screen_client_network_io_send(io, &packet);
}

} // namespace

void screen_client_network_io_set_periods(const screen_client_network_io_periods* periods)
{
    std::lock_guard<std::mutex> lock(periodsLock);
    // Null restores the defaults. Connections already created keep their own copy.
    currentPeriods = periods ? *periods : screen_client_network_io_periods();
}

screen_client_network_io_periods screen_client_network_io_get_periods()
{
    std::lock_guard<std::mutex> lock(periodsLock);
    return currentPeriods;
}

// The limits are exclusive: at exactly SCREEN_CLIENT_RECONNECT_SHORT_ATTEMPTS the short delay no
// longer applies, and past both limits the long delay is used for good.
int64_t screen_client_network_io_reconnect_delay_usec(const screen_client_network_io_periods& periods, int attempts)
{
    if (attempts < SCREEN_CLIENT_RECONNECT_SHORT_ATTEMPTS)
        return periods.reconnect_short_usec;
    if (attempts < SCREEN_CLIENT_RECONNECT_MEDIUM_ATTEMPTS)
        return periods.reconnect_medium_usec;
    return periods.reconnect_long_usec;
}

int screen_client_network_io_global_initialize()
{
    // Writing to a socket whose peer has gone would otherwise end the process; with the signal
    // ignored, the write returns an error. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    async_websocket_initialize();
    return 0;
}

void screen_client_network_io_global_terminate()
{
    async_websocket_terminate();
}

// Creates a connection without opening it. On success the caller owns *out and releases it with
// destroy; on failure *out is null and what was made so far is freed.
int screen_client_network_io_init(screen_client_network_io** out, long capabilities, uint32_t profile_id,
                                  const char* display_name, const char* url, const char* token,
                                  const proxy_param_s* proxy, qlog_logger* logger,
                                  screen_client_network_io_event_callback event_callback,
                                  screen_client_control_callback control_callback, void* context)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!event_callback || !url) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen_client_network_io_init: missing callback or URL");
        return -1;
    }
    auto* io = new (std::nothrow) screen_client_network_io;
    if (!io)
        return -1;
    io->periods = screen_client_network_io_get_periods();
    io->logger = logger;
    // The environment's URL replaces the caller's before parsing, so the checks below apply to it
    // as well.
    const std::optional<std::string> override = qsys_env_get_string(SCREEN_CLIENT_ENV_WEBSOCKET_URL, nullptr);
    io->url = override ? *override : url;

    http_parser_url parsed;
    http_parser_url_init(&parsed);
    if (http_parser_parse_url(io->url.c_str(), io->url.size(), 0, &parsed) != 0) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen relay URL does not parse");
        delete io;
        return -1;
    }
    io->scheme = urlField(io->url.c_str(), parsed, UF_SCHEMA);
    io->host = urlField(io->url.c_str(), parsed, UF_HOST);
    if (io->scheme.empty() || io->host.empty()) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen relay URL without scheme or host");
        delete io;
        return -1;
    }
    if (override)
        qlog_printf(logger, QLOG_LOGGER_WARNING, "screen relay URL overridden by the environment: host %s",
                    io->host.c_str());
    const bool hasToken = token && *token;
    // The token travels as a cookie, readable on the way if the connection is not encrypted. With
    // a token, ws to localhost passes and ws to another host is refused; without one, the scheme
    // is not checked here.
    if (hasToken && strcasecmp(io->scheme.c_str(), "wss") != 0 && !isLoopbackHost(io->host)) {
        qlog_printf(logger, QLOG_LOGGER_ERROR,
                    "refusing to send the session cookie over %s to %s: a relay on another host needs wss",
                    io->scheme.c_str(), io->host.c_str());
        delete io;
        return -1;
    }
    splitPath(io, urlField(io->url.c_str(), parsed, UF_PATH));

    io->base = event_base_new();
    if (io->base) {
        io->heartbeat_timer = evtimer_new(io->base, heartbeatFired, io);
        io->heartbeat_timeout_timer = evtimer_new(io->base, heartbeatTimedOut, io);
    }
    // Evaluated in order: the websocket is created only once both timers exist, and the cookie is
    // set only on a websocket that was created.
    if (!io->base || !io->heartbeat_timer || !io->heartbeat_timeout_timer
        || async_websocket_create(&io->websocket, io->url.c_str(), proxy, logger, websocketEvent, io,
                                  ASYNC_SOCKET_FLAG_THREADSAFE, 0, 30)
            != ASYNC_WEBSOCKET_OK
        || (hasToken && io->websocket->set_cookie(io->websocket, SCREEN_CLIENT_COOKIE_NAME, token) != 0)) {
        qlog_printf(logger, QLOG_LOGGER_ERROR, "screen relay connection cannot be made");
        // Destroy tests each part for null, so it can take a half-built io.
        screen_client_network_io_destroy(io);
        return -1;
    }
    io->capabilities = capabilities;
    io->profile_id = profile_id;
    // No name stays distinct from an empty one. The stored text ends at the length that
    // screen_client_utf8_prefix_length returns for the limit.
    if (display_name)
        io->display_name.emplace(
            display_name,
            screen_client_utf8_prefix_length(display_name, strlen(display_name), SCREEN_CLIENT_DISPLAY_NAME_MAX));
    // Filled in last, so the owner hears nothing while creation can still fail.
    io->event_callback = event_callback;
    io->control_callback = control_callback;
    io->context = context;
    *out = io;
    return 0;
}

void screen_client_network_io_destroy(screen_client_network_io* io)
{
    if (!io)
        return;
    // Cleared first, so that events raised during the teardown do not reach the owner.
    io->event_callback = nullptr;
    io->control_callback = nullptr;
    // Goes before the timers, because its events can still touch them; a reconnect scheduled by
    // such an event is caught by the free that follows. The timers in turn go before their base.
    if (io->websocket)
        io->websocket->destroy(io->websocket);
    freeReconnectTimer(io);
    for (event* timer : {io->heartbeat_timer, io->heartbeat_timeout_timer})
        if (timer)
            event_free(timer);
    if (io->base)
        event_base_free(io->base);
    delete io;
}

int screen_client_network_io_open(screen_client_network_io* io, int timeout_sec)
{
    // An open by the owner takes the place of a scheduled one; otherwise the timer would later
    // close and reopen this connection.
    freeReconnectTimer(io);
    // Cleared before the attempt, so that its errors are reported and retried.
    io->closing = false;
    if (!setHeaders(io)) {
        qlog_printf(io->logger, QLOG_LOGGER_ERROR, "cannot set the upgrade headers");
        return -1;
    }
    qlog_printf(io->logger, QLOG_LOGGER_INFO, "opening websocket %s", io->url.c_str());
    // Kept for reconnect, which runs from a timer and has no caller to supply it.
    io->open_timeout_sec = timeout_sec;
    return io->websocket->open(io->websocket, timeout_sec) == 0 ? 0 : -1;
}

int screen_client_network_io_close(screen_client_network_io* io)
{
    // Set before the websocket is closed, so that an error raised by the closing already finds it.
    io->closing = true;
    stopHeartbeats(io);
    // A reconnect scheduled before the close would otherwise open the connection again.
    freeReconnectTimer(io);
    return io->websocket->close(io->websocket) == 0 ? 0 : -1;
}

// Makes one non-blocking pass over the websocket and then over the timers, so the caller has to
// repeat it. Heartbeats and reconnects run inside this call, on its thread. The result reflects
// the websocket's pass alone.
int screen_client_network_io_service(screen_client_network_io* io)
{
    const int result = io->websocket->loop(io->websocket, ASYNC_SOCKET_LOOP_NONBLOCK | ASYNC_SOCKET_LOOP_ONCE);
    event_base_loop(io->base, EVLOOP_NONBLOCK | EVLOOP_ONCE);
    return result == 0 ? 0 : -1;
}

int screen_client_network_io_flush(screen_client_network_io* io, int timeout_msec)
{
    return io->websocket->flush(io->websocket, timeout_msec) == 0 ? 0 : -1;
}

int screen_client_network_io_send(screen_client_network_io* io, const screen_client_packet* packet)
{
    if (!packet || !packet->bytes)
        return -1;
    return io->websocket->send(io->websocket, packet->bytes, packet->length) == 0 ? 0 : -1;
}

int screen_client_network_io_share(screen_client_network_io* io)
{
    return sendBare(io, SCREEN_CLIENT_PACKET_SHARE);
}

int screen_client_network_io_unshare(screen_client_network_io* io)
{
    return sendBare(io, SCREEN_CLIENT_PACKET_UNSHARE);
}

int screen_client_network_io_view(screen_client_network_io* io)
{
    return sendBare(io, SCREEN_CLIENT_PACKET_VIEW);
}

int screen_client_network_io_unview(screen_client_network_io* io)
{
    return sendBare(io, SCREEN_CLIENT_PACKET_UNVIEW);
}

int screen_client_network_io_send_open(screen_client_network_io* io, uint8_t target, uint32_t profile_id,
                                       const char* display_name)
{
    return sendControl(io, screen_client_control_message_open, target, profile_id, display_name);
}

int screen_client_network_io_send_ack(screen_client_network_io* io, uint8_t target, const char* display_name)
{
    return sendControl(io, screen_client_control_message_ack, target, display_name);
}

int screen_client_network_io_send_nack(screen_client_network_io* io, uint8_t target, const char* display_name)
{
    return sendControl(io, screen_client_control_message_nack, target, display_name);
}

int screen_client_network_io_send_keyup(screen_client_network_io* io, uint8_t target, uint32_t keycode,
                                        uint32_t keymodifier)
{
    return sendControl(io, screen_client_control_message_keyup, target, keycode, keymodifier);
}

int screen_client_network_io_send_keydown(screen_client_network_io* io, uint8_t target, uint32_t keycode,
                                          uint32_t keymodifier)
{
    return sendControl(io, screen_client_control_message_keydown, target, keycode, keymodifier);
}

int screen_client_network_io_send_mouseup(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          uint32_t mousemodifier)
{
    return sendControl(io, screen_client_control_message_mouseup, target, x, y, mousemodifier);
}

int screen_client_network_io_send_mousedown(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                            uint32_t mousemodifier)
{
    return sendControl(io, screen_client_control_message_mousedown, target, x, y, mousemodifier);
}

int screen_client_network_io_send_right_mouseup(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                                uint32_t mousemodifier)
{
    return sendControl(io, screen_client_control_message_right_mouseup, target, x, y, mousemodifier);
}

int screen_client_network_io_send_right_mousedown(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                                  uint32_t mousemodifier)
{
    return sendControl(io, screen_client_control_message_right_mousedown, target, x, y, mousemodifier);
}

int screen_client_network_io_send_mousemove(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y)
{
    return sendControl(io, screen_client_control_message_mousemove, target, x, y);
}

int screen_client_network_io_send_mousedclick(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y)
{
    return sendControl(io, screen_client_control_message_mousedclick, target, x, y);
}

int screen_client_network_io_send_hscroll(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta)
{
    return sendControl(io, screen_client_control_message_hscroll, target, x, y, scroll_delta);
}

int screen_client_network_io_send_vscroll(screen_client_network_io* io, uint8_t target, uint32_t x, uint32_t y,
                                          int32_t scroll_delta)
{
    return sendControl(io, screen_client_control_message_vscroll, target, x, y, scroll_delta);
}

int screen_client_network_io_send_partclose(screen_client_network_io* io, uint8_t target)
{
    return sendControl(io, screen_client_control_message_partclose, target);
}

int screen_client_network_io_send_close(screen_client_network_io* io, uint8_t target)
{
    return sendControl(io, screen_client_control_message_close, target);
}

// Keeps only what was both granted and asked for: a granted "5" with 3 asked gives 1. A missing or
// malformed header gives 0.
long screen_client_network_io_capabilities(screen_client_network_io* io, long asked)
{
    const char* granted = io->websocket->get_response_header(io->websocket, "X-Strova-Capabilities");
    if (!granted)
        return 0;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old value would pass for a
    // failure. The check below also rejects a text without digits or with characters after them,
    // such as "5x".
    errno = 0;
    const long value = strtol(granted, &end, 10);
    if (end == granted || *end != '\0' || errno != 0)
        return 0;
    return value & asked;
}

async_socket* screen_client_network_io_transport(screen_client_network_io* io)
{
    return io->websocket->get_socket(io->websocket);
}

uint32_t screen_client_network_io_profile_id(const screen_client_network_io* io)
{
    return io->profile_id;
}

// Null when init got no name. The pointer belongs to io and ends with it.
const char* screen_client_network_io_display_name(const screen_client_network_io* io)
{
    return io->display_name ? io->display_name->c_str() : nullptr;
}

int screen_client_network_io_reconnect_attempts(const screen_client_network_io* io)
{
    return io->reconnect_attempts;
}

// The third non-empty part of the path: "/a/b/c" gives c, while "/a/b" gives unknown.
const char* screen_client_network_io_call_id(const screen_client_network_io* io)
{
    return io->components[2].empty() ? kUnknown : io->components[2].c_str();
}

// The second non-empty part of the path, so b for "/a/b/c".
const char* screen_client_network_io_client_type(const screen_client_network_io* io)
{
    return io->components[1].empty() ? kUnknown : io->components[1].c_str();
}

namespace {

struct ProbeState {
    // Stays true once set, so the close that ends a successful attempt does not undo the result.
    bool opened = false;
    bool done = false;
};

void probeEvent(int event, const uint8_t*, size_t, void* context)
{
    auto* state = static_cast<ProbeState*>(context);
    if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN)
        state->opened = true;
    // Success and failure both end the wait; opened tells them apart.
    if (event == SCREEN_CLIENT_NETWORK_IO_STATE_OPEN || event == SCREEN_CLIENT_NETWORK_IO_STATE_CLOSE
        || event == SCREEN_CLIENT_NETWORK_IO_STATE_FAILED || event == SCREEN_CLIENT_NETWORK_IO_STATE_PROXY_AUTH_FAILED)
        state->done = true;
}

} // namespace

// Blocks the calling thread until an attempt connects or the attempts are used up. An init or open
// that fails at once ends the probe early.
bool screen_client_reachability(const char* url, const proxy_param_s* proxy, qlog_logger* logger)
{
    ProbeState state;
    screen_client_network_io* io = nullptr;
    // No token is passed, so the relay gets no session cookie from a probe. The state on this
    // stack is the callback context and must outlive io, which is destroyed before returning.
    if (screen_client_network_io_init(&io, 0, 0, nullptr, url, nullptr, proxy, logger, probeEvent, nullptr, &state)
        != 0)
        return false;
    const screen_client_network_io_periods periods = io->periods;
    for (int attempt = 0; attempt < periods.probe_attempts && !state.opened; ++attempt) {
        state.done = false;
        if (screen_client_network_io_open(io, periods.probe_open_timeout_sec) != 0)
            break;
        // An open time-out arrives as a failure event and so ends this wait too. The sleep between
        // passes keeps the loop from spinning.
        while (!state.done) {
            screen_client_network_io_service(io);
            if (!state.done)
                qsys_sleep_usec(static_cast<uint64_t>(periods.probe_service_usec));
        }
        // Also frees the reconnect timer that a failure has scheduled, which leaves the pace of
        // the attempts to this loop.
        screen_client_network_io_close(io);
    }
    screen_client_network_io_destroy(io);
    qlog_printf(logger, QLOG_LOGGER_INFO, "screen reachability result: %s", state.opened ? "reachable" : "unreachable");
    return state.opened;
}
