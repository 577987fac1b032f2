#pragma once

// audio_client: the audio engine's handle and its public functions. One handle per process
// holds the logger, the device layer, the streams of a running session, the statistics, the UI
// bridge, the cue player, the event manager and a reference to the shared media context. A
// session start copies the application's audio_client_session, builds the device layer and the
// three streams and starts the media stream thread; the client state (0..8) changes only on the
// event manager's thread and reaches the application through the session's state callback.
//
// The streams never call the handle: they share its stream context (stream/stream_context.h),
// which the handle fills when it is made and whose host side it implements; the event manager
// reaches the handle only through its event_manager_host, which the handle implements as well.
//
// Threads and locks: start, stop, device and route operations run on the application's thread;
// the stream and event services are also called from the media stream thread, the device threads
// and the event manager's thread. The
// session lock guards the session copy (the state callback runs under it); the speaker-stream
// lock guards the speaker stream and its route; the device-layer lock guards the device layer's
// life. The session lock is never taken while either of the other two is held, so a state
// callback may read and list the devices. Timing values pass between threads through the stream
// context's lock-free exchanges. Every failure is a status with one log line; nothing raises. The session token and
// the poly candidates' tokens are never logged.

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/engine/audio_client_parts.h"
#include "media/audio_client/engine/audio_client_session.h"
#include "media/audio_client/engine/event_manager.h"
#include "media/audio_client/stream/stream_context.h"
#include "media/audio_client/stream/stream_types.h"
#include "media/audio_client/vqe/vqe2_metrics.h"

#include <atomic>
#include <cstdint>
#include <memory>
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

// Called on the event manager's thread for events 1..3 with the device of the device layer.
using audio_client_device_cb = void (*)(audio_client_s* client, int32_t event, const snd_device_s* device,
                                        void* user_data);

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
    // What the streams share with the handle (device-layer state, poly mode, timing values), and
    // the handle's side of it and of the event manager.
    stream_context streams;
    std::unique_ptr<stream_host> stream_services;
    std::unique_ptr<event_manager_host> event_services;
    uint8_t poly_mode_forced = 0;
    qrp::PolyMessage* poly_candidates = nullptr;
    uint32_t poly_candidates_call_id = 0;
    uint8_t last_session_without_audio = 0;
    int32_t snd_service = 0;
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

const char* audio_client_transport_mode_name(int32_t mode);

// Services to the application's side and the tests.
// The device layer, made first when there is none; none when that fails.
snd_s* audio_client_get_snd(audio_client_s* client);
// The device layer's operations (none without a device layer part).
const snd_interface* audio_client_get_snd_interface(audio_client_s* client);
int32_t audio_client_get_state(audio_client_s* client);
bool audio_client_is_session_active(audio_client_s* client);
client_stats* audio_client_get_stats(audio_client_s* client);
audio_cues* audio_client_get_cues(audio_client_s* client);
media_context_s* audio_client_get_media_context(audio_client_s* client);
event_manager* audio_client_get_event_manager(audio_client_s* client);
