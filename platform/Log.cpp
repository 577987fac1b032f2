/*
 * Filters records by level and hands those that pass to a list of sinks. write() formats its
 * arguments and gives the text to writeText(), which fills in the record, copies the sink list
 * under the mutex and calls the sinks on the calling thread after releasing it. The sink list and
 * the console switch share that one mutex, while the level is an atomic read without it.
 */
#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kivo::log {
namespace {

class ConsoleSink : public Sink {
public:
    void write(const Record& record) override
    {
        const auto seconds = std::chrono::system_clock::to_time_t(record.time);
        // The part within the second, which time_t drops: 1714558953123 ms leaves 123, printed as
        // three digits after the dot.
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() % 1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);
        // The whole line goes out in one call, as stdio locks the stream per call and lines from
        // several threads then stay whole.
        std::fprintf(stderr, "%s.%03lld %s (%u): %s\n", stamp, static_cast<long long>(millis), levelTag(record.level),
                     record.thread, record.message.c_str());
    }
    void flush() override { std::fflush(stderr); }
};

struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Sink>> sinks;
    std::shared_ptr<Sink> console = std::make_shared<ConsoleSink>();
    bool consoleEnabled = true;
};

// Never destroyed: threads that are still running while the process exits (a secret-store
// worker finishing late, say) may log after static destruction has begun.
State& state()
{
    static State* s = new State;
    return *s;
}

std::atomic<int> currentLevel{static_cast<int>(Level::Info)};

} // namespace

void setLevel(Level level)
{
    currentLevel.store(static_cast<int>(level));
}
Level level()
{
    return static_cast<Level>(currentLevel.load());
}
bool isEnabled(Level level)
{
    // Lower values are more severe: with the level at Info (4), Warning (2) passes and Debug (8)
    // does not.
    return static_cast<int>(level) <= currentLevel.load();
}

void addSink(const std::shared_ptr<Sink>& sink)
{
    if (!sink)
        return;
    std::lock_guard lock(state().mutex);
    state().sinks.push_back(sink);
}

void removeSink(const std::shared_ptr<Sink>& sink)
{
    std::lock_guard lock(state().mutex);
    auto& sinks = state().sinks;
    // Drops every copy of the sink, as addSink() does not look for duplicates. A writeText() call
    // that has already copied the list may still write to it.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void setConsoleEnabled(bool enabled)
{
    std::lock_guard lock(state().mutex);
    state().consoleEnabled = enabled;
}

void flush()
{
    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard lock(state().mutex);
        sinks = state().sinks;
        // The console is flushed whether or not it is enabled, unlike in writeText().
        sinks.push_back(state().console);
    }
    for (auto& sink : sinks)
        sink->flush();
}

const char* levelTag(Level level)
{
    switch (level) {
    case Level::Error: return "[ERROR]";
    case Level::Warning: return "[WARNING]";
    case Level::Info: return "[INFO]";
    case Level::Debug: return "[DEBUG]";
    default: return "[VERBOSE]";
    }
}

namespace {

// The calling thread's number as the system knows it, asked once per thread (a system call for
// every line adds up when pushes are logged person by person); a forked child asks again.
thread_local std::uint32_t knownThreadNumber = 0;

// Runs in the child after a fork, where the thread has a new kernel id; 0 stands for "not asked
// yet".
void forgetThreadNumber()
{
    knownThreadNumber = 0;
}

} // namespace

std::uint32_t currentThreadNumber()
{
    if (knownThreadNumber == 0) {
        static const bool watchingForks = [] { return ::pthread_atfork(nullptr, nullptr, &forgetThreadNumber) == 0; }();
        const auto number = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        // Without the fork handler a kept number could go stale in a child, so it is not kept and
        // the next call asks again.
        if (!watchingForks)
            return number;
        knownThreadNumber = number;
    }
    return knownThreadNumber;
}

void writeText(Level level, const char* file, const char* function, int line, const std::string& text)
{
    if (!isEnabled(level))
        return;
    Record record;
    record.level = level;
    record.message = text;
    record.time = std::chrono::system_clock::now();
    record.thread = currentThreadNumber();
    // Null becomes "" so that sinks can read a C string. Only the pointer is kept, so the caller's
    // string must outlive the sinks' use of it.
    record.file = file ? file : "";
    record.function = function ? function : "";
    record.line = line;

    std::vector<std::shared_ptr<Sink>> sinks;
    {
        std::lock_guard lock(state().mutex);
        sinks = state().sinks;
        if (state().consoleEnabled)
            sinks.push_back(state().console);
    }
    // The mutex is free by now, so a sink may call addSink() or removeSink() without deadlock, and
    // the copied pointers keep each sink alive meanwhile.
    for (auto& sink : sinks)
        sink->write(record);
}

void write(Level level, const char* file, const char* function, int line, const char* format, ...)
{
    if (!isEnabled(level))
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and the real pass below gets
    // the original.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminating zero: "abc" has length 3, needs 4 bytes and is cut
        // back to 3. An empty result or a formatting error leaves the text empty, and the record
        // is still written.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    writeText(level, file, function, line, text);
}

} // namespace kivo::log
