/*
 * Implements the C-style interface of an audio client around one handle that owns the logger,
 * statistics, cues, event manager, streams and device layer. A session is started by copying its
 * parameters, choosing a poly mode, and building device layer, microphone stream, speaker stream,
 * UI bridge and media stream in that order; stopping halts media and bridge, then tears everything
 * down. Separate mutexes guard the session copy, device layer, speaker stream, metrics and state.
 * Two small adapter classes let the streams and the event manager call back into the handle. A
 * handle must be created first and destroyed last.
 */
#include "media/audio_client/engine/audio_client.h"

#include "media/audio_client/base/media_context.h"
#include "media/audio_client/base/qsys.h"
#include "media/audio_client/base/qsys_address_list.h"
#include "media/audio_client/device/snd.h"
#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/engine/event_manager.h"
#include "media/audio_client/engine/ui_bridge.h"
#include "media/audio_client/net/qsocket.h"
#include "media/audio_client/net/ssl.h"
#include "media/audio_client/net/trn_conn_rec.h"
#include "media/audio_client/net/trn_transport.h"
#include "media/audio_client/stream/audio_cues.h"
#include "media/audio_client/stream/client_stats.h"
#include "media/audio_client/stream/media_stream.h"
#include "media/audio_client/wire/poly_message.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

namespace {

// Put on the connection record in client poly mode, after the record was initialised with the
// session's own spk_codec.
constexpr int32_t kCodecPcm16 = 2;

// Spin lock word that guards g_global_count and the library set-up and tear-down done while the
// count changes.
int32_t g_global_lock = 0;
// Number of successful global initialisations not yet matched by a terminate call.
int32_t g_global_count = 0;

const char* clientOrNull(const char* text)
{
    return text ? text : "null";
}

// Two null ids are equal, but null and an empty string are not, so going from no id to "" counts
// as a change of device.
bool sameId(const char* a, const char* b)
{
    return (!a && !b) || (a && b && strcmp(a, b) == 0);
}

// The table may be null, so callers test the result before using it; it is read from the handle's
// own copy of the parts.
const audio_client_stream_ops* streams(const audio_client_s* client)
{
    return client->parts.streams;
}

// What the device-layer set-up needs of the session, read under the session lock so that the
// device-layer lock is never held while the session lock is taken.
struct SessionFacts {
    bool exists = false;
    bool without_audio = false;
    int32_t use_vqe = 0;
    int32_t route = 0;
    std::string mic_id;
    std::string spk_id;
    // Kept apart from the string because std::string cannot hold null: a null id must be handed on
    // to the streams as null, not as "".
    bool has_mic_id = false;
    bool has_spk_id = false;
};

// Returns copies, strings included, so the result stays usable after the lock is released and even
// after the session is freed. Without a session it returns the defaults: exists is false, and
// route and use_vqe are 0.
SessionFacts sessionFacts(audio_client_s* client)
{
    SessionFacts facts;
    std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
    const audio_client_session* session = client->session;
    if (!session)
        return facts;
    facts.exists = true;
    facts.without_audio = audio_client_session_without_audio(session);
    facts.use_vqe = session->use_vqe;
    facts.route = session->spk_route;
    facts.has_mic_id = session->mic_device_id != nullptr;
    facts.has_spk_id = session->spk_device_id != nullptr;
    if (facts.has_mic_id)
        facts.mic_id = session->mic_device_id;
    if (facts.has_spk_id)
        facts.spk_id = session->spk_device_id;
    return facts;
}

// Registered with the device layer in ensureSnd. It replaces the whole record under the metrics
// lock, so StreamServices::metrics reads one complete set of values and never half of an update.
void copyMetrics(const vqe2_metrics* metrics, void* user_data)
{
    auto* client = static_cast<audio_client_s*>(user_data);
    if (!metrics || !client)
        return;
    std::lock_guard<std::mutex> lock(client->metrics_mutex);
    client->metrics = *metrics;
}

// The device layer's request to be rebuilt, from its IO thread: queued to the main queue.
void remakeSnd(audio_client_s* client)
{
    void* queue_data = nullptr;
    media_stream_main_queue_fn dispatch = media_stream_get_main_queue(&queue_data);
    // A request that could not be queued is logged and dropped here; the current device layer
    // stays as it is.
    if (stream_context_queue_recreate_snd(&client->streams, dispatch, queue_data, nullptr) != 0)
        client->logger->error(client->logger, "Failed to queue snd recreation");
}

// Handed to the device layer at init: the first entry lets it read the poly mode, the second lets
// it ask for its own rebuild.
const snd_engine_ops kSndEngine = {audio_client_get_poly_mode, remakeSnd};

// Makes the device layer when there is none (device-layer lock held). *check becomes true when
// the event manager should compare the device list once the lock is released.
int ensureSnd(audio_client_s* client, int32_t route, bool* check)
{
    // An existing device layer is kept as it is, whatever route is asked for, and *check is left
    // untouched, so callers must set it to false beforehand.
    if (client->snd)
        return 0;
    qlog_logger* log = client->logger;
    const snd_interface* api = client->parts.snd;
    snd_s* snd = api ? api->alloc() : nullptr;
    if (!snd) {
        log->error(log, "Failed to allocate snd");
        return AUDIO_CLIENT_ERR_NO_MEMORY;
    }
    int status = api->init(snd, client, route, log, &kSndEngine);
    if (status != 0) {
        log->error(log, "Failed to initialize snd; err=%d", status);
        // The object exists although its init failed, so it is destroyed here; client->snd has not
        // been set yet and stays null.
        api->destroy(snd);
        return AUDIO_CLIENT_ERR_SND_INIT;
    }
    api->set_metrics_callback(snd, copyMetrics, client);
    {
        // Clears what the former device layer reported, so that its last metrics are not taken for
        // those of the new one.
        std::lock_guard<std::mutex> lock(client->metrics_mutex);
        client->metrics = {};
    }
    // From here the device layer counts as made. The listener set-up below may fail without
    // undoing it: that costs a warning and the device check, and the function still returns 0.
    client->snd = snd;

    // The device list comes before the callback, and the callback is registered only if the list
    // could be made.
    status = event_manager_init_device_list(client->event_manager);
    if (status != 0) {
        log->error(log, "Failed init event manager device list; err=%d", status);
    } else if ((status = event_manager_set_snd_callback(client->event_manager, snd)) != 0) {
        log->error(log, "Failed set event manager snd callback ; err=%d", status);
    }
    if (status != 0)
        log->warning(log, "Failed to setup snd device listener");
    else
        *check = true;
    return 0;
}

// Taking the device-layer lock here keeps the pointer from being destroyed while another thread
// works under that lock. A second call finds null and does nothing.
void destroySnd(audio_client_s* client)
{
    std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
    if (client->snd && client->parts.snd)
        client->parts.snd->destroy(client->snd);
    client->snd = nullptr;
}

// Device-layer parameters (device-layer lock held, device layer present).
int setSndParams(audio_client_s* client, const SessionFacts& facts)
{
    const snd_interface* api = client->parts.snd;
    qlog_logger* log = client->logger;
    // The value decides the flags that audio_client_start_session gives the streams: 3 makes both
    // flags false, 2 makes only the speaker's false, and 0 makes both true. A session with audio
    // gets 3; one without audio gets 2 if there is an output device and 0 if there is none.
    int32_t service = 3;
    if (facts.without_audio) {
        service = 0;
        snd_device_list* list = nullptr;
        // When listing fails the service stays 0, the same as when no output device is found.
        if (api->get_devices(client->snd, &list) == 0 && list) {
            for (uint32_t i = 0; i < list->count; ++i) {
                if (list->devices[i]->flags & SND_DEVICE_FLAG_OUTPUT) {
                    service = 2;
                    break;
                }
            }
        }
        // Reached on both the success and the failure path, so a list handed out by get_devices is
        // released either way.
        snd_device_list_free(list);
    }
    // Stored for audio_client_start_session, which reads it after buildSnd to create the streams.
    client->snd_service = service;
    int32_t poly = client->streams.poly_mode.load();
    // Two poly modes turn this on whatever the session says: with facts.use_vqe 0 the result is 1
    // for brain serving or client, and 0 for off or brain accept.
    int32_t use_vqe =
        (facts.use_vqe || poly == AUDIO_CLIENT_POLY_BRAIN_SERVING || poly == AUDIO_CLIENT_POLY_CLIENT) ? 1 : 0;
    const int32_t params[][2] = {{SND_PARAM_USE_VQE, use_vqe}, {SND_PARAM_SERVICE, service}};
    // Stops at the first parameter that is refused, so a refused USE_VQE means SERVICE is not
    // sent.
    for (const auto& param : params) {
        int status = api->set_param(client->snd, param[0], param[1]);
        if (status != 0) {
            log->error(log, "Failed to set snd param=%d err=%d", param[0], status);
            return AUDIO_CLIENT_ERR_SND_PARAM;
        }
    }
    return 0;
}

// The device layer and its parameters.
int buildSnd(audio_client_s* client, const SessionFacts& facts)
{
    // Set-up happens under the device-layer lock, while the device check waits until the lock is
    // released. The check also runs when setting a parameter failed, since the layer itself was
    // made by then.
    bool check = false;
    int status;
    snd_s* snd;
    {
        std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
        status = ensureSnd(client, facts.route, &check);
        if (status == 0)
            status = setSndParams(client, facts);
        snd = client->snd;
    }
    if (check)
        event_manager_check_devices(client->event_manager, snd);
    return status;
}

// The session's end: streams, bridge, session copy and device layer.
void clear_spk_stream(audio_client_s* client)
{
    // The order follows who uses whom: the media stream was created with both other streams and
    // goes first, the speaker stream reports to the bridge and goes before it, and the device
    // layer goes last. Each pointer is nulled after its object is destroyed, so this also works
    // for a session that was only partly built.
    qlog_logger* log = client->logger;
    const audio_client_stream_ops* ops = streams(client);
    if (client->media_stream && ops)
        ops->media_destroy(client->media_stream);
    client->media_stream = nullptr;
    // Locking a standard mutex can throw std::system_error. It is caught so that the rest of the
    // teardown still runs.
    try {
        std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
        if (client->spk_stream && ops) {
            // Cues are stopped while the speaker stream still exists.
            if (client->cues && client->parts.cues)
                client->parts.cues->stop_all(client->cues);
            ops->spk_destroy(client->spk_stream);
        }
        client->spk_stream = nullptr;
    } catch (const std::system_error&) {
        log->error(log, "failed to acquire spk_stream mutex in clear_spk_stream.");
    }
    ui_bridge_destroy(client->ui_bridge);
    client->ui_bridge = nullptr;
    if (client->mic_stream && ops)
        ops->mic_destroy(client->mic_stream);
    client->mic_stream = nullptr;
    try {
        // The session copy is freed under its lock, because report_state and copyDeviceId read it
        // under the same lock from other threads.
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        audio_client_session_free(client->session);
        client->session = nullptr;
    } catch (const std::system_error&) {
        log->error(log, "failed to acquire session mutex in clear session.");
    }
    // The event manager lets go of its device list before the device layer is destroyed on the
    // next line.
    event_manager_drop_device_list(client->event_manager);
    destroySnd(client);
    // Set by audio_client_stop_session to keep out a second stop; cleared here so that the next
    // session can be stopped.
    client->stopping.store(0);
    // Generation and state change together under this lock, which set_state_of takes as well. If
    // an event was raised in generation 4 and this makes it 5, its late state change is refused
    // and the state stays INITIALIZED.
    std::lock_guard<std::mutex> lock(client->state_mutex);
    client->session_generation.fetch_add(1);
    client->state.store(AUDIO_CLIENT_STATE_INITIALIZED);
}

// Shared by a failed creation and by audio_client_destroy, so several parts are tested for
// presence first. The logger goes after the parts that may still log through it, and the final APR
// terminate pairs with the initialise in audio_client_create_with. The handle is gone on return.
void releaseHandle(audio_client_s* client)
{
    if (client->event_manager)
        event_manager_destroy(client->event_manager);
    client_stats_destroy(client->stats);
    if (client->cues && client->parts.cues)
        client->parts.cues->destroy(client->cues);
    if (client->logger)
        client->logger->destroy(client->logger);
    if (client->socket_layer)
        qsocket_terminate();
    qsys_apr_terminate();
    delete client;
}

// Logs first, because releaseHandle destroys the logger. The client pointer is invalid afterwards,
// so callers return the result at once; the caller's *out is still null at that point.
int createFailed(audio_client_s* client, const char* text)
{
    client->logger->error(client->logger, "%s", text);
    releaseHandle(client);
    return 1;
}

// A new call token: a random UUID in its 36-character lower-case text form.
std::string newCallToken()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of UUID text plus the terminating zero.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return text;
}

// Cleans up through the ordinary stop path, which copes with whatever has been built so far. If
// the session copy was never stored, stop finds no session and returns early, and there is nothing
// to undo. The first error is returned, not the result of the stop.
int startFailed(audio_client_s* client, int status)
{
    client->logger->error(client->logger, "failed to setup session; err=%d", status);
    audio_client_stop_session(client);
    return status;
}

int deviceLog(audio_client_s* client, const char* what)
{
    client->logger->info(client->logger, "audio client get %s device - client = %p", what, static_cast<void*>(client));
    return 0;
}

// The id is copied whole or not at all. It is read and copied under the session lock, because
// audio_client_set_devices can replace the string at any moment.
int copyDeviceId(audio_client_s* client, char* buffer, size_t length, bool mic)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    deviceLog(client, mic ? "mic" : "spk");
    if (!buffer)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
    if (!client->session)
        return AUDIO_CLIENT_ERR_NO_SESSION;
    const char* id = mic ? client->session->mic_device_id : client->session->spk_device_id;
    // A session without a chosen device yields an empty string and success, so the caller cannot
    // tell a null id from an empty one.
    if (!id)
        id = "";
    // Counts the terminating zero: the id "mic1" needs 5 bytes, so a length of 4 gives
    // BUFFER_TOO_SMALL and leaves the buffer untouched.
    size_t needed = strlen(id) + 1;
    if (needed > length)
        return AUDIO_CLIENT_ERR_BUFFER_TOO_SMALL;
    memcpy(buffer, id, needed);
    return 0;
}

// Stream and speaker-stream teardown of a device-layer recreation.
void tearDownDevices(audio_client_s* client)
{
    // The caller holds the device-layer lock and has checked that both streams and the operations
    // table exist. Audio is stopped on both streams before either device is closed, and the device
    // layer goes only once both are closed. The stream objects survive, to be opened again on a
    // new layer.
    const audio_client_stream_ops* ops = streams(client);
    ops->spk_stop_audio(client->spk_stream);
    ops->mic_stop_audio(client->mic_stream);
    ops->spk_close_device(client->spk_stream);
    ops->mic_close_device(client->mic_stream);
    if (client->snd && client->parts.snd)
        client->parts.snd->destroy(client->snd);
    client->snd = nullptr;
}

// Lists the devices of the existing device layer without making one: 0; 42 without a device
// layer; 26 when listing fails.
int listSndDevices(audio_client_s* client, snd_device_list** out)
{
    if (!client || !out)
        return EVENT_MANAGER_ERR_NO_SND;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
    if (!client->snd || !client->parts.snd)
        return EVENT_MANAGER_ERR_NO_SND;
    // A successful call that hands out no list counts as a failure too, so a result of 0
    // guarantees a list that the caller must free.
    if (client->parts.snd->get_devices(client->snd, out) != 0 || !*out) {
        // Frees whatever a failed call may have left in *out, so the caller has nothing to release
        // after an error.
        snd_device_list_free(*out);
        *out = nullptr;
        return AUDIO_CLIENT_ERR_DEVICE_LIST;
    }
    return 0;
}

// The handle's side of its streams' context.
class StreamServices final : public stream_host {
public:
    // Keeps a plain pointer: the handle owns this object through a unique_ptr and so outlives it.
    explicit StreamServices(audio_client_s* client) : m_client(client) { }

    // Makes the device layer if there is none, so a mere query can start it.
    snd_s* snd() override { return audio_client_get_snd(m_client); }

    int32_t mic_level() override
    {
        // Without a microphone stream the level is reported as -255, while the gap count below
        // reports 0.
        if (!m_client->mic_stream || !streams(m_client))
            return -255;
        return streams(m_client)->mic_get_level(m_client->mic_stream);
    }

    int32_t mic_gap_count() override
    {
        if (!m_client->mic_stream || !streams(m_client))
            return 0;
        return streams(m_client)->mic_get_gap_count(m_client->mic_stream);
    }

    int post_event(int32_t event, int32_t value) override
    {
        return event_manager_post_media_stream_event(m_client->event_manager, event, value);
    }

    // Hands ownership of the candidates to the handle, which frees them.
    void set_poly_candidates(qrp::PolyMessage* candidates) override
    {
        audio_client_set_poly_candidates(m_client, candidates);
    }

    int metrics(vqe2_metrics* out) override
    {
        if (!out)
            return 1;
        std::lock_guard<std::mutex> lock(m_client->metrics_mutex);
        *out = m_client->metrics;
        return 0;
    }

    void set_poly_mode(int32_t mode) override { audio_client_set_poly_mode(m_client, mode); }

    int recreate_snd() override { return audio_client_recreate_snd(m_client); }

private:
    audio_client_s* m_client;
};

// The handle's side of its event manager.
class EventServices final : public event_manager_host {
public:
    explicit EventServices(audio_client_s* client) : m_client(client) { }

    qlog_logger* logger() override { return m_client->logger; }

    audio_client_s* handle() override { return m_client; }

    int32_t state() override { return m_client->state.load(); }

    uint64_t session_generation() override { return m_client->session_generation.load(); }

    // Sets the state for one session only. The comparison and the store happen under the lock that
    // clear_spk_stream holds while it raises the generation, so an event of an ended session
    // cannot overwrite the state of the next.
    bool set_state_of(uint64_t generation, int32_t state) override
    {
        std::lock_guard<std::mutex> lock(m_client->state_mutex);
        if (m_client->session_generation.load() != generation)
            return false;
        m_client->state.store(state);
        return true;
    }

    // Passes the current state to the session's callback. The callback runs with the session lock
    // held, which keeps the session from being freed under it; as the mutex is recursive, the
    // callback may call functions that take the lock again on the same thread, such as
    // audio_client_get_mic_device.
    void report_state(int32_t status) override
    {
        int32_t state = m_client->state.load();
        qlog_logger* log = m_client->logger;
        log->info(log, "audio client state=%d (%s) status=%d", state, audio_client_state_name(state), status);
        // Left unlocked at first so that tryLock can do the locking and turn an exception into a
        // plain false.
        std::unique_lock<std::recursive_mutex> lock(m_client->session_mutex, std::defer_lock);
        if (!tryLock(lock))
            return;
        audio_client_session* session = m_client->session;
        if (session && session->state_cb)
            session->state_cb(audio_client_state_value(state), status, session->context, session);
    }

    void announce_connection(int32_t media_event) override
    {
        std::unique_lock<std::recursive_mutex> lock(m_client->session_mutex, std::defer_lock);
        if (!tryLock(lock))
            return;
        // Sessions without audio post nothing to the media context, and neither does an event that
        // arrives after the session was freed.
        if (!m_client->session || audio_client_session_without_audio(m_client->session))
            return;
        media_context_s* context = m_client->media_context;
        qlog_logger* log = m_client->logger;
        // A missing context is treated as a failed post, so it ends in the same error line as a
        // real one.
        int status = context ? context->post_event(context, media_event) : MEDIA_CONTEXT_RUNTIME_FAILED;
        if (status == 0)
            log->info(log, "posted media context event %s context=%p", media_event_name(media_event),
                      static_cast<void*>(context));
        else
            log->error(log, "failed to post media context event %s err=%d", media_event_name(media_event), status);
    }

    const snd_interface* snd_api() override { return m_client->parts.snd; }

    int list_devices(snd_device_list** out) override { return listSndDevices(m_client, out); }

    void free_devices(snd_device_list* list) override { audio_client_free_devices(m_client, list); }

private:
    // Takes the session lock: false when it cannot be taken.
    static bool tryLock(std::unique_lock<std::recursive_mutex>& lock)
    {
        // This waits for the lock like any other lock call; false means the mutex threw, not that
        // another thread holds it.
        try {
            lock.lock();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    audio_client_s* m_client;
};

} // namespace

// Counted set-up of the process-wide layers: the first call does the work and later calls raise
// the count. If a layer fails, those already up are taken down in reverse order and the count
// stays 0, so a later call can try again.
int audio_client_global_initialize()
{
    qsys_spin_lock(&g_global_lock);
    int result = 0;
    if (g_global_count == 0) {
        if (qsys_apr_initialize() != 0) {
            result = 1;
        } else if (ssl_initialize() != 0) {
            qsys_apr_terminate();
            result = 1;
        } else if (trn_initialize() != 0) {
            ssl_terminate();
            qsys_apr_terminate();
            result = 1;
        }
    }
    // Only a successful call is counted, so a caller whose call failed must not call terminate for
    // it.
    if (result == 0)
        ++g_global_count;
    qsys_spin_unlock(&g_global_lock);
    return result;
}

void audio_client_global_terminate()
{
    qsys_spin_lock(&g_global_lock);
    // The test for a positive count makes a surplus call harmless to the count. After two
    // initialisations the first terminate goes from 2 to 1 and does nothing else; the second
    // reaches 0 and takes the layers down in reverse order.
    if (g_global_count > 0 && --g_global_count == 0) {
        trn_terminate();
        ssl_terminate();
        qsys_apr_terminate();
    }
    qsys_spin_unlock(&g_global_lock);
}

int audio_client_create(audio_client_s** out, qlog_logger_callback log_callback, void* log_user_data)
{
    return audio_client_create_with(out, log_callback, log_user_data, audio_client_default_parts());
}

// Builds a handle step by step. Until the logger exists, errors go to stderr and are unwound by
// hand; after that releaseHandle does the unwinding. *out is null on failure whenever out itself
// is given.
int audio_client_create_with(audio_client_s** out, qlog_logger_callback log_callback, void* log_user_data,
                             const audio_client_parts* parts)
{
    if (!out)
        return 1;
    *out = nullptr;
    auto* client = new (std::nothrow) audio_client_s();
    if (!client)
        return 1;
    // The table is copied into the handle, so the caller's struct need not outlive this call; the
    // interfaces its pointers lead to must.
    if (parts)
        client->parts = *parts;
    int status = qsys_apr_initialize();
    if (status != 0) {
        fprintf(stderr, "Failed to initialize apr; err=%i\n", status);
        delete client;
        return 1;
    }
    status = qlog_logger_create(&client->logger);
    if (status != 0) {
        fprintf(stderr, "Failed to initialize logging; err=%i\n", status);
        qsys_apr_terminate();
        delete client;
        return 1;
    }
    client->logger->set_callback(client->logger, log_callback, log_user_data);
    qlog_logger* log = client->logger;
    log->info(log, "Logging initialized.");

    status = qsocket_initialize();
    if (status != 0) {
        log->error(log, "Failed to initialize qsocket; err=%i", status);
        releaseHandle(client);
        return 1;
    }
    // Tells releaseHandle that the socket layer came up and has to be terminated; a failure above
    // leaves it false.
    client->socket_layer = true;

    stream_context_init(&client->streams);
    // Needs the logger, since setting the mode writes a log line.
    audio_client_set_poly_mode(client, AUDIO_CLIENT_POLY_OFF);
    // The adapters must exist before the streams' context and the event manager are given pointers
    // to them below.
    client->stream_services = std::make_unique<StreamServices>(client);
    client->event_services = std::make_unique<EventServices>(client);

    if (client_stats_create(&client->stats) != 0)
        return createFailed(client, "Failed to alloc client stats");
    if (client_stats_init(client->stats) != 0)
        return createFailed(client, "Failed to init client stats");
    // Cues are optional: without a cue interface the handle is still created, and the cue
    // functions return 1.
    if (client->parts.cues && client->parts.cues->create(log, &client->cues) != 0)
        return createFailed(client, "Failed to create audio cues");
    if (media_context_get_shared(&client->media_context) != 0)
        return createFailed(client, "Failed to get shared media context");
    // The context borrows these pointers and the handle keeps ownership, so they have to stay
    // valid while a stream uses the context.
    client->streams.logger = log;
    client->streams.owner = client;
    client->streams.snd_api = client->parts.snd;
    client->streams.stats = client->stats;
    client->streams.cues = client->cues;
    client->streams.media_context = client->media_context;
    client->streams.host = client->stream_services.get();
    status = event_manager_create(&client->event_manager, client->event_services.get());
    if (status != 0) {
        if (status == EVENT_MANAGER_ERR_NO_MEMORY)
            log->error(log, "Failed to allocate event manager object");
        else
            log->error(log, "Failed to initialize event manager; err=%d", status);
        return createFailed(client, "Failed to create event manager");
    }
    // The state that audio_client_start_session accepts for a first session; it is set once all
    // parts are in place.
    client->state.store(AUDIO_CLIENT_STATE_INITIALIZED);
    *out = client;
    log->info(log, "audio client create successfully %p", static_cast<void*>(client));
    return 0;
}

void audio_client_destroy(audio_client_s* client)
{
    if (!client)
        return;
    client->logger->info(client->logger, "audio client destroy %p", static_cast<void*>(client));
    // Rebuilds queued for the handle find nothing from here on; one that runs is waited for.
    stream_context_retire(&client->streams);
    // Ends a session that is still present, and does no harm when there is none, as each part is
    // tested or null.
    clear_spk_stream(client);
    if (client->event_manager)
        event_manager_destroy(client->event_manager);
    // Nulled so that releaseHandle, which also destroys an event manager, does not do it a second
    // time.
    client->event_manager = nullptr;
    // The candidates belong to the handle and not to a session: clear_spk_stream leaves them for
    // the next start, so they are freed here.
    poly_message_free(client->poly_candidates);
    client->poly_candidates = nullptr;
    releaseHandle(client);
}

qlog_logger* audio_client_get_logger(audio_client_s* client)
{
    return client ? client->logger : nullptr;
}

// Builds a session and returns 0 once the media stream has started; the connection itself is
// reported later through the state. Once the arguments, the existing session and the state have
// been checked, each failure runs the stop path, so the handle is ready for another attempt. What
// is built is stored in the handle step by step so that the stop path finds it.
int audio_client_start_session(audio_client_s* client, const audio_client_session* session)
{
    if (!client || !session)
        return AUDIO_CLIENT_ERR_MISSING_ARGUMENT;
    qlog_logger* log = client->logger;
    log->info(log, "audio_client_start_session client=%p session=%p", static_cast<void*>(client),
              static_cast<const void*>(session));
    audio_client_session_log(session, log);
    {
        // The lock covers the test alone and is released before the state is examined and the new
        // session is built.
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        if (client->session) {
            log->error(log, "session already started");
            return AUDIO_CLIENT_ERR_ALREADY_STARTED;
        }
    }
    // A session may begin on a fresh handle or after one that failed to connect, was disconnected
    // or was hung up by the server; connecting and connected states are refused.
    int32_t state = client->state.load();
    if (state != AUDIO_CLIENT_STATE_INITIALIZED && state != AUDIO_CLIENT_STATE_FAILED_TO_CONNECT
        && state != AUDIO_CLIENT_STATE_DISCONNECTED_NORMALLY && state != AUDIO_CLIENT_STATE_DISCONNECTED_ABNORMALLY
        && state != AUDIO_CLIENT_STATE_SERVER_HUNGUP) {
        log->error(log, "audio_client_start_session called from inappropriate state=%s",
                   audio_client_state_name(state));
        return AUDIO_CLIENT_ERR_INAPPROPRIATE_STATE;
    }

    // The handle works from its own copy, which audio_client_set_devices and set_spk_route may
    // change without touching the caller's struct.
    audio_client_session* copy = audio_client_session_dup(session);
    if (!copy) {
        log->error(log, "failed duplicating session params");
        return startFailed(client, AUDIO_CLIENT_ERR_NO_MEMORY);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        // From here on startFailed finds a session and tears down everything built after it.
        client->session = copy;
    }
    // Stale statistics are no reason to refuse a session, so a failed reset is only a warning.
    int status = client_stats_reset(client->stats);
    if (status != 0)
        log->warning(log, "failed to reset stats; err=%d", status);
    client->streams.snd_state.store(AUDIO_CLIENT_SND_ACTIVE);

    // Poly mode.
    if (!client->poly_mode_forced) {
        // The default for a session with audio and the MULTIMIC feature; the tests below may
        // replace it. A mode set by audio_client_force_poly_mode skips this choice altogether.
        int32_t mode = AUDIO_CLIENT_POLY_BRAIN_ACCEPT;
        const char* name = "poly mode=brain accept";
        if (audio_client_session_without_audio(copy)
            || !audio_client_session_has_feature(copy, AUDIO_CLIENT_FEATURE_MULTIMIC)) {
            mode = AUDIO_CLIENT_POLY_OFF;
            name = "poly mode=off";
        } else if (client->last_session_without_audio && client->poly_candidates
                   && client->poly_candidates_call_id == copy->call_id) {
            // Needs three things: the previous session had no audio, candidates are held, and they
            // were stored for this same call id. With candidates for another call the mode stays
            // brain accept.
            mode = AUDIO_CLIENT_POLY_CLIENT;
            name = "poly mode=client";
        }
        log->info(log, "%s", name);
        audio_client_set_poly_mode(client, mode);
    }
    // Counts for one start only. audio_client_stop_session sets it again from the session that
    // ends, including one that fails during this start.
    client->last_session_without_audio = 0;

    // Device layer and its parameters.
    SessionFacts facts = sessionFacts(client);
    status = buildSnd(client, facts);
    if (status != 0)
        return startFailed(client, status);

    const audio_client_stream_ops* ops = streams(client);
    // Valid only after buildSnd, where setSndParams works it out for this session.
    const int32_t service = client->snd_service;
    // Microphone stream.
    mic_stream* mic = nullptr;
    // The flag is false for service 1 or 3. So a session with audio (3) passes false, and one
    // without audio (0 or 2) passes true.
    status = ops ? ops->mic_create(&client->streams, copy->mic_device_id, copy->mic_test_tone,
                                   !(service == 1 || service == 3), &mic)
                 : AUDIO_CLIENT_ERR_ARGUMENT;
    if (status != 0) {
        log->error(log, "failed to create mic stream; err=%i", status);
        return startFailed(client, status);
    }
    // Stored at once, so that a failure in any later step destroys the stream through
    // clear_spk_stream.
    client->mic_stream = mic;
    ops->mic_set_presenter(mic, copy->presenter);
    // The session's microphone mute holds from now: it is what the application reads while the
    // session connects, and a mute changed meanwhile is not undone when the media begins.
    ops->mic_set_muted(mic, copy->mic_mute);

    // Speaker stream and the UI bridge that takes its reports.
    spk_stream* spk = ops->spk_alloc();
    if (!spk) {
        log->error(log, "spk_stream_alloc failed");
        return startFailed(client, AUDIO_CLIENT_ERR_NO_MEMORY);
    }
    {
        // The route and rumble strip functions may read this pointer from other threads under the
        // same lock. It is stored before spk_init, so a stream whose init fails is destroyed by
        // the stop path too.
        std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
        client->spk_stream = spk;
    }
    if (!client->ui_bridge) {
        int bridge_status = 0;
        client->ui_bridge =
            create_ui_bridge(copy->volumes_cb, copy->signal_strength_cb, copy->context, log, &bridge_status);
        if (!client->ui_bridge) {
            log->error(log, "create_ui_bridge failed; err=%i", bridge_status);
            return startFailed(client, AUDIO_CLIENT_ERR_UI_BRIDGE_CREATE);
        }
    }
    ui_bridge* bridge = client->ui_bridge;
    // The speaker's flag is false for service 2 or 3, so a session without audio still passes
    // false when an output device was found. The bridge must exist by now, because the stream gets
    // its two sinks as targets.
    status =
        ops->spk_init(spk, &client->streams, copy->spk_device_id, copy->spk_test_tone, !(service == 2 || service == 3),
                      bridge->volumes_sink, bridge, bridge->qualities_sink, bridge);
    if (status != 0) {
        log->error(log, "spk_stream_init failed; err=%i", status);
        return startFailed(client, status);
    }
    ops->spk_set_rumble_strips(spk, 0);

    // The connection record of the media stream.
    trn_conn_rec* record = trn_conn_rec_alloc();
    // The record is a local object that the handle does not hold, so each failure path below frees
    // it before calling startFailed.
    if (!record) {
        log->error(log, "failed to init trn_conn_rec");
        return startFailed(client, AUDIO_CLIENT_ERR_NO_MEMORY);
    }
    status = trn_conn_rec_init(record, static_cast<uint32_t>(copy->transport_mode), copy->host,
                               static_cast<uint32_t>(copy->base_port), copy->token, copy->websocket_url, &copy->proxy,
                               copy->call_id, copy->locale_id, copy->spk_codec, static_cast<uint32_t>(copy->service),
                               copy->mic_mute, copy->spk_mute,
                               audio_client_session_has_feature(copy, AUDIO_CLIENT_FEATURE_NETWORK_QOS));
    if (status != 0) {
        log->error(log, "failed to init trn_conn_rec");
        trn_conn_rec_free(record);
        return startFailed(client, AUDIO_CLIENT_ERR_ARGUMENT);
    }
    // Read back from the context rather than from the choice above, because a forced mode is not
    // passed through that choice.
    const int32_t poly = client->streams.poly_mode.load();
    trn_conn_rec_set_poly_mode(record, poly);
    if (poly == AUDIO_CLIENT_POLY_CLIENT) {
        // Client mode replaces the session's codec with the fixed one.
        trn_conn_rec_set_codec(record, kCodecPcm16);
        if (trn_conn_rec_set_poly_candidates(record, client->poly_candidates) != 0) {
            log->error(log, "failed to init trn_conn_rec");
            trn_conn_rec_free(record);
            return startFailed(client, AUDIO_CLIENT_ERR_NO_MEMORY);
        }
        // The candidates are used up: with the pointer null, a later session cannot pick client
        // mode until new ones arrive.
        poly_message_free(client->poly_candidates);
        client->poly_candidates = nullptr;
    } else if (poly == AUDIO_CLIENT_POLY_BRAIN_ACCEPT || poly == AUDIO_CLIENT_POLY_BRAIN_SERVING) {
        qsys_address_list* addresses = nullptr;
        // The second call runs only if the first succeeded, and the list is freed on the next line
        // in both cases.
        bool ok = qsys_get_local_addresses(&addresses) == 0 && trn_conn_rec_set_local_addresses(record, addresses) == 0;
        qsys_address_list_free(addresses);
        if (!ok) {
            log->error(log, "failed to gather local addresses");
            trn_conn_rec_free(record);
            return startFailed(client, AUDIO_CLIENT_ERR_LOCAL_ADDRESSES);
        }
        // The temporary string lives until the end of this full expression, so the pointer is
        // valid during the call but not after it.
        if (trn_conn_rec_set_call_token(record, newCallToken().c_str()) != 0) {
            trn_conn_rec_free(record);
            return startFailed(client, AUDIO_CLIENT_ERR_NO_MEMORY);
        }
    }

    // The media stream keeps its own copy of the record.
    media_stream* media = nullptr;
    status = ops->media_create(&client->streams, log, mic, spk, record, &media);
    // Freed whether or not the media stream was created, so the check of status comes after it.
    trn_conn_rec_free(record);
    if (status != 0)
        return startFailed(client, status);
    client->media_stream = media;

    // The bridge runs before the media does, so it is ready when the speaker stream begins to
    // report volumes and qualities.
    status = ui_bridge_start(bridge);
    if (status != 0) {
        log->error(log, "failed to start ui bridge; err=%d", status);
        audio_client_stop_session(client);
        return AUDIO_CLIENT_ERR_UI_BRIDGE_START;
    }
    status = ops->media_start(media);
    if (status == 0)
        return 0;
    log->error(log, "failed to start media stream; err=%d", status);
    // The bridge and media stream exist by now, so the stop path halts both before clearing. Its
    // result is dropped in favour of the start error.
    audio_client_stop_session(client);
    // Translates the media stream's own codes into those of this interface: 4, 5 and 6 become
    // DEVICE, 7 becomes MIC_REFUSED and any other becomes MEDIA_STREAM.
    if (status == 4 || status == 5 || status == 6)
        return AUDIO_CLIENT_ERR_DEVICE;
    if (status == 7)
        return AUDIO_CLIENT_ERR_MIC_REFUSED;
    return AUDIO_CLIENT_ERR_MEDIA_STREAM;
}

// Ends the session and frees all it built. Claiming the stop and reading the session happen under
// the session lock, which is released before media and bridge are halted, so that callbacks
// needing the lock can still get it meanwhile.
int audio_client_stop_session(audio_client_s* client)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    qlog_logger* log = client->logger;
    log->info(log, "audio_client_stop_session self=%p", static_cast<void*>(client));
    bool without_audio;
    {
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        if (!client->session) {
            log->error(log, "audio_client_stop_session; session not started");
            return AUDIO_CLIENT_ERR_NO_SESSION;
        }
        // The exchange returns the former value, so of two concurrent callers one sees 0 and goes
        // on while the other sees 1 and leaves. clear_spk_stream resets it.
        if (client->stopping.exchange(1)) {
            log->error(log, "audio_client_stop_session; already stopping");
            return AUDIO_CLIENT_ERR_STOPPING;
        }
        // Read now, because clear_spk_stream frees the session before the function ends.
        without_audio = audio_client_session_without_audio(client->session);
    }
    int media_status = 0;
    if (client->media_stream && streams(client)) {
        // A failure is logged and the teardown goes on, so the session ends even when the media
        // stream did not stop cleanly.
        media_status = streams(client)->media_stop(client->media_stream);
        if (media_status != 0)
            log->error(log, "failed to stop media stream; err=%d", media_status);
    }
    int bridge_status = 0;
    const bool has_bridge = client->ui_bridge != nullptr;
    if (has_bridge) {
        bridge_status = ui_bridge_stop(client->ui_bridge);
        if (bridge_status != 0)
            log->warning(log, "failed to stop ui bridge; error=%d", bridge_status);
    }
    // Lets the next start choose client poly mode when this session had no audio.
    client->last_session_without_audio = without_audio ? 1 : 0;
    clear_spk_stream(client);
    // With a bridge its status is the result and a media failure shows only in the log: media 5
    // and bridge 0 return 0. Without a bridge, as after an early start failure, the media status
    // is returned.
    return has_bridge ? bridge_status : media_status;
}

// Works only while a microphone stream exists, that is during a session; otherwise the call is
// refused. The mute goes to the stream, and the session copy keeps the value it started with.
int audio_client_set_mic_mute(audio_client_s* client, uint8_t mute)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    client->logger->info(client->logger, "audio client set mic mute - client = %p mute = %d",
                         static_cast<void*>(client), mute);
    if (!client->mic_stream || !streams(client))
        return AUDIO_CLIENT_ERR_ARGUMENT;
    return streams(client)->mic_set_muted(client->mic_stream, mute);
}

bool audio_client_is_mic_muted(audio_client_s* client)
{
    return client && client->mic_stream && streams(client) && streams(client)->mic_is_muted(client->mic_stream);
}

void audio_client_set_presenter(audio_client_s* client, uint8_t presenter)
{
    if (!client)
        return;
    client->logger->info(client->logger, "audio client set presenter mode - client = %p presenter = %d",
                         static_cast<void*>(client), presenter);
    if (client->mic_stream && streams(client))
        streams(client)->mic_set_presenter(client->mic_stream, presenter);
}

int audio_client_set_rumble_strips(audio_client_s* client, uint8_t enable)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    // Held during the whole call, because clear_spk_stream destroys the speaker stream under the
    // same lock.
    std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
    if (!client->spk_stream || !streams(client))
        return AUDIO_CLIENT_ERR_ARGUMENT;
    return streams(client)->spk_set_rumble_strips(client->spk_stream, enable);
}

bool audio_client_is_rumble_strips_enabled(audio_client_s* client)
{
    if (!client)
        return false;
    std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
    return client->spk_stream && streams(client) && streams(client)->spk_get_rumble_strips(client->spk_stream);
}

void audio_client_mark_cant_hear(audio_client_s* client)
{
    if (!client)
        return;
    client->logger->info(client->logger, "audio client mark cant hear - client = %p", static_cast<void*>(client));
    if (client->mic_stream && streams(client))
        streams(client)->mic_mark_cant_hear(client->mic_stream);
}

// The codec cannot be changed through this call: both arguments are ignored and the same error
// comes back, as with the speaker's function below.
int audio_client_set_mic_codec(audio_client_s*, int32_t)
{
    return AUDIO_CLIENT_ERR_NOT_SUPPORTED;
}

int audio_client_set_spk_codec(audio_client_s*, int32_t)
{
    return AUDIO_CLIENT_ERR_NOT_SUPPORTED;
}

// Returns -1 when there is no client or speaker stream, or when the lock fails. The comparisons in
// audio_client_is_speaker_on and audio_client_is_bluetooth_on build on this value.
int32_t get_spk_route(audio_client_s* client)
{
    if (!client)
        return -1;
    try {
        std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
        if (!client->spk_stream || !streams(client))
            return -1;
        return streams(client)->spk_get_route(client->spk_stream);
    } catch (const std::system_error&) {
        client->logger->error(client->logger, "failed to acquire spk_stream mutex in get_spk_route.");
        return -1;
    }
}

int set_spk_route(audio_client_s* client, int32_t route)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    qlog_logger* log = client->logger;
    try {
        std::lock_guard<std::mutex> lock(client->spk_stream_mutex);
        // Without a speaker stream this returns 0 before reaching the session, so the requested
        // route is not remembered for later.
        if (!client->spk_stream || !streams(client))
            return 0;
        log->info(log, "setting spk route=%d", route);
        int status = streams(client)->spk_set_route(client->spk_stream, route);
        if (status != 0) {
            log->error(log, "spk_stream_set_route failed; err=%d route=%d", status, route);
            // A refused route leaves the session's stored route unchanged, so a rebuild keeps
            // using the former one.
            return AUDIO_CLIENT_ERR_ROUTE_REFUSED;
        }
    } catch (const std::system_error&) {
        // The route was not changed: say so rather than report success.
        log->error(log, "failed to acquire spk_stream mutex in get_spk_route.");
        return AUDIO_CLIENT_ERR_LOCK;
    }
    // The session keeps the route for a recreated device layer (the two locks are never held
    // together).
    std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
    // Tested again because the session may have ended after the speaker lock was released.
    if (client->session)
        client->session->spk_route = route;
    return 0;
}

bool audio_client_is_speaker_on(audio_client_s* client)
{
    return get_spk_route(client) == SND_ROUTE_SPEAKER;
}

bool audio_client_is_bluetooth_on(audio_client_s* client)
{
    return get_spk_route(client) == SND_ROUTE_BLUETOOTH;
}

namespace {

// Turning a route off acts only if it is the current one. With Bluetooth active, speaker off
// changes nothing, speaker on switches straight to the speaker, and Bluetooth off goes back to the
// default route. Without a stream the current route reads as -1, and a request to enable ends in
// set_spk_route, which returns 0.
int switchRoute(audio_client_s* client, uint8_t enable, int32_t route)
{
    int32_t current = get_spk_route(client);
    if (enable && current != route)
        return set_spk_route(client, route);
    if (!enable && current == route)
        return set_spk_route(client, SND_ROUTE_DEFAULT);
    return 0;
}

} // namespace

int audio_client_set_speaker_on(audio_client_s* client, uint8_t enable)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    client->logger->info(client->logger, "audio client set speaker on - client = %p enable = %d",
                         static_cast<void*>(client), enable);
    return switchRoute(client, enable, SND_ROUTE_SPEAKER);
}

int audio_client_set_bluetooth_on(audio_client_s* client, uint8_t enable)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    client->logger->info(client->logger, "audio client set bluetooth on - client = %p enable=%d",
                         static_cast<void*>(client), enable);
    return switchRoute(client, enable, SND_ROUTE_BLUETOOTH);
}

int audio_client_preload_cues(audio_client_s* client, const char* folder)
{
    if (!client)
        return 1;
    client->logger->info(client->logger, "audio client preload cues - client = %p", static_cast<void*>(client));
    // The cue set is missing when the handle was created without a cue interface.
    if (!client->cues || !client->parts.cues)
        return 1;
    return client->parts.cues->preload(client->cues, folder);
}

int audio_client_play_cue(audio_client_s* client, int32_t cue_id, uint8_t loop, uint8_t retrigger)
{
    if (!client)
        return 1;
    client->logger->info(client->logger, "audio client play cue - client = %p, cue id = %d", static_cast<void*>(client),
                         cue_id);
    if (!client->cues || !client->parts.cues)
        return 1;
    return client->parts.cues->play(client->cues, cue_id, loop, retrigger);
}

int audio_client_stop_cue(audio_client_s* client, int32_t cue_id)
{
    if (!client || !client->cues || !client->parts.cues)
        return 1;
    return client->parts.cues->stop(client->cues, cue_id);
}

// Works without a session, since the device layer is made on demand. On success the caller owns
// the list and gives it back through audio_client_free_devices; on failure *out is null.
int audio_client_get_devices(audio_client_s* client, snd_device_list** out)
{
    if (!client || !out)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    *out = nullptr;
    qlog_logger* log = client->logger;
    log->info(log, "get snd devices; client = %p", static_cast<void*>(client));
    // Taken before the device layer is fetched, so the logged time includes making it when there
    // was none.
    uint64_t start = qsys_time_usec();
    if (!audio_client_get_snd(client)) {
        log->error(log, "failed to get snd devices; err=%d", AUDIO_CLIENT_ERR_SND_INIT);
        return AUDIO_CLIENT_ERR_SND_INIT;
    }
    // Takes the device-layer lock anew, so the layer may have gone since the line above; that case
    // and a failed listing are both returned as DEVICE_LIST, and the log keeps the exact code.
    int status = listSndDevices(client, out);
    if (status != 0) {
        log->error(log, "failed to get snd devices; err=%d", status);
        return AUDIO_CLIENT_ERR_DEVICE_LIST;
    }
    // Microseconds divided by 1000 give milliseconds: 2500 is logged as 2.50.
    log->info(log, "get snd devices; client = %p, %.2f msec.", static_cast<void*>(client),
              static_cast<double>(qsys_time_usec() - start) / 1000.0);
    return 0;
}

void audio_client_free_devices(audio_client_s* client, snd_device_list* list)
{
    if (!client || !list)
        return;
    snd_device_list_free(list);
}

int audio_client_get_mic_device(audio_client_s* client, char* buffer, size_t length)
{
    return copyDeviceId(client, buffer, length, true);
}

int audio_client_get_spk_device(audio_client_s* client, char* buffer, size_t length)
{
    return copyDeviceId(client, buffer, length, false);
}

// Stores the ids in the session and rebuilds the device layer, which reads them back through
// sessionFacts. Null is a valid id here and means none is named.
int audio_client_set_devices(audio_client_s* client, const char* mic_id, const char* spk_id)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    qlog_logger* log = client->logger;
    {
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        audio_client_session* session = client->session;
        if (!session) {
            log->error(log, "cannot set audio devices; no session");
            return AUDIO_CLIENT_ERR_NO_SESSION;
        }
        // Both ids must match to skip the rebuild, which would otherwise interrupt the audio for
        // nothing.
        if (sameId(mic_id, session->mic_device_id) && sameId(spk_id, session->spk_device_id)) {
            log->info(log, "same devices are set: mic device id=%s, spk device id=%s", clientOrNull(mic_id),
                      clientOrNull(spk_id));
            return 0;
        }
        int status = audio_client_session_set_mic_device_id(session, mic_id);
        if (status != 0) {
            log->error(log, "failed to set mic device id in session; err=%d", status);
            return status;
        }
        status = audio_client_session_set_spk_device_id(session, spk_id);
        if (status != 0) {
            log->error(log, "failed to set spk device id in session; err=%d", status);
            return status;
        }
    }
    log->info(log, "setting mic device id=%s, spk device id=%s", clientOrNull(mic_id), clientOrNull(spk_id));
    // Called after the session lock is released, because the rebuild takes the device-layer lock
    // and the two are not to be held together.
    return audio_client_recreate_snd(client);
}

// Replaces the device layer under a running session while keeping the stream objects: stop and
// close the devices, destroy the layer, make a new one, then reopen and restart both streams with
// the session's current ids and route.
int audio_client_recreate_snd(audio_client_s* client)
{
    if (!client)
        return AUDIO_CLIENT_ERR_ARGUMENT;
    qlog_logger* log = client->logger;
    const audio_client_stream_ops* ops = streams(client);
    if (!client->mic_stream || !client->spk_stream || !ops) {
        log->error(log, "recreating snd failed - no media");
        // Without both streams there is nothing to rebuild. The result is 0, so
        // audio_client_set_devices succeeds in that case as well.
        return 0;
    }
    log->info(log, "recreating snd");
    stream_context_set_snd_state(&client->streams, AUDIO_CLIENT_SND_RESTART);
    // Gathered before the device-layer lock is taken, to keep to the rule stated at SessionFacts.
    SessionFacts facts = sessionFacts(client);
    bool check = false;
    int status = 0;
    snd_s* snd = nullptr;
    {
        // Held over the whole replacement, so no other thread can fetch the layer half-way. The
        // mutex is recursive, which lets a stream operation reach audio_client_get_snd on this
        // thread.
        std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
        tearDownDevices(client);
        status = ensureSnd(client, facts.route, &check);
        if (status == 0)
            status = setSndParams(client, facts);
        // Each step runs only if those before it succeeded, and the first error is what the
        // function returns. Both devices are opened before either stream starts its audio.
        if (status == 0)
            status = ops->mic_set_device_id(client->mic_stream, facts.has_mic_id ? facts.mic_id.c_str() : nullptr);
        if (status == 0)
            status = ops->mic_open_device(client->mic_stream);
        if (status == 0)
            status = ops->spk_set_device_id(client->spk_stream, facts.has_spk_id ? facts.spk_id.c_str() : nullptr);
        if (status == 0)
            status = ops->spk_open_device(client->spk_stream);
        if (status == 0)
            status = ops->mic_start_audio(client->mic_stream);
        if (status == 0)
            status = ops->spk_start_audio(client->spk_stream);
        // A partial rebuild is undone completely, leaving client->snd null. The device check is
        // cancelled too, because the layer it would look at has just been destroyed.
        if (status != 0) {
            tearDownDevices(client);
            check = false;
            client->streams.snd_state.store(AUDIO_CLIENT_SND_FAILED);
        }
        snd = client->snd;
    }
    if (check)
        event_manager_check_devices(client->event_manager, snd);
    return status;
}

// Registers one callback for the three device events, replacing nothing else in the event
// manager's state here; the callback has to tell the events apart itself.
int audio_client_set_device_listener(audio_client_s* client, audio_client_device_cb callback, void* user_data)
{
    if (!client)
        return AUDIO_CLIENT_ERR_MISSING_ARGUMENT;
    if (!client->event_manager)
        return AUDIO_CLIENT_ERR_NO_EVENT_MANAGER;
    for (int32_t event : {AUDIO_CLIENT_EVENT_DEVICE_AVAILABLE, AUDIO_CLIENT_EVENT_DEVICE_UNAVAILABLE,
                          AUDIO_CLIENT_EVENT_DEFAULT_DEVICE_CHANGED})
        event_manager_set_device_handler(client->event_manager, event, callback, user_data);
    return 0;
}

void audio_client_log_devices(audio_client_s* client, const snd_device_list* list)
{
    if (!client || !list)
        return;
    qlog_logger* log = client->logger;
    log->info(log, "%d devices:", static_cast<int>(list->count));
    // Turns one bit of the flags into text; a device may have several bits set, such as both input
    // and output.
    auto flag = [](uint32_t flags, uint32_t bit) { return (flags & bit) ? "true" : "false"; };
    for (uint32_t i = 0; i < list->count; ++i) {
        const snd_device_s* device = list->devices[i];
        log->info(log, "device id=(%s) name=(%s) in=%s out=%s default=%s airplay=%s", device->identifier, device->name,
                  flag(device->flags, SND_DEVICE_FLAG_INPUT), flag(device->flags, SND_DEVICE_FLAG_OUTPUT),
                  flag(device->flags, SND_DEVICE_FLAG_DEFAULT), flag(device->flags, SND_DEVICE_FLAG_NETWORK));
    }
}

int32_t audio_client_get_poly_mode(audio_client_s* client)
{
    return client ? client->streams.poly_mode.load() : AUDIO_CLIENT_POLY_OFF;
}

void audio_client_set_poly_mode(audio_client_s* client, int32_t mode)
{
    if (!client)
        return;
    client->logger->info(client->logger, "audio client set poly mode - client = %p mode = %d",
                         static_cast<void*>(client), mode);
    client->streams.poly_mode.store(mode);
}

// Sets the mode and marks it as forced, so that audio_client_start_session no longer chooses one
// itself. A mode set through audio_client_set_poly_mode lacks that mark and is replaced at the
// next start.
void audio_client_force_poly_mode(audio_client_s* client, int32_t mode)
{
    if (!client)
        return;
    client->logger->info(client->logger, "audio client force poly mode - client = %p mode = %d",
                         static_cast<void*>(client), mode);
    audio_client_set_poly_mode(client, mode);
    client->poly_mode_forced = 1;
}

// Takes ownership of the candidates on every path, even with a null client, so the caller must not
// free them afterwards. Passing null drops those held.
void audio_client_set_poly_candidates(audio_client_s* client, qrp::PolyMessage* candidates)
{
    if (!client) {
        poly_message_free(candidates);
        return;
    }
    poly_message_free(client->poly_candidates);
    client->poly_candidates = candidates;
    {
        // Ties the candidates to the current call, which audio_client_start_session compares with
        // the next session's call id. Without a session the former id is kept.
        std::lock_guard<std::recursive_mutex> lock(client->session_mutex);
        if (client->session)
            client->poly_candidates_call_id = client->session->call_id;
    }
    if (!candidates)
        return;
    // A candidate's token admits a client to that brain's call: the line tells only whether one came.
    std::string line = "poly_info n=" + std::to_string(candidates->candidates_size()) + " candidates:";
    // Entries are added whole: the first that would pass the limit ends the list, while n still
    // gives the full number. An endpoint with a token and a 9-character address takes 16
    // characters: two brackets, the address, " ***" and a closing space.
    for (const qrp::PolyEndpoint& endpoint : candidates->candidates()) {
        std::string entry = "[" + endpoint.address() + (endpoint.has_token() ? " ***" : " -") + "] ";
        if (line.size() + entry.size() > AUDIO_CLIENT_POLY_LOG_MAX)
            break;
        line += entry;
    }
    client->logger->info(client->logger, "%s", line.c_str());
}

const char* audio_client_transport_mode_name(int32_t mode)
{
    return trn_mode_name(static_cast<uint32_t>(mode));
}

// Returns the device layer, making it if needed, or null if that fails. Only the route is applied
// to a layer made here; the other parameters follow when buildSnd finds the layer at session
// start.
snd_s* audio_client_get_snd(audio_client_s* client)
{
    if (!client)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
        if (client->snd)
            return client->snd;
    }
    // The session lock is taken only while the device-layer lock is not held.
    SessionFacts facts = sessionFacts(client);
    bool check = false;
    snd_s* snd;
    {
        std::lock_guard<std::recursive_mutex> lock(client->snd_mutex);
        // Another thread may have made the layer between the two locked sections; ensureSnd looks
        // again and then keeps that one. Its status is not needed, as a failure leaves the pointer
        // null.
        ensureSnd(client, facts.route, &check);
        snd = client->snd;
    }
    if (check)
        event_manager_check_devices(client->event_manager, snd);
    return snd;
}

const snd_interface* audio_client_get_snd_interface(audio_client_s* client)
{
    return client ? client->parts.snd : nullptr;
}

int32_t audio_client_get_state(audio_client_s* client)
{
    return client ? client->state.load() : -1;
}

// True from connecting until the disconnect is complete, reconnecting included. A null client has
// state -1, which matches none of these.
bool audio_client_is_session_active(audio_client_s* client)
{
    int32_t state = audio_client_get_state(client);
    return state == AUDIO_CLIENT_STATE_CONNECTING || state == AUDIO_CLIENT_STATE_CONNECTED
        || state == AUDIO_CLIENT_STATE_RECONNECTING || state == AUDIO_CLIENT_STATE_DISCONNECTING;
}

// The handle keeps ownership of what this and the getters below return, so the pointers must not
// be used after audio_client_destroy.
client_stats* audio_client_get_stats(audio_client_s* client)
{
    return client ? client->stats : nullptr;
}

audio_cues* audio_client_get_cues(audio_client_s* client)
{
    return client ? client->cues : nullptr;
}

media_context_s* audio_client_get_media_context(audio_client_s* client)
{
    return client ? client->media_context : nullptr;
}

event_manager* audio_client_get_event_manager(audio_client_s* client)
{
    return client ? client->event_manager : nullptr;
}
