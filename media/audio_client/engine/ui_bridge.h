#pragma once

// ui_bridge: hands the participants' volume levels and signal strengths, which the speaker
// stream reports on the media stream thread, to the session's callbacks on a thread of its own,
// so that the application's callbacks never hold up the audio loop.
//
// The two sinks never wait: a report that arrives while the bridge is busy (its thread inside a
// callback, or another report being copied) is dropped, and the next one is delivered. A report
// that arrives while the thread is between deliveries is kept and delivered at once; a stop is
// never missed, so ui_bridge_stop returns as soon as a callback in progress has returned.
// Failures are logged through the handle's logger; the reports themselves are never logged.

#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/engine/audio_client_session.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct qlog_logger;

enum {
    UI_BRIDGE_PENDING_VOLUMES = 1,
    UI_BRIDGE_PENDING_QUALITIES = 2,
};

struct ui_bridge {
    int (*start)(ui_bridge* bridge);
    int (*stop)(ui_bridge* bridge);
    void (*destroy)(ui_bridge* bridge);
    audio_client_report_sink volumes_sink;
    audio_client_report_sink qualities_sink;

    qlog_logger* logger;
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    int thread_result;
    std::atomic<uint8_t> running;
    uint8_t stop_request;
    std::vector<audio_client_profile_value> volumes;
    std::vector<audio_client_profile_value> qualities;
    uint32_t pending;
    audio_client_volumes_cb volumes_cb;
    audio_client_signal_strength_cb signal_strength_cb;
    void* context;
};

// A new bridge, or none; *status 0, 2 when memory is short, 1 without a logger.
ui_bridge* create_ui_bridge(audio_client_volumes_cb volumes_cb, audio_client_signal_strength_cb signal_strength_cb,
                            void* context, qlog_logger* logger, int* status);
// 0; 4 when already running; 1 when the thread cannot be made.
int ui_bridge_start(ui_bridge* bridge);
// 0; 3 when not running; 1 when the thread cannot be joined or ended with a failure.
int ui_bridge_stop(ui_bridge* bridge);
// Stops a running bridge and frees it; none is ignored.
void ui_bridge_destroy(ui_bridge* bridge);
// The sinks the speaker stream calls, with the bridge as last argument: 0, or 1 when the report
// was dropped or could not be copied.
int ui_bridge_volumes_sink(const audio_client_profile_value* pairs, int32_t count, void* bridge);
int ui_bridge_qualities_sink(const audio_client_profile_value* pairs, int32_t count, void* bridge);
