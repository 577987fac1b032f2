#pragma once

// The neighbours of the screen-sharing core that other parts of the client fill in: the toaster
// (short texts over a source or a screen), the presenter-side and viewer-side remote-control
// managers, and the capturer the encoder takes pictures with. The core makes each through the
// factories installed here (once per process, by the application-facing client or by a test);
// without a factory it makes its own: a toaster that writes its texts to the log, the viewer's
// remote-control manager, the presenter's when a remote-control platform is installed (else a
// stand-in that takes no control message and refuses every request), and no capturer (the core
// then cannot be made). Every operation runs on the core's worker thread. Texts may come from a peer (an error
// text): they are data only, never a format.

#include "media/screen_client/source/Capturer.h"
#include "media/screen_client/source/screen_client_control_message.h"
#include "media/screen_client/source/screen_client_source.h"

#include <cstdint>
#include <functional>
#include <memory>

struct qlog_logger;
struct screen_client_s;

// The forwarding functions the worker hands the core for the managers (with the worker as
// context): the presenter's join-request dialog (with the profile id the request names and the
// requester's name as one line), start of local input, three unused slots, the end
// of local input, and the poster that runs a task on the worker thread after the work queued
// before it (any thread; a task still queued when the worker is destroyed is dropped unrun).
using screen_client_join_dialog_result_fn = void (*)(int result, void* context);
using screen_client_local_event_fn = void (*)(const void* input_event, void* context);
struct screen_client_glue_s {
    void (*join_dialog)(void* worker, int kind, uint32_t profile_id, const char* name,
                        screen_client_join_dialog_result_fn result, void* result_context) = nullptr;
    void (*start_local_input)(void* worker, screen_client_local_event_fn handler, void* handler_context) = nullptr;
    void (*unused1)(void* worker) = nullptr;
    void (*unused2)(void* worker) = nullptr;
    void (*unused3)(void* worker) = nullptr;
    void (*stop_local_input)(void* worker) = nullptr;
    void (*run_on_worker)(void* worker, std::function<void()> task) = nullptr;
    void* worker = nullptr;
};

struct screen_client_toaster_s {
    // At a point of the display; an empty text of 0 ms closes the current toast.
    void (*toast_at)(screen_client_toaster_s* t, int32_t x, int32_t y, const char* text, int msec);
    void (*toast_over)(screen_client_toaster_s* t, const screen_client_source_s* source, const char* text, int msec);
    void (*toast_main_screen)(screen_client_toaster_s* t, const char* text, int msec);
    void (*toast_every_screen)(screen_client_toaster_s* t, const char* text, int msec);
    void (*destroy)(screen_client_toaster_s* t);
    void* data;
};

struct screen_client_presenter_manager_s {
    void (*set_glue)(screen_client_presenter_manager_s* m, const screen_client_glue_s* glue);
    // A decoded control message for the presenter: 0 when taken.
    int (*handle)(screen_client_presenter_manager_s* m, uint8_t peer, const screen_client_remote_control_event* event,
                  const screen_client_source_s* source);
    void (*tick)(screen_client_presenter_manager_s* m, float capture_scale);
    // Ends any control a viewer holds of this presenter: 0, or -1 when there was nothing to end.
    int (*end)(screen_client_presenter_manager_s* m);
    void (*destroy)(screen_client_presenter_manager_s* m);
    void* data;
};

using screen_client_join_result_fn = void (*)(int result, void* context);

struct screen_client_viewer_manager_s {
    int (*handle)(screen_client_viewer_manager_s* m, uint8_t peer, const screen_client_remote_control_event* event);
    int (*join_request)(screen_client_viewer_manager_s* m, screen_client_join_result_fn result, void* context);
    int (*cancel_join)(screen_client_viewer_manager_s* m);
    int (*leave)(screen_client_viewer_manager_s* m);
    // Ends any control this viewer holds (a switched or ended presentation, unview, close).
    void (*end_control)(screen_client_viewer_manager_s* m);
    void (*destroy)(screen_client_viewer_manager_s* m);
    void* data;
    // A presentation started (the relay's share); may be none.
    void (*presentation_started)(screen_client_viewer_manager_s* m) = nullptr;
};

// What the factories are given: the core (for its remote-controlled begin and end, its
// viewer-control reports and its connection for sending), its logger, and its toaster (made
// first; none for the toaster's own factory).
struct screen_client_module_context_s {
    screen_client_s* core = nullptr;
    qlog_logger* logger = nullptr;
    screen_client_toaster_s* toaster = nullptr;
};

struct screen_client_modules_s {
    std::function<screen_client_toaster_s*(const screen_client_module_context_s&)> makeToaster;
    std::function<screen_client_presenter_manager_s*(const screen_client_module_context_s&)> makePresenterManager;
    std::function<screen_client_viewer_manager_s*(const screen_client_module_context_s&)> makeViewerManager;
    std::function<std::unique_ptr<Capturer>()> makeCapturer;
};

// Replaces the installed factories (empty ones fall back to the stand-ins). Any thread.
void screen_client_modules_install(const screen_client_modules_s& modules);
screen_client_modules_s screen_client_modules_installed();

// The stand-ins.
screen_client_toaster_s* screen_client_log_toaster_create(qlog_logger* logger);
screen_client_presenter_manager_s* screen_client_idle_presenter_manager_create();
screen_client_viewer_manager_s* screen_client_idle_viewer_manager_create();
