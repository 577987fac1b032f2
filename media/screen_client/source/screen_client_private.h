#pragma once

// The core's record, shared by the core (screen_client.cpp) and its selection half
// (screen_client_selection.cpp). Nothing outside those two files reads it. Every field belongs to
// the core's thread except the state word (atomic) and what the source lock guards.

#include "media/audio_client/base/media_context.h"
#include "media/media_types/proxy_param.h"
#include "media/screen_client/source/screen_client.h"
#include "media/screen_client/source/screen_client_modules.h"
#include "media/screen_client/source/x11/screen_client_source_selector.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct event;
struct event_base;
struct qlog_s;
struct screen_client_screen_streamer_s;

struct screen_client_s {
    const screen_client_ops_s* ops = nullptr;
    std::vector<uint8_t> frame_pool;

    event_base* base = nullptr;
    event* transmit_timer = nullptr;
    event* tracking_timer = nullptr;
    event* miss_timer = nullptr;

    screen_client_screen_streamer_s* streamer = nullptr;
    screen_client_network_io* io = nullptr;
    screen_client_event_callback callback = nullptr;
    screen_client_event_callback callback_copy = nullptr;
    std::atomic<uint32_t> state{0};
    screen_client_output_encoder_s* encoder = nullptr;
    screen_client_input_decoder_s* decoder = nullptr;
    uint32_t frame_rate = 0;
    void* context = nullptr;
    screen_client_toaster_s* toaster = nullptr;
    uint32_t options = 0;
    bool force_key_frame = false;
    screen_client_source_selector_s* selector = nullptr;

    // Selection.
    screen_client_source_s sources[SCREEN_CLIENT_SOURCES_MAX] = {};
    int source_count = 0;
    int64_t current_id = -1;
    screen_client_source_s current = {};
    bool has_previous = false;
    screen_client_source_s previous = {}; // the rectangle last shown
    int occluder_count = 0;
    screen_client_occluder_s occluders[SCREEN_CLIENT_OCCLUDERS_MAX] = {};
    screen_client_occluder_s occluder_buffers[2][SCREEN_CLIENT_OCCLUDERS_MAX] = {};
    int spare_buffer = 0;
    int shown_count = 0;
    screen_client_selection_callback selection_callback = nullptr;
    void* selection_context = nullptr;
    bool window_mode = false;
    bool window_tracking = false;
    bool has_remembered = false;
    screen_client_source_s remembered = {};
    int window_misses = 0; // consecutive misses of the tracked window
    mutable std::recursive_mutex source_lock;
    // What the selector reports from other threads, handed to the core's thread: its two events,
    // and the pointer's moves and clicks in the order they came.
    event* invalidate_event = nullptr;
    event* cancel_event = nullptr;
    event* pointer_event = nullptr;
    struct PointerInput {
        int32_t x;
        int32_t y;
        int click;
    };
    std::mutex pointer_lock;
    std::deque<PointerInput> pointer_inputs;

    screen_client_glue_s glue = {}; // the worker's forwarding functions, for the managers
    screen_client_presenter_manager_s* presenter = nullptr;
    screen_client_viewer_manager_s* viewer = nullptr;
    qlog_logger* logger = nullptr;
    // The modules that log through qlog_s write here; the lines reach the logger.
    FILE* module_log_file = nullptr;
    qlog_s* module_log = nullptr;

    media_context_listener_s* media_listeners[2] = {};

    proxy_param_s proxy = {};
    Capturer* capturer = nullptr;
    std::unique_ptr<Capturer> own_capturer;
};

// A line of the core's own logger, when it has one.
void screen_client_logf(screen_client_s* c, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The core's operations implemented by the selection half.
int screen_client_select_default(screen_client_s* c, screen_client_selection_callback callback, void* context);
int screen_client_select_desktop(screen_client_s* c, screen_client_selection_callback callback, void* context);
int screen_client_select_virtual_desktop(screen_client_s* c, screen_client_selection_callback callback, void* context);
int screen_client_select_window(screen_client_s* c, screen_client_selection_callback callback, void* context);
// Makes the selector when there is none: 0 or -1.
int screen_client_ensure_selector(screen_client_s* c);
// Sets (none: clears) the current source and copies its occluders, under the source lock.
void screen_client_set_current_source(screen_client_s* c, const screen_client_source_s* source, int occluder_count,
                                      const screen_client_occluder_s* occluders);
void screen_client_end_selection(screen_client_s* c);
// Makes the events through which the selector's reports reach the core's thread: 0 or -1.
int screen_client_selection_init(screen_client_s* c);
void screen_client_selection_destroy(screen_client_s* c);
// The window-tracking timer's work.
void screen_client_track_window(screen_client_s* c);
// The pending retry of a missing window fired.
void screen_client_retry_missing_window(screen_client_s* c);

// The core's operations the selection half calls.
int screen_client_unshare_internal(screen_client_s* c);
void screen_client_report(screen_client_s* c, int event, const void* data = nullptr);
void screen_client_set_bits(screen_client_s* c, uint32_t bits);
void screen_client_clear_bits(screen_client_s* c, uint32_t bits);
bool screen_client_has(const screen_client_s* c, uint32_t bits);
