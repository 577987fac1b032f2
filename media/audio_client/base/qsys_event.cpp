/*
 * Implements the event as a flag under a mutex, with a condition variable to sleep on. A signal
 * sets the flag and wakes one waiter; a wait clears it under the same lock, so two signals before
 * a wait release one wait. System errors thrown by the lock become the result 0.
 */
#include "media/audio_client/base/qsys_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

struct qsys_event {
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
};

int qsys_event_create(qsys_event** out)
{
    if (!out)
        return 0;
    *out = new (std::nothrow) qsys_event;
    return *out ? 1 : 0;
}

void qsys_event_destroy(qsys_event* event)
{
    delete event;
}

int qsys_event_signal(qsys_event* event)
{
    if (!event)
        return 0;
    try {
        std::lock_guard lock(event->mutex);
        event->signalled = true;
        event->condition.notify_one();
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

int qsys_event_wait(qsys_event* event)
{
    if (!event)
        return 0;
    try {
        std::unique_lock lock(event->mutex);
        // The flag is tested before sleeping, so an earlier signal returns at once, and a spurious
        // wake-up sleeps again.
        event->condition.wait(lock, [event] { return event->signalled; });
        event->signalled = false;
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}

int qsys_event_timed_wait(qsys_event* event, int64_t timeout_usec)
{
    if (!event)
        return 0;
    try {
        std::unique_lock lock(event->mutex);
        // A negative time-out becomes 0, which only polls the flag.
        auto timeout = std::chrono::microseconds(timeout_usec > 0 ? timeout_usec : 0);
        if (!event->condition.wait_for(lock, timeout, [event] { return event->signalled; }))
            return 0;
        event->signalled = false;
    } catch (const std::system_error&) {
        return 0;
    }
    return 1;
}
