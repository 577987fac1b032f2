#pragma once

// media_stream: the engine of a running audio session. It owns one thread, run at raised
// precedence, that runs the connection latch; while a connection is up the latch calls the
// stream's session function, which paces the exchange: every 20 ms it services the speaker
// stream, then the microphone stream (or, on a poly brain serving clients, the poly server),
// and once a second it sets the session's statistics. The pacing corrects its own drift so that
// the average period stays 20 ms when single passes run long. The stream reports the
// connection's progress to the event manager and switches a poly brain between its two modes
// when poly clients come and go.
//
// Threads: start, stop and destroy run on the application's thread; stop only sets flags
// (the latch's stop byte and stop_loop) and stops and closes the devices; the thread is joined by
// the next start or by destroy. Everything else (latch, ticks, receive callback, poly service)
// runs on the media stream thread. The device layer's re-creation for a poly switch is handed to
// the main-queue dispatcher (media_stream_set_main_queue), never run on the media stream thread.
// The stream borrows the client and the two streams, which must outlive it.
//
// Failures come back as the status codes below, each with one log line; a tick's failure ends
// the connection and leaves the decision to the latch. Audio and the session token are never
// logged.

#include "media/audio_client/stream/latch.h"
#include "media/audio_client/stream/stream_types.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

struct stream_context;
struct codec_t;
struct latch;
struct media_stream;
struct mic_stream;
struct playout_delay_filter_t;
struct qlog_logger;
struct rt_packet_ntp_timestamp;
struct rt_packet_volume;
struct spk_stream;
struct trn_conn_rec;
struct trn_transport;

// Start results (_media_stream_start) and other statuses.
enum {
    MEDIA_STREAM_OK = 0,
    MEDIA_STREAM_ERR_NO_MEMORY = 2,
    MEDIA_STREAM_ERR_NO_OUT = 3,
    MEDIA_STREAM_ERR_DEVICE = 4,
    MEDIA_STREAM_ERR_MIC_OPEN = 5,
    MEDIA_STREAM_ERR_MIC_START = 6,
    MEDIA_STREAM_ERR_MIC_REFUSED = 7,
    MEDIA_STREAM_ERR_MIC_STOP = 8,
    MEDIA_STREAM_ERR_THREAD_CREATE = 30,
    MEDIA_STREAM_ERR_THREAD_JOIN = 31,
    MEDIA_STREAM_ERR_POLY_SERVER = 71,
    MEDIA_STREAM_ERR_LATCH = 73,
};

enum {
    MEDIA_STREAM_PERIOD_USEC = 20000,
    MEDIA_STREAM_STATS_USEC = 1000000,
    MEDIA_STREAM_NEGATIVE_WAIT_LOG_USEC = -5001, // waits at or below this are logged
    MEDIA_STREAM_POLY_PORT = 7201,
    MEDIA_STREAM_POLY_LOG_EVERY = 50,
    MEDIA_STREAM_POLY_MAX_DELAY_MS = 8000,
};

// Events of the poly server's event callback.
enum {
    MEDIA_STREAM_POLY_CLIENT_ADDED = 1,
    MEDIA_STREAM_POLY_CLIENT_REMOVED = 2,
};

// The poly server's events reach the media stream through this callback: (event, client
// count, the stream).
using media_stream_poly_event_fn = void (*)(int32_t event, int32_t count, void* user_data);

// The speaker stream's last frame as the poly brain keeps it (owned copies).
struct media_stream_poly_frame {
    std::vector<int16_t> samples;
    double play_time = 0; // seconds
    std::vector<audio_client_profile_value> volumes;
    std::vector<audio_client_profile_value> signal_strengths;
    std::vector<rt_packet_ntp_timestamp> ntp;
};

// What a poly brain's media stream needs of the poly server. The table is process-wide; without
// one, a poly brain's session goes on as a plain client (the server cannot be made).
struct media_stream_poly_server_ops {
    // 0 with the server in *out, or a status.
    int (*create)(void** out, qlog_logger* logger, uint16_t port, codec_t* codec, uint32_t locale,
                  const char* call_token, media_stream_poly_event_fn callback, void* user_data);
    int (*start)(void* server);
    void (*destroy)(void* server);
    // The local microphone closed.
    void (*mic_closed)(void* server);
    // One pass of the server's own work: 0 or the result that ends the loop.
    int (*service)(void* server);
    // Mixes the local frame (captured at capture_time, seconds) with the clients' audio into
    // `mixed` (same count): 0 or a status.
    int (*service_loop)(void* server, const int16_t* samples, uint32_t count, double capture_time, bool muted,
                        const media_stream_poly_frame* frame, double local_spk_delay_ms, int16_t* mixed,
                        std::vector<rt_packet_volume>* volumes, std::vector<rt_packet_ntp_timestamp>* ntp);
    int32_t (*client_count)(void* server);
    double (*ref_spk_delay_ms)(void* server);
    double (*local_mic_delay_ms)(void* server);
};
// Installs the poly server's table (none removes it).
void media_stream_set_poly_server_ops(const media_stream_poly_server_ops* ops);
// Installs how a poly client's latch makes its connectors (process-wide; none removes it).
void media_stream_set_poly_connector_factory(latch_connector_factory factory, void* user_data);

// Runs work(work_data) on the application's main queue: 0 when the work was queued.
using media_stream_main_queue_fn = int (*)(void (*work)(void* work_data), void* work_data, void* user_data);
// Installs the process's main-queue dispatcher (none removes it). Without one a poly switch
// cannot re-create the device layer and logs its failure.
void media_stream_set_main_queue(media_stream_main_queue_fn dispatch, void* user_data);
// The installed dispatcher (none when there is none), with its user data in *user_data.
media_stream_main_queue_fn media_stream_get_main_queue(void** user_data);

// Called on the media stream thread at the top of every pass with the pass's monotonic time
// (microseconds); for measuring programs. Process-wide; none removes it.
using media_stream_pass_fn = void (*)(uint64_t time_usec, void* user_data);
void media_stream_set_pass_observer(media_stream_pass_fn observer, void* user_data);

struct media_stream {
    void (*destroy)(media_stream* stream);
    int (*start)(media_stream* stream);
    int (*stop)(media_stream* stream);

    qlog_logger* logger;
    stream_context* context; // borrowed
    mic_stream* mic;         // borrowed
    spk_stream* spk;         // borrowed
    trn_conn_rec* record;    // own copy
    std::thread thread;
    std::atomic<uint8_t> stopping_thread;
    std::atomic<uint8_t> stop_loop;
    std::atomic<uint8_t> stopped;
    uint64_t last_stats;
    float loop_rate;
    struct latch* latch;
    const trn_transport* transport;
    void* transport_state;
    int32_t connections;
    int64_t period;
    int64_t drift;
    int64_t sleep_min, sleep_max;
    int64_t oversleep_min, oversleep_max;
    int64_t spk_tick_min, spk_tick_max;
    int64_t mic_tick_min, mic_tick_max;
    bool log_stats;
    void* poly_server;
    codec_t* poly_codec;
    media_stream_poly_frame poly_frame;
    playout_delay_filter_t* playout_filter;
    std::atomic<int32_t> poly_switch_pending;
    std::atomic<int32_t> poly_switch_mode;
    uint64_t poly_passes;
};

// 0; 3 for a null out; 2 when memory is short or the record cannot be copied.
int media_stream_create(stream_context* context, qlog_logger* logger, mic_stream* mic, spk_stream* spk,
                        const trn_conn_rec* record, media_stream** out);
// Opens the devices, makes the latch, starts the thread and the devices: a start result above,
// or the speaker stream's open or start error.
int _media_stream_start(media_stream* stream);
// 0, the speaker's stop error, or 8 when the microphone did not stop.
int _media_stream_stop(media_stream* stream);
// Stops, joins the thread and frees everything the stream owns; none is ignored.
void media_stream_destroy(media_stream* stream);
// Whether a start result is a device failure (4, 5 and 6).
bool media_stream_is_device_failure(int result);

// The poly server's event callback (the stream as user data).
void media_stream_poly_event(int32_t event, int32_t count, void* user_data);

// One pacing step: with `previous` the time of the last pass (0 for none) and `now` the time of
// this one, updates *drift and answers the wait still owed (negative when the loop runs late).
int64_t media_stream_pacing_wait(int64_t* drift, uint64_t previous, uint64_t now, int64_t period);

// The speaker tick's failure code as a latch status (60, 61, 62, 69, else 1) and the
// microphone's (67 for 8, else 1).
int32_t media_stream_spk_status(int code);
int32_t media_stream_mic_status(int code);
