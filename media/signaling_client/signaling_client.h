#pragma once

// signaling_client: the video client's control connection to the relay. Each binary WebSocket
// message is one signal frame (signal_frame.h); the client turns the WebSocket's events and
// frames into its own events.
//
// The loop runs on the thread that calls `loop`; all events and log calls come from there. One
// other thread may call `send_frame` or `send_video` while the loop runs, and `loopexit` may
// come from any thread. `open`, `close`, `set_header` and `destroy` are called while no loop
// runs. The owner keeps the WebSocket layer initialised (async_websocket_initialize) while
// clients exist.

#include "media/audio_client/net/async_websocket.h"
#include "media/media_types/proxy_param.h"

#include <cstddef>
#include <cstdint>

enum signaling_client_event {
    // A frame of a type other than 1 to 4: its payload.
    SIGNALING_CLIENT_EVENT_OTHER_SIGNAL = 0,
    SIGNALING_CLIENT_EVENT_CONNECTED = 1,
    SIGNALING_CLIENT_EVENT_DISCONNECTED = 2,
    SIGNALING_CLIENT_EVENT_CLOSED = 3,
    // A socket error or a refused upgrade.
    SIGNALING_CLIENT_EVENT_ERROR = 4,
    SIGNALING_CLIENT_EVENT_EOF = 5,
    SIGNALING_CLIENT_EVENT_AUDIO_SIGNAL = 6,
    SIGNALING_CLIENT_EVENT_VIDEO_SIGNAL = 7,
    SIGNALING_CLIENT_EVENT_SCREEN_SIGNAL = 8,
    SIGNALING_CLIENT_EVENT_ROSTER_SIGNAL = 9,
    // An empty message, or a frame without payload.
    SIGNALING_CLIENT_EVENT_FRAME_ERROR = 10,
    SIGNALING_CLIENT_EVENT_PONG = 11,
    SIGNALING_CLIENT_EVENT_PROXY_ERROR = 12,
    SIGNALING_CLIENT_EVENT_PROXY_AUTH_ERROR = 13,
};

enum {
    // Seconds the WebSocket may take to open.
    SIGNALING_CLIENT_OPEN_TIMEOUT_SEC = 15,
    SIGNALING_CLIENT_WRITE_TIMEOUT_SEC = 10,
};

// Name of the relay's session cookie.
#define SIGNALING_CLIENT_COOKIE_NAME "_relay_session"
// Source name handed to the log function.
#define SIGNALING_CLIENT_SOURCE_NAME "signaling_client.c"

struct signaling_client;

// Payload bytes are valid only during the call.
using signaling_client_callback = void (*)(signaling_client* client, int event, const uint8_t* payload, size_t length,
                                           void* user_data);
// Levels of qlog_logger: 1 trace, 2 debug, 3 info, 4 warning, 5 error.
using signaling_client_log_function = void (*)(signaling_client* client, int level, const char* text, const char* file,
                                               int line, void* user_data);

struct signaling_client {
    // Every operation returns 0 or -1 (after logging).
    int (*open)(signaling_client* client);
    // Runs the WebSocket's loop; the flags are shifted right by one bit (8: keep running when
    // idle, until loopexit).
    int (*loop)(signaling_client* client, int flags);
    int (*loopexit)(signaling_client* client);
    int (*send_frame)(signaling_client* client, uint8_t type, const uint8_t* payload, size_t length);
    int (*send_video)(signaling_client* client, const uint8_t* payload, size_t length);
    bool (*is_connected)(signaling_client* client);
    int (*close)(signaling_client* client);
    void (*set_log_function)(signaling_client* client, signaling_client_log_function function, void* user_data);
    int (*set_header)(signaling_client* client, const char* name, const char* value);
    void (*destroy)(signaling_client* client);

    async_websocket* websocket = nullptr;
    signaling_client_callback callback = nullptr;
    void* user_data = nullptr;
    signaling_client_log_function log_function = nullptr;
    void* log_user_data = nullptr;
};

// A client for the control URL with the relay's cookie value, through the proxy when its record
// is set. The callback is required. 0 with the client in *out, or -1.
int signaling_client_create(signaling_client** out, const char* url, const char* cookie_value,
                            const proxy_param_s* proxy, signaling_client_callback callback, void* user_data);
