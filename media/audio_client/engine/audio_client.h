#pragma once

// audio_client: the audio engine's handle and its public functions. One handle per process
// holds the logger, the device layer, the streams of a running session, the statistics, the UI
// bridge, the cue player, the event manager and a reference to the shared media context. A
// session start copies the application's audio_client_session, builds the device layer and the
// three streams and starts the media stream thread; the client state (0..8) changes only on the
// event manager's thread and reaches the application through the session's state callback.
//
// Threads and locks: start, stop, device and route operations run on the application's thread;
// the services below are also called from the media stream thread and the device threads. The
// session lock guards the session copy (the state callback runs under it); the speaker-stream
// lock guards the speaker stream and its route; the device-layer lock guards the device layer's
// life. The session lock is never taken while either of the other two is held, so a state
// callback may read and list the devices. Timing values pass between threads through lock-free
// exchanges. Every failure is a status with one log line; nothing raises. The session token and
// the poly candidates' tokens are never logged.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/base/value_exchange.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/engine/audio_client_session.h"
#include "media/audio_client/vqe/vqe2_metrics.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct client_stats;
struct event_manager;
struct media_context_s;
struct snd_device_list;
struct snd_device_s;
struct snd_s;
struct ui_bridge;
namespace qrp {
class PolyMessage;
}

// Client states.
enum audio_client_state {
    AUDIO_CLIENT_STATE_INITIALIZED = 0,
    AUDIO_CLIENT_STATE_CONNECTING = 1,
    AUDIO_CLIENT_STATE_CONNECTED = 2,
    AUDIO_CLIENT_STATE_RECONNECTING = 3,
    AUDIO_CLIENT_STATE_FAILED_TO_CONNECT = 4,
    AUDIO_CLIENT_STATE_DISCONNECTING = 5,
    AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY = 6,
    AUDIO_CLIENT_STATE_DISCONNECTED_ABNORMALLY = 7,
    AUDIO_CLIENT_STATE_SERVER_HUNGUP = 8,
};

// Events of the event manager.
enum audio_client_event {
    AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE = 1,
    AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE = 2,
    AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED = 3,
    AUDIO_CLIENT_EVENT_SERVER_HUNGUP = 4,
    AUDIO_CLIENT_EVENT_FAIL_TO_CONNECT = 5,
    AUDIO_CLIENT_EVENT_DISCONNECT_NORMAL = 6,
    AUDIO_CLIENT_EVENT_DISCONNECT_ABNORMAL = 7,
    AUDIO_CLIENT_EVENT_RECONNECTING = 8,
    AUDIO_CLIENT_EVENT_CONNECTING = 9,
    AUDIO_CLIENT_EVENT_CONNECTED = 10,
    AUDIO_CLIENT_EVENT_QUALITY = 11,
};

// Device-layer states (snd_state).
enum {
    AUDIO_CLIENT_SND_ACTIVE = 0,
    AUDIO_CLIENT_SND_RESTART = 1,
    AUDIO_CLIENT_SND_INACTIVE = 2,
    AUDIO_CLIENT_SND_INTERRUPTED = 3,
    AUDIO_CLIENT_SND_FAILED = 4,
};

// Poly modes.
enum {
    AUDIO_CLIENT_POLY_OFF = 0,
    AUDIO_CLIENT_POLY_BRAIN_ACCEPT = 1,
    AUDIO_CLIENT_POLY_BRAIN_SERVING = 2,
    AUDIO_CLIENT_POLY_CLIENT = 3,
};

// Status codes.
enum {
    AUDIO_CLIENT_OK = 0,
    AUDIO_CLIENT_ERR_ARGUMENT = 1,
    AUDIO_CLIENT_ERR_NO_MEMORY = 2,
    AUDIO_CLIENT_ERR_SND_INIT = 4,
    AUDIO_CLIENT_ERR_MIC_REFUSED = 7,
    AUDIO_CLIENT_ERR_SND_PARAM = 9,
    AUDIO_CLIENT_ERR_ALREADY_STARTED = 15,
    AUDIO_CLIENT_ERR_STOPPING = 16,
    AUDIO_CLIENT_ERR_NO_SESSION = 17,
    AUDIO_CLIENT_ERR_MEDIA_STREAM = 18,
    AUDIO_CLIENT_ERR_UI_BRIDGE_CREATE = 20,
    AUDIO_CLIENT_ERR_UI_BRIDGE_START = 21,
    AUDIO_CLIENT_ERR_NOT_SUPPORTED = 23,
    AUDIO_CLIENT_ERR_DEVICE_LIST = 26,
    AUDIO_CLIENT_ERR_BUFFER_TOO_SMALL = 29,
    AUDIO_CLIENT_ERR_MISSING_ARGUMENT = 37,
    AUDIO_CLIENT_ERR_NO_EVENT_MANAGER = 43,
    AUDIO_CLIENT_ERR_LOCAL_ADDRESSES = 45,
    AUDIO_CLIENT_ERR_INAPPROPRIATE_STATE = 51,
    AUDIO_CLIENT_ERR_LOCK = 58,
    AUDIO_CLIENT_ERR_DEVICE = 67,
    AUDIO_CLIENT_ERR_ROUTE_REFUSED = 68,
};

// Statuses reported with a state.
enum {
    AUDIO_CLIENT_STATUS_POOR_CONNECTION = 59,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP = 60,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_301 = 61,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_500 = 62,
    AUDIO_CLIENT_STATUS_REFUSED = 63,
    AUDIO_CLIENT_STATUS_AT_CAPACITY = 64,
    AUDIO_CLIENT_STATUS_POLY_FAILED = 66,
    AUDIO_CLIENT_STATUS_MIC_FAILURE = 67,
    AUDIO_CLIENT_STATUS_SERVER_HANGUP_302 = 69,
    AUDIO_CLIENT_STATUS_PROXY_AUTH = 76,
};

enum {
    AUDIO_CLIENT_PING_RING = 100,
    AUDIO_CLIENT_POLY_LOG_MAX = 1024,
};

// Called on the event manager's thread for events 1..3 with the device of the device layer.
using audio_client_device_cb = void (*)(audio_client_s* client, int32_t event, const snd_device_s* device,
                                        void* user_data);

struct audio_client_ping {
    uint16_t id;
    int64_t time; // microseconds
};

struct audio_client_s {
    qlog_logger* logger = nullptr;
    audio_client_parts parts = {};
    snd_s* snd = nullptr;
    struct mic_stream* mic_stream = nullptr;
    struct media_stream* media_stream = nullptr;
    struct spk_stream* spk_stream = nullptr;
    std::mutex spk_stream_mutex;
    client_stats* stats = nullptr;
    audio_cues* cues = nullptr;
    struct ui_bridge* ui_bridge = nullptr;
    audio_client_session* session = nullptr;
    std::recursive_mutex session_mutex;
    std::recursive_mutex snd_mutex;
    std::atomic<uint8_t> stopping{0};
    value_exchange clock_offset;
    value_exchange server_time_offset;
    value_exchange poly_playout_delay;
    std::atomic<double> extra_delay{0};
    std::atomic<int32_t> frames_lost{0};
    audio_client_ping ping_ring[AUDIO_CLIENT_PING_RING] = {};
    int32_t ping_ring_write = 0;
    int32_t ping_ring_read = 0;
    int64_t round_trip_time = 0;
    std::atomic<int32_t> poly_mode{0};
    uint8_t poly_mode_forced = 0;
    qrp::PolyMessage* poly_candidates = nullptr;
    uint32_t poly_candidates_call_id = 0;
    uint8_t last_session_without_audio = 0;
    int32_t snd_service = 0;
    std::atomic<int32_t> snd_state{0};
    vqe2_metrics metrics = {};
    std::mutex metrics_mutex;
    media_context_s* media_context = nullptr;
    struct event_manager* event_manager = nullptr;
    std::atomic<int32_t> state{0};
    // Counts cleared sessions, so that events a cleared session's streams posted are not applied
    // to the next one. Changed together with the state, under state_mutex.
    std::atomic<uint64_t> session_generation{0};
    std::mutex state_mutex;
    bool socket_layer = false; // the socket layer was taken at creation
};

// Counted process-wide set-up of the runtime, TLS and transports: 0, or 1 when the first call
// fails (what it took is given back). The last terminate undoes it.
int audio_client_global_initialize();
void audio_client_global_terminate();

// A handle in *out with the product's parts: 0, or 1 (printed or logged).
int audio_client_create(audio_client_s** out, qlog_logger_callback log_callback, void* log_user_data);
// The same with the given parts (none of the table pointers may be absent for a part to exist).
int audio_client_create_with(audio_client_s** out, qlog_logger_callback log_callback, void* log_user_data,
                             const audio_client_parts* parts);
// Clears any session and frees everything; none is ignored.
void audio_client_destroy(audio_client_s* client);
qlog_logger* audio_client_get_logger(audio_client_s* client);

// Sessions: 0; 37 for none; 15 with a session; 51 from a state that does not allow it; else the
// failing step's status (the session is then cleared).
int audio_client_start_session(audio_client_s* client, const audio_client_session* session);
// 0 or the UI bridge's (else the media stream's) stop status; 17 without a session; 16 while a
// stop is in progress.
int audio_client_stop_session(audio_client_s* client);

// Media control during a session.
int audio_client_set_mic_mute(audio_client_s* client, uint8_t mute);
bool audio_client_is_mic_muted(audio_client_s* client);
void audio_client_set_presenter(audio_client_s* client, uint8_t presenter);
int audio_client_set_rumble_strips(audio_client_s* client, uint8_t enable);
bool audio_client_is_rumble_strips_enabled(audio_client_s* client);
void audio_client_mark_cant_hear(audio_client_s* client);
int audio_client_set_mic_codec(audio_client_s* client, int32_t codec);
int audio_client_set_spk_codec(audio_client_s* client, int32_t codec);
// The speaker route: -1 for none, without a speaker stream or when the lock cannot be taken.
int32_t get_spk_route(audio_client_s* client);
// 0 (also without a speaker stream); 68 when the stream refuses the route; 58 when the lock
// cannot be taken; 1 for none.
int set_spk_route(audio_client_s* client, int32_t route);
bool audio_client_is_speaker_on(audio_client_s* client);
int audio_client_set_speaker_on(audio_client_s* client, uint8_t enable);
bool audio_client_is_bluetooth_on(audio_client_s* client);
int audio_client_set_bluetooth_on(audio_client_s* client, uint8_t enable);

// Cues: 1 for none or without a cue player, else the player's status.
int audio_client_preload_cues(audio_client_s* client, const char* folder);
int audio_client_play_cue(audio_client_s* client, int32_t cue_id, uint8_t loop, uint8_t retrigger);
int audio_client_stop_cue(audio_client_s* client, int32_t cue_id);

// Devices.
int audio_client_get_devices(audio_client_s* client, snd_device_list** out);
void audio_client_free_devices(audio_client_s* client, snd_device_list* list);
int audio_client_get_mic_device(audio_client_s* client, char* buffer, size_t length);
int audio_client_get_spk_device(audio_client_s* client, char* buffer, size_t length);
int audio_client_set_devices(audio_client_s* client, const char* mic_id, const char* spk_id);
int audio_client_recreate_snd(audio_client_s* client);
int audio_client_set_device_listener(audio_client_s* client, audio_client_device_cb callback, void* user_data);
void audio_client_log_devices(audio_client_s* client, const snd_device_list* list);

// Poly mode.
int32_t audio_client_get_poly_mode(audio_client_s* client);
void audio_client_set_poly_mode(audio_client_s* client, int32_t mode);
void audio_client_force_poly_mode(audio_client_s* client, int32_t mode);
// The handle takes ownership of the message (none clears).
void audio_client_set_poly_candidates(audio_client_s* client, qrp::PolyMessage* candidates);

// Names: "unknown" outside the tables; the state value is -1 outside 0..8.
const char* audio_client_state_name(int32_t state);
int32_t audio_client_state_value(int32_t state);
const char* audio_client_event_name(int32_t event);
const char* audio_client_transport_mode_name(int32_t mode);

// Services to the other parts of the engine.
int audio_client_lock_session(audio_client_s* client);
void audio_client_unlock_session(audio_client_s* client);
int audio_client_lock_spk_stream(audio_client_s* client);
void audio_client_unlock_spk_stream(audio_client_s* client);
// The device layer, made first when there is none; none when that fails.
snd_s* audio_client_get_snd(audio_client_s* client);
// The device layer's operations (none without a device layer part).
const snd_interface* audio_client_get_snd_interface(audio_client_s* client);
// Lists the devices of the existing device layer without making one: 0; 42 without a device
// layer; 26 when listing fails.
int audio_client_list_snd_devices(audio_client_s* client, snd_device_list** out);
int32_t audio_client_get_snd_state(audio_client_s* client);
// Compare-and-swap: true when the state was `expected` and is now `value`; *found gets the state
// seen.
bool audio_client_swap_snd_state(audio_client_s* client, int32_t expected, int32_t value, int32_t* found);
// 1 is stored only over 0; any other value always.
void audio_client_set_snd_state(audio_client_s* client, int32_t value);
int32_t audio_client_get_state(audio_client_s* client);
// The session generation an event posted now belongs to.
uint64_t audio_client_get_session_generation(audio_client_s* client);
// Sets the state for an event of the given session generation: false (and nothing changes) when
// that session has been cleared since.
bool audio_client_set_state_of(audio_client_s* client, uint64_t generation, int32_t state);
bool audio_client_is_session_active(audio_client_s* client);
// The session copy; read it only under the session lock.
audio_client_session* audio_client_get_session(audio_client_s* client);
client_stats* audio_client_get_stats(audio_client_s* client);
audio_cues* audio_client_get_cues(audio_client_s* client);
media_context_s* audio_client_get_media_context(audio_client_s* client);
event_manager* audio_client_get_event_manager(audio_client_s* client);
// A copy of the latest metrics record: 0, or 1 for none.
int audio_client_get_vqe2_metrics(audio_client_s* client, vqe2_metrics* out);
int32_t audio_client_get_mic_level(audio_client_s* client);
int32_t audio_client_get_mic_gap_count(audio_client_s* client);
void audio_client_set_extra_delay(audio_client_s* client, double delay);
double audio_client_get_extra_delay(audio_client_s* client);
void audio_client_set_frames_lost(audio_client_s* client, int32_t frames);
int32_t audio_client_get_frames_lost(audio_client_s* client);
void audio_client_record_ping(audio_client_s* client, uint16_t id, int64_t time);
// The round trip of the newest ping with the low 16 bits of the id since the last match, or 0.
int64_t audio_client_match_pong(audio_client_s* client, uint32_t id, int64_t now);
int64_t audio_client_get_round_trip_time(audio_client_s* client);
void audio_client_reset_round_trip(audio_client_s* client);
// With b not 0, publishes b - a as the clock offset and returns it; else returns 0.
double audio_client_set_clock_offset(audio_client_s* client, double a, double b);
// x plus or minus the latest clock offset; 0 while that is 0.
double audio_client_add_clock_offset(audio_client_s* client, double x);
double audio_client_sub_clock_offset(audio_client_s* client, double x);
void audio_client_put_server_time_offset(audio_client_s* client, double offset);
double audio_client_take_server_time_offset(audio_client_s* client);
void audio_client_put_poly_playout_delay(audio_client_s* client, double delay);
double audio_client_get_poly_playout_delay(audio_client_s* client);
