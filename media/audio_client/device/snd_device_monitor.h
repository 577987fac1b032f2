#pragma once

// The device monitor: the process's one back end together with the device thread. It hands the
// back end's events to the device thread, calls the listeners there with every typed event, and
// calls the device-change callback there once per burst (one device-list job is queued at most,
// whatever number of changes arrive before it runs). It builds device lists on the device thread;
// a caller on another thread waits for that at most the given time (5 s unless told).
//
// The process-wide monitor is set with snd_device_monitor::set_shared and used by
// snd_device_list_get. Listeners and the callback run on the device thread and may call the
// monitor, but must not stop it. stop() (and the destructor) stops the back end first, then the
// device thread; neither may be called on the device thread.
//
// Failures: status codes of snd_backend.h. A list that cannot be had writes one line to standard
// error (the texts below); nothing else is logged.

#include "media/audio_client/device/snd_backend.h"
#include "media/audio_client/device/snd_device.h"
#include "media/audio_client/device/snd_device_thread.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class snd_device_monitor {
public:
    using listener_fn = std::function<void(const snd_event&)>;
    static constexpr std::chrono::milliseconds default_list_wait{5000};

    explicit snd_device_monitor(std::shared_ptr<snd_backend> backend);
    ~snd_device_monitor();
    snd_device_monitor(const snd_device_monitor&) = delete;
    snd_device_monitor& operator=(const snd_device_monitor&) = delete;

    // Starts the back end (its status; events flow either way while it reconnects).
    int start();
    void stop();

    snd_backend& backend() { return *m_backend; }
    snd_device_thread& thread() { return m_thread; }

    // A listener of every event; the token removes it.
    uint64_t add_listener(listener_fn listener);
    void remove_listener(uint64_t token);
    // Called once per burst of changes to the device list, default input or default output.
    void set_device_change_callback(std::function<void()> callback);

    // The device list, built on the device thread: 0 and the list (the caller frees it), or the
    // status: 20 when the device thread did not answer within wait ("timed out waiting for device
    // list"), 21 when it is not running ("failed to create dispatch group"), else the back end's
    // or the building's status ("failed to get devices; err=%d").
    int get_devices(snd_device_list** out, std::chrono::milliseconds wait = default_list_wait);

    static std::shared_ptr<snd_device_monitor> shared();
    static void set_shared(std::shared_ptr<snd_device_monitor> monitor);

private:
    void deliver(const snd_event& event);
    void device_list_changed();

    std::shared_ptr<snd_backend> m_backend;
    std::mutex m_mutex;
    std::vector<std::pair<uint64_t, listener_fn>> m_listeners;
    uint64_t m_nextToken = 1;
    std::function<void()> m_deviceChange;
    snd_device_thread m_thread;
};

// The device list of the process-wide monitor (see get_devices); 21 without one.
int snd_device_list_get(snd_device_list** out);
