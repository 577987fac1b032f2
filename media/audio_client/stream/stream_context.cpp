/*
 * Implements the state a client shares with its streams: getters, calls passed to the host, atomic
 * and exchanged values, a ping ring, and device layer rebuilds that run later through a
 * dispatcher. A queued rebuild travels as a number; when it runs, it looks up its job in a
 * process-wide table, locks the job's target and finds the context there, or none after
 * retirement. The table's mutex also guards each context's retired flag and target pointer, and is
 * released before a target's mutex is taken.
 */
#include "media/audio_client/stream/stream_context.h"

#include "media/audio_client/wire/poly_message.h"

#include <map>
#include <memory>
#include <mutex>

// The context as queued work sees it: none once retired. The mutex is held while a rebuild runs.
struct stream_context_target {
    std::mutex mutex;
    stream_context* context = nullptr;
};

namespace {

// One queued rebuild's job, by its number, until it runs or its context is retired.
struct QueuedJob {
    // Shared with the context, so the target and its mutex stay alive for a job after the context
    // has let go of them.
    std::shared_ptr<stream_context_target> target;
    stream_context_rebuilt done = nullptr;
};

struct QueuedJobs {
    std::mutex mutex;
    std::map<uint64_t, QueuedJob> jobs; // under mutex
    uint64_t last = 0;                  // under mutex
};

// Never destroyed: a handle freed during the process's exit still retires its context.
QueuedJobs& queued()
{
    static auto* jobs = new QueuedJobs;
    return *jobs;
}

void runQueuedRecreate(void* work_data)
{
    QueuedJobs& all = queued();
    QueuedJob job;
    {
        // Held only to take the job out. Were it held through the rebuild, a done callback that
        // queues another one would lock it twice.
        std::lock_guard lock(all.mutex);
        const auto found = all.jobs.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(work_data)));
        // The job is gone when its context was retired before the work ran.
        if (found == all.jobs.end())
            return;
        // Taking the job out of the table means one number runs at most one rebuild.
        job = std::move(found->second);
        all.jobs.erase(found);
    }
    // Held until the done callback returns, so a retiring owner can't free the context under
    // either call.
    std::lock_guard lock(job.target->mutex);
    stream_context* context = job.target->context;
    // Retirement can fall between the table lookup and this lock, so the context is checked again
    // here.
    if (!context)
        return;
    const int status = stream_context_recreate_snd(context);
    if (job.done)
        job.done(context, status);
}

} // namespace

void stream_context_init(stream_context* context)
{
    if (!context)
        return;
    value_exchange_init(&context->clock_offset);
    value_exchange_init(&context->server_time_offset);
    value_exchange_init(&context->poly_playout_delay);
    context->poly_mode.store(AUDIO_CLIENT_POLY_OFF);
}

qlog_logger* stream_context_get_logger(const stream_context* context)
{
    return context ? context->logger : nullptr;
}

audio_client_s* stream_context_get_owner(const stream_context* context)
{
    return context ? context->owner : nullptr;
}

const snd_interface* stream_context_get_snd_interface(const stream_context* context)
{
    return context ? context->snd_api : nullptr;
}

client_stats* stream_context_get_stats(const stream_context* context)
{
    return context ? context->stats : nullptr;
}

audio_cues* stream_context_get_cues(const stream_context* context)
{
    return context ? context->cues : nullptr;
}

media_context_s* stream_context_get_media_context(const stream_context* context)
{
    return context ? context->media_context : nullptr;
}

snd_s* stream_context_get_snd(const stream_context* context)
{
    return context && context->host ? context->host->snd() : nullptr;
}

int32_t stream_context_get_mic_level(const stream_context* context)
{
    return context && context->host ? context->host->mic_level() : -255;
}

int32_t stream_context_get_mic_gap_count(const stream_context* context)
{
    return context && context->host ? context->host->mic_gap_count() : 0;
}

int stream_context_post_event(const stream_context* context, int32_t event, int32_t value)
{
    return context && context->host ? context->host->post_event(event, value) : AUDIO_CLIENT_ERR_NO_EVENT_MANAGER;
}

void stream_context_set_poly_candidates(const stream_context* context, qrp::PolyMessage* candidates)
{
    if (context && context->host)
        context->host->set_poly_candidates(candidates);
    else
        poly_message_free(candidates);
}

int stream_context_get_vqe2_metrics(const stream_context* context, vqe2_metrics* out)
{
    return context && context->host ? context->host->metrics(out) : 1;
}

void stream_context_set_poly_mode(const stream_context* context, int32_t mode)
{
    if (context && context->host)
        context->host->set_poly_mode(mode);
}

int stream_context_recreate_snd(const stream_context* context)
{
    return context && context->host ? context->host->recreate_snd() : AUDIO_CLIENT_ERR_ARGUMENT;
}

int32_t stream_context_get_snd_state(const stream_context* context)
{
    return context ? context->snd_state.load() : AUDIO_CLIENT_SND_FAILED;
}

bool stream_context_swap_snd_state(stream_context* context, int32_t expected, int32_t value, int32_t* found)
{
    if (!context)
        return false;
    // A failed exchange writes the real state into this variable and a successful one leaves it as
    // expected, so it is right to report in both cases. With state 2 and expected 0, the call
    // returns false and reports 2.
    int32_t seen = expected;
    bool swapped = context->snd_state.compare_exchange_strong(seen, value);
    if (found)
        *found = seen;
    return swapped;
}

void stream_context_set_snd_state(stream_context* context, int32_t value)
{
    if (!context)
        return;
    if (value == AUDIO_CLIENT_SND_RESTART) {
        int32_t expected = AUDIO_CLIENT_SND_ACTIVE;
        // One atomic step, so a state that another thread sets meanwhile is not overwritten. A
        // restart asked for in any other state is dropped without notice.
        context->snd_state.compare_exchange_strong(expected, value);
    } else {
        context->snd_state.store(value);
    }
}

int32_t stream_context_get_poly_mode(const stream_context* context)
{
    return context ? context->poly_mode.load() : AUDIO_CLIENT_POLY_OFF;
}

void stream_context_set_extra_delay(stream_context* context, double delay)
{
    if (context)
        context->extra_delay.store(delay);
}

double stream_context_get_extra_delay(const stream_context* context)
{
    return context ? context->extra_delay.load() : 0.0;
}

void stream_context_set_frames_lost(stream_context* context, int32_t frames)
{
    if (context)
        context->frames_lost.store(frames);
}

int32_t stream_context_get_frames_lost(const stream_context* context)
{
    return context ? context->frames_lost.load() : 0;
}

void stream_context_record_ping(stream_context* context, uint16_t id, int64_t time)
{
    if (!context)
        return;
    // The write index names the next slot to fill; matching walks up to it but does not include
    // it.
    context->ping_ring[context->ping_ring_write] = {id, time};
    context->ping_ring_write = (context->ping_ring_write + 1) % AUDIO_CLIENT_PING_RING;
}

int64_t stream_context_match_pong(stream_context* context, uint32_t id, int64_t now)
{
    if (!context)
        return 0;
    // Pings are stored with 16-bit ids, so an id of 65541 matches ping 5.
    const uint16_t wanted = static_cast<uint16_t>(id & 0xffff);
    int64_t found = 0;
    // Goes on after a hit so that the newest ping with this id wins. The read index moves to the
    // matched ping, not past it, which leaves older pings out of later searches. With pings 5, 6
    // and 7 sent at 1000, 2000 and 3000, a pong for 6 at 3600 gives 1600, and a later pong for 5
    // gives 0.
    for (int32_t i = context->ping_ring_read; i != context->ping_ring_write; i = (i + 1) % AUDIO_CLIENT_PING_RING) {
        if (context->ping_ring[i].id == wanted) {
            found = now - context->ping_ring[i].time;
            context->round_trip_time = found;
            context->ping_ring_read = i;
        }
    }
    return found;
}

int64_t stream_context_get_round_trip_time(const stream_context* context)
{
    return context ? context->round_trip_time : 0;
}

void stream_context_reset_round_trip(stream_context* context)
{
    if (!context)
        return;
    context->round_trip_time = 0;
    // Equal indexes make the ring empty for matching; the old entries stay in place but are not
    // reached.
    context->ping_ring_write = 0;
    context->ping_ring_read = 0;
}

double stream_context_set_clock_offset(stream_context* context, double a, double b)
{
    // A b of 0 counts as no time: nothing is published and the earlier offset stays in force.
    if (!context || b == 0)
        return 0;
    // With a 100.0 and b 100.5 the offset is 0.5, so adding turns 200.0 into 200.5 and subtracting
    // turns it back.
    value_exchange_publish(&context->clock_offset, b - a);
    return b - a;
}

double stream_context_add_clock_offset(stream_context* context, double x)
{
    double v = context ? value_exchange_read(&context->clock_offset) : 0;
    // An offset of 0 means none is known, so the answer is 0 and not x unchanged.
    return v == 0 ? 0 : x + v;
}

double stream_context_sub_clock_offset(stream_context* context, double x)
{
    double v = context ? value_exchange_read(&context->clock_offset) : 0;
    return v == 0 ? 0 : x - v;
}

void stream_context_put_server_time_offset(stream_context* context, double offset)
{
    if (context)
        value_exchange_publish(&context->server_time_offset, offset);
}

double stream_context_take_server_time_offset(stream_context* context)
{
    return context ? value_exchange_take(&context->server_time_offset) : 0;
}

void stream_context_put_poly_playout_delay(stream_context* context, double delay)
{
    if (context)
        value_exchange_publish(&context->poly_playout_delay, delay);
}

double stream_context_get_poly_playout_delay(stream_context* context)
{
    return context ? value_exchange_read(&context->poly_playout_delay) : 0;
}

int stream_context_queue_recreate_snd(stream_context* context, stream_context_dispatch dispatch, void* queue_data,
                                      stream_context_rebuilt done)
{
    if (!context || !dispatch)
        return 1;
    QueuedJobs& all = queued();
    uint64_t id;
    {
        // The retired check and the insertion share one lock, so a concurrent retirement either
        // stops this job here or finds it in the table and erases it.
        std::lock_guard lock(all.mutex);
        if (context->retired)
            return 0; // the owner is going: nothing to rebuild
        // Made at the first queued rebuild and shared by the later ones, so retirement can find
        // and cut off all of the context's jobs through one target.
        if (!context->queue_target) {
            context->queue_target = std::make_shared<stream_context_target>();
            context->queue_target->context = context;
        }
        id = ++all.last;
        all.jobs.emplace(id, QueuedJob{context->queue_target, done});
    }
    // Called without the lock, because a dispatcher that runs the work at once would lock the same
    // mutex again. The pointer argument carries the number itself and must not be dereferenced.
    if (dispatch(runQueuedRecreate, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), queue_data) == 0)
        return 0;
    // The dispatcher refused, so the job is withdrawn; the done callback is not called for it.
    std::lock_guard lock(all.mutex);
    all.jobs.erase(id);
    return 1;
}

void stream_context_retire(stream_context* context)
{
    if (!context)
        return;
    QueuedJobs& all = queued();
    std::shared_ptr<stream_context_target> target;
    {
        std::lock_guard lock(all.mutex);
        // Set even when nothing was ever queued, so that later queue calls stop too.
        context->retired = true;
        // Moving empties the context's pointer, which makes a second call return just below.
        target = std::move(context->queue_target);
        if (!target)
            return;
        // Forgets the jobs still waiting. One that has just been taken out to run is no longer in
        // the table and is dealt with through the target below.
        std::erase_if(all.jobs, [&](const auto& job) { return job.second.target == target; });
    }
    // Blocks while a rebuild or its done callback runs. After that, work that was taken out but
    // had not yet locked the target finds no context and returns.
    std::lock_guard lock(target->mutex);
    target->context = nullptr;
}
