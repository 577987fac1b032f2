/*
 * Builds each log line in a CVideoLogMessage and emits it from the destructor, through the one
 * process-wide Sink. The constructor writes the prefix, the caller streams the text, and the
 * destructor escapes and bounds the whole line before calling the installed function. Settings are
 * read at the moment of use, so a change applies to later lines without any restart.
 */
#include "media/media_client/video_client/video_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The atomics are read without the lock; enabled mirrors whether function is set, so a logging
// site can be skipped without locking.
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
    // The first caller fixes the start. The release store of started pairs with this acquire load,
    // so a thread that sees true also sees startMs.
    if (!s.started.load(std::memory_order_acquire)) {
        static std::mutex startLock;
        std::lock_guard<std::mutex> guard(startLock);
        // Checked again under the lock, since another thread may have set the start while this one
        // waited.
        if (!s.started.load(std::memory_order_relaxed)) {
            s.startMs.store(now, std::memory_order_relaxed);
            s.started.store(true, std::memory_order_release);
        }
    }
    return static_cast<uint32_t>(now - s.startMs.load(std::memory_order_relaxed));
}

// The escaped form of one byte, appended.
void appendEscaped(std::string& out, unsigned char byte)
{
    static const char hex[] = "0123456789abcdef";
    switch (byte) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7f) {
        out += static_cast<char>(byte);
        return;
    }
    // Two hex digits, high half first: byte 0x1b is written as \x1b.
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

// Has to agree with appendEscaped byte for byte, because both cutting loops use it to decide
// whether the next escape still fits.
size_t escapedSize(unsigned char byte)
{
    if (byte == '\\' || byte == '\n' || byte == '\r' || byte == '\t')
        return 2;
    return byte >= 0x20 && byte < 0x7f ? 1 : 4;
}

// The mark comes on top of the limit and counts the bytes of the unescaped input.
std::string cutMark(size_t whole)
{
    return "...(" + std::to_string(whole) + " bytes)";
}

// A line's text with its control characters escaped (the rest, UTF-8 included, as it is), cut to
// the line limit.
std::string oneLine(const std::string& text)
{
    std::string line;
    line.reserve(std::min(text.size(), kVideoLogLineLimit));
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Backslashes are left alone, so text already passed through video_log_escaped is not
        // escaped a second time.
        const bool control = byte < 0x20 || byte == 0x7f;
        // A plain text of 40000 characters keeps its first 32768 and then gets "...(40000 bytes)".
        if (line.size() + (control ? escapedSize(byte) : 1) > kVideoLogLineLimit)
            return line + cutMark(text.size());
        if (control)
            appendEscaped(line, byte);
        else
            line += static_cast<char>(byte);
    }
    return line;
}

} // namespace

std::string video_log_escaped(std::string_view text, size_t limit)
{
    std::string out;
    out.reserve(std::min(text.size(), limit));
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Measured before appending, so an escape is kept whole or dropped: with limit 4, "ab"
        // followed by byte 0x01 would need 6 and gives "ab...(3 bytes)".
        if (out.size() + escapedSize(byte) > limit)
            return out + cutMark(text.size());
        appendEscaped(out, byte);
    }
    return out;
}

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
    // Makes the next stamped line take its start from the new clock, as times of two clocks can't
    // be subtracted.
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
        // 1234 ms gives "[001:234] "; the seconds widen past three digits, and the largest 32-bit
        // value still fits the buffer.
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
        // The pair is copied under the lock and called after it is released, so the function may
        // itself log or install another without deadlocking on this mutex.
        std::lock_guard<std::mutex> guard(s.lock);
        function = s.function;
        userData = s.userData;
    }
    if (!function)
        return;
    // The newline is added after escaping, or it would be escaped too.
    const std::string line = oneLine(m_text.str()) + "\n";
    function(m_level, line.c_str(), userData);
}
