#pragma once

// CVideoEventQueue: a bounded queue of video events between the posting threads and a service's
// worker. A push may wait while the queue is full, or refuse at once (the worker's own posts, so
// that it never waits on itself); once terminated every push is refused at once and no poster
// waits. The worker pops without waiting, or waits a bounded time for the next event (its idle
// wait ends when an event is pushed). Any thread may call it.

#include "media/media_client/video_client/video_events.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

class CVideoEventQueue {
public:
    enum Status { kOk = 0, kEmpty = 1, kFull = 2, kTerminated = 3 };

    explicit CVideoEventQueue(size_t capacity) : m_capacity(capacity) { }
    CVideoEventQueue(const CVideoEventQueue&) = delete;
    CVideoEventQueue& operator=(const CVideoEventQueue&) = delete;

    // kOk, the event taken; kFull (only when not waiting) or kTerminated, the event left with the
    // caller.
    Status Push(std::unique_ptr<CVideoEvent>& event, bool wait);
    // kOk with the event, kEmpty, or kTerminated.
    Status TryPop(std::unique_ptr<CVideoEvent>* event);
    // Waits up to `timeout` while the queue is empty.
    void WaitForEvent(std::chrono::milliseconds timeout);
    // Refuses every later push and wakes every waiting poster; what is queued stays to be popped.
    void Terminate();
    size_t Size();

private:
    const size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<std::unique_ptr<CVideoEvent>> m_events;
    bool m_terminated = false;
};
