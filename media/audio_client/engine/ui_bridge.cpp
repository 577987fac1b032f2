/*
 * Passes reports from the caller's thread to callbacks on a second thread, through one mutex, one
 * condition variable and a copy of each report. A sink call goes to deliver, which copies the
 * pairs, sets a bit in pending and wakes bridgeThread; that thread calls the callbacks whose bits
 * are set and clears pending. A handle goes from create_ui_bridge through ui_bridge_start and
 * ui_bridge_stop to ui_bridge_destroy, and can be started again after a stop.
 */
#include "media/audio_client/engine/ui_bridge.h"

#include "media/audio_client/base/qlog_logger.h"

#include <new>
#include <system_error>

namespace {

// The mutex stays held while a callback runs, so the copies cannot change under it and a sink's
// try_lock fails meanwhile. A callback must therefore not call ui_bridge_stop, which takes the
// same mutex.
void bridgeThread(ui_bridge* bridge)
{
    qlog_logger* log = bridge->logger;
    log->info(log, "ui_bridge: thread started");
    std::unique_lock<std::mutex> lock(bridge->mutex);
    while (!bridge->stop_request) {
        // The predicate keeps a report or a stop that came while no one waited.
        bridge->wake.wait(lock, [bridge] { return bridge->stop_request || bridge->pending; });
        if (bridge->stop_request)
            break;
        if ((bridge->pending & UI_BRIDGE_PENDING_VOLUMES) && bridge->volumes_cb)
            bridge->volumes_cb(bridge->volumes.data(), static_cast<int32_t>(bridge->volumes.size()), bridge->context);
        if ((bridge->pending & UI_BRIDGE_PENDING_QUALITIES) && bridge->signal_strength_cb)
            bridge->signal_strength_cb(bridge->qualities.data(), static_cast<int32_t>(bridge->qualities.size()),
                                       bridge->context);
        // Still under the mutex, so no report can have set a bit since the checks above.
        bridge->pending = 0;
    }
    lock.unlock();
    log->info(log, "ui_bridge: thread exiting");
    // Replaces the 1 that ui_bridge_start stored; ui_bridge_stop reads it only after the join.
    bridge->thread_result = 0;
}

using ReportCopy = std::vector<audio_client_profile_value> ui_bridge::*;

int deliver(ui_bridge* bridge, const audio_client_profile_value* pairs, int32_t count, ReportCopy copy, uint32_t bit,
            const char* failure)
{
    if (!bridge || !bridge->running.load())
        return 1;
    // Only tries the mutex: waiting here would hold the reporting thread for as long as a callback
    // takes.
    std::unique_lock<std::mutex> lock(bridge->mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return 1; // busy: dropped
    // A count of 0 is valid even without pairs: it empties the copy, and the callback then gets a
    // count of 0.
    if (count < 0 || (count > 0 && !pairs)) {
        bridge->logger->error(bridge->logger, "%s", failure);
        return 1;
    }
    try {
        (bridge->*copy).assign(pairs, pairs + count);
    } catch (const std::bad_alloc&) {
        bridge->logger->error(bridge->logger, "%s", failure);
        return 1;
    }
    // Bits add up: volumes (1) and then qualities (2) before the thread wakes give 3, and one pass
    // delivers both. A second report of the same kind replaces the first.
    bridge->pending |= bit;
    bridge->wake.notify_one();
    return 0;
}

} // namespace

ui_bridge* create_ui_bridge(audio_client_volumes_cb volumes_cb, audio_client_signal_strength_cb signal_strength_cb,
                            void* context, qlog_logger* logger, int* status)
{
    int ignored = 0;
    int& result = status ? *status : ignored;
    if (!logger) {
        result = 1;
        return nullptr;
    }
    auto* bridge = new (std::nothrow) ui_bridge();
    if (!bridge) {
        result = 2;
        return nullptr;
    }
    bridge->start = ui_bridge_start;
    bridge->stop = ui_bridge_stop;
    bridge->destroy = ui_bridge_destroy;
    bridge->volumes_sink = ui_bridge_volumes_sink;
    bridge->qualities_sink = ui_bridge_qualities_sink;
    bridge->logger = logger;
    bridge->volumes_cb = volumes_cb;
    bridge->signal_strength_cb = signal_strength_cb;
    bridge->context = context;
    result = 0;
    return bridge;
}

int ui_bridge_start(ui_bridge* bridge)
{
    if (!bridge)
        return 1;
    if (bridge->running.load())
        return 4;
    {
        // Drops what an earlier run left behind, so that a new thread neither ends at once nor
        // delivers an old report.
        std::lock_guard<std::mutex> lock(bridge->mutex);
        bridge->stop_request = 0;
        bridge->pending = 0;
    }
    bridge->thread_result = 1;
    try {
        bridge->thread = std::thread(bridgeThread, bridge);
    } catch (const std::system_error& e) {
        bridge->logger->error(bridge->logger, "ui_bridge: failed to create thread; err=%s", e.what());
        return 1;
    }
    // Set only once the thread exists; until then the sinks drop their reports.
    bridge->running.store(1);
    return 0;
}

int ui_bridge_stop(ui_bridge* bridge)
{
    if (!bridge)
        return 1;
    if (!bridge->running.load())
        return 3;
    {
        // Waits for a callback in progress, since the thread holds the mutex during it.
        std::lock_guard<std::mutex> lock(bridge->mutex);
        bridge->stop_request = 1;
    }
    bridge->wake.notify_one();
    int result = 0;
    try {
        bridge->thread.join();
    } catch (const std::system_error& e) {
        bridge->logger->error(bridge->logger, "ui_bridge: failed to join thread; err=%s", e.what());
        result = 1;
    }
    if (result == 0 && bridge->thread_result != 0) {
        bridge->logger->error(bridge->logger, "ui_bridge: thread returned failure; err=%d", bridge->thread_result);
        result = 1;
    }
    bridge->running.store(0);
    return result;
}

void ui_bridge_destroy(ui_bridge* bridge)
{
    if (!bridge)
        return;
    if (bridge->running.load())
        ui_bridge_stop(bridge);
    delete bridge;
}

int ui_bridge_volumes_sink(const audio_client_profile_value* pairs, int32_t count, void* bridge)
{
    return deliver(static_cast<ui_bridge*>(bridge), pairs, count, &ui_bridge::volumes, UI_BRIDGE_PENDING_VOLUMES,
                   "ui_bridge: failed to copy volumes");
}

int ui_bridge_qualities_sink(const audio_client_profile_value* pairs, int32_t count, void* bridge)
{
    return deliver(static_cast<ui_bridge*>(bridge), pairs, count, &ui_bridge::qualities, UI_BRIDGE_PENDING_QUALITIES,
                   "ui_bridge: failed to copy qualities");
}
