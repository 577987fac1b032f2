#pragma once

// Tells the application's windows whether to hide from screen capture. Requests run in order on
// one serial strand (a thread of its own, started at the first request); a hide when the windows
// were last told to show posts "kHideAllWindows", a reveal when they were last told to hide posts
// "kRevealAllWindows", and a request for the state already announced posts nothing. The state
// starts shown (nothing hidden yet), so the first hide posts. The poster is called on the strand;
// the application-facing client sets it to post on the notification centre. One instance per
// process (shared()); tests make their own.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WindowVisibility {
public:
    using Poster = std::function<void(const char* name)>;

    WindowVisibility() = default;
    ~WindowVisibility();
    WindowVisibility(const WindowVisibility&) = delete;
    WindowVisibility& operator=(const WindowVisibility&) = delete;

    static WindowVisibility& shared();

    void setPoster(Poster poster);
    void hide();
    void reveal();
    // Waits until every request made before the call has run; false when `timeout` passed first.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    void announce(bool hidden, const char* name);
    void enqueue(std::function<void()> work);
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_queue;
    uint64_t m_queued = 0;
    uint64_t m_finished = 0;
    bool m_stop = false;
    std::thread m_thread;
    Poster m_poster;       // used on the strand only, set under the lock
    bool m_hidden = false; // touched on the strand only
};
