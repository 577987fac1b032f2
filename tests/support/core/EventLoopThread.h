#pragma once

// A libevent base run on a thread of its own, for the fake media servers: other threads hand it
// work and wait (bounded) until the loop thread has run it. Users link libevent.
//
// The owner makes the base (`open`), adds its own events to it, starts the thread, and at the end
// stops the thread (`stop`, with the work that must run last on it), frees its own events and
// then the base (`close`, also done by the destructor).

#include <event2/event.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace fakes {

class EventLoopThread {
public:
    EventLoopThread() = default;
    ~EventLoopThread()
    {
        stop();
        close();
    }
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    // Makes the base and the wake-up pipe: false when that failed.
    bool open()
    {
        m_base = event_base_new();
        if (!m_base || pipe2(m_wakeFds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        m_wakeEvent = event_new(m_base, m_wakeFds[0], EV_READ | EV_PERSIST, wake, this);
        return m_wakeEvent && event_add(m_wakeEvent, nullptr) == 0;
    }
    event_base* base() const { return m_base; }

    void start()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = true;
        }
        m_thread = std::thread([this] { event_base_loop(m_base, EVLOOP_NO_EXIT_ON_EMPTY); });
    }
    bool isRunning() const { return m_thread.joinable(); }

    // Runs `last` on the loop thread (when it runs), ends the loop and joins; work posted later
    // is refused.
    void stop(std::function<void()> last = {})
    {
        if (m_thread.joinable()) {
            post([this, &last] {
                if (last)
                    last();
                event_base_loopbreak(m_base);
            });
            m_thread.join();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_commands.clear();
    }

    // Frees the wake-up event, the pipe and the base (after the owner freed its events).
    void close()
    {
        if (m_wakeEvent)
            event_free(m_wakeEvent);
        m_wakeEvent = nullptr;
        for (int& fd : m_wakeFds) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        if (m_base)
            event_base_free(m_base);
        m_base = nullptr;
    }

    // Runs the work on the loop thread and waits for it (bounded): false when the loop does not
    // run or the work did not finish in time.
    bool post(std::function<void()> work, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return false;
            m_commands.push_back([work = std::move(work), done] {
                work();
                done->set_value();
            });
        }
        char byte = 1;
        if (write(m_wakeFds[1], &byte, 1) != 1)
            return false;
        return finished.wait_for(timeout) == std::future_status::ready;
    }

private:
    static void wake(evutil_socket_t fd, short, void* argument)
    {
        char drain[64];
        while (read(fd, drain, sizeof drain) > 0) { }
        auto* self = static_cast<EventLoopThread*>(argument);
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            work.swap(self->m_commands);
        }
        for (auto& item : work)
            item();
    }

    event_base* m_base = nullptr;
    int m_wakeFds[2] = {-1, -1};
    event* m_wakeEvent = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_running = false;
    std::deque<std::function<void()>> m_commands;
};

} // namespace fakes
