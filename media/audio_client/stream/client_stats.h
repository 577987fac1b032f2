#pragma once

// client_stats: the up to 38 numeric statistics of a session (keys 0..37) that the streams set
// and that the microphone stream sends to the server once a second as ClientStatsMessage
// records. A collection lists the keys set since the previous one whose value changed, and keeps
// sending a changed value for ten collections running (each time the key is set again), then no
// more until it changes.
//
// Threads: values are set from the media stream thread; client_stats_lock and
// client_stats_unlock guard a collection that another thread could overlap. The records a
// collection returns belong to the object and stay valid until the next collection.

#include "media/audio_client/wire/rt_message.pb.h"

#include <cstdint>
#include <mutex>

enum {
    CLIENT_STATS_KEYS = 38,
    CLIENT_STATS_REPEATS = 10,
};

struct client_stats {
    int (*init)(client_stats* stats);
    int (*set)(client_stats* stats, uint32_t key, float value);
    void (*lock)(client_stats* stats);
    void (*unlock)(client_stats* stats);
    qrp::ClientStatsMessage** (*collect)(client_stats* stats, int32_t* count, uint64_t time);
    int (*reset)(client_stats* stats);
    void (*destroy)(client_stats* stats);

    float current[CLIENT_STATS_KEYS];
    float last_sent[CLIENT_STATS_KEYS];
    int32_t repeats[CLIENT_STATS_KEYS];
    uint64_t mask; // keys set since the last collection
    qrp::ClientStatsMessage records[CLIENT_STATS_KEYS];
    qrp::ClientStatsMessage* filled[CLIENT_STATS_KEYS];
    std::recursive_mutex mutex;
};

// 0 with a new object (not yet initialised) in *out; 1 when memory is short or out is none.
int client_stats_create(client_stats** out);
// Prepares the records and resets: 0, or 1 for none.
int client_stats_init(client_stats* stats);
// 0, or 1 for a key above 37 (nothing changes).
int client_stats_set(client_stats* stats, uint32_t key, float value);
void client_stats_lock(client_stats* stats);
void client_stats_unlock(client_stats* stats);
// The records of this collection in key order, their number in *count; none when it is 0. Only
// the first record carries the time.
qrp::ClientStatsMessage** client_stats_collect(client_stats* stats, int32_t* count, uint64_t time);
// Values 0, last sent values the largest float (every value counts as changed), no repeats,
// nothing set: 0.
int client_stats_reset(client_stats* stats);
void client_stats_destroy(client_stats* stats);

// The wire tag of a key: k + 1 for 0..9, k + 2 for 10..17, k + 3 for 18..37; 0 for other keys.
uint32_t client_stats_tag(uint32_t key);
