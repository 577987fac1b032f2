#pragma once

// A kit thread: its own GLib main context and loop on a std::thread. The signalling thread runs
// the peer connections' calls and every observer; the network thread runs every libnice call
// but sending (libnice emits its signals on the context its agent was made with). Post queues a
// task; Invoke runs one and waits for it (inline when called on the thread itself). Tasks posted
// once Stop has begun are dropped; Stop waits for the running task and joins. Delayed tasks, once
// due, rank with posted ones, so that a thread busy with its timers never starves its posts.

#include <glib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rtc {
inline namespace kivo_kit {

class Thread {
public:
    explicit Thread(std::string name);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Start();
    void Stop();

    bool IsCurrent() const { return std::this_thread::get_id() == m_id.load(); }
    GMainContext* context() const { return m_context; }
    const std::string& name() const { return m_name; }

    void Post(std::function<void()> task);
    void PostDelayed(unsigned milliseconds, std::function<void()> task);
    void Invoke(const std::function<void()>& task);

    template <typename R>
    R Invoke(const std::function<R()>& task)
    {
        R result{};
        Invoke(std::function<void()>([&] { result = task(); }));
        return result;
    }

private:
    void attach(GSource* source, std::function<void()> task);

    std::string m_name;
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
    std::atomic<std::thread::id> m_id{};
    std::mutex m_lock;
    bool m_running = false;
};

} // namespace kivo_kit
} // namespace rtc
