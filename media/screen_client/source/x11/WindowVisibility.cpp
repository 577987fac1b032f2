/*
 * Queues hide and reveal requests for one worker thread, which drops repeats and calls the poster.
 * The lock guards the queue, counters and poster, while m_hidden needs none because only the
 * worker touches it.
 */
#include "media/screen_client/source/x11/WindowVisibility.h"

WindowVisibility::~WindowVisibility()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    // The worker empties the queue before it stops, so join waits for requests already made.
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

WindowVisibility& WindowVisibility::shared()
{
    static WindowVisibility visibility;
    return visibility;
}

void WindowVisibility::setPoster(Poster poster)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_poster = std::move(poster);
}

void WindowVisibility::hide()
{
    announce(true, "kHideAllWindows");
}

void WindowVisibility::reveal()
{
    announce(false, "kRevealAllWindows");
}

void WindowVisibility::announce(bool hidden, const char* name)
{
    enqueue([this, hidden, name] {
        if (m_hidden == hidden)
            return;
        m_hidden = hidden;
        Poster post;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // Copied so that the poster runs without the lock and may itself call hide or
            // setPoster.
            post = m_poster;
        }
        if (post)
            post(name);
    });
}

void WindowVisibility::enqueue(std::function<void()> work)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_queue.push_back(std::move(work));
    ++m_queued;
    m_wake.notify_one();
}

void WindowVisibility::run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        // Released while the work runs, since announce's work takes the same lock.
        hold.unlock();
        work();
        hold.lock();
        ++m_finished;
        m_done.notify_all();
    }
}

bool WindowVisibility::waitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(m_lock);
    // Requests queued after this point do not prolong the wait.
    const uint64_t target = m_queued;
    return m_done.wait_for(hold, timeout, [&] { return m_finished >= target; });
}
