#pragma once

// stream_context: what the streams of an audio client share with the client that runs them, so
// that a stream never calls back into the client handle. The handle owns one context for its
// life and fills it when it is made: the logger, the device layer's operations, the statistics,
// the cue player, the shared media context and the host below; each stream borrows it. The
// context carries the values that pass between the streams' threads and the client: the device
// layer's state and the poly mode (atomics), the extra delay and the lost-frame count (atomics),
// the clock offset, the server time offset and the poly playout delay (lock-free exchanges, one
// writer thread and one reader thread each), and the ping ring and round trip, which only the
// media stream thread touches. The values outlive a session, as the handle's own state does.
//
// What only the client can do goes through stream_host, which the handle implements: make its
// device layer, read its microphone stream, post an event to its event manager, keep the poly
// candidates, switch poly mode and rebuild its device layer. Every function takes a context that
// may be absent and then answers what it would for an idle client; nothing here logs.
//
// A rebuild queued to the main queue does not hold the context: it carries a number that it looks
// up when it runs, and once the owner retired the context (before freeing it) the work finds
// nothing and does nothing. Retiring waits for a rebuild that is running and forgets the queued
// ones, so that work the main queue drops costs nothing past the context's life.

#include "media/audio_client/base/value_exchange.h"
#include "media/audio_client/stream/stream_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct audio_client_s;
struct audio_cues;
struct client_stats;
struct media_context_s;
struct qlog_logger;
struct snd_interface;
struct snd_s;
struct vqe2_metrics;
namespace qrp {
class PolyMessage;
}

// The client's side of the context. Called from the streams' threads (the media stream thread,
// the device threads); an implementation takes its own locks.
class stream_host {
public:
    virtual ~stream_host() = default;
    // The device layer, made first when there is none; none when that fails.
    virtual snd_s* snd() = 0;
    // The microphone stream's level (-255 without one) and its gap count (0 without one).
    virtual int32_t mic_level() = 0;
    virtual int32_t mic_gap_count() = 0;
    // Posts a media stream event (4..11) with its status to the client's event manager: 0, or the
    // event manager's status.
    virtual int post_event(int32_t event, int32_t value) = 0;
    // Takes ownership of the message (none clears).
    virtual void set_poly_candidates(qrp::PolyMessage* candidates) = 0;
    // A copy of the latest voice-processing metrics: 0, or 1 for none.
    virtual int metrics(vqe2_metrics* out) = 0;
    // Sets the poly mode (logged).
    virtual void set_poly_mode(int32_t mode) = 0;
    // Rebuilds the device layer and reopens the streams' devices: 0 or the client's status.
    virtual int recreate_snd() = 0;
};

struct stream_context_target;

struct stream_context_ping {
    uint16_t id;
    int64_t time; // microseconds
};

struct stream_context {
    qlog_logger* logger = nullptr;
    // Handed to the device layer's open calls as their client; never called here.
    audio_client_s* owner = nullptr;
    const snd_interface* snd_api = nullptr;
    client_stats* stats = nullptr;
    audio_cues* cues = nullptr;
    media_context_s* media_context = nullptr;
    stream_host* host = nullptr;

    std::atomic<int32_t> snd_state{0};
    std::atomic<int32_t> poly_mode{0};
    std::atomic<double> extra_delay{0};
    std::atomic<int32_t> frames_lost{0};
    value_exchange clock_offset;
    value_exchange server_time_offset;
    value_exchange poly_playout_delay;
    stream_context_ping ping_ring[AUDIO_CLIENT_PING_RING] = {};
    int32_t ping_ring_write = 0;
    int32_t ping_ring_read = 0;
    int64_t round_trip_time = 0;
    // What queued rebuilds find the context through; only the functions below touch these.
    std::shared_ptr<stream_context_target> queue_target;
    bool retired = false;
};

// The main-queue dispatcher the rebuild is queued with (media_stream_set_main_queue).
using stream_context_dispatch = int (*)(void (*work)(void* work_data), void* work_data, void* user_data);
// Called on the main queue after a queued rebuild with its status.
using stream_context_rebuilt = void (*)(stream_context* context, int status);

// Sets up the exchanges and the poly mode (off); the pointers stay as they are.
void stream_context_init(stream_context* context);

qlog_logger* stream_context_get_logger(const stream_context* context);
audio_client_s* stream_context_get_owner(const stream_context* context);
const snd_interface* stream_context_get_snd_interface(const stream_context* context);
client_stats* stream_context_get_stats(const stream_context* context);
audio_cues* stream_context_get_cues(const stream_context* context);
media_context_s* stream_context_get_media_context(const stream_context* context);

// Through the host: none, -255, 0, 43 (no event manager), nothing, 1 without a host.
snd_s* stream_context_get_snd(const stream_context* context);
int32_t stream_context_get_mic_level(const stream_context* context);
int32_t stream_context_get_mic_gap_count(const stream_context* context);
int stream_context_post_event(const stream_context* context, int32_t event, int32_t value);
// Without a host the message is freed.
void stream_context_set_poly_candidates(const stream_context* context, qrp::PolyMessage* candidates);
int stream_context_get_vqe2_metrics(const stream_context* context, vqe2_metrics* out);
void stream_context_set_poly_mode(const stream_context* context, int32_t mode);
int stream_context_recreate_snd(const stream_context* context);
// Queues stream_context_recreate_snd for the context with the dispatcher, then `done` (none: no
// call): 0; 1 without a context or a dispatcher, or when the dispatcher refuses. Once the context
// is retired nothing is queued (0). A queued rebuild that runs after that does nothing.
int stream_context_queue_recreate_snd(stream_context* context, stream_context_dispatch dispatch, void* queue_data,
                                      stream_context_rebuilt done);
// Ends the context's queued work before its owner frees it: waits for a rebuild that runs (never
// call it from one) and makes later ones do nothing. Calling it again does nothing.
void stream_context_retire(stream_context* context);

// The device layer's state: AUDIO_CLIENT_SND_FAILED without a context.
int32_t stream_context_get_snd_state(const stream_context* context);
// Compare-and-swap: true when the state was `expected` and is now `value`; *found gets the state
// seen.
bool stream_context_swap_snd_state(stream_context* context, int32_t expected, int32_t value, int32_t* found);
// 1 (restart) is stored only over 0 (active); any other value always.
void stream_context_set_snd_state(stream_context* context, int32_t value);
int32_t stream_context_get_poly_mode(const stream_context* context);

void stream_context_set_extra_delay(stream_context* context, double delay);
double stream_context_get_extra_delay(const stream_context* context);
void stream_context_set_frames_lost(stream_context* context, int32_t frames);
int32_t stream_context_get_frames_lost(const stream_context* context);

// The media stream thread's ping ring.
void stream_context_record_ping(stream_context* context, uint16_t id, int64_t time);
// The round trip of the newest ping with the low 16 bits of the id since the last match, or 0.
int64_t stream_context_match_pong(stream_context* context, uint32_t id, int64_t now);
int64_t stream_context_get_round_trip_time(const stream_context* context);
void stream_context_reset_round_trip(stream_context* context);

// With b not 0, publishes b - a as the clock offset and returns it; else returns 0.
double stream_context_set_clock_offset(stream_context* context, double a, double b);
// x plus or minus the latest clock offset; 0 while that is 0.
double stream_context_add_clock_offset(stream_context* context, double x);
double stream_context_sub_clock_offset(stream_context* context, double x);
void stream_context_put_server_time_offset(stream_context* context, double offset);
double stream_context_take_server_time_offset(stream_context* context);
void stream_context_put_poly_playout_delay(stream_context* context, double delay);
double stream_context_get_poly_playout_delay(stream_context* context);
