/*
 * Joins a relay WebSocket to the owner's single callback. signaling_client_create fills the
 * operation table, hands the socket the client as its user data and sets the cookie; the owner
 * then calls open and loop. Socket events arrive in websocketEvent, which turns them into client
 * events for report, while received messages pass through receive to be split and mapped by type.
 * Outgoing payloads take the other way, through opSendFrame, which prefixes the type byte before
 * the socket sends the whole frame.
 */
#include "media/signaling_client/signaling_client.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/signaling_client/signal_frame.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Declared apart from its definition because GCC takes this attribute only on a declaration. It
// has the compiler check the arguments from the fifth on against the format in the fourth.
void logLine(signaling_client* client, int level, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

void logLine(signaling_client* client, int level, int line, const char* format, ...)
{
    // Until a log function is set, messages are dropped here before formatting, but the arguments
    // at the call site have already been evaluated.
    if (!client->log_function)
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring the text uses up an argument list, so it runs on a copy and leaves args for the
    // real formatting.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // The size includes the terminator, which lands on the null that std::string keeps after its
    // last character.
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    client->log_function(client, level, text.c_str(), SIGNALING_CLIENT_SOURCE_NAME, line, client->log_user_data);
}

// A macro, so that __LINE__ is the line of the logging call and not one inside logLine.
#define SIGNALING_LOG(client, level, ...) logLine(client, level, __LINE__, __VA_ARGS__)

// The callback is called unchecked because signaling_client_create refuses a null one. Events
// without data reach it with a null payload and length 0.
void report(signaling_client* client, int event, const uint8_t* payload = nullptr, size_t length = 0)
{
    client->callback(client, event, payload, length, client->user_data);
}

void receive(signaling_client* client, const uint8_t* bytes, size_t length)
{
    signal_frame_type type;
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;
    if (!signal_frame_parse(bytes, length, &type, &payload, &payloadLength)) {
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "_signaling_client_frame_wrap error size=%d",
                      static_cast<int>(length));
        report(client, SIGNALING_CLIENT_EVENT_FRAME_ERROR);
        return;
    }
    // A frame of the type byte alone gives two events: this one, then the event for its type with
    // a null payload and length 0.
    if (payloadLength == 0)
        report(client, SIGNALING_CLIENT_EVENT_FRAME_ERROR);
    // Relies on both enums listing audio, video, screen and roster in the same order without gaps:
    // type 3 (screen) gives 6 + (3 - 1) = 8, SIGNALING_CLIENT_EVENT_SCREEN_SIGNAL.
    int event = type == SIGNAL_FRAME_TYPE_UNKNOWN
        ? SIGNALING_CLIENT_EVENT_OTHER_SIGNAL
        : SIGNALING_CLIENT_EVENT_AUDIO_SIGNAL + (type - SIGNAL_FRAME_TYPE_AUDIO);
    SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s calling back with event=%d; size=%d", signal_frame_type_name(type),
                  event, static_cast<int>(payloadLength));
    report(client, event, payload, payloadLength);
}

void websocketEvent(async_websocket* websocket, int event, const uint8_t* bytes, size_t length, void* userData)
{
    // The pointer signaling_client_create registered with the socket, so the client must outlive
    // the socket.
    auto* client = static_cast<signaling_client*>(userData);
    switch (event) {
    case ASYNC_WEBSOCKET_EVENT_CONNECTED:
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "websocket connect");
        report(client, SIGNALING_CLIENT_EVENT_CONNECTED);
        break;
    case ASYNC_WEBSOCKET_EVENT_RECEIVE: receive(client, bytes, length); break;
    case ASYNC_WEBSOCKET_EVENT_PONG: report(client, SIGNALING_CLIENT_EVENT_PONG); break;
    case ASYNC_WEBSOCKET_EVENT_ERROR:
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "websocket error=%s", websocket->get_error_message(websocket));
        report(client, SIGNALING_CLIENT_EVENT_ERROR);
        break;
    case ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR: {
        uint16_t status = 0;
        // The status is read only from data of exactly two bytes; otherwise the log shows 0. The
        // owner gets the same event as for a socket error, without the status.
        if (bytes && length == sizeof status)
            status = *reinterpret_cast<const uint16_t*>(bytes);
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "websocket handshake error; status=%d", status);
        report(client, SIGNALING_CLIENT_EVENT_ERROR);
        break;
    }
    case ASYNC_WEBSOCKET_EVENT_PROXY_ERROR:
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "%s", "websocket proxy error");
        report(client, SIGNALING_CLIENT_EVENT_PROXY_ERROR);
        break;
    case ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR:
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "%s", "websocket proxy auth error");
        report(client, SIGNALING_CLIENT_EVENT_PROXY_AUTH_ERROR);
        break;
    case ASYNC_WEBSOCKET_EVENT_EOF:
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "websocket EOF");
        report(client, SIGNALING_CLIENT_EVENT_EOF);
        break;
    case ASYNC_WEBSOCKET_EVENT_DISCONNECTED:
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "websocket disconnect");
        report(client, SIGNALING_CLIENT_EVENT_DISCONNECTED);
        break;
    case ASYNC_WEBSOCKET_EVENT_CLOSED:
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "websocket close");
        report(client, SIGNALING_CLIENT_EVENT_CLOSED);
        break;
    default:
        // A 4xx refusal and the open time-out: the owner's own time-outs cover them.
        SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "unknown websocket event");
        break;
    }
}

int opOpen(signaling_client* client)
{
    async_websocket* ws = client->websocket;
    SIGNALING_LOG(client, QLOG_LOGGER_INFO, "opening %s", ws->get_url(ws));
    // The socket's own error code appears only in the log; the caller sees -1 for any failure.
    int result = ws->open(ws, SIGNALING_CLIENT_OPEN_TIMEOUT_SEC);
    if (result != 0) {
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "websocket open failed; err=%d", result);
        return -1;
    }
    return 0;
}

int opLoop(signaling_client* client, int flags)
{
    SIGNALING_LOG(client, QLOG_LOGGER_TRACE, "%s", "_signaling_client_loop");
    async_websocket* ws = client->websocket;
    // Bit 0 is dropped and bits 1 to 3 move down, so 8 becomes 4 and 14 becomes 7; higher bits are
    // masked off.
    return ws->loop(ws, (flags >> 1) & 7) == 0 ? 0 : -1;
}

int opLoopexit(signaling_client* client)
{
    async_websocket* ws = client->websocket;
    return ws->loopexit(ws) == 0 ? 0 : -1;
}

int opSendFrame(signaling_client* client, uint8_t type, const uint8_t* payload, size_t length)
{
    // Refused here because signal_frame_build would skip a null payload and a bare type byte would
    // go out. Null with length 0 is allowed and sends just that byte.
    if (!payload && length)
        return -1;
    std::vector<uint8_t> frame = signal_frame_build(type, payload, length);
    async_websocket* ws = client->websocket;
    return ws->send(ws, frame.data(), frame.size()) == 0 ? 0 : -1;
}

int opSendVideo(signaling_client* client, const uint8_t* payload, size_t length)
{
    return opSendFrame(client, SIGNAL_FRAME_TYPE_VIDEO, payload, length);
}

bool opIsConnected(signaling_client* client)
{
    async_websocket* ws = client->websocket;
    return ws->is_connected(ws);
}

int opClose(signaling_client* client)
{
    SIGNALING_LOG(client, QLOG_LOGGER_TRACE, "%s", "_signaling_client_close");
    async_websocket* ws = client->websocket;
    if (ws->close(ws) != 0) {
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "%s", "websocket close failed");
        return -1;
    }
    SIGNALING_LOG(client, QLOG_LOGGER_DEBUG, "%s", "websocket closed");
    return 0;
}

void opSetLogFunction(signaling_client* client, signaling_client_log_function function, void* userData)
{
    // A null function turns logging off again.
    client->log_function = function;
    client->log_user_data = userData;
}

int opSetHeader(signaling_client* client, const char* name, const char* value)
{
    async_websocket* ws = client->websocket;
    if (ws->set_header(ws, name, value) != 0) {
        SIGNALING_LOG(client, QLOG_LOGGER_ERROR, "%s", "failed to set header");
        return -1;
    }
    return 0;
}

void opDestroy(signaling_client* client)
{
    if (!client)
        return;
    SIGNALING_LOG(client, QLOG_LOGGER_TRACE, "%s", "_signaling_client_destroy");
    // The socket is null when creation failed before making one. It goes before the client because
    // its events carry the client pointer.
    if (client->websocket)
        client->websocket->destroy(client->websocket);
    delete client;
}

} // namespace

int signaling_client_create(signaling_client** out, const char* url, const char* cookieValue,
                            const proxy_param_s* proxy, signaling_client_callback callback, void* userData)
{
    // Once this check passes, *out is null on every failure, so the caller never keeps a stale
    // pointer.
    if (!out)
        return -1;
    *out = nullptr;
    if (!callback || !url || !cookieValue)
        return -1;
    auto* client = new (std::nothrow) signaling_client;
    if (!client)
        return -1;
    client->open = opOpen;
    client->loop = opLoop;
    client->loopexit = opLoopexit;
    client->send_frame = opSendFrame;
    client->send_video = opSendVideo;
    client->is_connected = opIsConnected;
    client->close = opClose;
    client->set_log_function = opSetLogFunction;
    client->set_header = opSetHeader;
    client->destroy = opDestroy;
    // Set before the socket learns of the client, so that an event finds the callback in place.
    client->callback = callback;
    client->user_data = userData;
    // The cookie is set only if the socket was made, and either failure ends in opDestroy, which
    // copes with both states. The thread-safe flag goes with sending from a second thread while
    // the loop runs.
    if (async_websocket_create(&client->websocket, url, proxy, nullptr, websocketEvent, client,
                               ASYNC_SOCKET_FLAG_THREADSAFE, 0, SIGNALING_CLIENT_WRITE_TIMEOUT_SEC)
            != 0
        || client->websocket->set_cookie(client->websocket, SIGNALING_CLIENT_COOKIE_NAME, cookieValue) != 0) {
        opDestroy(client);
        return -1;
    }
    *out = client;
    return 0;
}
