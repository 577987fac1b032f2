/*
 * Keeps the latest value of each numeric statistic and turns those worth sending into wire
 * records. Setting a key stores its value and raises its bit in the mask; a collection walks the
 * raised bits, compares each value with the last one sent and fills reused records from the front
 * of an array. Setting, collecting and resetting share one recursive mutex, and initialisation
 * must come before the first value is set.
 */
#include "media/audio_client/stream/client_stats.h"

#include <cfloat>
#include <new>

// Tags 11 and 20 are left out: key 9 gives 10 but key 10 gives 12, and key 17 gives 19 but key 18
// gives 21, up to 40 for key 37.
uint32_t client_stats_tag(uint32_t key)
{
    if (key < 10)
        return key + 1;
    if (key < 18)
        return key + 2;
    if (key < CLIENT_STATS_KEYS)
        return key + 3;
    return 0;
}

int client_stats_create(client_stats** out)
{
    if (!out)
        return 1;
    client_stats* stats = new (std::nothrow) client_stats();
    *out = stats;
    if (!stats)
        return 1;
    stats->init = client_stats_init;
    stats->set = client_stats_set;
    stats->lock = client_stats_lock;
    stats->unlock = client_stats_unlock;
    stats->collect = client_stats_collect;
    stats->reset = client_stats_reset;
    stats->destroy = client_stats_destroy;
    return 0;
}

int client_stats_init(client_stats* stats)
{
    if (!stats)
        return 1;
    for (int key = 0; key < CLIENT_STATS_KEYS; ++key) {
        stats->records[key].Clear();
        stats->filled[key] = nullptr;
    }
    return client_stats_reset(stats);
}

int client_stats_set(client_stats* stats, uint32_t key, float value)
{
    if (!stats || key >= CLIENT_STATS_KEYS)
        return 1;
    // The mutex is recursive, so a thread already holding client_stats_lock can still get in here.
    std::lock_guard<std::recursive_mutex> lock(stats->mutex);
    stats->current[key] = value;
    stats->mask |= uint64_t{1} << key;
    return 0;
}

void client_stats_lock(client_stats* stats)
{
    if (stats)
        stats->mutex.lock();
}

void client_stats_unlock(client_stats* stats)
{
    if (stats)
        stats->mutex.unlock();
}

qrp::ClientStatsMessage** client_stats_collect(client_stats* stats, int32_t* count, uint64_t time)
{
    if (count)
        *count = 0;
    if (!stats || !count)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(stats->mutex);
    int32_t filled = 0;
    for (uint32_t key = 0; key < CLIENT_STATS_KEYS; ++key) {
        const uint64_t bit = uint64_t{1} << key;
        if (!(stats->mask & bit))
            continue;
        // A change refills the count to ten and this record uses one, so nine more unchanged sends
        // can follow before the key is passed over.
        if (stats->current[key] != stats->last_sent[key]) {
            stats->last_sent[key] = stats->current[key];
            stats->repeats[key] = CLIENT_STATS_REPEATS;
        } else if (stats->repeats[key] <= 0) {
            continue;
        }
        --stats->repeats[key];
        qrp::ClientStatsMessage& record = stats->records[filled];
        record.Clear();
        if (filled == 0)
            record.set_time(time);
        record.set_tag(client_stats_tag(key));
        record.set_value(stats->current[key]);
        stats->filled[filled++] = &record;
        stats->mask &= ~bit;
    }
    *count = filled;
    return filled ? stats->filled : nullptr;
}

int client_stats_reset(client_stats* stats)
{
    if (!stats)
        return 1;
    std::lock_guard<std::recursive_mutex> lock(stats->mutex);
    for (int key = 0; key < CLIENT_STATS_KEYS; ++key) {
        stats->current[key] = 0;
        // A first value of 0 must also differ from the last one sent, so this cannot start at 0.
        stats->last_sent[key] = FLT_MAX;
        stats->repeats[key] = 0;
    }
    stats->mask = 0;
    return 0;
}

void client_stats_destroy(client_stats* stats)
{
    delete stats;
}
