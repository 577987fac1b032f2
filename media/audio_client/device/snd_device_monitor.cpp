/*
 * Moves back-end events onto the device thread and builds device lists there. Each event queues
 * one delivery to the listeners and, if it affects the device list, a coalesced job for the change
 * callback. List requests run as jobs on the same thread while the caller waits for a limited
 * time. One mutex guards the listeners and the callback, another the process-wide monitor.
 */
#include "media/audio_client/device/snd_device_monitor.h"

#include "media/audio_client/device/snd_device_identity.h"

#include <cstdio>

namespace {

std::mutex shared_mutex;
std::shared_ptr<snd_device_monitor> shared_monitor;

} // namespace

snd_device_monitor::snd_device_monitor(std::shared_ptr<snd_backend> backend) : m_backend(std::move(backend))
{
    // The handler captures this and only queues work, so listeners never run on the thread that
    // raised the event. Delivery is posted before the coalesced job.
    m_backend->set_event_handler([this](const snd_event& event) {
        m_thread.post([this, event] { deliver(event); });
        if (snd_event_changes_device_list(event))
            m_thread.post_coalesced([this] { device_list_changed(); });
    });
}

snd_device_monitor::~snd_device_monitor()
{
    stop();
}

int snd_device_monitor::start()
{
    return m_backend->start();
}

void snd_device_monitor::stop()
{
    // The back end goes first because its event handler posts to the device thread.
    m_backend->stop();
    m_thread.stop();
}

uint64_t snd_device_monitor::add_listener(listener_fn listener)
{
    std::lock_guard lock(m_mutex);
    uint64_t token = m_nextToken++;
    m_listeners.emplace_back(token, std::move(listener));
    return token;
}

void snd_device_monitor::remove_listener(uint64_t token)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [token](const auto& entry) { return entry.first == token; });
}

void snd_device_monitor::set_device_change_callback(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_deviceChange = std::move(callback);
}

void snd_device_monitor::deliver(const snd_event& event)
{
    // Calls go to a copy made under the lock, because the mutex is not recursive and a listener
    // may add or remove listeners. One removed during a delivery can therefore still get that
    // event.
    std::vector<listener_fn> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const listener_fn& listener : listeners)
        listener(event);
}

void snd_device_monitor::device_list_changed()
{
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_deviceChange;
    }
    if (callback)
        callback();
}

int snd_device_monitor::get_devices(snd_device_list** out, std::chrono::milliseconds wait)
{
    if (!out)
        return SND_ERR_ARGUMENT;
    *out = nullptr;
    // The job may outlive a caller that gave up waiting; it keeps what it built to itself then.
    struct result {
        std::mutex mutex;
        bool abandoned = false;
        int status = SND_ERR_TIMED_OUT;
        snd_device_list* list = nullptr;
    };
    // Shared between caller and job, so whichever finishes last frees it; the job holds the back
    // end itself for the same reason and does not touch the monitor.
    auto shared = std::make_shared<result>();
    std::shared_ptr<snd_backend> backend = m_backend;
    int status = m_thread.run(
        [shared, backend] {
            snd_server_state state;
            snd_device_list* list = nullptr;
            int built = backend->state(&state);
            if (built == SND_OK)
                built = snd_device_list_build(state, &list);
            // Building happens before the lock is taken, so a caller that timed out is never held
            // up by it. The mutex then settles who owns the list: the job frees it if abandoned is
            // already set, otherwise it hands it over.
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned) {
                snd_device_list_free(list);
                return;
            }
            shared->status = built;
            shared->list = list;
        },
        wait);
    std::lock_guard lock(shared->mutex);
    if (status == SND_ERR_TIMED_OUT) {
        fprintf(stderr, "timed out waiting for device list\n");
        shared->abandoned = true;
        // Finished between the time-out and here: nobody takes the list now.
        snd_device_list_free(shared->list);
        // Cleared because the job's shared result may outlive this call.
        shared->list = nullptr;
        return status;
    }
    if (status == SND_ERR_NO_THREAD) {
        fprintf(stderr, "failed to create dispatch group\n");
        return status;
    }
    if (shared->status != SND_OK) {
        fprintf(stderr, "failed to get devices; err=%d\n", shared->status);
        return shared->status;
    }
    *out = shared->list;
    return SND_OK;
}

// Returns an owning copy, so a monitor replaced through set_shared lives on until its current
// users let go.
std::shared_ptr<snd_device_monitor> snd_device_monitor::shared()
{
    std::lock_guard lock(shared_mutex);
    return shared_monitor;
}

void snd_device_monitor::set_shared(std::shared_ptr<snd_device_monitor> monitor)
{
    std::lock_guard lock(shared_mutex);
    shared_monitor = std::move(monitor);
}

int snd_device_list_get(snd_device_list** out)
{
    std::shared_ptr<snd_device_monitor> monitor = snd_device_monitor::shared();
    if (!monitor) {
        // Cleared here as get_devices would do, so the caller finds null on this failure too.
        if (out)
            *out = nullptr;
        fprintf(stderr, "failed to create dispatch group\n");
        return SND_ERR_NO_THREAD;
    }
    return monitor->get_devices(out);
}
