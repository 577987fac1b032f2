#pragma once

// screen_client: the core of the screen-sharing client. It owns the relay connection, the encoder
// and frame streamer of the presenter, the viewer's decoder, the toaster, the remote-control
// managers and the share-source selector; it keeps the session's state as bits, starts and stops
// sharing and viewing, drives the transmit and window-tracking timers on an event base of its own,
// handles the connection's events, chooses and follows the share source, and reports every change
// to its owner through one event callback.
//
// Threads: every operation, timer and report runs on the thread that runs the core's service (the
// worker's). The selector's pointer handler and its change reports arrive on other threads; they
// are posted to the core's event base and handled there. The state bits may be read from any
// thread.
//
// Failures: init answers -1 and leaves nothing made, after a log line naming the module that
// failed; operations answer 0 or -1. Packets that fail to send while open are logged and the state
// change stands. Frames and the session token are never logged.

#include "media/screen_client/source/screen_client_source.h"

#include <cstddef>
#include <cstdint>

class Capturer;
struct proxy_param_s;
struct qlog_logger;
struct screen_client_glue_s;
struct screen_client_network_io;
struct screen_client_output_encoder_s;
struct screen_client_input_decoder_s;
struct screen_client_s;

enum {
    SCREEN_CLIENT_PRIVATE_STATE_OPENED = 0x01,
    SCREEN_CLIENT_PRIVATE_STATE_SHARED = 0x02,
    SCREEN_CLIENT_PRIVATE_STATE_VIEWING = 0x04,
    SCREEN_CLIENT_PRIVATE_STATE_RECONNECTING = 0x08,
    SCREEN_CLIENT_PRIVATE_STATE_PRESENTING = 0x10,
    SCREEN_CLIENT_PRIVATE_STATE_SELECTING = 0x20,
    SCREEN_CLIENT_PRIVATE_STATE_CLOSING = 0x40,
};

// Events reported to the owner.
enum {
    SCREEN_CLIENT_EVENT_OPEN = 1,
    SCREEN_CLIENT_EVENT_SELECTION_STARTED = 2,
    SCREEN_CLIENT_EVENT_SELECTION_ENDED = 3,
    SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED = 4,
    SCREEN_CLIENT_EVENT_REMOTE_CONTROLLED_ENDED = 5,
    SCREEN_CLIENT_EVENT_CONTROL_TAKEN = 6,
    SCREEN_CLIENT_EVENT_CONTROL_ENDED = 7,
    SCREEN_CLIENT_EVENT_SHARING_STARTED = 8,
    SCREEN_CLIENT_EVENT_SHARING_STOPPED = 9,
    // Data: the decoded frame (screen_client_decoded_frame_s), valid only during the call.
    SCREEN_CLIENT_EVENT_FRAME = 10,
    SCREEN_CLIENT_EVENT_PRESENTATION_STARTED = 12,
    SCREEN_CLIENT_EVENT_PRESENTATION_SWITCHED = 13,
    SCREEN_CLIENT_EVENT_PRESENTATION_ENDED = 14,
    SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_SENT = 15,
    SCREEN_CLIENT_EVENT_HEARTBEAT_REQUEST_RECEIVED = 16,
    SCREEN_CLIENT_EVENT_HEARTBEAT_TIMEOUT = 17,
    SCREEN_CLIENT_EVENT_HEARTBEAT_RESPONSE_SENT = 18,
    SCREEN_CLIENT_EVENT_HEARTBEAT_RESPONSE_RECEIVED = 19,
    SCREEN_CLIENT_EVENT_CLOSED = 20,
    SCREEN_CLIENT_EVENT_FAILED = 21,
    SCREEN_CLIENT_EVENT_RECONNECTING = 22,
    SCREEN_CLIENT_EVENT_PROXY_AUTH_FAILED = 23,
};

enum {
    // The option word: the capabilities asked of the relay; bit 2 makes the remote-control managers.
    SCREEN_CLIENT_OPTIONS = 15,
    SCREEN_CLIENT_OPTION_REMOTE_CONTROL = 4,
    SCREEN_CLIENT_OPEN_TIMEOUT_SEC = 30,
    SCREEN_CLIENT_TRACKING_USEC = 66'666,
    SCREEN_CLIENT_SOURCES_MAX = 512,
    SCREEN_CLIENT_OCCLUDERS_MAX = 128,
    // A shared window missing from the list is looked for this many more times, this far apart.
    SCREEN_CLIENT_WINDOW_MISSES_MAX = 30,
    SCREEN_CLIENT_WINDOW_MISS_WAIT_USEC = 100'000,
    SCREEN_CLIENT_TOAST_MSEC = 5000,
};

using screen_client_event_callback = void (*)(int event, const void* data, void* context);
// The chosen source (the core's copy), or none when the selection was cancelled.
using screen_client_selection_callback = void (*)(const screen_client_source_s* source, void* context);
using screen_client_join_result_callback = void (*)(int result, void* context);

struct screen_client_ops_s {
    int (*start)(screen_client_s* c);
    int (*service)(screen_client_s* c);
    int (*select_default)(screen_client_s* c, screen_client_selection_callback callback, void* context);
    int (*select_desktop)(screen_client_s* c, screen_client_selection_callback callback, void* context);
    int (*select_virtual_desktop)(screen_client_s* c, screen_client_selection_callback callback, void* context);
    int (*select_window)(screen_client_s* c, screen_client_selection_callback callback, void* context);
    int (*share)(screen_client_s* c, const screen_client_source_s* source);
    int (*unshare)(screen_client_s* c);
    int (*view)(screen_client_s* c);
    int (*unview)(screen_client_s* c);
    int (*close)(screen_client_s* c);
    void (*set_glue)(screen_client_s* c, const screen_client_glue_s* glue);
    int (*join_request)(screen_client_s* c, screen_client_join_result_callback callback, void* context);
    int (*cancel_join)(screen_client_s* c);
    int (*leave_remote_control)(screen_client_s* c);
    int (*end_remote_control)(screen_client_s* c);
    int (*set_target_bitrate)(screen_client_s* c, uint32_t kbps);
    int (*set_frame_rate)(screen_client_s* c, int32_t fps);
    int (*flush)(screen_client_s* c, int msec);
    screen_client_output_encoder_s* (*encoder)(screen_client_s* c);
    screen_client_input_decoder_s* (*decoder)(screen_client_s* c);
    void (*destroy)(screen_client_s* c);
};

// A core for the relay at `url` (the token its session cookie) at `frame_rate` (at least 1) that
// reports to `callback` with `context`. `capturer` (may be none: the installed factory makes one)
// must outlive the core; `proxy` (may be none) is copied. 0, or -1 with nothing left made.
int screen_client_init(screen_client_s** out, uint32_t profile_id, const char* display_name, const char* url,
                       const char* token, uint32_t frame_rate, screen_client_event_callback callback, void* context,
                       Capturer* capturer, qlog_logger* logger, const proxy_param_s* proxy);

const screen_client_ops_s* screen_client_operations(const screen_client_s* c);
// The state bits (any thread).
uint32_t screen_client_get_state(const screen_client_s* c);
// The current source's id (-1 when none) and a copy of it (any thread).
int64_t screen_client_current_source(screen_client_s* c, screen_client_source_s* out);
screen_client_network_io* screen_client_connection(screen_client_s* c);
// The worker's forwarding functions for the managers (empty until the worker sets them).
const screen_client_glue_s* screen_client_get_glue(const screen_client_s* c);

// For the remote-control managers (the core's thread).
void screen_client_set_state_remote_controlled_begin(screen_client_s* c);
void screen_client_set_state_remote_controlled_end(screen_client_s* c);
void screen_client_set_state_viewer_control(screen_client_s* c, bool taken);
