#pragma once

// async_websocket: the WebSocket client of the media libraries. It runs on an asynchronous
// socket (direct, or through an HTTP or SOCKS proxy; TLS for "wss" URLs), writes the upgrade
// request, checks the server's answer, frames and unframes messages, pings the server every
// 10 seconds and reports everything through one event callback.
//
// Nothing runs on a thread of its own: all work happens inside the loop operations, on the
// thread that calls them. With the thread-safe socket flag one other thread may `send` while
// the loop runs; `loopexit` may come from any thread.

#include "media/audio_client/net/async_socket.h"
#include "media/media_types/proxy_param.h"

#include <event2/util.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct evbuffer_cb_entry;

// Frames that break RFC 6455 (reserved bits, masked or unknown frames, a continuation out of
// place, invalid close codes) fail the connection with 1002, text that is not UTF-8 with 1007:
// the owner hears an error and the socket closes after a close frame. An upgrade answer without
// "Upgrade: websocket" and "Connection: Upgrade", or naming a sub-protocol that was not offered, is
// a handshake error. The open time-out runs until the upgrade is accepted or refused.
// An opening that fails is reported once, by the first failure seen (an error, a refusal, the
// end of the stream or the time-out); the failures that follow it before the next `open` (the
// peer closing after its refusal, the time-out passing) are only logged.

// Events given to the owner.
enum async_websocket_event {
    ASYNC_WEBSOCKET_EVENT_CONNECTED = 0,
    // A whole text, binary or reassembled message: its payload.
    ASYNC_WEBSOCKET_EVENT_RECEIVE = 1,
    ASYNC_WEBSOCKET_EVENT_PONG = 2,
    ASYNC_WEBSOCKET_EVENT_ERROR = 3,
    // The upgrade was refused (status neither 101 nor 4xx, or a wrong accept value): the
    // 16-bit status (host order) when there is one, length 2.
    ASYNC_WEBSOCKET_EVENT_HANDSHAKE_ERROR = 4,
    // The upgrade was refused with a 4xx status: the 16-bit status, length 2.
    ASYNC_WEBSOCKET_EVENT_HANDSHAKE_CLIENT_ERROR = 5,
    ASYNC_WEBSOCKET_EVENT_PROXY_ERROR = 6,
    ASYNC_WEBSOCKET_EVENT_PROXY_AUTH_ERROR = 7,
    ASYNC_WEBSOCKET_EVENT_EOF = 8,
    ASYNC_WEBSOCKET_EVENT_DISCONNECTED = 9,
    ASYNC_WEBSOCKET_EVENT_CLOSED = 10,
    ASYNC_WEBSOCKET_EVENT_OPEN_TIMEOUT = 11,
};

// Results of async_websocket_create and of the operations.
enum {
    ASYNC_WEBSOCKET_OK = 0,
    ASYNC_WEBSOCKET_NO_MEMORY = 1,
    ASYNC_WEBSOCKET_FAILED = 2,
    ASYNC_WEBSOCKET_INVALID = 4,
    ASYNC_WEBSOCKET_RESERVED = 5,
    ASYNC_WEBSOCKET_URL_COPY_FAILED = 8,
};

enum {
    ASYNC_WEBSOCKET_DEFAULT_PORT = 11000,
    ASYNC_WEBSOCKET_PING_INTERVAL_SEC = 10,
    // The largest frame payload and the largest reassembled message taken from a server; a
    // larger one fails the connection.
    ASYNC_WEBSOCKET_MAX_MESSAGE_SIZE = 16 * 1024 * 1024,
};

struct async_websocket;

using async_websocket_callback = void (*)(async_websocket* websocket, int event, const uint8_t* bytes, size_t length,
                                          void* user_data);

// A request or response header table: names compare without regard to case; insertion order.
using async_websocket_headers = std::vector<std::pair<std::string, std::string>>;

struct async_websocket {
    // ---- Operations (the handle is always the first argument) ----
    // The socket, for its rate-limit and statistics operations.
    async_socket* (*get_socket)(async_websocket* websocket);
    // Connects with an open time-out in seconds (0 = none); the upgrade request follows by itself.
    // The time-out covers the connect, any proxy handshake and the upgrade answer.
    int (*open)(async_websocket* websocket, int open_timeout_sec);
    int (*timer_new)(async_websocket* websocket, event** out, async_socket_timer_callback callback, void* argument);
    int (*timer_add)(async_websocket* websocket, event* timer, const timeval* time);
    int (*timer_del)(async_websocket* websocket, event* timer);
    int (*timer_pending)(async_websocket* websocket, event* timer, int* pending);
    void (*timer_free)(async_websocket* websocket, event* timer);
    // Runs the loop with ASYNC_SOCKET_LOOP_* flags.
    int (*loop)(async_websocket* websocket, int flags);
    // Runs the loop until *flag is non-zero (0), the time runs out (15) or the socket reported
    // an error (16).
    int (*loop_until)(async_websocket* websocket, const int* flag, int64_t timeout_usec);
    int (*loopexit)(async_websocket* websocket);
    // Closes the socket (events 9 when upgraded, then 10); the handle may be opened again.
    int (*close)(async_websocket* websocket);
    int (*reserved)(async_websocket* websocket);
    // Sends the bytes as one binary frame: 0; 2 when the frame cannot be built or the
    // connection is closing; else the socket's write result.
    int (*send)(async_websocket* websocket, const void* bytes, size_t length);
    int (*flush)(async_websocket* websocket, int timeout_msec);
    // Extra request headers, written in table order; set them before open. 4 when the name or
    // value is missing or holds a line break.
    int (*set_header)(async_websocket* websocket, const char* name, const char* value);
    const char* (*get_response_header)(async_websocket* websocket, const char* name);
    int (*add_header)(async_websocket* websocket, const char* name, const char* value);
    // Adds the header "Cookie: name=value".
    int (*set_cookie)(async_websocket* websocket, const char* name, const char* value);
    const char* (*get_error_message)(async_websocket* websocket);
    int (*get_errno)(async_websocket* websocket);
    bool (*is_connected)(async_websocket* websocket);
    const char* (*get_url)(async_websocket* websocket);
    void (*set_logger)(async_websocket* websocket, qlog_logger* logger);
    void (*destroy)(async_websocket* websocket);

    // ---- State ----
    async_socket* socket = nullptr;
    // Exists only while the connection is upgraded.
    event* ping_timer = nullptr;
    timeval ping_interval = {ASYNC_WEBSOCKET_PING_INTERVAL_SEC, 0};
    // The largest frame payload and reassembled message taken from the server.
    uint64_t max_message_size = ASYNC_WEBSOCKET_MAX_MESSAGE_SIZE;
    // Receives every byte the socket reads.
    evbuffer* input = nullptr;
    // Exactly one of the two readers of the input is enabled at a time.
    evbuffer_cb_entry* frame_reader = nullptr;
    evbuffer_cb_entry* response_reader = nullptr;
    // Received frames and the loop thread's own frames (pings, pongs, close); emptied before
    // each loop run.
    std::vector<uint8_t> read_pool;
    std::vector<uint8_t> control_pool;
    // Outgoing data frames; emptied after each send (used by the one sending thread).
    std::vector<uint8_t> write_pool;
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    std::string path;
    std::string url;
    async_websocket_headers request_headers;
    async_websocket_headers response_headers;
    std::string pending_header_name;
    int response_status = 0;
    char key[256] = {};
    char expected_accept[256] = {};
    bool upgraded = false;
    bool response_complete = false;
    // Reassembly of a fragmented message.
    uint8_t* message = nullptr;
    size_t message_length = 0;
    size_t message_capacity = 0;
    bool continuation_pending = false;
    // The message being received is text (checked as UTF-8 when whole).
    bool message_is_text = false;
    // Bounds the whole opening, from `open` until the upgrade is accepted or refused.
    event* open_timer = nullptr;
    bool open_timer_armed = false;
    // The opening's failure was reported; until the next `open`, what follows it is only logged.
    bool open_failed = false;
    // A close frame went out; the socket closes once it is written.
    std::atomic<bool> closing{false};
    event* close_timer = nullptr;
    int close_wait_count = 0;
    qlog_logger* logger = nullptr;
    async_websocket_callback callback = nullptr;
    void* user_data = nullptr;
};

// Counted process-wide set-up and release of the socket layer.
void async_websocket_initialize();
void async_websocket_terminate();

// "connected", "receive", "pong", "error", "handshake error", "handshake client error",
// "proxy error", "proxy auth error", "eof", "disconnected", "closed", "open timeout"; "unknown"
// otherwise.
const char* async_websocket_event_name(int event);

// A handle for the URL ("ws" or "wss"; default host "localhost", port 11000, path "/"),
// through the proxy when its record is set. Socket flags as for async_socket_create ("wss" adds
// TLS); time-outs in seconds, 0 = none. 0 with the handle in *out; 1 when it cannot be made,
// 4 when the URL does not parse, 2 when the key cannot be made.
int async_websocket_create(async_websocket** out, const char* url, const proxy_param_s* proxy, qlog_logger* logger,
                           async_websocket_callback callback, void* user_data, uint32_t socket_flags,
                           int read_timeout_sec, int write_timeout_sec);
