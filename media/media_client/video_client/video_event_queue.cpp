/*
 * Hands events from posting threads to a worker through one deque under one mutex. Pushes signal
 * m_notEmpty, pops signal m_notFull, and Terminate signals both so that no wait outlives it.
 */
#include "media/media_client/video_client/video_event_queue.h"

CVideoEventQueue::Status CVideoEventQueue::Push(std::unique_ptr<CVideoEvent>& event, bool wait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (wait)
        m_notFull.wait(lock, [this] { return m_terminated || m_events.size() < m_capacity; });
    if (m_terminated)
        return kTerminated;
    // Only a push with wait false can find the queue full here, since the wait above ends with
    // room or termination and the lock is still held.
    if (m_events.size() >= m_capacity)
        return kFull;
    m_events.push_back(std::move(event));
    m_notEmpty.notify_all();
    return kOk;
}

CVideoEventQueue::Status CVideoEventQueue::TryPop(std::unique_ptr<CVideoEvent>* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Events queued before termination still come out; kTerminated appears once the deque is
    // empty.
    if (m_events.empty())
        return m_terminated ? kTerminated : kEmpty;
    *event = std::move(m_events.front());
    m_events.pop_front();
    m_notFull.notify_one();
    return kOk;
}

void CVideoEventQueue::WaitForEvent(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_notEmpty.wait_for(lock, timeout, [this] { return m_terminated || !m_events.empty(); });
}

void CVideoEventQueue::Terminate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_terminated = true;
    m_notFull.notify_all();
    m_notEmpty.notify_all();
}

size_t CVideoEventQueue::Size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}
