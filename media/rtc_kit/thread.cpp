#include "media/rtc_kit/thread.h"

#include <condition_variable>
#include <pthread.h>

namespace rtc {
inline namespace kivo_kit {

#if defined(__SANITIZE_THREAD__)
// GLib's context lock orders a task's hand-over to its thread; ThreadSanitizer cannot see into
// GLib, so the hand-over is told to it.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KIVO_HANDED_OVER(task) __tsan_release(task)
#define KIVO_TAKEN_OVER(task) __tsan_acquire(task)
#else
#define KIVO_HANDED_OVER(task) (void)(task)
#define KIVO_TAKEN_OVER(task) (void)(task)
#endif

namespace {

gboolean runTask(gpointer data)
{
    KIVO_TAKEN_OVER(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

Thread::Thread(std::string name)
    : m_name(std::move(name)), m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE))
{
}

Thread::~Thread()
{
    Stop();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void Thread::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running)
        return;
    m_running = true;
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
        m_id = std::this_thread::get_id();
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
}

void Thread::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return;
        m_running = false;
    }
    // The quit is a task of its own: every task posted before it runs first.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_LOW);
    g_source_set_callback(
        source,
        [](gpointer loop) {
            KIVO_TAKEN_OVER(loop);
            return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE;
        },
        m_loop, nullptr);
    // Handed over as a task is: the thread frees the source made here once it has run.
    KIVO_HANDED_OVER(m_loop);
    g_source_attach(source, m_context);
    g_source_unref(source);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach();
    m_id = std::thread::id();
}

void Thread::attach(GSource* source, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running) {
            g_source_unref(source);
            return;
        }
        auto* handed = new std::function<void()>(std::move(task));
        KIVO_HANDED_OVER(handed);
        g_source_set_callback(source, runTask, handed, deleteTask);
        g_source_attach(source, m_context);
    }
    g_source_unref(source);
}

void Thread::Post(std::function<void()> task)
{
    attach(g_idle_source_new(), std::move(task));
}

void Thread::PostDelayed(unsigned milliseconds, std::function<void()> task)
{
    // At the posted tasks' priority: a thread whose timers are always due (a camera running late)
    // still runs what is posted and invoked on it, in the same turn of its loop.
    GSource* source = g_timeout_source_new(milliseconds);
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    attach(source, std::move(task));
}

void Thread::Invoke(const std::function<void()>& task)
{
    if (IsCurrent()) {
        task();
        return;
    }
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Post([&] {
        task();
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> guard(lock);
    // A stopped thread never runs the task: the caller does not wait for it.
    done.wait(guard, [&] {
        if (finished)
            return true;
        std::lock_guard<std::mutex> running(m_lock);
        return !m_running;
    });
}

} // namespace kivo_kit
} // namespace rtc
