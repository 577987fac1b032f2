#pragma once

// screen_client_worker: gives the screen-sharing core a thread of its own. Every request, made on
// any thread, becomes a numbered user event of the worker's event loop, carried out on the worker
// thread one at a time in the order the requests came; a 5 ms service tick on the same loop runs
// the core's events and its relay connection. Requests made while the thread is stopped wait in
// the loop and run when the next open starts it. Close lets the requests made before it run and
// stops the loop, then, on the worker thread, unshares, unviews, leaves and ends remote control,
// flushes the connection's output (at most 3 s), closes the connection and gives it up to 1 s to
// report the close before the thread ends.
//
// Tasks that the core's managers post through the glue's poster (a dialog's answer, the
// presenter's own mouse) run the same way, in order with the requests.
//
// The selection callback and the share source are single slots: a later request replaces what an
// earlier one not yet carried out had stored. The share source is copied when the request is made.
// A core operation that fails is logged and reported to the owner as event 21. Requests must not
// be made while close is joining the thread (the owner's one thread makes both). The worker logs
// through a logger of its own whose lines go to the sink given at creation.

#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_modules.h"

#include <cstdint>

struct screen_client_worker_s;

// An input event of a viewer controlling a presenter: kind 1 pointer, 2 key; action; x or key
// code; y or modifier flags; scroll amount.
struct screen_client_input_event_s {
    int32_t kind = 0;
    int32_t action = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t extra = 0;
};

using screen_client_input_poster_fn = void (*)(const screen_client_input_event_s* event, void* context);
using screen_client_worker_log_sink = void (*)(int level, const char* text, void* context);

// What the application-facing class gives the worker for remote control (called on the worker
// thread, with `instance`). The join dialog names the requester by the profile id its request
// names (0 when none; the viewer's own claim) and by its name made one line.
struct screen_client_worker_glue_s {
    void (*join_dialog_requester)(int kind, uint32_t profile_id, const char* name,
                                  screen_client_join_dialog_result_fn result, void* result_context,
                                  void* instance) = nullptr;
    void (*register_local_input)(screen_client_input_poster_fn poster, void* poster_context, void* instance) = nullptr;
    void (*slot3)(void* instance) = nullptr;
    void (*slot4)(void* instance) = nullptr;
    void (*slot5)(void* instance) = nullptr;
    void (*remote_control_ended)(void* instance) = nullptr;
    void* instance = nullptr;
};

enum {
    SCREEN_CLIENT_WORKER_SERVICE_USEC = 5000,
    SCREEN_CLIENT_WORKER_FLUSH_MSEC = 3000,
    SCREEN_CLIENT_WORKER_CLOSE_WAIT_MSEC = 1000,
};

struct screen_client_worker_ops_s {
    int (*open)(screen_client_worker_s* w);
    int (*select_default)(screen_client_worker_s* w, screen_client_selection_callback callback, void* context);
    int (*select_desktop)(screen_client_worker_s* w, screen_client_selection_callback callback, void* context);
    int (*select_virtual_desktop)(screen_client_worker_s* w, screen_client_selection_callback callback, void* context);
    int (*select_window)(screen_client_worker_s* w, screen_client_selection_callback callback, void* context);
    int (*share)(screen_client_worker_s* w, const screen_client_source_s* source);
    int (*unshare)(screen_client_worker_s* w);
    int (*view)(screen_client_worker_s* w);
    int (*unview)(screen_client_worker_s* w);
    int (*set_target_bitrate)(screen_client_worker_s* w, uint32_t kbps);
    int (*set_frame_rate)(screen_client_worker_s* w, int32_t fps);
    int (*join_remote_control)(screen_client_worker_s* w, screen_client_join_result_callback callback, void* context);
    int (*cancel_join)(screen_client_worker_s* w);
    int (*leave_remote_control)(screen_client_worker_s* w);
    int (*end_remote_control)(screen_client_worker_s* w);
    int (*set_remote_control_glue)(screen_client_worker_s* w, const screen_client_worker_glue_s* glue);
    int (*close)(screen_client_worker_s* w);
    void (*destroy)(screen_client_worker_s* w);
};

// A stopped worker with its core (see screen_client_init; `capturer` may be none). 0, or -1 with
// nothing left made after a log line.
int screen_client_worker_init_with_logger(screen_client_worker_s** out, uint32_t profile_id, const char* display_name,
                                          const char* url, const char* token, uint32_t frame_rate,
                                          screen_client_event_callback callback, void* context, Capturer* capturer,
                                          const proxy_param_s* proxy, screen_client_worker_log_sink sink,
                                          void* sink_context);

const screen_client_worker_ops_s* screen_client_worker_operations(const screen_client_worker_s* w);
// The core (for tests and the class's diagnostics; its operations belong to the worker thread).
screen_client_s* screen_client_worker_core(screen_client_worker_s* w);
// Copies a viewer's input event and posts it to the worker (any thread).
void _screen_client_worker_local_event_callback(const screen_client_input_event_s* event, void* worker);
