#pragma once

// The device thread: one thread of our own on which the device layer handles server events,
// calls its listeners and builds device lists, so that nothing of it runs on the server's event
// thread or on an audio IO thread.
//
// Jobs run one at a time in the order posted. A coalesced job is queued at most once: posting it
// again while it waits to run changes nothing, so a burst of changes gives one run; once it has
// started, the next post queues it again. run() waits for a job at most the given time.
//
// Any thread may post; the destructor (or stop) drops what is still queued and joins the thread,
// and must not be called on the thread itself. Nothing here logs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class snd_device_thread {
public:
    snd_device_thread();
    ~snd_device_thread();
    snd_device_thread(const snd_device_thread&) = delete;
    snd_device_thread& operator=(const snd_device_thread&) = delete;

    // false once stopped.
    bool post(std::function<void()> job);
    // Queues the coalesced job unless it is already queued; false once stopped.
    bool post_coalesced(std::function<void()> job);
    // Runs the job on the thread (directly when called on it) and waits at most wait for it:
    // 0 done, 20 timed out (the job still runs later), 21 stopped.
    int run(std::function<void()> job, std::chrono::milliseconds wait);
    bool is_current() const;
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::function<void()> m_coalesced;
    bool m_coalescedQueued = false;
    bool m_stopping = false;
    std::thread m_thread;
};
