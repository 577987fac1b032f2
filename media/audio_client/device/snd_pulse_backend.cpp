/*
 * Keeps a snapshot of a PulseAudio server's devices current and sends the server volume, mute and
 * default-device changes. A ready context subscribes, then reads server, cards, sinks and sources
 * as one batch; the last answer merges them, replaces the cache and reports the differences.
 * Writes go the other way: the caller's thread checks the cache, sends one request through call
 * and sleeps until libpulse's thread answers. The main-loop lock guards contexts, timers and the
 * running read; m_mutex guards the cache and connection flags. Where both are held, m_mutex is
 * taken second.
 */
#include "media/audio_client/device/snd_pulse_backend.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

// One batch of answers. The callbacks hold a raw pointer to it, so it lives on the heap: m_reading
// owns it until finish_reading takes it over, or until a lost or stopped context deletes it.
struct snd_pulse_backend::reading {
    snd_pulse_backend* self = nullptr;
    int pending = 0;
    // One failed request spoils the whole batch, so a partial list does not reach the cache.
    bool failed = false;
    snd_server_state state;
    struct card {
        std::string name;
        std::map<std::string, std::string> properties;
    };
    // Keyed by card index. Nodes are joined to their cards only once all answers are in, so the
    // order in which the lists arrive does not matter.
    std::map<uint32_t, card> cards;
    std::vector<std::pair<snd_node, uint32_t>> sinks; // node, card index
    std::vector<std::pair<snd_node, uint32_t>> sources;
};

namespace {

std::map<std::string, std::string> properties_of(pa_proplist* list)
{
    std::map<std::string, std::string> properties;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        // Null for a value that is not text; such a property is left out.
        if (const char* value = pa_proplist_gets(list, key))
            properties.emplace(key, value);
    }
    return properties;
}

double scalar_of(const pa_cvolume& volume)
{
    // The loudest channel counts: 32768 and 65536 (PA_VOLUME_NORM) give 1.0. An amplified node
    // gives more than 1, for example 98304 gives 1.5, although set_volume accepts at most 1.
    return static_cast<double>(pa_cvolume_max(&volume)) / PA_VOLUME_NORM;
}

// One request's answer, filled in on libpulse's thread.
struct waiter {
    std::mutex mutex;
    std::condition_variable changed;
    // Set by an answer and by a cancellation alike; the next two fields tell them apart.
    bool done = false;
    bool cancelled = false;
    int success = 0;
};

} // namespace

// The C entry points of libpulse, which runs them on its thread with the main-loop lock held; that
// is why they may call the _locked methods directly. data is the back end, the running batch or a
// waiter, depending on the callback.
struct snd_pulse_callbacks {
    static void context_state(pa_context* context, void* data)
    {
        auto* self = static_cast<snd_pulse_backend*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            // Subscribing comes before the first read: a change that lands while the read runs
            // then sets m_readAgain instead of going unnoticed.
            pa_context_set_subscribe_callback(context, subscription, self);
            if (pa_operation* op = pa_context_subscribe(
                    context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                        | PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(op);
            self->begin_reading_locked();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->lost_locked(context); break;
        default: break;
        }
    }

    static void subscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* data)
    {
        auto* self = static_cast<snd_pulse_backend*>(data);
        // Notifications are merged: five of them during one read lead to one further read, not
        // five.
        if (self->m_reading)
            self->m_readAgain = true;
        else
            self->begin_reading_locked();
    }

    static void reconnect_due(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data)
    {
        auto* self = static_cast<snd_pulse_backend*>(data);
        api->time_free(event);
        // Cleared before connecting, because a failed attempt stores a new timer here, and so that
        // stop does not free the old one twice.
        self->m_reconnect = nullptr;
        self->connect_locked();
    }

    static void one_done(snd_pulse_backend::reading* read, int eol)
    {
        if (eol < 0)
            read->failed = true;
        // The last answer hands the batch to finish_reading, which frees it, so a caller must not
        // touch read after this function.
        if (--read->pending == 0)
            read->self->finish_reading(read);
    }

    static void server_info(pa_context*, const pa_server_info* info, void* data)
    {
        auto* read = static_cast<snd_pulse_backend::reading*>(data);
        if (info) {
            read->state.default_sink = info->default_sink_name ? info->default_sink_name : "";
            read->state.default_source = info->default_source_name ? info->default_source_name : "";
        }
        // A single answer has no end marker, so it is translated into one: 1 for an answer, -1 for
        // a failure.
        one_done(read, info ? 1 : -1);
    }

    static void card_info(pa_context*, const pa_card_info* info, int eol, void* data)
    {
        auto* read = static_cast<snd_pulse_backend::reading*>(data);
        // A list calls back once per entry with eol 0, then a last time without an entry: positive
        // at the end, negative on an error.
        if (eol) {
            one_done(read, eol);
            return;
        }
        read->cards[info->index] = {info->name ? info->name : "", properties_of(info->proplist)};
    }

    // A template because the sink and source infos are unrelated types that share these field
    // names. The card and transport stay unset until finish_reading.
    template <typename Info>
    static snd_node node_of(const Info* info, snd_direction direction)
    {
        snd_node node;
        node.direction = direction;
        node.index = info->index;
        node.name = info->name ? info->name : "";
        node.description = info->description ? info->description : "";
        node.rate = info->sample_spec.rate;
        node.channels = info->sample_spec.channels;
        node.latency_usec = info->configured_latency;
        node.volume = scalar_of(info->volume);
        node.mute = info->mute != 0;
        node.properties = properties_of(info->proplist);
        return node;
    }

    static void sink_info(pa_context*, const pa_sink_info* info, int eol, void* data)
    {
        auto* read = static_cast<snd_pulse_backend::reading*>(data);
        if (eol) {
            one_done(read, eol);
            return;
        }
        read->sinks.emplace_back(node_of(info, SND_DIRECTION_OUTPUT), info->card);
    }

    static void source_info(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* read = static_cast<snd_pulse_backend::reading*>(data);
        if (eol) {
            one_done(read, eol);
            return;
        }
        snd_node node = node_of(info, SND_DIRECTION_INPUT);
        node.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        read->sources.emplace_back(std::move(node), info->card);
    }

    static void request_done(pa_context*, int success, void* data) { static_cast<waiter*>(data)->success = success; }

    static void request_state(pa_operation* op, void* data)
    {
        auto* wait = static_cast<waiter*>(data);
        pa_operation_state_t state = pa_operation_get_state(op);
        if (state == PA_OPERATION_RUNNING)
            return;
        // The lock publishes done, cancelled and the success stored by request_done to the thread
        // sleeping in call.
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->cancelled = state == PA_OPERATION_CANCELLED;
        wait->changed.notify_all();
    }
};

snd_pulse_backend::snd_pulse_backend(std::string server, std::string name)
    : m_server(std::move(server)), m_name(std::move(name))
{
}

snd_pulse_backend::~snd_pulse_backend()
{
    // Libpulse's thread must have ended before the members it uses go; after an earlier stop this
    // does nothing.
    stop();
}

void snd_pulse_backend::set_event_handler(event_fn handler)
{
    m_handler = std::move(handler);
}

int snd_pulse_backend::start()
{
    if (m_loop)
        return SND_ERR_ARGUMENT;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return SND_ERR_NO_MEMORY;
    {
        std::lock_guard lock(m_mutex);
        m_attemptDone = false;
    }
    m_stopping = false;
    pa_threaded_mainloop_lock(m_loop);
    // The loop does not run yet, so this only prepares the connection; its progress is handled
    // once the thread starts.
    connect_locked();
    pa_threaded_mainloop_unlock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        stop();
        return SND_ERR_NO_MEMORY;
    }
    std::unique_lock lock(m_mutex);
    // Ends at the first complete read or the first lost connection, whichever comes first, and at
    // the latest after call_deadline.
    m_firstRead.wait_for(lock, call_deadline, [this] { return m_attemptDone; });
    // Without a server the loop stays alive and keeps retrying, so a later connection is still
    // reported, and stop is needed before start can be called again.
    return m_connected ? SND_OK : SND_ERR_NO_SERVER;
}

void snd_pulse_backend::stop()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_stopping = true;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    if (m_reconnect) {
        api->time_free(m_reconnect);
        m_reconnect = nullptr;
    }
    for (pa_context** context : {&m_context, &m_retired}) {
        if (!*context)
            continue;
        // Callbacks are removed first, since disconnecting changes the context's state and would
        // otherwise call back into this object.
        pa_context_set_state_callback(*context, nullptr, nullptr);
        pa_context_set_subscribe_callback(*context, nullptr, nullptr);
        pa_context_disconnect(*context);
        pa_context_unref(*context);
        *context = nullptr;
    }
    // Disconnecting withdrew the read's requests: none of them calls back any more.
    delete m_reading;
    m_reading = nullptr;
    m_readAgain = false;
    // The lock must be released before stopping: pa_threaded_mainloop_stop joins the thread, which
    // needs the lock to finish its iteration.
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    std::lock_guard lock(m_mutex);
    m_connected = false;
    m_cache = {};
}

void snd_pulse_backend::connect_locked()
{
    // Here the failed context is no longer inside one of its own callbacks, so its last reference
    // can go.
    if (m_retired) {
        pa_context_unref(m_retired);
        m_retired = nullptr;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    pa_context* context = pa_context_new(api, m_name.c_str());
    if (!context) {
        pa_context* none = nullptr;
        // With no context m_context is null as well, so the null argument passes lost_locked's
        // check and a retry is scheduled.
        lost_locked(none);
        return;
    }
    m_context = context;
    pa_context_set_state_callback(context, snd_pulse_callbacks::context_state, this);
    // If the state callback has already handled the failure, m_context no longer matches and the
    // second lost_locked does nothing, so only one timer is armed.
    if (pa_context_connect(context, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        lost_locked(context);
}

void snd_pulse_backend::lost_locked(pa_context* context)
{
    if (m_stopping || context != m_context)
        return;
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        // Freed at the next attempt, outside its own callbacks.
        m_retired = context;
        m_context = nullptr;
    }
    // The failed context withdrew the read's requests.
    delete m_reading;
    m_reading = nullptr;
    m_readAgain = false;
    bool was_connected;
    {
        std::lock_guard lock(m_mutex);
        was_connected = m_connected;
        m_connected = false;
        m_cache = {};
        // A failed attempt also wakes start, which then answers at once instead of waiting out its
        // deadline.
        m_attemptDone = true;
        m_firstRead.notify_all();
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval when;
    pa_gettimeofday(&when);
    // 1000 ms become 1000000 µs, counted from the wall clock that time_new expects.
    pa_timeval_add(&when, std::chrono::microseconds(reconnect_interval).count());
    m_reconnect = api->time_new(api, &when, snd_pulse_callbacks::reconnect_due, this);
    // Repeated failed attempts stay silent: only a connection that had completed a read is
    // reported as lost. m_mutex is free by now, so the handler may call state.
    if (was_connected)
        report({snd_event_of(SND_EVENT_SERVER_LOST)});
}

void snd_pulse_backend::begin_reading_locked()
{
    if (!m_context || m_reading)
        return;
    auto* read = new reading;
    read->self = this;
    m_reading = read;
    m_readAgain = false;
    // All four requests go out under the main-loop lock, so no answer can arrive before pending
    // has its full count.
    pa_operation* ops[] = {
        pa_context_get_server_info(m_context, snd_pulse_callbacks::server_info, read),
        pa_context_get_card_info_list(m_context, snd_pulse_callbacks::card_info, read),
        pa_context_get_sink_info_list(m_context, snd_pulse_callbacks::sink_info, read),
        pa_context_get_source_info_list(m_context, snd_pulse_callbacks::source_info, read),
    };
    for (pa_operation* op : ops) {
        if (op) {
            ++read->pending;
            pa_operation_unref(op);
        } else {
            read->failed = true;
        }
    }
    // When every request was refused no callback will come, so the batch is ended here.
    if (read->pending == 0)
        finish_reading(read);
}

void snd_pulse_backend::finish_reading(reading* read)
{
    // Cleared first, because begin_reading_locked refuses to start while a read is registered.
    m_reading = nullptr;
    std::unique_ptr<reading> owned(read);
    if (read->failed) {
        // Either the context is failing (its state callback follows) or the server refused a
        // list; the cache stays as it was until the next notification reads again.
        if (m_readAgain)
            begin_reading_locked();
        return;
    }
    // Sorting by server index gives snapshots a stable order, whatever order the server lists its
    // nodes in.
    auto by_index = [](const auto& a, const auto& b) { return a.first.index < b.first.index; };
    std::sort(read->sinks.begin(), read->sinks.end(), by_index);
    std::sort(read->sources.begin(), read->sources.end(), by_index);
    snd_server_state& state = read->state;
    for (auto* list : {&read->sinks, &read->sources}) {
        for (auto& [node, card_index] : *list) {
            auto card = read->cards.find(card_index);
            // A node without a card carries PA_INVALID_INDEX, which matches no entry, and keeps an
            // empty card name.
            if (card != read->cards.end())
                node.card = card->second.name;
            node.transport = snd_transport_from_properties(node.properties);
            // The node's own properties win; the card's are asked only when those do not tell the
            // transport.
            if (node.transport == SND_TRANSPORT_UNKNOWN && card != read->cards.end())
                node.transport = snd_transport_from_properties(card->second.properties);
            state.nodes.push_back(std::move(node));
        }
    }
    std::vector<snd_event> events;
    {
        std::lock_guard lock(m_mutex);
        // The first read after connecting yields the connected event alone, not one event per node
        // found. The comparison must come before the cache is overwritten.
        if (m_connected)
            events = snd_server_state_diff(m_cache, state);
        else
            events.push_back(snd_event_of(SND_EVENT_SERVER_CONNECTED));
        m_cache = std::move(state);
        m_connected = true;
        m_attemptDone = true;
        m_firstRead.notify_all();
    }
    // Reported after the cache is replaced and m_mutex released, so a handler that calls state
    // sees the new snapshot and does not deadlock.
    report(events);
    if (m_readAgain)
        begin_reading_locked();
}

void snd_pulse_backend::report(const std::vector<snd_event>& events)
{
    if (!m_handler)
        return;
    for (const snd_event& event : events)
        m_handler(event);
}

int snd_pulse_backend::state(snd_server_state* out)
{
    if (!out)
        return SND_ERR_ARGUMENT;
    std::lock_guard lock(m_mutex);
    if (!m_connected)
        return SND_ERR_NO_SERVER;
    *out = m_cache;
    return SND_OK;
}

int snd_pulse_backend::call(const std::function<pa_operation*(pa_context*, void*)>& request)
{
    if (!m_loop)
        return SND_ERR_NO_SERVER;
    // Waiting on libpulse's own thread would block the very thread that has to deliver the answer.
    if (pa_threaded_mainloop_in_thread(m_loop))
        return SND_ERR_ARGUMENT;
    auto wait = std::make_unique<waiter>();
    pa_threaded_mainloop_lock(m_loop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        pa_threaded_mainloop_unlock(m_loop);
        return SND_ERR_NO_SERVER;
    }
    pa_operation* op = request(m_context, wait.get());
    if (!op) {
        pa_threaded_mainloop_unlock(m_loop);
        return SND_ERR_REFUSED;
    }
    pa_operation_set_state_callback(op, snd_pulse_callbacks::request_state, wait.get());
    // It may have been answered already.
    if (pa_operation_get_state(op) != PA_OPERATION_RUNNING)
        snd_pulse_callbacks::request_state(op, wait.get());
    // Released before the wait, since libpulse's thread needs this lock to process the answer.
    pa_threaded_mainloop_unlock(m_loop);

    bool answered;
    {
        std::unique_lock lock(wait->mutex);
        answered = wait->changed.wait_for(lock, call_deadline, [&] { return wait->done; });
    }
    // Taking the lock again also waits for a request_state still running, so the waiter is not
    // freed under it.
    pa_threaded_mainloop_lock(m_loop);
    // Withdrawn so that a late answer cannot write into the waiter, which is gone after the
    // return.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(m_loop);
    // Checked before cancelled, because the withdrawal above runs request_state and marks the
    // waiter cancelled too.
    if (!answered)
        return SND_ERR_TIMED_OUT;
    // Cancelled without a timeout means the context went away while the request was open.
    if (wait->cancelled)
        return SND_ERR_NO_SERVER;
    return wait->success ? SND_OK : SND_ERR_REFUSED;
}

int snd_pulse_backend::set_volume(snd_direction direction, const std::string& node, double scalar)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(scalar >= 0 && scalar <= 1))
        return SND_ERR_ARGUMENT;
    uint32_t channels;
    {
        std::lock_guard lock(m_mutex);
        if (!m_connected)
            return SND_ERR_NO_SERVER;
        const snd_node* found = m_cache.find(direction, node);
        if (!found)
            return SND_ERR_NO_NODE;
        // pa_cvolume_set needs at least one channel.
        channels = std::max<uint32_t>(found->channels, 1);
    }
    pa_cvolume volume;
    // Every channel gets the same level: 0.5 becomes 32768. The cache is not touched; the new
    // volume shows in state after the server's notification has led to a read.
    pa_cvolume_set(&volume, channels, static_cast<pa_volume_t>(std::lround(scalar * PA_VOLUME_NORM)));
    // Capturing by reference is fine here, as call runs the request before it returns.
    return call([&](pa_context* context, void* wait) {
        return direction == SND_DIRECTION_OUTPUT
            ? pa_context_set_sink_volume_by_name(context, node.c_str(), &volume, snd_pulse_callbacks::request_done,
                                                 wait)
            : pa_context_set_source_volume_by_name(context, node.c_str(), &volume, snd_pulse_callbacks::request_done,
                                                   wait);
    });
}

int snd_pulse_backend::set_mute(snd_direction direction, const std::string& node, bool mute)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_connected)
            return SND_ERR_NO_SERVER;
        // An unknown name is answered from the cache, without a round trip to the server.
        if (!m_cache.find(direction, node))
            return SND_ERR_NO_NODE;
    }
    return call([&](pa_context* context, void* wait) {
        return direction == SND_DIRECTION_OUTPUT
            ? pa_context_set_sink_mute_by_name(context, node.c_str(), mute, snd_pulse_callbacks::request_done, wait)
            : pa_context_set_source_mute_by_name(context, node.c_str(), mute, snd_pulse_callbacks::request_done, wait);
    });
}

int snd_pulse_backend::set_default(snd_direction direction, const std::string& node)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_connected)
            return SND_ERR_NO_SERVER;
        // Both direction and name must match, so a source's name is refused as the default output.
        if (!m_cache.find(direction, node))
            return SND_ERR_NO_NODE;
    }
    return call([&](pa_context* context, void* wait) {
        return direction == SND_DIRECTION_OUTPUT
            ? pa_context_set_default_sink(context, node.c_str(), snd_pulse_callbacks::request_done, wait)
            : pa_context_set_default_source(context, node.c_str(), snd_pulse_callbacks::request_done, wait);
    });
}

int snd_pulse_backend::set_volume_nowait(snd_direction, const std::string&, double, snd_answer_fn, void*)
{
    return SND_ERR_NOT_SUPPORTED;
}

snd_io* snd_pulse_backend::io()
{
    return nullptr;
}
