#include "media/audio_client/device/snd_front_end.h"

#include "media/audio_client/base/qlog_logger.h"
#include "media/audio_client/device/snd_device_monitor.h"
#include "media/audio_client/device/snd_recorder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

struct snd_handle {
    snd_io_callback callback;
    void* user;
    snd_s* owner;   // the instance at open
    bool mic;       // else the speaker
    bool timed_out; // its stop gave up waiting for the IO thread (control mutex)
};

// One direction's running handle and its stop request. The IO thread reads both without a lock;
// the hand-shake that answers a request runs under the instance's hand-shake mutex. `calling` is
// the handle whose callback the IO thread is in (set before it looks at `running` again, cleared
// once the callback returned), and `waiting` tells it that a stopper waits for that.
struct snd_direction_state {
    std::atomic<snd_handle*> running{nullptr};
    std::atomic<bool> stop_requested{false};
    std::atomic<snd_handle*> calling{nullptr};
    std::atomic<bool> waiting{false};
    std::condition_variable stopped;
};

struct snd_s {
    snd_core_audio* layer = nullptr;
    snd_direction_state mic;
    snd_direction_state spk;
    std::mutex handshake;
    std::mutex control;               // open, start, stop and close; never taken by the IO thread
    bool layer_running = false;       // control
    std::vector<snd_handle*> orphans; // control: closed handles the IO thread may still hold
    qlog_logger* logger = nullptr;
    std::atomic<snd_recorder*> recorder{snd_null_recorder()};
    audio_client_s* client = nullptr;
    std::mutex listener_mutex;
    snd_device_listener listener = nullptr;
    void* listener_user = nullptr;
};

namespace {

constexpr auto kStopWait = std::chrono::milliseconds(500);

std::mutex g_mutex;
snd_s* g_instance = nullptr; // g_mutex
std::atomic<snd_layer_open_fn> g_open{snd_core_audio_open};

const char* nameOf(bool mic)
{
    return mic ? "mic" : "spk";
}

snd_direction_state& stateOf(snd_s* snd, bool mic)
{
    return mic ? snd->mic : snd->spk;
}

// The process-wide instance when the handle was opened on it.
snd_s* instanceOf(const snd_handle* handle)
{
    std::lock_guard lock(g_mutex);
    return handle && handle->owner && handle->owner == g_instance ? g_instance : nullptr;
}

snd_s* currentInstance()
{
    std::lock_guard lock(g_mutex);
    return g_instance;
}

// The IO thread's answer to a stop request: lets go of the direction and wakes the stopper.
void acknowledgeStop(snd_s* snd, bool mic, snd_handle* handle)
{
    snd->logger->info(snd->logger, "snd: %s signaled to exit", nameOf(mic));
    snd_direction_state& state = stateOf(snd, mic);
    {
        std::lock_guard lock(snd->handshake);
        // A stopper that gave up may have moved on; answer only the request of this handle.
        if (state.running.load() != handle || !state.stop_requested.load())
            return;
        state.stop_requested.store(false);
        state.running.store(nullptr);
    }
    state.stopped.notify_all();
}

// Runs the handle's callback unless its stop took the direction back meanwhile: 1 then. The
// handle is published as called before `running` is read again, and a stop reads `calling` after
// taking `running`, so either this cycle sees the stop or the stop sees this callback and waits.
int callDirection(snd_s* snd, snd_direction_state& state, snd_handle* handle, int16_t* samples, uint32_t count,
                  double time)
{
    state.calling.store(handle);
    int status = 1;
    if (state.running.load() == handle)
        status = handle->callback(samples, count, handle->user, handle, time);
    state.calling.store(nullptr);
    if (state.waiting.load()) {
        std::lock_guard lock(snd->handshake);
        state.stopped.notify_all();
    }
    return status;
}

int ioCallback(void* data, uint32_t count, int32_t direction, void* user, double time)
{
    auto* snd = static_cast<snd_s*>(user);
    auto* samples = static_cast<int16_t*>(data);
    if (direction == 1) {
        snd_handle* mic = snd->mic.running.load();
        if (!mic)
            return 1;
        if (snd->mic.stop_requested.load()) {
            acknowledgeStop(snd, true, mic);
            return 1;
        }
        if (!samples || callDirection(snd, snd->mic, mic, samples, count, time) != 0)
            return 1;
        snd_recorder* recorder = snd->recorder.load();
        recorder->record(recorder, SND_RECORD_PROCESSED, samples, count);
        return 0;
    }
    if (direction != 0)
        return 1;
    int status = 1;
    snd_handle* spk = snd->spk.running.load();
    if (spk && snd->spk.stop_requested.load()) {
        acknowledgeStop(snd, false, spk);
        spk = nullptr;
    } else if (spk && samples) {
        if (callDirection(snd, snd->spk, spk, samples, count, time) == 0) {
            snd_recorder* recorder = snd->recorder.load();
            recorder->speaker(recorder, samples, count);
            status = 0;
        }
    }
    // An opened speaker that does not run is fed silence.
    if (!spk && samples)
        memset(samples, 0, static_cast<size_t>(count) * sizeof(int16_t));
    return status;
}

void freeOrphans(snd_s* snd)
{
    for (snd_handle* handle : snd->orphans)
        delete handle;
    snd->orphans.clear();
}

// Stops the layer when it runs (control mutex held): its status.
int stopLayer(snd_s* snd)
{
    if (!snd->layer_running)
        return 0;
    snd->layer_running = false;
    const int status = snd->layer->ops.stop(snd->layer);
    // The streams are closed: no IO cycle holds a handle any more.
    freeOrphans(snd);
    return status;
}

int openDirection(snd_handle** out, const char* uid, snd_io_callback callback, void* user, bool mic)
{
    if (!out)
        return 1;
    auto* handle = new (std::nothrow) snd_handle{callback, user, currentInstance(), mic, false};
    if (!handle)
        return 2;
    *out = handle;
    snd_s* snd = handle->owner;
    if (!uid || !snd || !snd->layer)
        return 0;
    std::lock_guard lock(snd->control);
    const int status =
        mic ? snd->layer->ops.set_input_uid(snd->layer, uid) : snd->layer->ops.set_output_uid(snd->layer, uid);
    if (status != 0)
        snd->logger->error(snd->logger, "snd: error setting %s device id: %d", mic ? "input" : "output", status);
    return 0;
}

int startDirection(snd_handle* handle, bool mic)
{
    snd_s* snd = instanceOf(handle);
    if (!snd || !snd->layer || handle->mic != mic)
        return 1;
    std::lock_guard lock(snd->control);
    snd_direction_state& state = stateOf(snd, mic);
    if (state.running.load())
        return 1;
    snd->logger->info(snd->logger, "snd: starting %s", nameOf(mic));
    if (!snd->layer_running) {
        const int status = snd->layer->ops.start(snd->layer);
        if (status == SND_CORE_AUDIO_ERR_DEVICE)
            return 23;
        if (status == SND_CORE_AUDIO_ERR_STREAM)
            return 24;
        if (status != 0)
            return 1;
        snd->layer_running = true;
    }
    handle->timed_out = false;
    state.stop_requested.store(false);
    state.running.store(handle);
    return 0;
}

int stopDirection(snd_handle* handle, bool mic)
{
    snd_s* snd = instanceOf(handle);
    if (!snd || handle->mic != mic)
        return 1;
    std::lock_guard lock(snd->control);
    snd_direction_state& state = stateOf(snd, mic);
    if (state.running.load() != handle)
        return 1;
    {
        std::unique_lock lock(snd->handshake);
        state.stop_requested.store(true);
        if (!state.stopped.wait_for(lock, kStopWait, [&] { return state.running.load() != handle; })) {
            snd->logger->error(snd->logger, "snd: timed out waiting for %s shutdown", nameOf(mic));
            state.stop_requested.store(false);
            state.running.store(nullptr);
            handle->timed_out = true;
            // No cycle answered, but one may be inside the callback, with the client's data in
            // use: the client frees that once the stop returns, so the stop waits for it.
            state.waiting.store(true);
            if (state.calling.load() == handle) {
                snd->logger->info(snd->logger, "snd: waiting for the %s callback under way to return", nameOf(mic));
                state.stopped.wait(lock, [&] { return state.calling.load() != handle; });
            }
            state.waiting.store(false);
        }
    }
    if (stateOf(snd, !mic).running.load())
        return 0;
    return stopLayer(snd) == 0 ? 0 : 1;
}

int closeDirection(snd_handle* handle, bool mic)
{
    if (!handle || handle->mic != mic)
        return 1;
    stopDirection(handle, mic);
    if (snd_s* snd = instanceOf(handle)) {
        std::lock_guard lock(snd->control);
        // Its stop gave up on the IO thread and the layer still runs: freed once it stops.
        if (handle->timed_out && snd->layer_running) {
            snd->orphans.push_back(handle);
            return 0;
        }
    }
    delete handle;
    return 0;
}

snd_s* sndAlloc()
{
    std::lock_guard lock(g_mutex);
    if (g_instance)
        return new (std::nothrow) snd_s(); // not the process's: init refuses it
    g_instance = new (std::nothrow) snd_s();
    return g_instance;
}

int sndInit(snd_s* snd, audio_client_s* client, int32_t, qlog_logger* logger, const snd_engine_ops* engine)
{
    if (!snd || !logger || snd != currentInstance())
        return 1;
    std::lock_guard lock(snd->control);
    if (snd->layer)
        return 1;
    snd->logger = logger;
    snd->client = client;
    snd_core_audio* layer = nullptr;
    const int status = g_open.load()(&layer, 1, SND_CORE_AUDIO_FORMAT_S16, ioCallback, snd, logger, 16000.0f,
                                     snd->recorder.load(), client, engine ? engine->remake : nullptr);
    if (status != 0 || !layer) {
        logger->error(logger, "snd: failed to initialize snd_core_audio layer");
        snd->logger = nullptr;
        snd->client = nullptr;
        return 1;
    }
    snd->layer = layer;
    if (engine && engine->poly_mode) {
        const int32_t mode = engine->poly_mode(client);
        layer->ops.set_param(layer, SND_PARAM_IN_POLY_MODE, mode == 2 || mode == 3 ? 1 : 0);
    }
    return 0;
}

int sndSetParam(snd_s* snd, int32_t number, int32_t value)
{
    if (!snd || !snd->layer)
        return 6;
    std::lock_guard lock(snd->control);
    return snd->layer->ops.set_param(snd->layer, number, value) == 0 ? 0 : 19;
}

void sndDestroy(snd_s* snd)
{
    if (!snd)
        return;
    {
        std::lock_guard lock(g_mutex);
        if (g_instance == snd)
            g_instance = nullptr;
    }
    if (snd->layer) {
        std::lock_guard lock(snd->control);
        // A started layer is stopped before it goes; its IO thread then holds no handle.
        stopLayer(snd);
        snd->layer->ops.destroy(snd->layer);
        snd->layer = nullptr;
    }
    freeOrphans(snd);
    delete snd;
}

void forwardDeviceChange(snd_core_audio*, void* user)
{
    auto* snd = static_cast<snd_s*>(user);
    snd_device_listener listener;
    void* listener_user;
    {
        std::lock_guard lock(snd->listener_mutex);
        listener = snd->listener;
        listener_user = snd->listener_user;
    }
    if (listener)
        listener(snd, listener_user);
}

int sndSetDeviceListener(snd_s* snd, snd_device_listener listener, void* user)
{
    if (!snd || !snd->layer)
        return 6;
    {
        std::lock_guard lock(snd->listener_mutex);
        snd->listener = listener;
        snd->listener_user = user;
    }
    std::lock_guard lock(snd->control);
    const int status =
        snd->layer->ops.set_device_change_callback(snd->layer, listener ? forwardDeviceChange : nullptr, snd);
    return status == 0 ? 0 : 5;
}

int sndSetDiagnostic(snd_s* snd, snd_recorder* recorder)
{
    if (!snd)
        return 6;
    snd_recorder* installed = recorder ? recorder : snd_null_recorder();
    snd->recorder.store(installed);
    if (snd->layer) {
        std::lock_guard lock(snd->control);
        snd->layer->ops.set_diagnostic(snd->layer, installed);
    }
    return 0;
}

} // namespace

void snd_front_end_set_layer_open(snd_layer_open_fn open)
{
    g_open.store(open ? open : snd_core_audio_open);
}

const snd_interface* snd_front_end()
{
    static const snd_interface api = {
        sndAlloc,
        sndInit,
        sndSetParam,
        sndDestroy,
        [](snd_handle** out, audio_client_s*, const char* uid, snd_io_callback callback, void* user) {
            return openDirection(out, uid, callback, user, true);
        },
        [](snd_handle* handle) { return startDirection(handle, true); },
        [](snd_handle* handle) { return stopDirection(handle, true); },
        [](snd_handle* handle) { return closeDirection(handle, true); },
        [](snd_handle** out, audio_client_s*, const char* uid, snd_io_callback callback, void* user) {
            return openDirection(out, uid, callback, user, false);
        },
        [](snd_handle* handle) { return startDirection(handle, false); },
        [](snd_handle* handle) { return stopDirection(handle, false); },
        [](snd_handle* handle) { return closeDirection(handle, false); },
        // Routes are not supported here; no fixed IO request size.
        [](snd_handle*, int32_t) { return 1; },
        [](snd_handle*) -> int32_t { return SND_ROUTE_DEFAULT; },
        [](snd_handle*) -> uint32_t { return 0; },
        [](snd_s*, snd_device_list** out) { return snd_device_list_get(out); },
        [](snd_s* snd, snd_metrics_callback callback, void* user) {
            if (!snd || !snd->layer)
                return 6;
            std::lock_guard lock(snd->control);
            return snd->layer->ops.set_metrics_callback(snd->layer, callback, user);
        },
        sndSetDeviceListener,
        []() -> uint32_t {
            std::lock_guard lock(g_mutex);
            return g_instance && g_instance->layer ? g_instance->layer->ops.get_output_device(g_instance->layer) : 0;
        },
        sndSetDiagnostic,
        [](snd_s* snd) { return snd ? snd->recorder.load() : nullptr; },
    };
    return &api;
}
