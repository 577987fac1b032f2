#pragma once

// The application's leveled log. Every layer above the media libraries writes through it;
// sinks (the console by default, the rotating log file once the application log is set up)
// receive whole records with their source position.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::log {

// Level flags as the log records carry them.
enum class Level : int {
    Error = 1,
    Warning = 2,
    Info = 4,
    Debug = 8,
    Verbose = 16,
};

struct Record {
    Level level = Level::Info;
    std::string message;
    std::chrono::system_clock::time_point time;
    std::uint32_t thread = 0; // the writer's kernel thread id
    const char* file = "";
    const char* function = "";
    int line = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Record& record) = 0;
    // Called when the log needs everything written so far to be on its way (at exit, in tests).
    virtual void flush() { }
};

// Records above this level are dropped before formatting. Default: Info.
void setLevel(Level level);
Level level();
bool isEnabled(Level level);

// Sinks receive every record that passes the level, on the writing thread.
void addSink(const std::shared_ptr<Sink>& sink);
void removeSink(const std::shared_ptr<Sink>& sink);
// The console sink (standard error) is present until turned off.
void setConsoleEnabled(bool enabled);
void flush();

// Printf-style formatting; `%s` takes UTF-8 text.
void write(Level level, const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void writeText(Level level, const char* file, const char* function, int line, const std::string& text);

// "[ERROR]", "[WARNING]", "[INFO]", "[DEBUG]", "[VERBOSE]".
const char* levelTag(Level level);
std::uint32_t currentThreadNumber();

} // namespace kivo::log

#define KLOG_AT(level, ...)                                                                                            \
    do {                                                                                                               \
        if (::kivo::log::isEnabled(level))                                                                             \
            ::kivo::log::write(level, __FILE__, __func__, __LINE__, __VA_ARGS__);                                      \
    } while (0)

#define KLOG_ERROR(...) KLOG_AT(::kivo::log::Level::Error, __VA_ARGS__)
#define KLOG_WARNING(...) KLOG_AT(::kivo::log::Level::Warning, __VA_ARGS__)
#define KLOG_INFO(...) KLOG_AT(::kivo::log::Level::Info, __VA_ARGS__)
#define KLOG_DEBUG(...) KLOG_AT(::kivo::log::Level::Debug, __VA_ARGS__)
#define KLOG_VERBOSE(...) KLOG_AT(::kivo::log::Level::Verbose, __VA_ARGS__)
