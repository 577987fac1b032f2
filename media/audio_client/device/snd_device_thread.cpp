#include "media/audio_client/device/snd_device_thread.h"

#include "media/audio_client/device/snd_backend.h"

#include <memory>

snd_device_thread::snd_device_thread() : m_thread([this] { loop(); }) { }

snd_device_thread::~snd_device_thread()
{
    stop();
}

bool snd_device_thread::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping || !job)
        return false;
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
}

bool snd_device_thread::post_coalesced(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return false;
    if (m_coalescedQueued)
        return true;
    m_coalescedQueued = true;
    m_coalesced = std::move(job);
    // Its place in the queue: a marker that runs whatever coalesced job is current.
    m_jobs.push_back(nullptr);
    m_wake.notify_one();
    return true;
}

int snd_device_thread::run(std::function<void()> job, std::chrono::milliseconds wait)
{
    if (is_current()) {
        job();
        return SND_OK;
    }
    struct completion {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    auto done = std::make_shared<completion>();
    bool posted = post([done, job = std::move(job)] {
        job();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->done_changed.notify_all();
    });
    if (!posted)
        return SND_ERR_NO_THREAD;
    std::unique_lock lock(done->mutex);
    if (!done->done_changed.wait_for(lock, wait, [&] { return done->done; }))
        return SND_ERR_TIMED_OUT;
    return SND_OK;
}

bool snd_device_thread::is_current() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void snd_device_thread::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
        m_jobs.clear();
        m_coalesced = nullptr;
        m_coalescedQueued = false;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void snd_device_thread::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping)
            return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (!job) {
            job = std::move(m_coalesced);
            m_coalesced = nullptr;
            m_coalescedQueued = false;
        }
        lock.unlock();
        if (job)
            job();
        job = nullptr;
        lock.lock();
    }
}
