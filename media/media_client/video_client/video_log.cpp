#include "media/media_client/video_client/video_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

uint64_t monotonicMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct Sink {
    std::mutex lock; // guards the function and its user data as one pair
    video_client_log_function function = nullptr;
    void* userData = nullptr;
    std::atomic<bool> enabled{false};
    std::atomic<int> timeStamps{0};
    std::atomic<uint64_t (*)()> clock{monotonicMs};
    std::atomic<bool> started{false};
    std::atomic<uint64_t> startMs{0};
};

Sink& sink()
{
    static Sink* const instance = new Sink; // lives to the process's end: threads may log late
    return *instance;
}

// Milliseconds since the first time-stamped line, in 32 bits.
uint32_t stampMs()
{
    Sink& s = sink();
    const uint64_t now = s.clock.load()();
    if (!s.started.load(std::memory_order_acquire)) {
        static std::mutex startLock;
        std::lock_guard<std::mutex> guard(startLock);
        if (!s.started.load(std::memory_order_relaxed)) {
            s.startMs.store(now, std::memory_order_relaxed);
            s.started.store(true, std::memory_order_release);
        }
    }
    return static_cast<uint32_t>(now - s.startMs.load(std::memory_order_relaxed));
}

} // namespace

void video_client_set_log_function(video_client_log_function function, void* user_data)
{
    Sink& s = sink();
    std::lock_guard<std::mutex> guard(s.lock);
    s.function = function;
    s.userData = user_data;
    s.enabled.store(function != nullptr);
}

void video_client_set_log_time_stamps(int on)
{
    sink().timeStamps.store(on);
}

bool video_client_log_enabled()
{
    return sink().enabled.load(std::memory_order_relaxed);
}

const char* video_log_level_name(int level)
{
    static const char* const names[] = {"NONE", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
    return level >= 0 && level <= VIDEO_LOG_FATAL ? names[level] : names[0];
}

void video_client_set_log_clock(uint64_t (*now_ms)())
{
    Sink& s = sink();
    s.clock.store(now_ms ? now_ms : monotonicMs);
    s.started.store(false);
}

long video_log_thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}

CVideoLogMessage::CVideoLogMessage(int level, const char* file, int line) : m_level(level)
{
    if (!video_client_log_enabled())
        return;
    if (sink().timeStamps.load(std::memory_order_relaxed)) {
        const uint32_t ms = stampMs();
        char stamp[32];
        snprintf(stamp, sizeof stamp, "[%03u:%03u] ", ms / 1000, ms % 1000);
        m_text << stamp;
    }
    m_text << video_log_level_name(level) << " video_client";
    if (file)
        m_text << " " << file << ":" << line;
}

CVideoLogMessage::~CVideoLogMessage()
{
    Sink& s = sink();
    if (!s.enabled.load(std::memory_order_relaxed))
        return;
    video_client_log_function function;
    void* userData;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        function = s.function;
        userData = s.userData;
    }
    if (!function)
        return;
    m_text << "\n";
    const std::string line = m_text.str();
    function(m_level, line.c_str(), userData);
}
